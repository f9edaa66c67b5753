#pragma once

#include <audiolib/audiolib.h>

#include <memory>
#include <string>

class GaplessStream;
class Mixer;

// A track as the gapless stream that plays it and the mixer see it: where its audio comes from, how it
// rewinds, which channel it plays on, and whom to tell what happened. The events arrive on the
// "Gapless Events" thread.
class GaplessTrack {
public:
    virtual ~GaplessTrack() = default;

    virtual const std::string& identifier() const = 0;
    // The decoding channel, whose format the gapless stream takes.
    virtual HSTREAM sourceChannel() const = 0;
    // The mixer channel (its gapless stream's), 0 before the track is open.
    virtual HSTREAM channel() const = 0;
    virtual bool isDying() const = 0;
    // Bytes read, 0 while nothing is ready, -1 when the track has no more audio.
    virtual int readData(void* buffer, unsigned length) = 0;
    // fromPull: asked from inside the pull of the gapless stream that plays the track (a loop), which must not
    // log; that stream then brings itself back, and the track does not touch it.
    virtual bool seekTime(double seconds, bool fromPull) = 0;
    // A seek to the start waits for no network and no thread.
    virtual bool rewindsWithoutWaiting() const = 0;

    // For a gapless hand-over: the gapless stream the track is on and its mixer, with the track's end
    // sync taken off it (null when there is none).
    virtual std::shared_ptr<GaplessStream> leaveGaplessStream(std::shared_ptr<Mixer>& mixer) = 0;
    // Plays on `gapless` from now on, with an end sync of its own on it; false once the track was closed.
    virtual bool joinGaplessStream(const std::shared_ptr<GaplessStream>& gapless,
        const std::shared_ptr<Mixer>& mixer) = 0;

    // The track's first bytes went into the mixer (also after a seek or a hand-over).
    virtual void onGaplessSprangToLife() = 0;
    // The mixer pulled the track's last byte.
    virtual void onGaplessGaveLastByte() = 0;
    // The gapless stream moved on to the next track.
    virtual void onGaplessHandedOver() = 0;
};
