/*
 * Keeps the visualizer's byte textures and their dirty flags under m_hostMutex. Each tick copies
 * the visualizer and reads FFT data and progress from the sampler without the lock. Under the lock
 * it then derives band peaks, smoothed levels, markers and history rows, and steps the crossfade.
 * Palette and loudness arrive separately: each moves its previous contents into its second block
 * before writing the new ones. The script reads through isDirty, pendingRender and copyTexture,
 * and tickComplete clears the flags.
 */
#include "visualizer/VisualizerHost.h"

#include "color/ColorCube.h"
#include "util/Interpolation.h"
#include "util/Singleton.h"
#include "visualizer/FrequencyUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr int kCrossfadeTicks = 60;
// Loudness values are scaled so that the loudest reaches this, and sent as value / 50.
constexpr float kLoudnessPeak = 40.90909f;
// Keeps the scaled peak at 40.90909 / 50 ≈ 0.818, inside setFloat's [0, 1).
constexpr float kLoudnessRange = 50.0f;
// Levels below this give 0; ProcessLoudnessData's +35 offset maps it to 0.
constexpr float kQuietestLevel = -35.0f;

} // namespace

constexpr int VisualizerHost::kBandCount;
constexpr int VisualizerHost::kHistoryRows;
constexpr int VisualizerHost::kPaletteSize;
constexpr int VisualizerHost::kLoudnessSize;

VisualizerHost::VisualizerHost(std::shared_ptr<FrequencySampler> sampler)
    : m_sampler(std::move(sampler))
{
}

std::shared_ptr<VisualizerHost> VisualizerHost::GetShared()
{
    return ProcessSingleton(&CreateSingletonStatic);
}

std::shared_ptr<VisualizerHost> VisualizerHost::CreateSingletonStatic()
{
    return std::make_shared<VisualizerHost>(FrequencySampler::GetShared());
}

// Palette and loudness are marked dirty so a new script receives them. Without history, the rows
// are blanked and the index reset to -1, so the next row is 0. With history but no
// keepFrequencies, band levels, peaks and hold counters restart from zero.
void VisualizerHost::setVisualizer(std::shared_ptr<Visualizer> visualizer)
{
    std::lock_guard<RankedMutex> lock(m_hostMutex);
    m_visualizer = std::move(visualizer);
    m_paletteDirty = true;
    m_loudnessDirty = true;
    if (!m_visualizer)
        return;
    if (!m_visualizer->history) {
        m_frequencyHistory.fill(TexturePixel {});
        m_historyIndex = -1;
    } else if (!m_visualizer->keepFrequencies) {
        m_frequencies.fill(TexturePixel {});
        m_bandPeaks.fill(0.0f);
        m_bandPeakAges.fill(0);
    }
}

// The lock is released before the steps, since each takes it itself and two of them call the
// sampler.
bool VisualizerHost::tick()
{
    {
        std::lock_guard<RankedMutex> lock(m_hostMutex);
        if (!m_visualizer)
            return false;
    }
    updateFrequencyData();
    updateProgress();
    updateCrossfade();
    return pendingRender();
}

void VisualizerHost::tickComplete()
{
    std::lock_guard<RankedMutex> lock(m_hostMutex);
    m_paletteDirty = m_loudnessDirty = m_frequenciesDirty = false;
    m_frequencyHistoryDirty = m_progressDirty = m_crossfadeDirty = false;
}

bool VisualizerHost::pendingRender() const
{
    std::lock_guard<RankedMutex> lock(m_hostMutex);
    return m_paletteDirty || m_loudnessDirty || m_frequenciesDirty || m_frequencyHistoryDirty || m_progressDirty
        || m_crossfadeDirty;
}

