#pragma once

// One format an output device plays (all 0 when not known).
struct AudioDeviceFormat {
    int sampleRate = 0;
    int bitDepth = 0;
    int channels = 0;
};
