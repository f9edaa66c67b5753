/*
 * Holds the device list between Execute, which fills it, and HandleOKCallback, which turns it into
 * script objects.
 */
#pragma once

#include "audio/AudioDevice.h"
#include "binding/AudioAsyncWorker.h"

#include <memory>
#include <vector>

// Answers the list of output devices.
class GetAudioDevicesWorker : public AudioAsyncWorker {
public:
    explicit GetAudioDevicesWorker(v8::Local<v8::Value> callback);
    void Execute() override;

protected:
    void HandleOKCallback() override;

private:
    std::vector<std::shared_ptr<AudioDevice>> m_devices;
};
