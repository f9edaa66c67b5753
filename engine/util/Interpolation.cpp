/*
 * Resamples a curve to n evenly spaced points by linear interpolation, keeping both end points.
 */
#include "util/Interpolation.h"

#include <cmath>
#include <cstddef>

std::vector<float> Interpolation::Interpolate(const std::vector<float>& values, int n)
{
    if (n <= 0)
        return {};
    std::vector<float> out(static_cast<size_t>(n), 0.0f);
    const size_t size = values.size();
    if (size < 2)
        return out;

    out[0] = values[0];
    for (int i = 1; i < n - 1; ++i) {
        // E.g. values {0, 10} and n 3: i 1 gives pos 0.5, lo 0, hi 1, so out[1] is 5.
        const float pos = static_cast<float>(i) * static_cast<float>(size - 1) / static_cast<float>(n - 1);
        const float below = std::floor(pos);
        const size_t lo = static_cast<size_t>(below);
        const size_t hi = static_cast<size_t>(std::ceil(pos));
        out[i] = values[lo] + (pos - below) * (values[hi] - values[lo]);
    }
    // For n 1 this overwrites out[0], so the single point is the last value.
    out[static_cast<size_t>(n) - 1] = values[size - 1];
    return out;
}
