/*
 * Builds one media item's processing chain around its decoder channel: volume, compressor and
 * limiter effects sit on the channel, an optional silence compressor reads from it, and an
 * optional tempo stream reads from whichever comes last. output() returns the end of that chain.
 * One recursive mutex guards the handles, and each setter returns early when the channel is gone
 * or the requested state already holds.
 */
#include "audio/StreamEffects.h"

#include "audio/LibraryCall.h"
#include "audio/SilenceCompressor.h"
#include "model/MediaItem.h"

#include <cmath>

namespace {
// The library runs higher-priority effects first, so the compressor acts before the gain.
constexpr int kCompressorPriority = 10;
constexpr int kGainPriority = 1;

// Gain, threshold in dB, ratio, attack and release in ms, on all channels: the boost adds 9 dB
// over −24 dB, the limiter works at −1 dB with 10:1.
const BASS_BFX_COMPRESSOR2 kDynamicBoost {9.0f, -24.0f, 2.5f, 2.0f, 12.0f, BASS_BFX_CHANALL};
const BASS_BFX_COMPRESSOR2 kLimiter {0.0f, -1.0f, 10.0f, 5.0f, 100.0f, BASS_BFX_CHANALL};
}

StreamEffects::StreamEffects(const std::shared_ptr<MediaItem>& item)
    : m_item(item)
{
}

StreamEffects::~StreamEffects()
{
    freeProcessing();
    freeChannel();
}

HSTREAM StreamEffects::output() const
{
    std::lock_guard<RankedRecursiveMutex> lock(m_effectsMutex);
    return m_resampler ? m_resampler : m_silenceCompressor ? m_silenceCompressor->stream() : m_channel.load();
}

void StreamEffects::configurePreamp(float preamp)
{
    const float itemGain = m_item->gain;
    const float gain = itemGain + preamp;
    // Only cuts are applied: item −3 dB with preamp −2 dB gives −5 dB, a volume of 10^(−5/20) ≈
    // 0.56; a NaN item gain or a sum of 0 or more records 0 and adds no effect.
    if (std::isnan(itemGain) || !(gain < 0.0f)) {
        m_gain = 0.0f;
        return;
    }
    std::lock_guard<RankedRecursiveMutex> lock(m_effectsMutex);
    m_preamp = LIBRARY_CHECK(BASS_ChannelSetFX(m_channel, BASS_FX_VOLUME, kGainPriority));
    if (m_preamp) {
        BASS_FX_VOLUME_PARAM param {std::pow(10.0f, gain / 20.0f), 1.0f, 0.0f, 0};
        LIBRARY_CHECK(BASS_FXSetParameters(m_preamp, &param));
        Logger::Log(LogDebug, "BASS: Setting stream gain for %s to %.1f dB.", m_item->identifier.c_str(), gain);
    }
    m_gain = gain;
}

HFX StreamEffects::enableCompressor(const BASS_BFX_COMPRESSOR2& params)
{
    HFX effect = BASS_ChannelSetFX(m_channel, BASS_FX_BFX_COMPRESSOR2, kCompressorPriority);
    if (!effect || !BASS_FXSetParameters(effect, &params)) {
        Logger::Log(LogError, "BASS: Error enabling effects on channels: %d.", BASS_ErrorGetCode());
        // The effect is taken off so no partly configured compressor stays on the channel.
        if (effect)
            BASS_ChannelRemoveFX(m_channel, effect);
        return 0;
    }
    return effect;
}

void StreamEffects::disableEffect(HFX& effect)
{
    if (!effect)
        return;
    LIBRARY_CHECK(BASS_ChannelRemoveFX(m_channel, effect));
    effect = 0;
}

void StreamEffects::toggleCompressor(std::atomic<HFX>& effect, bool allowed, bool on,
    const BASS_BFX_COMPRESSOR2& params, const char* enablingLog)
{
    std::lock_guard<RankedRecursiveMutex> lock(m_effectsMutex);
    if (!allowed || !m_channel || on == (effect != 0))
        return;
    if (on) {
        Logger::Log(LogDebug, "%s", enablingLog);
        effect = enableCompressor(params);
        return;
    }
    // disableEffect takes a plain handle, so the atomic is copied out and back.
    HFX handle = effect;
    disableEffect(handle);
    effect = handle;
}

void StreamEffects::setDynamicBoost(bool on)
{
    toggleCompressor(m_compressor, m_item->longFormAudio, on, kDynamicBoost,
        "BASS: Enabling compressor as part of dynamic boost.");
}

void StreamEffects::setLimiter(bool on)
{
    toggleCompressor(m_limiter, !m_item->longFormAudio, on, kLimiter, "BASS: Enabling limiter.");
}

