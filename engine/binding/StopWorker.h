#pragma once

#include "binding/AudioAsyncWorker.h"

// Stops playback and clears the queue.
class StopWorker : public AudioAsyncWorker {
public:
    explicit StopWorker(v8::Local<v8::Value> callback);
    void Execute() override;
};
