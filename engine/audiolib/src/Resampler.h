#pragma once

#include <cstdint>

struct SwrContext;

namespace audiolib {

// Rate and channel-count conversion of interleaved float audio (libswresample).
class Resampler {
public:
    Resampler(int inRate, int inChannels, int outRate, int outChannels, int quality);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    bool valid() const { return m_swr != nullptr; }
    // Made for input of this rate and channel count.
    bool takes(int inRate, int inChannels) const { return inRate == m_inRate && inChannels == m_inChannels; }
    // Frames of output room needed for inFrames more input.
    int64_t outputFor(int64_t inFrames) const;
    // Input frames that give about outFrames of output.
    int64_t inputFor(int64_t outFrames) const;
    // Converts in (may be null with 0 frames to drain); answers output frames.
    int64_t convert(const float* in, int64_t inFrames, float* out, int64_t outRoom);
    // Output frames it holds back.
    int64_t buffered() const;

private:
    SwrContext* m_swr = nullptr;
    int m_inRate;
    int m_inChannels;
    int m_outRate;
};

} // namespace audiolib
