#pragma once

#include "AttributeSlide.h"
#include "audiolib/audiolib.h"
#include "effects/Effect.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace audiolib {

class MixerStream;

enum class PlayState { Stopped, Playing, Paused };

// Anything that yields float audio on demand: decoded files, engine-fed streams,
// tempo streams and mixers. Subclasses provide produce(); the base keeps the
// position, the end, effects, syncs and the volume attribute.
class Channel : public std::enable_shared_from_this<Channel> {
public:
    Channel(DWORD freq, DWORD chans, DWORD flags, DWORD ctype);
    virtual ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    DWORD handle() const { return m_handle; }
    void setHandle(DWORD handle) { m_handle = handle; }
    DWORD freq() const { return m_freq; }
    DWORD chans() const { return m_chans; }
    DWORD flags() const { return m_flags; }
    DWORD ctype() const { return m_ctype; }
    bool isDecoding() const { return m_flags & BASS_STREAM_DECODE; }
    DWORD frameBytes() const { return m_chans * 4; }
    // Held while the channel produces audio (which may wait on a slow file), seeks or is
    // freed. Position, state, info, volume, frequency and effect calls never take it.
    std::recursive_mutex& mutex() { return m_mutex; }
    virtual bool isMixer() const { return false; }
    virtual void fillInfo(BASS_CHANNELINFO* info);

    // Up to frames frames into out: the count (0 when nothing is ready), or -1 at the end.
    int64_t pull(float* out, int64_t frames);

    int64_t position();
    bool setPosition(int64_t frame); // sets the error code on failure
    void setEnd(int64_t frame);
    int64_t endFrame();
    bool ended();
    // While held, the END sync waits: a mixer that still has resampled frames of this channel to play
    // reports the end when they are out. Releasing fires an END that came meanwhile.
    void holdEndSync(bool hold);
    // The end sync is held back (nobody released the hold since it was set).
    bool isEndSyncHeld() const { return m_endHold.load() & kEndHeld; }
    uint64_t generation() const { return m_generation.load(); }
    virtual int64_t length(); // frames, -1 when not known

    virtual bool getAttribute(DWORD attrib, float* value);
    virtual bool setAttribute(DWORD attrib, float value);
    bool slideAttribute(DWORD attrib, float value, DWORD ms);
    bool isSliding(DWORD attrib);
    float playFreq();
    // Applies the volume attribute for whoever plays this channel (a mixer or a device).
    // The samples are at the player's format: `channels` interleaved at `rate`.
    void applyVolume(float* samples, int64_t frames, int channels, int rate);
    // Moves a volume slide on through time in which this channel gave nothing to whoever
    // plays it (paused, waiting for its start, ended, starved): slides run on the clock.
    void advanceVolume(int64_t frames, int rate);

    HSYNC addSync(DWORD type, QWORD param, SYNCPROC* proc, void* user);
    bool removeSync(HSYNC sync);
    bool hasSync(DWORD type);
    void fireSync(DWORD type, DWORD data);

    HFX addEffect(DWORD type, int priority);
    bool removeEffect(HFX fx);
    bool setEffectParameters(HFX fx, const void* params); // sets the error code on failure
    bool getEffectParameters(HFX fx, void* params);

    // Freed by the user: no more audio, FREE syncs fired, resources released.
    void free();
    bool isFreed() const { return m_freed.load(); }

    // Output side.
    std::atomic<DWORD> device {BASS_NODEVICE};
    std::atomic<PlayState> playState {PlayState::Stopped};
    std::atomic<int64_t> outputDelayFrames {0};
    std::atomic<bool> flushRequested {false};
    // The mixer this channel is a source of.
    std::shared_ptr<MixerStream> owner();
    void setOwner(const std::shared_ptr<MixerStream>& mixer);

    // The latest output, for levels and spectra of channels that are played or mixed.
    void keepHistory();
    bool copyHistory(float* out, int frames);

    // Stall state, tracked by whoever pulls the channel.
    std::atomic<bool> stalled {false};

protected:
    // The raw audio: frames produced; sets ended when the source has no more.
    virtual int64_t produce(float* out, int64_t frames, bool& ended) = 0;
    virtual bool seekSource(int64_t frame);
    virtual void release() { }
    // False for channels whose pulls must never wait: a pull that finds the channel busy (a seek
    // waiting for its file) then gets nothing, a stall, instead of waiting for the lock.
    virtual bool pullWaitsForLock() const { return true; }

    DWORD m_freq;
    DWORD m_chans;
    DWORD m_flags;
    DWORD m_ctype;

private:
    void markEnded();
    void pushHistory(const float* samples, int64_t frames);

    DWORD m_handle = 0;
    std::recursive_mutex m_mutex;
    std::atomic<int64_t> m_position {0};
    std::atomic<int64_t> m_endFrame {-1};
    std::atomic<bool> m_ended {false};
    enum : unsigned { kEndHeld = 1, kEndPending = 2 };
    std::atomic<unsigned> m_endHold {0};
    std::atomic<bool> m_freed {false};
    std::atomic<uint64_t> m_generation {0};

    std::mutex m_attribMutex;
    float m_playFreq;
    AttributeSlide m_volume {1.0f};

    std::mutex m_ownerMutex;
    std::weak_ptr<MixerStream> m_owner;

    struct Sync {
        HSYNC handle;
        DWORD type;
        SYNCPROC* proc;
        void* user;
    };
    std::mutex m_syncMutex;
    std::vector<Sync> m_syncs;

    std::mutex m_effectsMutex;
    std::vector<std::shared_ptr<Effect>> m_effects; // highest priority first

    std::mutex m_historyMutex;
    std::vector<float> m_history;
    size_t m_historyWrite = 0;
};

} // namespace audiolib
