#pragma once

#include "audio/AudioDevice.h"
#include "util/RankedMutex.h"

#include <memory>
#include <string>
#include <vector>

class Settings;

// Lists the output devices, finds the configured one and opens the audio library's output on it.
//
//     auto devices = std::make_shared<AudioDeviceManager>(settings);   // logs every device
//     int device = devices->findDeviceByUuid(uuid);                    // -1: none (use -1, the library's default)
//     int latency = 0, actualRate = 0;
//     devices->initializeDevice(device, 44100, 2, latency, actualRate, "", 0, matchRate, false);
//     devices->reinitializeDevice(device, 48000, 2, "", matchRate);    // a new rate on the open device
//     devices->getDevices();                                           // the script's list
//     devices->deviceNameForUuid(uuid);                                // what the device report names
//
// With "TESSARA_JACK" in the environment the list is the single JACK entry (uuid "jack").
class AudioDeviceManager {
public:
    using DefaultDeviceChangeProc = void (*)(void* user);
    using AudioRouteChangeProc = void (*)(const std::string& name, const std::string& type,
        const std::vector<std::string>& connections, void* user);

    explicit AudioDeviceManager(const std::shared_ptr<Settings>& settings);

    AudioDeviceManager(const AudioDeviceManager&) = delete;
    AudioDeviceManager& operator=(const AudioDeviceManager&) = delete;

    std::vector<std::shared_ptr<AudioDevice>> getDevices();
    // The first device from 2 on flagged enabled and default; -1 when none is.
    int getDefaultOutputDevice();
    // The first device from 1 on whose driver name is uuid; -1 when none is.
    int findDeviceByUuid(const std::string& uuid);
    int findBestSampleRate(int device, int sampleRate);
    // Opens (or, with reinit, reopens) the output; an output open already counts as done. The
    // interface name and session id have no effect on this platform.
    bool initializeDevice(int device, int sampleRate, int channels, int& latency, int& actualRate,
        const std::string& interfaceName, int sessionId, bool matchRate, bool reinit);
    bool reinitializeDevice(int device, int sampleRate, int channels, const std::string& interfaceName, bool matchRate);
    // Logs one device; false when there is no such device.
    bool printDevice(int index);
    // Only stored: nothing on this platform reports default-device or route changes.
    void registerForDefaultDeviceChange(DefaultDeviceChangeProc proc, void* user);
    void registerForAudioRouteChange(AudioRouteChangeProc proc, void* user);
    // Leaves formats and transport empty: this platform does not tell them.
    void getDeviceSampleRatesAndTransport(AudioDevice& device);

    // The device initializeDevice last opened (-1 before), and whether the library has an open output.
    int currentDevice() const;
    bool hasInitializedDevice() const;
    // The name of the listed device with this uuid, or of the default device when uuid is empty;
    // empty when there is no such device.
    std::string deviceNameForUuid(const std::string& uuid);

private:
    const std::shared_ptr<Settings> m_settings;
    mutable RankedMutex m_mutex {LockRank::AudioDeviceManager, "audioDeviceManager"}; // the fields below
    int m_device = -1;
    DefaultDeviceChangeProc m_defaultDeviceChangeProc = nullptr;
    void* m_defaultDeviceChangeUser = nullptr;
    AudioRouteChangeProc m_audioRouteChangeProc = nullptr;
    void* m_audioRouteChangeUser = nullptr;
};
