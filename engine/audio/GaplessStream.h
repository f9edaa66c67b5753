#pragma once

#include "audio/GaplessEventSource.h"
#include "util/RankedMutex.h"

#include <audiolib/audiolib.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class GaplessTrack;
class LoopRewinder;
class Mixer;
class StreamRecorder;

// One mixer channel fed by a track. When the track runs out it continues, in the same pull, with the
// track connected behind it, so that successive tracks join without a gap. What happens is told to
// the tracks themselves, from the "Gapless Events" thread.
class GaplessStream : public GaplessEventSource, public std::enable_shared_from_this<GaplessStream> {
public:
    // A gapless stream for `track`, initialized and in the mixer.
    static std::shared_ptr<GaplessStream> Create(const std::shared_ptr<Mixer>& mixer,
        const std::shared_ptr<GaplessTrack>& track, bool paused);

    GaplessStream(const std::shared_ptr<Mixer>& mixer, const std::shared_ptr<GaplessTrack>& track);
    ~GaplessStream() override;
    GaplessStream(const GaplessStream&) = delete;
    GaplessStream& operator=(const GaplessStream&) = delete;

    // Creates the library stream at the track's format and adds it to the mixer.
    void initialize(bool paused);
    // The track's source channel has this stream's sample rate and channel count.
    bool isCompatible(const std::shared_ptr<GaplessTrack>& stream) const;
    // Brings an ended stream back after a seek into its track; true when it had ended.
    bool resuscitate();

    HSTREAM stream() const { return m_stream; }
    int sampleRate() const { return m_sampleRate; }
    int channels() const { return m_channels; }
    // Not on the mixing thread: turning looping on may start the thread that rewinds the track.
    void setLooping(bool looping);
    bool isLooping() const { return m_looping; }
    // The next pull reports that the current track started.
    void markSprangToLife() { m_sprangToLife = true; }
    void setNextStream(const std::shared_ptr<GaplessTrack>& next);
    // No track follows any more if `next` was the one to follow.
    void clearNextStream(const std::shared_ptr<GaplessTrack>& next);
    std::shared_ptr<GaplessTrack> nextStream() const;
    std::shared_ptr<GaplessTrack> currentStream() const;
    // On the "Gapless Events" thread: logs what the pulls left in the mailbox and tells the tracks.
    void deliverEvents() override;

private:
    static DWORD StreamProc(HSTREAM handle, void* buffer, DWORD length, void* user);
    static void OnStreamFreed(HSYNC handle, DWORD channel, DWORD data, void* user);
    DWORD fill(uint8_t* buffer, DWORD length);
    // The current track has no more audio: loop, end, or move on to the next track.
    // Waiting: the track is being rewound on the rewinder's thread; the pull gives nothing meanwhile.
    enum class Exhausted { Ended, Again, Waiting };
    Exhausted loopCurrent(const std::shared_ptr<GaplessTrack>& current);
    void rewindLoopingTrack();
    Exhausted onCurrentExhausted();
    // The playing channel moves on with `to`; `from` gets a fresh one.
    static void HandOver(const std::shared_ptr<GaplessTrack>& from, const std::shared_ptr<GaplessTrack>& to);

    // What a pull reports. The mixing thread fills a free slot (copying a pointer into an empty one frees
    // nothing) and the events thread empties it: one writer (the pull) and one reader, no lock.
    struct Event {
        enum class Kind { SprangToLife, GaveLastByte, Looping, NotLooping, DyingNaturally, HandedOver };
        Kind kind = Kind::SprangToLife;
        std::shared_ptr<GaplessTrack> stream;
        std::shared_ptr<GaplessTrack> next;
        uint64_t bytes = 0;
    };
    static constexpr size_t kMailboxSize = 32;
    void post(Event::Kind kind, const std::shared_ptr<GaplessTrack>& stream,
        const std::shared_ptr<GaplessTrack>& next = nullptr, uint64_t bytes = 0);
    void deliver(Event& event);
    bool mailboxHasRoom() const;
    std::array<Event, kMailboxSize> m_mailbox;
    std::atomic<size_t> m_mailHead {0}; // next slot the events thread reads
    std::atomic<size_t> m_mailTail {0}; // next slot a pull writes
    std::atomic<unsigned> m_mailDropped {0};

    mutable RankedMutex m_mutex {LockRank::GaplessStream, "gapless.tracks"}; // last-byte flag, current and next track
    std::shared_ptr<Mixer> m_mixer;
    HSTREAM m_stream = 0;
    int m_sampleRate = 0;
    int m_channels = 0;
    std::atomic<bool> m_looping {false};
    std::atomic<bool> m_sprangToLife {false};
    bool m_lastByteGiven = false;
    uint64_t m_bytesOutput = 0; // touched by the pulling thread only
    std::shared_ptr<StreamRecorder> m_recorder;
    std::shared_ptr<GaplessTrack> m_currentStream;
    std::shared_ptr<GaplessTrack> m_nextStream;
    std::atomic<std::thread::id> m_pullingThread {};
    std::atomic<bool> m_rewindPending {false};
    std::unique_ptr<LoopRewinder> m_rewinder; // made by setLooping, never on the mixing thread
    RankedMutex m_rewinderMutex {LockRank::GaplessRewinder, "gapless.rewinder"};
};
