#pragma once

#include "audio/AudioDeviceFormat.h"

#include <string>
#include <vector>

// One output device as AudioDeviceManager::getDevices() lists it for the script. The uuid (the
// ALSA PCM name, or "jack" on the JACK route) is what setAudioDevice takes and the settings store.
struct AudioDevice {
    unsigned index = 0; // audio library device index
    std::string uuid;
    std::string name;
    bool enabled = false;
    bool defaulted = false;
    int flags = 0; // audio library device flags
    std::string transport; // not known on this platform
    std::vector<AudioDeviceFormat> formats;
    AudioDeviceFormat activeFormat;
};
