#pragma once

#include "binding/AudioAsyncWorker.h"

// Cancels a running script request; an id that is not running is ignored.
class NetworkCancelWorker : public AudioAsyncWorker {
public:
    NetworkCancelWorker(v8::Local<v8::Value> callback, int id);
    void Execute() override;

private:
    int m_id;
};
