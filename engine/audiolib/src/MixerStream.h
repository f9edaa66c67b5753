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
    std::vector<DWORD> sourceHandles();

protected:
    int64_t produce(float* out, int64_t frames, bool& ended) override;
    bool seekSource(int64_t frame) override;
    void release() override;

private:
    struct Source {
        std::shared_ptr<Channel> channel;
        std::atomic<DWORD> flags {0};
        std::atomic<bool> removed {false};
        // The rest belongs to the mixing thread.
        int64_t delay = 0;
        std::unique_ptr<Resampler> converter;
        float converterRate = 0;
        uint64_t generation = 0;
        int rampLeft = 0;
        bool wasPaused = false;
        bool drained = false;
    };
    // Frames of the source at the mixer's format; sets ended when it has no more.
    int64_t readSource(Source& source, float* out, int64_t frames, bool& ended);
    void prepareConverter(Source& source);
    static void Ramp(Source& source, float* samples, int64_t frames, int channels);

    std::vector<std::shared_ptr<Source>> sourcesSnapshot();

    // Its own lock, not the mixing one: changing sources never waits for a mix to finish,
    // and a sync run during mixing may add or remove sources.
    std::mutex m_sourcesMutex;
    std::vector<std::shared_ptr<Source>> m_sources;
    std::vector<float> m_buffer;
    std::vector<float> m_input;
    bool m_stalled = false;
};

} // namespace audiolib
