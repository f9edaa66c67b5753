#pragma once

#include "binding/AudioAsyncWorker.h"
#include "player/AudioDeviceInfo.h"

#include <vector>

// Answers the list of output devices.
class GetAudioDevicesWorker : public AudioAsyncWorker {
public:
    explicit GetAudioDevicesWorker(v8::Local<v8::Value> callback);
    void Execute() override;

protected:
    void HandleOKCallback() override;

private:
    std::vector<AudioDeviceInfo> m_devices;
};
