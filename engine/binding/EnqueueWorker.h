/*
 * Carries an item read on the main thread to the player's enqueue, which Execute calls; the base
 * class answers the callback.
 */
#pragma once

#include "binding/AudioAsyncWorker.h"
#include "model/MediaItem.h"

#include <memory>

// Queues an item on the player.
class EnqueueWorker : public AudioAsyncWorker {
public:
    EnqueueWorker(std::shared_ptr<MediaItem> item, bool paused, v8::Local<v8::Value> callback);
    void Execute() override;

private:
    std::shared_ptr<MediaItem> m_item;
    bool m_paused;
};
