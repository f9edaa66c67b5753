#pragma once

#include "util/RankedMutex.h"
#include "visualizer/FrequencySampler.h"
#include "visualizer/TexturePixel.h"
#include "visualizer/Visualizer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Keeps the small byte textures the script's visualizer draws from: band levels with peak
// markers, a history of band levels, a palette and a loudness curve, plus a crossfade position
// and the track progress. Every field is guarded by one mutex.
class VisualizerHost {
public:
    static constexpr int kBandCount = 64;
    static constexpr int kHistoryRows = 32;
    static constexpr int kPaletteSize = 32;
    static constexpr int kLoudnessSize = 128;

    enum class Texture { Frequencies, FrequencyHistory, Palette, Loudness };

    explicit VisualizerHost(std::shared_ptr<FrequencySampler> sampler);

    static std::shared_ptr<VisualizerHost> GetShared();

    void setVisualizer(std::shared_ptr<Visualizer> visualizer);
    // Advances one frame; true when something changed for the script to pick up.
    bool tick();
    void tickComplete();
    bool pendingRender() const;

    void updateFrequencyData();
    void updateProgress();
    void updateLoudness(const std::vector<float>& levels);
    void updatePalette(const std::vector<int>& colors);
    void startCrossfade();
    void updateCrossfade();
    float crossfade() const;
    void reset();

    static std::vector<float> ProcessLoudnessData(const std::vector<float>& levels);

    // For the script tick: whether a texture changed, and a copy of at most capacity bytes of it.
    bool isDirty(Texture texture) const;
    size_t copyTexture(Texture texture, uint8_t* target, size_t capacity) const;
    static size_t TextureBytes(Texture texture);
    int historyIndex() const;
    int progress() const;

private:
    static std::shared_ptr<VisualizerHost> CreateSingletonStatic();
    const TexturePixel* texturePixels(Texture texture) const;
    bool startCrossfadeLocked();

    const std::shared_ptr<FrequencySampler> m_sampler;
    mutable RankedMutex m_hostMutex {LockRank::VisualizerHost, "visualizerHost"};

    std::shared_ptr<Visualizer> m_visualizer;
    int m_progress = 0;
    std::array<TexturePixel, 2 * kBandCount> m_frequencies {};
    std::array<float, kBandCount> m_bandPeaks {};
    std::array<int, kBandCount> m_bandPeakAges {};
    std::array<float, 2 * kBandCount> m_smoothed {};
    std::array<int, kBandCount> m_markerAges {};
    std::array<TexturePixel, kHistoryRows * kBandCount> m_frequencyHistory {};
    std::array<TexturePixel, 2 * kLoudnessSize> m_loudness {};
    std::array<TexturePixel, 4 * kPaletteSize> m_palette {};
    int m_historyIndex = -1;
    int m_frameCounter = 0;

    const float m_markerGravity = 0.0001f;
    const int m_markerHold = 100;
    const float m_peakGravity = 0.4f;
    const int m_peakHold = 100;
    int m_crossfadeLength = 0;
    int m_crossfadeIndex = -1;

    bool m_paletteDirty = false;
    bool m_loudnessDirty = false;
    bool m_frequenciesDirty = false;
    bool m_frequencyHistoryDirty = false;
    bool m_progressDirty = false;
    bool m_crossfadeDirty = false;
};
