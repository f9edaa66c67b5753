/*
 * Writes a pixel's four bytes either directly or from a float, one base-255 fractional digit per
 * byte.
 */
#include "visualizer/TexturePixel.h"

#include <cmath>

void TexturePixel::setRGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    bytes[0] = r;
    bytes[1] = g;
    bytes[2] = b;
    bytes[3] = a;
}

void TexturePixel::setFloat(float value)
{
    // NaN and infinities are packed as 0.
    if (!std::isfinite(value))
        value = 0.0f;
    for (uint8_t& byte : bytes) {
        const float fraction = value - std::floor(value);
        byte = static_cast<uint8_t>(static_cast<unsigned>(fraction * 255.0f));
        value *= 255.0f;
    }
}
