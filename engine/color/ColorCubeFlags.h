#pragma once

// Options of the colour extraction; they combine as a bit set.
enum ColorCubeFlags : int {
    ColorCubeSkipBrightPixels = 1,
    ColorCubeSkipDarkPixels = 2,
    ColorCubeDistinctColors = 4,
    ColorCubeOrderByBrightness = 8,
    ColorCubeOrderByDarkness = 16,
    ColorCubeAvoidWhite = 32,
    ColorCubeAvoidBlack = 64,
};
