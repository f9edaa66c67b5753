#pragma once

#include "util/RankedMutex.h"

#include <audiolib/audiolib.h>

#include <memory>

class GaplessStream;
class GaplessTrack;
class Mixer;

// A track stream's place in the mixer: the gapless stream it plays on, that stream's mixer, and the
// track's end sync on it. The gapless stream changes hands in a gapless hand-over, so every query
// takes it under the lock and asks it without.
class GaplessChannel {
public:
    // endProc(user) is set as the end sync on every gapless stream the track plays on.
    GaplessChannel(SYNCPROC* endProc, void* user);
    GaplessChannel(const GaplessChannel&) = delete;
    GaplessChannel& operator=(const GaplessChannel&) = delete;

    // Makes the gapless stream for `track` in the mixer, with the underflow and end syncs on it.
    std::shared_ptr<GaplessStream> create(const std::shared_ptr<Mixer>& mixer,
        const std::shared_ptr<GaplessTrack>& track, bool paused, bool looping);
    // For a hand-over: the gapless stream and its mixer, with the end sync taken off (null when none).
    std::shared_ptr<GaplessStream> leave(std::shared_ptr<Mixer>& mixer);
    // Plays on `gapless` from now on, with the end sync on it. Refused (false) once released: a hand-over
    // that comes after the track closed must not tie a gapless stream to it again.
    bool join(const std::shared_ptr<GaplessStream>& gapless, const std::shared_ptr<Mixer>& mixer);
    // Takes the end sync off and lets the gapless stream go, for good.
    void release();

    std::shared_ptr<GaplessStream> stream() const;
    std::shared_ptr<Mixer> mixer() const;
    // The gapless stream's channel, 0 when there is none.
    HSTREAM channel() const;

    // Pauses or resumes the channel in the mixer.
    void setMixerState(bool playing);
    // In the mixer, not ended and without the mixer's pause flag.
    bool isActiveInMixer() const;
    bool isMixerPaused() const;
    bool hasStarted() const;
    // Back to the channel's first sample.
    void rewind();
    // Plays `next` right after the current track; false without a gapless stream or when the formats differ.
    bool connect(const std::shared_ptr<GaplessTrack>& next);
    // Takes `next` away as the track to play after this one, if it is that.
    void disconnect(const std::shared_ptr<GaplessTrack>& next);

    static void OnChannelUnderflow(HSYNC handle, DWORD channel, DWORD data, void* user);

private:
    SYNCPROC* const m_endProc;
    void* const m_endUser;
    std::shared_ptr<GaplessStream> m_gapless;
    std::shared_ptr<Mixer> m_mixer;
    HSYNC m_endSync = 0;
    bool m_released = false;
    mutable RankedRecursiveMutex m_gaplessMutex {LockRank::StreamGapless, "stream.gapless"};
};
