#pragma once

#include <string>

// One report of what the player is doing, as the script sees it in state events and getState.
struct StateRecord {
    std::string identifier;
    std::string state;
    double time = 0.0; // seconds, -1 when stopped
    double duration = 0.0; // seconds
    double volume = 0.0;
    double buffered = 0.0; // percent
    double rate = 0.0;
    bool dynamicBoost = false;
    bool silenceCompression = false;
    bool transcoding = false;
    std::string container;
    std::string codec;
    int bitrate = 0; // kbps
    bool looping = false;

    // Buffered percent as state events carry it: the nearest integer, halves away from zero.
    double roundedBuffered() const;
};
