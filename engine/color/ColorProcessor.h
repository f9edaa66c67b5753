#pragma once

#include "color/ColorCubeColor.h"
#include "color/ColorCubeImage.h"
#include "color/PaletteColor.h"

#include <string>
#include <vector>

// Picks the four corner colours of the artwork background: dull, washed-out and near-grey
// candidates drop out in stages, a colour too close to its neighbour is darkened and light
// ones are toned down.
class ColorProcessor {
public:
    static bool colorInRange(const PaletteColor& color, int minSaturation, int maxSaturation, int minBrightness,
        int maxBrightness);
    static std::vector<PaletteColor> dropBoringColors(const std::vector<PaletteColor>& colors, int minSaturation,
        int maxSaturation, int minBrightness, int maxBrightness);
    static std::vector<PaletteColor> dropBoringColorsInStages(const std::vector<PaletteColor>& colors);
    static float percentageDifferent(const PaletteColor& a, const PaletteColor& b);
    // Four "#RRGGBB" strings in the order top left, top right, bottom right, bottom left; empty
    // when the image gave no colours.
    static std::vector<std::string> pickBestCircularGradientColors(const ColorCubeImage& image, int flags);
    // "#RRGGBB" of 0xRRGGBB, and of a colour with its channels scaled to 0 ... 255 and truncated.
    static std::string FormatColor(int rgb);
    static std::string FormatColor(const ColorCubeColor& color);
};
