#pragma once

#include "model/RampElement.h"

#include <string>
#include <vector>

// A loudness ramp: points "level time" separated by ";", levels ascending.
class LoudnessRamp {
public:
    // Tokens without a space, or with numbers that do not parse, are skipped.
    static std::vector<RampElement> Parse(const std::string& text);

    // Seconds until the ramp reaches `level` (interpolated between points); 0 for an empty ramp or
    // when every point lies below the level.
    static float TimeAtLevel(const std::vector<RampElement>& ramp, float level);
};
