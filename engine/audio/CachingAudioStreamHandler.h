#pragma once

#include <memory>

class CachingAudioStream;

// What a track stream reports to the one that schedules it (the player). Calls arrive on the
// engine thread pool, never on an audio library thread.
class CachingAudioStreamHandler {
public:
    virtual ~CachingAudioStreamHandler() = default;

    // The stream's first bytes went into the mixer (also after a seek or a gapless switch).
    virtual void onStreamSprangToLife(const std::shared_ptr<CachingAudioStream>& stream) = 0;
    // The mixer pulled the stream's last byte.
    virtual void onStreamGaveLastByte(const std::shared_ptr<CachingAudioStream>& stream) = 0;
    virtual void onStreamEnded(const std::shared_ptr<CachingAudioStream>& stream) = 0;
    virtual void onStreamBuffering(const std::shared_ptr<CachingAudioStream>& stream, bool buffering) = 0;
    virtual void onStreamCompletedCaching(const std::shared_ptr<CachingAudioStream>& stream) = 0;
};