void VisualizerHost::updateFrequencyData()
{
    std::shared_ptr<Visualizer> visualizer;
    {
        std::lock_guard<RankedMutex> lock(m_hostMutex);
        visualizer = m_visualizer;
    }
    if (!visualizer)
        return;
    // When no feature uses band levels, the sampler is still asked, but nothing below it changes.
    const bool wanted = visualizer->history || visualizer->keepFrequencies || visualizer->peaks;

    // The sampler has its own lock; never hold ours while asking it.
    std::vector<float> bands(kBandCount, 0.0f);
    std::vector<float> fft;
    m_sampler->getLatestFrequencyValues(fft, wanted);
    const int sampleRate = m_sampler->sampleRate();
    // Without FFT data or a sample rate the bands stay 0, so peaks and smoothed levels sink.
    if (!fft.empty() && sampleRate > 0)
        FrequencyUtils::ProcessFrequencyData(fft, bands, sampleRate);

    std::lock_guard<RankedMutex> lock(m_hostMutex);
    if (!wanted)
        return;

    // A new high sets the peak and a hold counter of m_peakHold. After that the peak drops by
    // m_peakGravity*k*k, k being ticks since the high, never below the band: 0, then 0.4, then
    // 1.6. At counter 0 it stays until a higher level.
    for (int i = 0; i < kBandCount; ++i) {
        if (bands[i] > m_bandPeaks[i]) {
            m_bandPeaks[i] = bands[i];
            m_bandPeakAges[i] = m_peakHold;
        } else if (m_bandPeakAges[i] > 0) {
            const float k = static_cast<float>(m_peakHold - m_bandPeakAges[i]);
            m_bandPeaks[i] = std::max(bands[i], m_bandPeaks[i] - m_peakGravity * k * k);
            m_bandPeakAges[i] -= 1;
        }
    }

    // Exponential average toward the peak: with 0.3, an old 0.2 and a peak 0.4 give 0.7*0.2 +
    // 0.3*0.4 = 0.26.
    const double smoothing = visualizer->smoothing;
    for (int i = 0; i < kBandCount; ++i)
        m_smoothed[i] = static_cast<float>((1.0 - smoothing) * m_smoothed[i] + smoothing * m_bandPeaks[i]);
    // Also rewrites the upper half, where m_smoothed keeps the markers, so they persist unchanged
    // while peaks is off.
    for (int i = 0; i < 2 * kBandCount; ++i)
        m_frequencies[i].setFloat(m_smoothed[i]);

    if (visualizer->peaks) {
        for (int i = 0; i < kBandCount; ++i) {
            float marker = m_smoothed[kBandCount + i];
            if (m_smoothed[i] > marker) {
                marker = m_smoothed[i];
                m_markerAges[i] = m_markerHold;
            } else if (m_markerAges[i] > 0) {
                const float k = static_cast<float>(m_markerHold - m_markerAges[i]);
                marker = std::max(m_smoothed[i], marker - m_markerGravity * 0.5f * k * k);
                m_markerAges[i] -= 1;
            }
            m_smoothed[kBandCount + i] = marker;
            m_frequencies[kBandCount + i].setFloat(marker);
        }
    }
    m_frequenciesDirty = true;

    if (visualizer->history) {
        // Wraps from the (odd) largest int to 0, so every second tick still writes a row.
        m_frameCounter = m_frameCounter == std::numeric_limits<int>::max() ? 0 : m_frameCounter + 1;
        // Rows are written on even counts only, at half the tick rate, wrapping after
        // kHistoryRows; row 3 starts at pixel 192.
        if (m_frameCounter % 2 == 0) {
            m_historyIndex = (m_historyIndex + 1) % kHistoryRows;
            TexturePixel* row = &m_frequencyHistory[static_cast<size_t>(m_historyIndex) * kBandCount];
            for (int i = 0; i < kBandCount; ++i)
                row[i].setFloat(m_smoothed[i]);
        }
        m_frequencyHistoryDirty = true;
    }
}

// An unchanged value clears the flag at once, so a change is reported for one tick.
void VisualizerHost::updateProgress()
{
    const int progress = m_sampler->progress();
    std::lock_guard<RankedMutex> lock(m_hostMutex);
    if (progress != m_progress) {
        m_progress = progress;
        m_progressDirty = true;
    } else {
        m_progressDirty = false;
    }
}

