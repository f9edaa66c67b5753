/*
 * Maps an FFT magnitude spectrum onto display bands: bins up to about 8 kHz are split at
 * logarithmically spaced edges, and each band takes its peak bin. That peak is weighted by
 * ComputeMWeighting at the band's upper edge and converted to a level on a decibel scale.
 */
#include "visualizer/FrequencyUtils.h"

#include <cmath>

namespace {
// Level the band gets once the weighted peak reaches full scale: (96 - 35) / 86 / 1.5.
constexpr float kFullScaleBand = 0.4728682f;
}

void FrequencyUtils::ProcessFrequencyData(const std::vector<float>& fft, std::vector<float>& bands, int sampleRate)
{
    const int n = static_cast<int>(bands.size());
    if (n == 0)
        return;
    const int count = static_cast<int>(fft.size());
    if (count < 2 || sampleRate <= 0) {
        // Nothing to split into bands: silence.
        for (float& band : bands)
            band = 0.0f;
        return;
    }

    // Number of bins below 8 kHz; only that part of the spectrum is shown.
    int top = static_cast<int>(count / (sampleRate * 0.5 / 8000.0));
    if (top < 1)
        top = 1;
    const double logTop = std::log2(static_cast<double>(top));
    int previous = 0;
    for (int i = 0; i < n; ++i) {
        // Edges grow as 2^(i*log2(top)/(n-1)), from bin 1 for the first band to top-1 for the
        // last, and are forced strictly upward; bin 0 is never in a band.
        int edge = n > 1 ? static_cast<int>(std::pow(2.0, i * logTop / (n - 1))) : top - 1;
        if (edge >= top)
            edge = top - 1;
        if (edge <= previous)
            edge = previous + 1;
        if (edge >= count)
            edge = count - 1;

        float peak = 0.0f;
        for (int bin = previous + 1; bin <= edge; ++bin)
            if (fft[bin] > peak)
                peak = fft[bin];

        const float hz = static_cast<float>(edge) / static_cast<float>(count) * static_cast<float>(sampleRate) * 0.5f;
        const float weight = ComputeMWeighting(static_cast<int>(hz));
        const float v = weight * peak * 2.5f;
        if (v < 1.0f) {
            // For example v = 0.1 gives x = -20 + 61 = 41 and a band of 41 / 129, about 0.32; v =
            // 0 makes the logarithm minus infinity and the band 0.
            const float x = 20.0f * std::log10(v) + 96.0f - 35.0f;
            bands[i] = x > 0.0f ? x / 86.0f / 1.5f : 0.0f;
        } else {
            bands[i] = kFullScaleBand;
        }
        previous = edge;
    }
}

float FrequencyUtils::ComputeMWeighting(int hz)
{
    const float f = static_cast<float>(hz);
    const float f2 = f * f;
    const float h1 = static_cast<float>(
        1.0 - 1.363894795463638e-7 * f2 + 2.043828333606125e-15 * f2 * f2 - 4.737338981378384e-24 * f2 * f2 * f2);
    const float h2 = static_cast<float>(
        5.559488023498642e-4 * hz - 2.118150887518656e-11 * hz * f2 + 1.306612257412824e-19 * hz * f2 * f2);
    const float root = std::sqrt(h1 * h1 + h2 * h2);
    // A frequency of 0 gives h1 = 1, h2 = 0 and so a weight of 0.
    return static_cast<float>(0.0010130572010774149 * hz / root);
}
