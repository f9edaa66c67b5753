#pragma once

#include "color/ColorCubeImageRegion.h"

#include <cstdint>
#include <memory>

// A decoded picture: 4 bytes per pixel (blue, green, red, unused), rows top to bottom without
// padding. The image does not own its pixels; the caller keeps them alive for the analysis.
struct ColorCubeImage {
    ColorCubeImage() = default;
    ColorCubeImage(const uint8_t* pixels, uint64_t w, uint64_t h)
        : data(pixels)
        , width(w)
        , height(h)
    {
    }

    const uint8_t* data = nullptr;
    uint64_t width = 0;
    uint64_t height = 0;
    // Empty: the whole image.
    std::shared_ptr<ColorCubeImageRegion> region;
};