void VisualizerHost::updateLoudness(const std::vector<float>& levels)
{
    if (levels.empty())
        return;
    const std::vector<float> curve = ProcessLoudnessData(levels);
    std::lock_guard<RankedMutex> lock(m_hostMutex);
    // The previous curve moves to the second half before the new one fills the first; a crossfade
    // already running is not restarted.
    std::copy(m_loudness.begin(), m_loudness.begin() + kLoudnessSize, m_loudness.begin() + kLoudnessSize);
    for (int i = 0; i < kLoudnessSize; ++i)
        m_loudness[i].setFloat(curve[i] / kLoudnessRange);
    startCrossfadeLocked();
    m_loudnessDirty = true;
}

// Levels from -35 up map to x = (level + 35) * 2.857143, so 0 at -35 and 100 at 0, then to 0.015 *
// x * x; e.g. -17.5 gives x = 50 and 37.5. Lower levels and NaN give 0. The largest is scaled to
// kLoudnessPeak unless all are 0. Fewer than kLoudnessSize values go to Interpolation::Interpolate
// for that count; longer input keeps its length.
std::vector<float> VisualizerHost::ProcessLoudnessData(const std::vector<float>& levels)
{
    std::vector<float> values;
    values.reserve(levels.size());
    float largest = 0.0f;
    for (float level : levels) {
        float value = 0.0f;
        if (!(level < kQuietestLevel)) {
            const float x = (level + 35.0f) * 2.857143f;
            value = x / 100.0f * 1.5f * x;
            if (std::isnan(value))
                value = 0.0f;
        }
        largest = std::max(largest, value);
        values.push_back(value);
    }
    if (largest != 0.0f)
        for (float& value : values)
            value = value / largest * kLoudnessPeak;
    if (values.size() < static_cast<size_t>(kLoudnessSize))
        values = Interpolation::Interpolate(values, kLoudnessSize);
    return values;
}

// Colours are 0xRRGGBB ints. Fewer than kPaletteSize go through ColorCube::InterpolateRgb for
// kPaletteSize colours; otherwise the first kPaletteSize are used. The new palette gets alpha 0.
void VisualizerHost::updatePalette(const std::vector<int>& colors)
{
    std::vector<int> palette;
    if (colors.size() < static_cast<size_t>(kPaletteSize)) {
        ColorCube::ColorList given;
        for (int rgb : colors)
            given.push_back(std::make_shared<ColorCubeColor>(((rgb >> 16) & 0xFF) / 255.0f,
                ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f));
        for (const auto& c : ColorCube::InterpolateRgb(given, kPaletteSize))
            palette.push_back(static_cast<int>(c->red * 255.0f) << 16 | static_cast<int>(c->green * 255.0f) << 8
                | static_cast<int>(c->blue * 255.0f));
    } else {
        palette.assign(colors.begin(), colors.begin() + kPaletteSize);
    }

    std::lock_guard<RankedMutex> lock(m_hostMutex);
    std::copy(m_palette.begin(), m_palette.begin() + kPaletteSize, m_palette.begin() + kPaletteSize);
    for (int j = 0; j < kPaletteSize; ++j)
        m_palette[j].setRGBA(static_cast<uint8_t>(palette[j] >> 16), static_cast<uint8_t>(palette[j] >> 8),
            static_cast<uint8_t>(palette[j]), 0);
    m_paletteDirty = true;
}

void VisualizerHost::startCrossfade()
{
    std::lock_guard<RankedMutex> lock(m_hostMutex);
    startCrossfadeLocked();
}

// Caller holds m_hostMutex. Returns false and leaves a running fade (index not -1) alone;
// otherwise starts at index 0 over kCrossfadeTicks.
bool VisualizerHost::startCrossfadeLocked()
{
    if (m_crossfadeIndex != -1)
        return false;
    m_crossfadeLength = kCrossfadeTicks;
    m_crossfadeIndex = 0;
    m_crossfadeDirty = true;
    return true;
}

