/*
 * Wraps a libswresample context that converts packed 32-bit float audio between two rates and
 * channel counts. The constructor sets the quality options and an optional mono upmix before
 * `swr_init`. When setup fails it leaves no context, and `valid()` reports that. Callers size
 * their output with `outputFor`, push input through `convert`, and later drain the held-back
 * frames by calling `convert` with null input.
 */
#include "Resampler.h"

#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace audiolib {

Resampler::Resampler(int inRate, int inChannels, int outRate, int outChannels, int quality)
    : m_inRate(inRate)
    , m_inChannels(inChannels)
    , m_outRate(outRate)
{
    // Default layouts are built from the channel counts alone, so for example 2 channels gives
    // ordinary stereo.
    AVChannelLayout inLayout, outLayout;
    av_channel_layout_default(&inLayout, inChannels);
    av_channel_layout_default(&outLayout, outChannels);
    if (swr_alloc_set_opts2(&m_swr, &outLayout, AV_SAMPLE_FMT_FLT, outRate, &inLayout, AV_SAMPLE_FMT_FLT, inRate, 0,
            nullptr)
        < 0) {
        // Leaves no context, so `valid()` answers false.
        m_swr = nullptr;
        return;
    }
    // Quality is clamped to 0..4 and indexes this table. For example, 7 becomes 4 and gives a
    // 64-tap filter, and 0 gives 4 taps with linear interpolation off.
    static const int kFilterSizes[] = {4, 8, 16, 32, 64};
    if (quality < 0)
        quality = 0;
    if (quality > 4)
        quality = 4;
    av_opt_set_int(m_swr, "filter_size", kFilterSizes[quality], 0);
    av_opt_set_int(m_swr, "linear_interp", quality == 0 ? 0 : 1, 0);
    if (inChannels == 1 && outChannels >= 2) {
        // Mono goes to the front pair at full level (FFmpeg's own choice is -3 dB on each).
        std::vector<double> matrix(size_t(outChannels), 0.0);
        matrix[0] = matrix[1] = 1.0;
        swr_set_matrix(m_swr, matrix.data(), 1);
    }
    // On failure, swr_free also nulls m_swr, so `valid()` turns false.
    if (swr_init(m_swr) < 0)
        swr_free(&m_swr);
}

Resampler::~Resampler()
{
    swr_free(&m_swr);
}

int64_t Resampler::outputFor(int64_t inFrames) const
{
    return swr_get_out_samples(m_swr, int(inFrames));
}

int64_t Resampler::inputFor(int64_t outFrames) const
{
    // Rounds up. For example, 1000 output frames from 44100 to 48000 Hz gives (44100000 + 47999) /
    // 48000 = 919.
    return (outFrames * m_inRate + m_outRate - 1) / m_outRate;
}

int64_t Resampler::convert(const float* in, int64_t inFrames, float* out, int64_t outRoom)
{
    // Packed float keeps every channel in one interleaved plane.
    const uint8_t* inPlanes[1] = {reinterpret_cast<const uint8_t*>(in)};
    uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(out)};
    int n = swr_convert(m_swr, outPlanes, int(outRoom), in ? inPlanes : nullptr, int(inFrames));
    // A negative error from libswresample is reported as zero frames.
    return n < 0 ? 0 : n;
}

int64_t Resampler::buffered() const
{
    return swr_get_out_samples(m_swr, 0);
}

} // namespace audiolib
