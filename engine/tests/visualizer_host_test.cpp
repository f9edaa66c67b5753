/*
 * Drives a visualizer host frame by frame against a fixed spectrum source and checks what lands in
 * its textures. Each texture entry is four bytes: palette entries hold red, green, blue and a zero
 * byte, while loudness, frequency and history entries hold a float packed by setFloat and read
 * back with Decode. The fixture runs tick, tickComplete and then one sampler step, so a spectrum
 * sampled during one frame reaches the host at the next tick.
 */
#include "tests/FrequencyFixture.h"
#include "visualizer/FrequencySampler.h"
#include "visualizer/VisualizerHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using Texture = VisualizerHost::Texture;

// Builds the visualizer settings that decide which textures the host fills and how strongly levels
// are smoothed.
std::shared_ptr<Visualizer> Config(bool history, bool keepFrequencies, bool peaks, float smoothing = 0.5f)
{
    auto v = std::make_shared<Visualizer>();
    v->history = history;
    v->keepFrequencies = keepFrequencies;
    v->peaks = peaks;
    v->smoothing = smoothing;
    return v;
}

std::vector<uint8_t> Bytes(const VisualizerHost& host, Texture texture)
{
    std::vector<uint8_t> bytes(VisualizerHost::TextureBytes(texture));
    host.copyTexture(texture, bytes.data(), bytes.size());
    return bytes;
}

// What a shader reads back from a pixel packed with setFloat.
double Decode(const uint8_t* pixel)
{
    // Digit k weighs 255^-(k+1), so four bytes of 127 decode to about 0.5.
    return pixel[0] / 255.0 + pixel[1] / (255.0 * 255.0) + pixel[2] / std::pow(255.0, 3)
        + pixel[3] / std::pow(255.0, 4);
}

int PaletteEntry(const std::vector<uint8_t>& palette, int j)
{
    EXPECT_EQ(palette[j * 4 + 3], 0);
    // Checks that the fourth byte is zero and returns the first three as 0xRRGGBB.
    return palette[j * 4] << 16 | palette[j * 4 + 1] << 8 | palette[j * 4 + 2];
}

class VisualizerHostTest : public ::testing::Test {
protected:
    // sampler is declared before host, so it already exists when handed to the host's constructor;
    // the source is attached in the body.
    VisualizerHostTest()
        : host(sampler)
    {
        sampler->setSource(source);
    }

    // One animation frame as the script runs it, with the sampler thread's step in between.
    bool frame()
    {
        const bool changed = host.tick();
        host.tickComplete();
        sampler->sampleOnce();
        return changed;
    }

    std::shared_ptr<FrequencySampler> sampler = std::make_shared<FrequencySampler>();
    std::shared_ptr<FixedSpectrum> source = std::make_shared<FixedSpectrum>();
    VisualizerHost host;
};

} // namespace

TEST(TexturePixel, FloatsPackAsBase255Digits)
{
    for (float v : {0.0f, 0.5f, 0.25f, 0.4728682f, 0.999f, 1.0f / 255.0f}) {
        TexturePixel p;
        p.setFloat(v);
        EXPECT_NEAR(Decode(p.bytes), v, 1e-6) << v;
    }
    TexturePixel p;
    p.setFloat(0.5f);
    // 0.5 × 255 = 127.5 gives the digit 127, and the remaining 0.5 gives 127 again.
    EXPECT_EQ(p.bytes[0], 127);
    EXPECT_EQ(p.bytes[1], 127);
    p.setRGBA(1, 2, 3, 4);
    EXPECT_EQ((std::vector<uint8_t>(p.bytes, p.bytes + 4)), (std::vector<uint8_t> {1, 2, 3, 4}));
}

TEST_F(VisualizerHostTest, NothingHappensBeforeSetVisualizer)
{
    host.updateLoudness({-10.0f});
    EXPECT_FALSE(host.tick());
    host.tickComplete();
    // Without a visualizer, tick reports no change and the spectrum source is never read.
    EXPECT_EQ(source->fftReads(), 0);
    host.setVisualizer(Config(false, false, false));
    EXPECT_TRUE(host.tick()); // palette and loudness are sent again to a new visualizer
    EXPECT_TRUE(host.isDirty(Texture::Palette));
    EXPECT_TRUE(host.isDirty(Texture::Loudness));
    // Frequencies stay clean since this configuration has history and keepFrequencies both off.
    EXPECT_FALSE(host.isDirty(Texture::Frequencies));
    host.tickComplete();
    EXPECT_FALSE(host.pendingRender());
}

