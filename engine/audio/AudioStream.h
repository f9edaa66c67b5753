#pragma once

#include "audiolib/audiolib.h"
#include "util/RankedMutex.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class CachingFileReader;

// One media file, reached through a caching reader, as an audio-library decoding channel of
// 32-bit float PCM. The track stream owns one per track.
//
// Usage:
//     HSTREAM channel = stream->open(startMs, endMs);   // 0 on failure (logged)
//     ... BASS_ChannelGetData(channel, ...), stream->position(), stream->seek(seconds) ...
//     stream->close();                // first: unblocks and drops the reader side
//     BASS_StreamFree(channel);       // the owner frees the channel
// Pulls never wait for network data: a source whose bytes have not arrived yields nothing (the
// mixer then reports a stall) until they come. Opening may wait for the network (the decoder probes
// the file); it holds no lock meanwhile, so queries answer at once (no channel yet) and close() may
// come from another thread: the reader's close ends the probe, and the open then frees what it made.
class AudioStream {
public:
    AudioStream(const std::shared_ptr<CachingFileReader>& reader, double durationSeconds);
    virtual ~AudioStream();
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    virtual void close();
    virtual bool seek(double seconds) = 0;
    virtual double position();
    virtual double duration() = 0;
    virtual double buffered();
    virtual bool transcoding() const;
    // Reads a file by its path (a local or fully cached file): a seek waits for no network and no thread.
    virtual bool readsByPath() const { return false; }
    virtual int bitrate();
    virtual std::string codec();
    virtual std::string container();

    // Start and end offsets in ms (end <= 0: no end). Answers the channel, 0 on failure.
    HSTREAM open(int startOffsetMs, int endOffsetMs);
    HSTREAM getStream();
    // (container, codec) from the channel's stream type; empty strings when unknown.
    std::pair<std::string, std::string> formatAndCodec();

    // Logs a failed library call as "BASS: Error [<call>] - <code>".
    static void LogBassError(const char* call);

protected:
    virtual HSTREAM doOpen(int startOffsetMs, int endOffsetMs) = 0;
    virtual void doClose();

    std::shared_ptr<CachingFileReader> m_reader;
    std::atomic<HSTREAM> m_stream {0};
    double m_durationHint = 0;
    // the opening and closed flags, and doClose against the end of an open
    RankedRecursiveMutex m_mutex {LockRank::SourceStream, "source.stream"};

private:
    bool m_opening = false;
    bool m_closed = false;
};
