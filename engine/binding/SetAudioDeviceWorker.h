#pragma once

#include "binding/AudioAsyncWorker.h"

#include <string>

// Selects the output device by uuid (empty: the default device).
class SetAudioDeviceWorker : public AudioAsyncWorker {
public:
    SetAudioDeviceWorker(const std::string& uuid, v8::Local<v8::Value> callback);
    void Execute() override;

private:
    std::string m_uuid;
};