TEST_F(VisualizerHostTest, PaletteOfOneTwoAndFortyColours)
{
    host.updatePalette({0x000000, 0xFF8000});
    // Two colours spread over 32 entries from the first to the second; green ramps as 128 × j / 31
    // because the second colour's green byte is 0x80.
    auto palette = Bytes(host, Texture::Palette);
    EXPECT_EQ(PaletteEntry(palette, 0), 0x000000);
    EXPECT_EQ(PaletteEntry(palette, 31), 0xFF8000);
    for (int j = 1; j < 32; ++j) {
        EXPECT_NEAR(palette[j * 4], 255.0 * j / 31, 1.0);
        EXPECT_NEAR(palette[j * 4 + 1], 128.0 * j / 31, 1.0);
        EXPECT_GE(PaletteEntry(palette, j), PaletteEntry(palette, j - 1));
    }
    EXPECT_TRUE(host.isDirty(Texture::Palette));

    host.updatePalette({0x123456});
    palette = Bytes(host, Texture::Palette);
    // A single colour yields 32 zero entries rather than itself, and the previous palette moves to
    // entries 32 to 63.
    for (int j = 0; j < 32; ++j)
        EXPECT_EQ(PaletteEntry(palette, j), 0) << j;
    EXPECT_EQ(PaletteEntry(palette, 63), 0xFF8000); // the previous palette moved up

    std::vector<int> forty;
    for (int i = 0; i < 40; ++i)
        forty.push_back(i * 0x010203);
    host.updatePalette(forty);
    palette = Bytes(host, Texture::Palette);
    // Of forty colours only the first 32 are used, and entries from 64 on are zero, so nothing
    // older than the previous palette is kept.
    for (int j = 0; j < 32; ++j)
        EXPECT_EQ(PaletteEntry(palette, j), j * 0x010203);
    for (int j = 64; j < 128; ++j)
        EXPECT_EQ(PaletteEntry(palette, j), 0);
}

TEST_F(VisualizerHostTest, LoudnessCurveIsScaledResampledAndKeepsThePreviousOne)
{
    const std::vector<float> curve = VisualizerHost::ProcessLoudnessData({-35.0f, -25.0f, -15.0f});
    // Three levels resample to 128 values; the quietest maps to zero and the loudest to the top
    // value checked below.
    ASSERT_EQ(curve.size(), 128u);
    EXPECT_EQ(curve.front(), 0.0f);
    EXPECT_FLOAT_EQ(curve.back(), 40.90909f);
    EXPECT_NEAR(curve[64], 40.90909f * 0.25f * 64 / 63.5f, 0.5f); // halfway up the lower segment

    std::vector<float> many(200, -20.0f);
    many[0] = std::nanf("");
    many[1] = -50.0f;
    const std::vector<float> kept = VisualizerHost::ProcessLoudnessData(many);
    // 200 values are kept at 200; NaN and -50 both map to zero, and -20 maps to the same top value
    // as -15.
    ASSERT_EQ(kept.size(), 200u);
    EXPECT_EQ(kept[0], 0.0f);
    EXPECT_EQ(kept[1], 0.0f);
    EXPECT_FLOAT_EQ(kept[2], 40.90909f);

    host.updateLoudness({-35.0f, -25.0f, -15.0f});
    host.updateLoudness({-10.0f});
    auto loudness = Bytes(host, Texture::Loudness);
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(Decode(&loudness[i * 4]), 0.0) << i; // one value resamples to zeros
    // The previous curve fills entries 128 to 255, each stored divided by 50.
    EXPECT_NEAR(Decode(&loudness[255 * 4]), 40.90909 / 50, 1e-6);
}

TEST_F(VisualizerHostTest, QuietLoudnessStillStartsACrossfadeThatIsNotRestarted)
{
    host.setVisualizer(Config(false, false, false));
    EXPECT_EQ(host.crossfade(), 1.0f);
    // Even a curve that maps to all zeros restarts the crossfade at 0.
    host.updateLoudness({-60.0f, -40.0f, -36.0f});
    for (uint8_t byte : Bytes(host, Texture::Loudness))
        EXPECT_EQ(byte, 0);
    EXPECT_EQ(host.crossfade(), 0.0f);

    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(frame());
    // Each frame adds 1/60, so ten frames give 10/60, and a loudness update during the fade leaves
    // it there.
    EXPECT_FLOAT_EQ(host.crossfade(), 10.0f / 60.0f);
    host.updateLoudness({-20.0f, -10.0f});
    EXPECT_FLOAT_EQ(host.crossfade(), 10.0f / 60.0f);

    for (int i = 10; i < 60; ++i)
        frame();
    EXPECT_EQ(host.crossfade(), 1.0f);
    EXPECT_TRUE(frame()); // the step back to idle is still reported
    EXPECT_EQ(host.crossfade(), 1.0f);
    // After the idle step frames report no change, until startCrossfade puts the fade back at 0.
    EXPECT_FALSE(frame());
    host.startCrossfade();
    EXPECT_EQ(host.crossfade(), 0.0f);
}

