#pragma once

#include "util/RankedMutex.h"

#include <audiolib/audiolib.h>

#include <atomic>
#include <memory>

class MediaItem;
class SilenceCompressor;

// The processing chain of one track stream over its decoding channel: gain, the dynamic boost
// compressor or the limiter on the channel itself, then silence compression and a tempo stream for
// speed. Owns the decoding channel once given it; which effects an item takes depends on its kind.
class StreamEffects {
public:
    explicit StreamEffects(const std::shared_ptr<MediaItem>& item);
    ~StreamEffects();
    StreamEffects(const StreamEffects&) = delete;
    StreamEffects& operator=(const StreamEffects&) = delete;

    void setChannel(HSTREAM channel) { m_channel = channel; }
    HSTREAM channel() const { return m_channel; }
    // What the mixer reads: the tempo stream, else the silence compressor, else the decoding channel.
    HSTREAM output() const;

    // Applies the item's gain plus the preamp when the sum attenuates.
    void configurePreamp(float preamp);
    // dB applied to the samples (0 when none).
    float gain() const { return m_gain; }
    void setDynamicBoost(bool on);
    bool dynamicBoost() const { return m_compressor != 0; }
    void setLimiter(bool on);
    bool limiter() const { return m_limiter != 0; }
    void setSilenceCompression(bool on);
    bool silenceCompression() const;
    void setRate(float rate);
    // With silence compression, the speed it measures.
    float rate() const;
    // Speed or silence compression puts streams of their own between the channel and the mixer.
    bool hasOwnStreams() const;
    // After a seek of the decoding channel: what the silence compressor held is stale.
    void flushSilenceCompressor();

    // Frees the chain's streams and the decoding channel and forgets the effects.
    void close();
    // Frees the tempo stream and the silence compressor.
    void freeProcessing();
    // Gives the decoding channel back.
    void freeChannel();

private:
    HFX enableCompressor(const BASS_BFX_COMPRESSOR2& params);
    // Dynamic boost and limiter: `allowed` says whether the item's kind takes the effect.
    void toggleCompressor(std::atomic<HFX>& effect, bool allowed, bool on, const BASS_BFX_COMPRESSOR2& params,
        const char* enablingLog);
    void disableEffect(HFX& effect);
    // Frees the tempo channel; with a rate other than 1, makes a fresh one over the current chain.
    void rebuildResampler();
    void applyTempo();

    std::shared_ptr<MediaItem> m_item;
    std::atomic<HSTREAM> m_channel {0};
    HSTREAM m_resampler = 0;
    std::shared_ptr<SilenceCompressor> m_silenceCompressor;
    std::atomic<HFX> m_compressor {0};
    std::atomic<HFX> m_limiter {0};
    HFX m_preamp = 0;
    std::atomic<float> m_rate {1.0f};
    std::atomic<float> m_gain {0.0f};
    mutable RankedRecursiveMutex m_effectsMutex {LockRank::StreamEffects, "stream.effects"}; // the processing chain
};
