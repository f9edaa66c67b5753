#pragma once

#include <cstdint>

// One RGBA byte pixel of a visualizer texture.
struct TexturePixel {
    void setRGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    // Packs a value in [0, 1) as four base-255 digits, so that a shader can recover it from
    // byte0/255 + byte1/255^2 + byte2/255^3 + byte3/255^4.
    void setFloat(float value);

    uint8_t bytes[4] = {0, 0, 0, 0};
};

static_assert(sizeof(TexturePixel) == 4, "textures are copied to the script byte for byte");
