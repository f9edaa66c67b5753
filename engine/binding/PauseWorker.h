#pragma once

#include "binding/AudioAsyncWorker.h"

// Pauses playback, with a short fade unless immediate.
class PauseWorker : public AudioAsyncWorker {
public:
    PauseWorker(bool immediate, v8::Local<v8::Value> callback);
    void Execute() override;

private:
    bool m_immediate;
};
