/*
 * Computes the magnitude spectrum of 512 samples with a Hann window and an in-place radix-2 FFT.
 */
#include "FftMagnitudes.h"

#include <cmath>
#include <complex>
#include <vector>

namespace audiolib {

namespace {

constexpr int kSize = 512;

void Transform(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    // Bit-reversal permutation: j counts in reversed bit order, so each mirrored pair of indexes
    // is swapped once; n must be a power of two.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    // Butterfly passes of doubling length: with n = 512 that is nine passes, len 2 up to 512.
    for (size_t len = 2; len <= n; len <<= 1) {
        double angle = -2.0 * M_PI / double(len);
        std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k) {
                std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

} // namespace

void FftMagnitudes::Compute512(const float* samples, float* out, bool removeDc)
{
    double mean = 0;
    if (removeDc) {
        for (int i = 0; i < kSize; ++i)
            mean += samples[i];
        mean /= kSize;
    }
    std::vector<std::complex<double>> a(kSize);
    for (int i = 0; i < kSize; ++i) {
        double window = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / (kSize - 1));
        a[size_t(i)] = (samples[i] - mean) * window;
    }
    Transform(a);
    // Scaled by 2/N: a unit sine windowed by a Hann window (mean gain 0.5) peaks at 512 * 0.5 / 2
    // = 128, giving 128 * 2 / 512 = 0.5.
    for (int k = 0; k < kSize / 2; ++k)
        out[k] = float(std::abs(a[size_t(k)]) * 2.0 / kSize);
    if (removeDc)
        out[0] = 0.0f;
}

} // namespace audiolib
