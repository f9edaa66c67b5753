#pragma once

// A colour found in an image, channels in 0 ... 1.
struct ColorCubeColor {
    ColorCubeColor() = default;
    ColorCubeColor(float r, float g, float b)
        : red(r)
        , green(g)
        , blue(b)
    {
    }

    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
};
