/*
 * Hands the item and its paused flag to the shared player's enqueue during Execute.
 */
#include "binding/EnqueueWorker.h"

#include "player/AudioPlayer.h"

EnqueueWorker::EnqueueWorker(std::shared_ptr<MediaItem> item, bool paused, v8::Local<v8::Value> callback)
    : AudioAsyncWorker(callback)
    , m_item(std::move(item))
    , m_paused(paused)
{
}

void EnqueueWorker::Execute()
{
    AudioPlayer::GetShared()->enqueue(m_item, m_paused);
}