// From 0 over 60, the index reaches 60 after 60 ticks and becomes -1 on the 61st; each of those
// ticks sets the dirty flag.
void VisualizerHost::updateCrossfade()
{
    std::lock_guard<RankedMutex> lock(m_hostMutex);
    if (m_crossfadeIndex == -1)
        return;
    m_crossfadeDirty = true;
    if (m_crossfadeIndex >= m_crossfadeLength)
        m_crossfadeIndex = -1;
    else
        m_crossfadeIndex += 1;
}

// Index 15 of 60 gives 0.25; no running fade gives 1.
float VisualizerHost::crossfade() const
{
    std::lock_guard<RankedMutex> lock(m_hostMutex);
    if (m_crossfadeIndex == -1 || m_crossfadeLength <= 0)
        return 1.0f;
    return static_cast<float>(m_crossfadeIndex) / static_cast<float>(m_crossfadeLength);
}

// Dirty flags, progress, the frame counter and the crossfade are left as they are.
void VisualizerHost::reset()
{
    std::lock_guard<RankedMutex> lock(m_hostMutex);
    m_frequencies.fill(TexturePixel {});
    m_frequencyHistory.fill(TexturePixel {});
    m_loudness.fill(TexturePixel {});
    m_palette.fill(TexturePixel {});
    m_bandPeaks.fill(0.0f);
    m_bandPeakAges.fill(0);
    m_smoothed.fill(0.0f);
    m_markerAges.fill(0);
    m_historyIndex = -1;
}

bool VisualizerHost::isDirty(Texture texture) const
{
    std::lock_guard<RankedMutex> lock(m_hostMutex);
    switch (texture) {
    case Texture::Frequencies:
        return m_frequenciesDirty;
    case Texture::FrequencyHistory:
        return m_frequencyHistoryDirty;
    case Texture::Palette:
        return m_paletteDirty;
    case Texture::Loudness:
        return m_loudnessDirty;
    }
    return false;
}

const TexturePixel* VisualizerHost::texturePixels(Texture texture) const
{
    switch (texture) {
    case Texture::Frequencies:
        return m_frequencies.data();
    case Texture::FrequencyHistory:
        return m_frequencyHistory.data();
    case Texture::Palette:
        return m_palette.data();
    case Texture::Loudness:
        return m_loudness.data();
    }
    return nullptr;
}

// Palette counts all four of its blocks: 4 * 32 pixels * 4 bytes = 512; history is 32 * 64 * 4 =
// 8192.
size_t VisualizerHost::TextureBytes(Texture texture)
{
    switch (texture) {
    case Texture::Frequencies:
        return 2 * kBandCount * sizeof(TexturePixel);
    case Texture::FrequencyHistory:
        return kHistoryRows * kBandCount * sizeof(TexturePixel);
    case Texture::Palette:
        return 4 * kPaletteSize * sizeof(TexturePixel);
    case Texture::Loudness:
        return 2 * kLoudnessSize * sizeof(TexturePixel);
    }
    return 0;
}

// A short buffer gets a prefix; a null target copies nothing, yet the count is still returned.
size_t VisualizerHost::copyTexture(Texture texture, uint8_t* target, size_t capacity) const
{
    std::lock_guard<RankedMutex> lock(m_hostMutex);
    const size_t bytes = std::min(capacity, TextureBytes(texture));
    if (bytes > 0 && target)
        std::memcpy(target, texturePixels(texture), bytes);
    return bytes;
}

int VisualizerHost::historyIndex() const
{
    std::lock_guard<RankedMutex> lock(m_hostMutex);
    return m_historyIndex;
}

int VisualizerHost::progress() const
{
    std::lock_guard<RankedMutex> lock(m_hostMutex);
    return m_progress;
}
