#pragma once

#include <cstdint>

// A histogram cell that none of its neighbours outnumbers, with the average colour of its pixels.
struct ColorCubeLocalMaximum {
    uint32_t hitCount = 0;
    int cellIndex = 0;
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
    double brightness = 0.0;
};
