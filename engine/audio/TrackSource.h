#pragma once

#include "util/RankedMutex.h"

#include <audiolib/audiolib.h>

#include <atomic>
#include <memory>
#include <string>

class AudioStream;
class CachingFileReader;
class CachingFileReaderObserver;
class CachingFileReaderOwner;
class MediaItem;
struct MediaPart;
class Settings;
class StreamPlayQueue;

// Where a track stream's audio comes from: the part picked for its item, the caching reader that
// fetches that part (made here or taken over from the play queue's pre-cache) and the decoding
// source on the reader. Only opening the source waits; every query answers at once.
class TrackSource {
public:
    TrackSource(const std::shared_ptr<Settings>& settings, const std::shared_ptr<MediaItem>& item);
    TrackSource(const TrackSource&) = delete;
    TrackSource& operator=(const TrackSource&) = delete;

    enum class Preparation { AlreadyOpen, Removed, Prepared };
    // Picks the part and gets its reader, both under the open lock. AlreadyOpen when there is a reader or
    // the caller is `decoding` already; Removed when closed or `dying`. Prepared leaves `reader` null when
    // there is no part or nothing to fetch it from.
    Preparation prepareReader(const std::shared_ptr<StreamPlayQueue>& queue, bool paused,
        const std::shared_ptr<CachingFileReaderOwner>& owner,
        const std::shared_ptr<CachingFileReaderObserver>& observer, bool decoding, bool dying,
        std::shared_ptr<CachingFileReader>& reader);
    // Makes the decoding source on the reader and opens it at the item's offsets; waits for the network, so
    // no lock may be held. A close meanwhile ends the wait and the open fails (0).
    HSTREAM openDecoder(const std::shared_ptr<CachingFileReader>& reader);
    // After a successful open: takes the file's own container and codec over the item's when the whole
    // file is here, and tells the reader the bitrate it reads at. Answers that bitrate.
    int settleOpened(const std::shared_ptr<CachingFileReader>& reader);
    // An open that has not made its reader yet will not make one.
    void markClosed();
    // Ends the reader's waits and closes the source.
    void closeReaderAndSource();

    void setSpeedLimit(int mbps, bool limitInitialBuffer);
    void setNetworkType(int networkType);
    // The first connection is on the local network and the device is not on cellular.
    bool isLocal() const;
    // The source reads its file by path: a seek to the start needs no network.
    bool readsByPath() const;

    std::shared_ptr<MediaPart> part() const;
    std::shared_ptr<CachingFileReader> reader() const;
    // Taken under the lock, asked without it: a source answers its queries at once.
    std::shared_ptr<AudioStream> source() const;
    // Seconds from the item's display offset; -1 before there is a source.
    double position() const;
    // The item's duration, else the source's once its open has finished (0 until then).
    double duration() const;
    double buffered() const;
    bool isTranscoded() const { return m_transcoded; }
    int bitrate() const { return m_bitrate; }
    void setBitrate(int bitrate) { m_bitrate = bitrate; }
    std::string container() const;
    std::string codec() const;

private:
    void selectMediaPart();
    bool hasSourceToFetchFrom() const;
    void createFileReader(const std::shared_ptr<StreamPlayQueue>& queue, bool paused,
        const std::shared_ptr<CachingFileReaderOwner>& owner,
        const std::shared_ptr<CachingFileReaderObserver>& observer);

    std::shared_ptr<Settings> m_settings;
    std::shared_ptr<MediaItem> m_item;
    std::shared_ptr<MediaPart> m_part;
    std::atomic<bool> m_transcoded {false};
    std::shared_ptr<CachingFileReader> m_reader;
    std::shared_ptr<AudioStream> m_source;
    std::atomic<bool> m_closed {false};
    std::atomic<int> m_bitrate {0};
    std::atomic<int> m_networkType {-1};
    std::string m_container;
    std::string m_codec;

    // reader and source creation, reader calls
    mutable RankedRecursiveMutex m_openMutex {LockRank::StreamOpen, "stream.open"};
    mutable RankedMutex m_detailsMutex {LockRank::StreamDetails, "stream.details"}; // container and codec strings
};
