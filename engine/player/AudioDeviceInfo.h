/*
 * Plain data for one audio output device as listed to the script, with its supported formats and
 * the format in use.
 */
#pragma once

#include <string>
#include <vector>

// An output device as the script lists it.
struct AudioDeviceInfo {
    struct Format {
        int sampleRate = 0;
        int bitDepth = 0;
        int channels = 0;
    };

    unsigned index = 0;
    std::string uuid;
    std::string name;
    bool enabled = false;
    bool defaulted = false;
    int flags = 0;
    std::string transport;
    std::vector<Format> formats;
    Format activeFormat;
};
