#pragma once

namespace audiolib {

// Magnitude spectrum of a block of mono samples.
class FftMagnitudes {
public:
    // samples: 512 values; out: 256 magnitudes (bin k at k * rate / 512 Hz). A Hann
    // window is applied; a full-scale sine centred on a bin gives about 0.5 there.
    static void Compute512(const float* samples, float* out, bool removeDc);
};

} // namespace audiolib
