#pragma once

#include "Channel.h"
#include "Resampler.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace audiolib {

// Mixes decoding channels (its sources) into one stream at its own rate and channel
// count. Sources can be paused, delayed by a number of frames, and removed.
class MixerStream : public Channel {
public:
    MixerStream(DWORD freq, DWORD chans, DWORD flags);

    bool isMixer() const override { return true; }
    bool addSource(const std::shared_ptr<Channel>& source, DWORD flags, int64_t delayFrames);
    bool removeSource(DWORD handle);
    bool sourceFlags(DWORD handle, DWORD flags, DWORD mask, DWORD* result);
    // When the source `handle` ends, the paused source `next` starts at that very frame (0: nothing
    // starts). Its converter is made here, so that the mix that starts it allocates nothing.
    bool setSuccessor(DWORD handle, DWORD next);
    std::vector<DWORD> sourceHandles();

protected:
    int64_t produce(float* out, int64_t frames, bool& ended) override;
    bool seekSource(int64_t frame) override;
    void release() override;

private:
    struct Source {
        Source() = default;
        Source(const Source&) = delete;
        Source& operator=(const Source&) = delete;
        ~Source() { delete readyConverter.load(); }

        std::shared_ptr<Channel> channel;
        std::atomic<DWORD> flags {0};
        std::atomic<bool> removed {false};
        std::atomic<DWORD> successor {0};
        // Made by setSuccessor, taken by the mixing thread when the source starts.
        std::atomic<Resampler*> readyConverter {nullptr};
        // The rest belongs to the mixing thread.
        int64_t delay = 0;
        std::unique_ptr<Resampler> converter;
        float converterRate = 0;
        uint64_t generation = 0;
        uint64_t mixedIn = 0; // the mix that last played it
        int rampLeft = 0;
        bool wasPaused = false;
        bool drained = false;
    };
    using SourceList = std::vector<std::shared_ptr<Source>>;
    // What one mix found, over all its sources.
    struct MixTally {
        int64_t produced = 0;
        bool anyActive = false;
        bool anyDelivered = false;
        bool anyStalled = false;
    };
    // Mixes the source into out from frame `begin` to the end of the period; a source that ends on
    // the way hands the rest of the period to its successor.
    void mixSource(Source& source, float* out, int64_t begin, int64_t frames, const SourceList& sources,
        MixTally& tally);
    void startSuccessor(Source& source, float* out, int64_t at, int64_t frames, const SourceList& sources,
        MixTally& tally);
    // Frames of the source at the mixer's format; sets ended when it has no more.
    int64_t readSource(Source& source, float* out, int64_t frames, bool& ended);
    void prepareConverter(Source& source);
    std::unique_ptr<Resampler> makeConverter(float rate, DWORD sourceChans);
    static void Ramp(Source& source, float* samples, int64_t frames, int channels);

    SourceList sourcesSnapshot();

    // Its own lock, not the mixing one: changing sources never waits for a mix to finish,
    // and a sync run during mixing may add or remove sources.
    std::mutex m_sourcesMutex;
    std::vector<std::shared_ptr<Source>> m_sources;
    // Converters made for sources that left before they played, kept for their channel's return: a
    // paused source is taken out and added again when it is rescheduled, and its link stays.
    struct SpareConverter {
        DWORD handle = 0;
        std::unique_ptr<Resampler> converter;
    };
    static constexpr size_t kMaxSpareConverters = 4;
    std::vector<SpareConverter> m_spareConverters;
    std::vector<float> m_buffer;
    std::vector<float> m_input;
    bool m_stalled = false;
    uint64_t m_mixCount = 0;
};

} // namespace audiolib
