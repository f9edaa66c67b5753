#pragma once

#include <vector>

// Linear resampling of a short curve to another number of points, end points kept: the
// visualizer stretches loudness curves with it, the colour analysis its palettes.
class Interpolation {
public:
    // n points spread evenly over values; all zero when values has fewer than two points.
    static std::vector<float> Interpolate(const std::vector<float>& values, int n);
};