TEST_F(VisualizerHostTest, HistoryRowsOnEverySecondTickCyclingThrough32)
{
    source->setBin(5, 0.5f);
    host.setVisualizer(Config(true, false, false, 1.0f));
    // -1 means no history row has been written yet.
    EXPECT_EQ(host.historyIndex(), -1);
    std::vector<int> indices;
    for (int i = 0; i < 6; ++i) {
        host.tick();
        EXPECT_TRUE(host.isDirty(Texture::FrequencyHistory));
        EXPECT_TRUE(host.isDirty(Texture::Frequencies));
        indices.push_back(host.historyIndex());
        host.tickComplete();
        sampler->sampleOnce();
    }
    // The row index steps forward on every even-numbered tick, reaching row 0 on the second.
    EXPECT_EQ(indices, (std::vector<int> {-1, 0, 0, 1, 1, 2}));

    // Row 0 was written on the second tick, from the first spectrum the sampler took.
    const auto history = Bytes(host, Texture::FrequencyHistory);
    EXPECT_GT(Decode(&history[4 * 4]), 0.1); // bin 5 is band 4
    EXPECT_EQ(Decode(&history[5 * 4]), 0.0);

    for (int i = 6; i < 64; ++i)
        frame();
    // 64 ticks end at row 31 and two more wrap it to row 0, so the rows cycle through 32.
    EXPECT_EQ(host.historyIndex(), 31);
    frame();
    frame();
    EXPECT_EQ(host.historyIndex(), 0);

    host.setVisualizer(Config(false, true, false));
    // A configuration without history resets the index to -1 and clears the whole history texture.
    EXPECT_EQ(host.historyIndex(), -1);
    for (uint8_t byte : Bytes(host, Texture::FrequencyHistory))
        EXPECT_EQ(byte, 0);
}

TEST_F(VisualizerHostTest, SmoothedLevelsPeaksAndMarkers)
{
    host.setVisualizer(Config(false, true, true, 0.5f));
    frame(); // the sampler's first spectrum arrives with the next tick
    source->setBin(5, 1.0f);
    sampler->sampleOnce();
    frame();
    auto levels = Bytes(host, Texture::Frequencies);
    // Levels sit in entries 0 to 63 and peak markers from entry 64 on; bin 5 lands in band 4 of
    // each.
    const double first = Decode(&levels[4 * 4]);
    EXPECT_NEAR(first, 0.4728682 * 0.5, 1e-6); // full scale, half smoothed
    EXPECT_NEAR(Decode(&levels[(64 + 4) * 4]), first, 1e-6); // the marker follows the rise
    EXPECT_EQ(Decode(&levels[3 * 4]), 0.0);

    frame();
    levels = Bytes(host, Texture::Frequencies);
    // With smoothing 0.5 each frame moves the level halfway to its target: 0, then 0.5, then 0.75
    // of full scale.
    EXPECT_NEAR(Decode(&levels[4 * 4]), 0.4728682 * 0.75, 1e-6);

    // Silence: the fast peak falls at once, the smoothed level decays and the marker holds.
    source->setBin(5, 0.0f);
    sampler->sampleOnce();
    double marker = 0.0;
    for (int i = 0; i < 5; ++i) {
        frame();
        levels = Bytes(host, Texture::Frequencies);
        marker = Decode(&levels[(64 + 4) * 4]);
    }
    EXPECT_LT(Decode(&levels[4 * 4]), 0.4728682 * 0.75 / 8);
    // The marker stays less than 0.01 below the highest level reached, so it falls only slowly.
    EXPECT_GT(marker, 0.4728682 * 0.75 - 0.01);
    EXPECT_LT(marker, 0.4728682 * 0.75);
}

TEST_F(VisualizerHostTest, ProgressIsReportedWhenItChanges)
{
    host.setVisualizer(Config(false, false, false));
    frame();
    source->setProgress(41.6);
    sampler->sampleOnce();
    EXPECT_TRUE(host.tick());
    // A progress of 41.6 is reported rounded to 42, and the next tick with the same value reports
    // no change.
    EXPECT_EQ(host.progress(), 42);
    host.tickComplete();
    EXPECT_FALSE(host.tick());
}

TEST_F(VisualizerHostTest, CopiesStopAtTheTargetAndResetClears)
{
    host.updatePalette({0xFFFFFF, 0xFFFFFF});
    std::vector<uint8_t> small(10, 0xAA);
    // copyTexture copies no more than the given size and returns that count: bytes 4 to 7 are the
    // second white entry, so byte 6 is its blue 0xFF, byte 7 the zero fourth byte, and byte 8 is
    // untouched.
    EXPECT_EQ(host.copyTexture(Texture::Palette, small.data(), 8), 8u);
    EXPECT_EQ(small[7], 0);
    EXPECT_EQ(small[6], 0xFF);
    EXPECT_EQ(small[8], 0xAA);
    std::vector<uint8_t> big(1000, 0xAA);
    // The palette is 512 bytes, 128 entries of four, so a larger target is filled only that far.
    EXPECT_EQ(host.copyTexture(Texture::Palette, big.data(), big.size()), 512u);
    EXPECT_EQ(big[512], 0xAA);

    // reset zeroes the palette and returns the history index to -1.
    host.reset();
    for (uint8_t byte : Bytes(host, Texture::Palette))
        EXPECT_EQ(byte, 0);
    EXPECT_EQ(host.historyIndex(), -1);
}
