#pragma once

#include "binding/AudioAsyncWorker.h"

// Stops and releases the local HTTP server, if there is one.
class StopHttpServerWorker : public AudioAsyncWorker {
public:
    explicit StopHttpServerWorker(v8::Local<v8::Value> callback);
    void Execute() override;

protected:
    void HandleOKCallback() override;
};
