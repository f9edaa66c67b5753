#pragma once

#include "binding/AudioAsyncWorker.h"

// Deletes every disk cache file that is not in use, on the host's thread pool.
class ClearCacheWorker : public AudioAsyncWorker {
public:
    explicit ClearCacheWorker(v8::Local<v8::Value> callback);
    void Execute() override;
};
