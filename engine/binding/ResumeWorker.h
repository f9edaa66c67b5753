/*
 * Declares the worker whose Execute calls play on the shared player.
 */
#pragma once

#include "binding/AudioAsyncWorker.h"

// Resumes playback.
class ResumeWorker : public AudioAsyncWorker {
public:
    explicit ResumeWorker(v8::Local<v8::Value> callback);
    void Execute() override;
};