void StreamEffects::setSilenceCompression(bool on)
{
    std::lock_guard<RankedRecursiveMutex> lock(m_effectsMutex);
    if (!m_item->longFormAudio || !m_channel || on == (m_silenceCompressor != nullptr))
        return;
    m_silenceCompressor = on ? std::make_shared<SilenceCompressor>(m_channel) : nullptr;
    // The tempo channel reads from the head of the chain, which just changed.
    if (m_resampler)
        rebuildResampler();
}

bool StreamEffects::silenceCompression() const
{
    std::lock_guard<RankedRecursiveMutex> lock(m_effectsMutex);
    return m_silenceCompressor != nullptr;
}

void StreamEffects::rebuildResampler()
{
    if (m_resampler)
        LIBRARY_CHECK(BASS_StreamFree(m_resampler));
    m_resampler = 0;
    const float rate = m_rate;
    // At rate 1 no tempo stream exists and output() falls back to the stage before it.
    if (rate == 1.0f)
        return;
    Logger::Log(LogDebug, "BASS: Creating resampler for rate %.1f.", rate);
    const HSTREAM head = m_silenceCompressor ? m_silenceCompressor->stream() : m_channel.load();
    m_resampler = LIBRARY_CHECK(BASS_FX_TempoCreate(head, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE));
    if (!m_resampler)
        return;
    LIBRARY_CHECK(BASS_ChannelSetDevice(m_resampler, BASS_NODEVICE));
    LIBRARY_CHECK(BASS_ChannelSetAttribute(m_resampler, BASS_ATTRIB_TEMPO_OPTION_USE_QUICKALGO, 1.0f));
    LIBRARY_CHECK(BASS_ChannelSetAttribute(m_resampler, BASS_ATTRIB_TEMPO_OPTION_PREVENT_CLICK, 1.0f));
    applyTempo();
}

void StreamEffects::applyTempo()
{
    const float rate = m_rate;
    Logger::Log(LogDebug, "BASS: Setting channel rate of %.1f.", rate);
    // The tempo attribute is a percentage change: rate 1.5 gives 50, rate 0.8 gives −20.
    LIBRARY_CHECK(BASS_ChannelSetAttribute(m_resampler, BASS_ATTRIB_TEMPO, (rate - 1.0f) * 100.0f));
}

void StreamEffects::setRate(float rate)
{
    std::lock_guard<RankedRecursiveMutex> lock(m_effectsMutex);
    if (!m_channel)
        return;
    if (m_resampler && rate == 1.0f) {
        LIBRARY_CHECK(BASS_StreamFree(m_resampler));
        m_resampler = 0;
    } else if (rate != 1.0f) {
        // Stored before rebuildResampler, which reads m_rate to decide and to set the tempo.
        m_rate = rate;
        if (!m_resampler)
            rebuildResampler();
        else
            applyTempo();
    }
    m_rate = rate;
}

float StreamEffects::rate() const
{
    std::lock_guard<RankedRecursiveMutex> lock(m_effectsMutex);
    // With silence compression on, the reported rate is the measured smoothed speed, not the one
    // set.
    return m_silenceCompressor ? static_cast<float>(m_silenceCompressor->smoothedSpeed()) : m_rate.load();
}

bool StreamEffects::hasOwnStreams() const
{
    std::lock_guard<RankedRecursiveMutex> lock(m_effectsMutex);
    return m_resampler || m_silenceCompressor;
}

void StreamEffects::flushSilenceCompressor()
{
    std::shared_ptr<SilenceCompressor> compressor;
    {
        std::lock_guard<RankedRecursiveMutex> lock(m_effectsMutex);
        // The copy keeps the compressor alive if another thread drops it meanwhile, and its flush
        // takes the library's channel lock outside m_effectsMutex.
        compressor = m_silenceCompressor;
    }
    if (compressor)
        compressor->flush();
}

void StreamEffects::close()
{
    std::lock_guard<RankedRecursiveMutex> lock(m_effectsMutex);
    // Freed from the end of the chain back: the tempo stream reads from the compressor, which
    // reads from the channel.
    if (m_resampler)
        LIBRARY_CHECK(BASS_StreamFree(m_resampler));
    m_resampler = 0;
    m_silenceCompressor.reset();
    const HSTREAM channel = m_channel.exchange(0);
    if (channel)
        LIBRARY_CHECK(BASS_StreamFree(channel));
    // These effects belonged to the freed channel, so their handles are only cleared.
    m_preamp = 0;
    m_compressor = 0;
    m_limiter = 0;
}

void StreamEffects::freeProcessing()
{
    std::lock_guard<RankedRecursiveMutex> lock(m_effectsMutex);
    if (m_resampler)
        BASS_StreamFree(m_resampler);
    m_resampler = 0;
    m_silenceCompressor.reset();
}

void StreamEffects::freeChannel()
{
    // The exchange frees the channel once, even after close() has already done so.
    if (const HSTREAM channel = m_channel.exchange(0))
        BASS_StreamFree(channel);
}
