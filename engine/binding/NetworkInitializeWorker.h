#pragma once

#include "binding/AudioAsyncWorker.h"

// Ends every script request: running ones are cancelled, waiting ones complete with status 0.
class NetworkInitializeWorker : public AudioAsyncWorker {
public:
    explicit NetworkInitializeWorker(v8::Local<v8::Value> callback);
    void Execute() override;
};
