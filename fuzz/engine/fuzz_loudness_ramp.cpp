// A loudness ramp as a media server sends it, parsed and then asked for the time at levels.
#include "model/LoudnessRamp.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto ramp = LoudnessRamp::Parse(text);
    for (float level : {-100.0f, -30.0f, -12.5f, 0.0f, 6.0f, INFINITY, -INFINITY, NAN}) {
        const float seconds = LoudnessRamp::TimeAtLevel(ramp, level);
        (void)seconds;
    }
    return 0;
}
