/*
 * Checks FrequencyUtils::ProcessFrequencyData, which folds a 256-bin FFT into a vector of bands at
 * a given sample rate, and ComputeMWeighting, the gain curve it applies. BandsLitByBin puts energy
 * in a single bin and reports which bands come out non-zero, which pins the bin-to-band map: at
 * 44100 Hz, bins 1 to 91 fall into 64 bands in order, and the first ten bands take one bin each.
 * The level tests fix the decibel formula and its clamp to the range 0 to kFullScale. The
 * weighting tests fix the curve down to exact float bits.
 */
#include "visualizer/FrequencyUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The level every band reaches once its input saturates, as the loud-peak test shows; also the
// upper bound in the bounds test.
constexpr float kFullScale = 0.4728682f;

// Which bands light up when only one FFT bin carries energy.
std::vector<int> BandsLitByBin(int bin, int sampleRate, float magnitude = 1.0f)
{
    std::vector<float> fft(256, 0.0f);
    fft[bin] = magnitude;
    // Prefilling with -1 makes any band the call leaves unwritten count as lit, so the helper also
    // checks that every band is overwritten.
    std::vector<float> bands(64, -1.0f);
    FrequencyUtils::ProcessFrequencyData(fft, bands, sampleRate);
    std::vector<int> lit;
    for (int i = 0; i < 64; ++i)
        if (bands[i] != 0.0f)
            lit.push_back(i);
    return lit;
}

} // namespace

TEST(FrequencyBands, At44100EveryBinUpTo91BelongsToExactlyOneBandInOrder)
{
    int previousBand = -1;
    // Bands never go backwards as the bin rises, and each bin lands in exactly one band.
    for (int bin = 1; bin <= 91; ++bin) {
        const std::vector<int> lit = BandsLitByBin(bin, 44100);
        ASSERT_EQ(lit.size(), 1u) << "bin " << bin;
        EXPECT_GE(lit[0], previousBand) << "bin " << bin;
        previousBand = lit[0];
    }
    EXPECT_EQ(BandsLitByBin(1, 44100), std::vector<int> {0});
    EXPECT_EQ(BandsLitByBin(91, 44100), std::vector<int> {63});
    // 92 and above lie at or beyond 8 kHz; bin 0 (DC) never counts.
    for (int bin : {0, 92, 100, 255})
        EXPECT_TRUE(BandsLitByBin(bin, 44100).empty()) << "bin " << bin;
}

TEST(FrequencyBands, FirstBandsAreOneBinEach)
{
    for (int bin = 1; bin <= 10; ++bin)
        EXPECT_EQ(BandsLitByBin(bin, 44100), std::vector<int> {bin - 1}) << "bin " << bin;
}

TEST(FrequencyBands, SilenceGivesZeroAndLoudPeaksSaturate)
{
    std::vector<float> silence(256, 0.0f);
    // Prefilled with 1.0 so that silence must actively write 0 into each band.
    std::vector<float> bands(64, 1.0f);
    FrequencyUtils::ProcessFrequencyData(silence, bands, 44100);
    for (float b : bands)
        EXPECT_EQ(b, 0.0f);

    // Magnitude 10 in every bin at 48000 Hz drives each band past the top, and the result is
    // clamped to exactly kFullScale.
    std::vector<float> loud(256, 10.0f);
    FrequencyUtils::ProcessFrequencyData(loud, bands, 48000);
    for (float b : bands)
        EXPECT_EQ(b, kFullScale);
}

TEST(FrequencyBands, LevelFollowsDecibelsOfTheWeightedPeak)
{
    // Bin 12 at 44100 Hz is band 11, upper edge (int)(12 / 256 * 22050) = 1033 Hz.
    const float weight = FrequencyUtils::ComputeMWeighting(1033);
    std::vector<float> fft(256, 0.0f);
    fft[12] = 0.01f;
    fft[13] = -5.0f; // negative magnitudes never count
    std::vector<float> bands(64, 0.0f);
    FrequencyUtils::ProcessFrequencyData(fft, bands, 44100);
    // With a weight near 1, 0.01 times 2.5 gives about 0.025, which is roughly -32 dB; adding 61
    // leaves about 29, and 29 / 86 / 1.5 is about 0.23.
    const float x = 20.0f * std::log10(weight * 0.01f * 2.5f) + 61.0f;
    EXPECT_FLOAT_EQ(bands[11], x / 86.0f / 1.5f);
    // The -5 in bin 13 leaves band 12 at 0.
    EXPECT_EQ(bands[12], 0.0f);
}

TEST(FrequencyBands, NoBandsAndOddInputsStayInBounds)
{
    std::vector<float> fft(256, 1.0f);
    std::vector<float> none;
    // An empty band vector must be accepted without touching anything.
    FrequencyUtils::ProcessFrequencyData(fft, none, 44100);

    struct Case {
        size_t fftSize;
        size_t bands;
        int sampleRate;
    };
    // Band count 1, rates 4000, 192000 and 0, and FFT sizes 0 and 4 all must keep every band in
    // range; the -1 prefill fails if a band is skipped.
    for (const Case& c : {Case {256, 1, 44100}, Case {256, 64, 4000}, Case {256, 64, 192000}, Case {256, 64, 0},
             Case {0, 64, 44100}, Case {4, 64, 44100}}) {
        std::vector<float> input(c.fftSize, 0.5f);
        std::vector<float> bands(c.bands, -1.0f);
        FrequencyUtils::ProcessFrequencyData(input, bands, c.sampleRate);
        for (float b : bands) {
            EXPECT_GE(b, 0.0f);
            EXPECT_LE(b, kFullScale);
        }
    }
}

TEST(MWeighting, KnownPointsOfTheCurve)
{
    // Near 1 at 1 kHz, peaking at about 4.06 (about +12.2 dB) at 6.3 kHz, and exactly 0 at 0 Hz.
    EXPECT_NEAR(FrequencyUtils::ComputeMWeighting(1000), 0.9956f, 0.0005f);
    const float at6300 = FrequencyUtils::ComputeMWeighting(6300);
    EXPECT_NEAR(at6300, 4.06f, 0.01f);
    EXPECT_NEAR(20.0f * std::log10(at6300), 12.2f, 0.05f);
    EXPECT_EQ(FrequencyUtils::ComputeMWeighting(0), 0.0f);
    EXPECT_LT(FrequencyUtils::ComputeMWeighting(50), FrequencyUtils::ComputeMWeighting(1000));
}

TEST(MWeighting, ExactSinglePrecisionValues)
{
    // f squared, h1 and h2 and the root in single precision, the rest in double: these are the
    // bits that gives (a fused multiply-add changes several of them).
    struct Case {
        int hz;
        float gain;
    };
    // EXPECT_EQ rather than a tolerance, so any change in the order or precision of the arithmetic
    // shows up.
    for (const Case& c : {Case {31, 0.031404227f}, Case {39, 0.0395081379f}, Case {53, 0.0536892973f},
             Case {83, 0.0840732306f}, Case {127, 0.128620639f}, Case {440, 0.444194198f}, Case {1000, 0.995557189f},
             Case {2000, 1.90338624f}, Case {6300, 4.0635252f}, Case {8000, 3.68541193f}, Case {20000, 0.0774867535f}})
        EXPECT_EQ(FrequencyUtils::ComputeMWeighting(c.hz), c.gain) << c.hz << " Hz";
}
