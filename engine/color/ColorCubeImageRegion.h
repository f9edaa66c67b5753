#pragma once

#include <cstdint>

// Rectangle of an image to analyse; right and bottom are exclusive.
struct ColorCubeImageRegion {
    ColorCubeImageRegion() = default;
    ColorCubeImageRegion(int32_t l, int32_t t, int32_t r, int32_t b)
        : left(l)
        , top(t)
        , right(r)
        , bottom(b)
    {
    }

    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};
