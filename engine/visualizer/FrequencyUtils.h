#pragma once

#include <vector>

// Spectrum helpers of the visualizer: band levels from an FFT and the BS.468 weighting curve.
class FrequencyUtils {
public:
    // Fills every element of bands with a weighted level in 0 ... 0.4728682.
    static void ProcessFrequencyData(const std::vector<float>& fft, std::vector<float>& bands, int sampleRate);
    static float ComputeMWeighting(int hz);
};
