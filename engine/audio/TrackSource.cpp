/*
 * Finds where one track stream's audio comes from and opens it in steps that must run in order.
 * prepareReader picks the item's part and makes or takes over a caching reader under the open
 * lock. openDecoder then builds an Opus or BASS source on that reader and opens it without the
 * lock, and settleOpened records the opened file's real details and bitrate. m_openMutex guards
 * the part, reader, source and closed flag, while m_detailsMutex guards only the container and
 * codec strings. markClosed and closeReaderAndSource let a close stop an open that is still
 * pending or waiting.
 */
#include "audio/TrackSource.h"

#include "audio/BassStream.h"
#include "audio/OpusStream.h"
#include "audio/StreamPlayQueue.h"
#include "cache/CachingFileReader.h"
#include "model/MediaItem.h"
#include "model/Settings.h"
#include "util/Logger.h"

#include <algorithm>
#include <vector>

namespace {
constexpr int kTranscodedBitrate = 150;
}

TrackSource::TrackSource(const std::shared_ptr<Settings>& settings, const std::shared_ptr<MediaItem>& item)
    : m_settings(settings)
    , m_item(item)
{
}

// Each getter copies the shared pointer under the open lock, so the caller keeps the object alive
// after the lock is released.
std::shared_ptr<MediaPart> TrackSource::part() const
{
    std::lock_guard<RankedRecursiveMutex> lock(m_openMutex);
    return m_part;
}

std::shared_ptr<CachingFileReader> TrackSource::reader() const
{
    std::lock_guard<RankedRecursiveMutex> lock(m_openMutex);
    return m_reader;
}

std::shared_ptr<AudioStream> TrackSource::source() const
{
    std::lock_guard<RankedRecursiveMutex> lock(m_openMutex);
    return m_source;
}

double TrackSource::position() const
{
    const std::shared_ptr<AudioStream> source = this->source();
    if (!source)
        return -1.0;
    // Example: a source at 95.5 s with a display offset of 5000 ms gives 90.5. A source still
    // before the offset gives 0, not a negative value.
    return std::max(0.0, source->position() - m_item->displayOffset / 1000.0);
}

double TrackSource::duration() const
{
    // Item durations are in milliseconds, so 215000 gives 215.0 and the source is never asked.
    if (m_item->duration > 0)
        return m_item->duration / 1000.0;
    // The source answers without waiting: 0 until its open has finished.
    const std::shared_ptr<AudioStream> source = this->source();
    return source ? std::max(0.0, source->duration()) : 0.0;
}

double TrackSource::buffered() const
{
    const std::shared_ptr<AudioStream> source = this->source();
    return source ? source->buffered() : 0.0;
}

std::string TrackSource::container() const
{
    std::lock_guard<RankedMutex> lock(m_detailsMutex);
    return m_container;
}

std::string TrackSource::codec() const
{
    std::lock_guard<RankedMutex> lock(m_detailsMutex);
    return m_codec;
}

bool TrackSource::isLocal() const
{
    const auto source = m_item->source;
    return source && source->isLocal(m_networkType);
}

bool TrackSource::readsByPath() const
{
    std::lock_guard<RankedRecursiveMutex> lock(m_openMutex);
    return m_source && m_source->readsByPath();
}

bool TrackSource::hasSourceToFetchFrom() const
{
    // A server path needs a connection; a local file or a whole URL does not. Without one the reader
    // would wait for bytes that never come, holding the open for ever.
    const std::string& endpoint = m_part->endpoint;
    // rfind at position 0 tests only the first character. Any endpoint not starting with "/"
    // counts as fetchable without a connection, and one that does start with it needs at least one
    // connection on the item's source.
    if (endpoint.rfind("/", 0) != 0)
        return true;
    return m_item->source && !m_item->source->connections.empty();
}

void TrackSource::selectMediaPart()
{
    // The part is picked once; later prepares keep it, along with the transcoded flag set with it.
    if (m_part)
        return;
    if (m_item->parts.empty()) {
        // Nothing to play or to ask the server for: fail the open now rather than wait on a transcode.
        Logger::Log(LogError, "BASS: Item %s has no parts to play.", m_item->identifier);
        return;
    }
    bool transcoded = false;
    // The threshold depends on isLocal, which reads m_networkType, so a network type set before
    // the first prepare changes which part is picked. selectPart reports through its out parameter
    // whether the part is transcoded.
    m_part = m_item->selectPart(*m_settings, m_settings->getTranscodeBitrateThreshold(isLocal()), true, transcoded);
    m_transcoded = transcoded;
    if (!m_part)
        return;
    // Starts from the part's bitrate; settleOpened may replace it with the source's.
    m_bitrate = m_part->bitrate;
    // Only the strings need the details lock; readers of container() and codec() never take the
    // open lock.
    std::lock_guard<RankedMutex> lock(m_detailsMutex);
    m_codec = m_part->codec;
    m_container = m_part->container;
}

void TrackSource::createFileReader(const std::shared_ptr<StreamPlayQueue>& queue, bool paused,
    const std::shared_ptr<CachingFileReaderOwner>& owner, const std::shared_ptr<CachingFileReaderObserver>& observer)
{
    // A lock_guard needs a mutex in both cases, so without a queue a shared mutex of the same rank
    // is taken and the lock order stays the same.
    static RankedRecursiveMutex noQueue {LockRank::PlayQueue, "stream.noQueue"};
    std::lock_guard<RankedRecursiveMutex> queueLock(queue ? queue->queueMutex() : noQueue);
    // Both offsets are in milliseconds. A transcoded item starting past 0 never takes over the
    // pre-cache reader: with startOffset 30000 it always gets a new reader with
    // setTranscodeOffset(30000).
    const int transcodeStart = m_item->startOffset + m_item->displayOffset;
    if (queue && (!m_transcoded || transcodeStart == 0))
        m_reader = queue->attachToStream(owner, m_item->uuid);
    if (!m_reader) {
        const auto source = m_item->source;
        const auto connections = source ? source->connections : std::vector<std::shared_ptr<NetworkConnection>>();
        const bool podcast = source && source->isPodcastProvider();
        m_reader = std::make_shared<CachingFileReader>(owner, m_item->uuid, m_part, connections, podcast);
        if (m_transcoded)
            m_reader->setTranscodeOffset(transcodeStart);
        m_reader->setSpeedLimit(m_settings->precacheNetworkSpeed, paused);
    }
    // A fully cached reader has nothing left to fetch, so the item is no longer marked as
    // fetching.
    if (queue && m_reader->isFullyCached())
        queue->setItemActive(m_item->identifier, false);
    // Observer and network type are set on every reader, including one taken over from the queue.
    m_reader->setObserver(observer, m_item->identifier);
    m_reader->setNetworkType(m_networkType);
}

TrackSource::Preparation TrackSource::prepareReader(const std::shared_ptr<StreamPlayQueue>& queue, bool paused,
    const std::shared_ptr<CachingFileReaderOwner>& owner, const std::shared_ptr<CachingFileReaderObserver>& observer,
    bool decoding, bool dying, std::shared_ptr<CachingFileReader>& reader)
{
    std::lock_guard<RankedRecursiveMutex> lock(m_openMutex);
    // AlreadyOpen is checked before the closed flag, so a stream that already has a reader answers
    // AlreadyOpen even after markClosed.
    if (decoding || m_reader)
        return Preparation::AlreadyOpen;
    if (dying || m_closed) {
        // Removed before its turn came: nothing to fetch, and nobody would close a reader made now.
        Logger::Log(LogInfo, "BASS: Stream %s was removed before it opened; not opening it.", m_item->identifier);
        return Preparation::Removed;
    }
    selectMediaPart();
    // With no connection the failure is only logged: the result is still Prepared and `reader`
    // stays null.
    if (m_part && !hasSourceToFetchFrom())
        Logger::Log(LogError, "BASS: Item %s has no connection to fetch %s from.", m_item->identifier,
            m_part->endpoint);
    else if (m_part)
        createFileReader(queue, paused, owner, observer);
    reader = m_reader;
    return Preparation::Prepared;
}

HSTREAM TrackSource::openDecoder(const std::shared_ptr<CachingFileReader>& reader)
{
    const double durationHint = m_item->duration / 1000.0;
    std::shared_ptr<AudioStream> source;
    // The Opus stream is used only while a transcoded file is still being fetched; a transcoded
    // file already fully cached is read by BassStream.
    if (m_transcoded && !reader->isFullyCached())
        source = std::make_shared<OpusStream>(reader, durationHint, m_settings->conversionBitrate.load());
    else
        source = std::make_shared<BassStream>(reader, durationHint);
    {
        // The source is published before it opens, so closeReaderAndSource can reach it while open
        // waits on the network.
        std::lock_guard<RankedRecursiveMutex> lock(m_openMutex);
        m_source = source;
        // A close that came meanwhile found the reader: its reads end, so this open fails at once.
    }
    // Example: displayOffset 2000, startOffset 1000 and endOffset 60000 give start 3000 and end
    // 62000. An endOffset below 1 gives end 0.
    const int start = m_item->displayOffset + m_item->startOffset;
    const int end = m_item->endOffset < 1 ? 0 : m_item->endOffset + m_item->displayOffset;
    return source->open(start, end);
}

int TrackSource::settleOpened(const std::shared_ptr<CachingFileReader>& reader)
{
    // Only valid after openDecoder has set a source; the pointer is dereferenced unchecked.
    const auto source = this->source();
    const std::string realContainer = source->container();
    const std::string realCodec = source->codec();
    // The log calls container() and codec(), which lock m_detailsMutex themselves; since it is not
    // recursive, the lock is taken only after them.
    if (reader->isFullyCached() && !realContainer.empty() && !realCodec.empty()
        && (realContainer != container() || realCodec != codec())) {
        Logger::Log(LogDebug, "BASS: Overriding media details (%s / %s) with real file values (%s / %s).",
            container().c_str(), codec().c_str(), realContainer.c_str(), realCodec.c_str());
        std::lock_guard<RankedMutex> lock(m_detailsMutex);
        m_container = realContainer;
        m_codec = realCodec;
        m_bitrate = source->bitrate();
    }
    // A transcoded stream reports the fixed kTranscodedBitrate whatever the source measures.
    const int measured = m_transcoded ? kTranscodedBitrate : source->bitrate();
    reader->setBitrate(measured);
    return measured;
}

void TrackSource::markClosed()
{
    std::lock_guard<RankedRecursiveMutex> lock(m_openMutex);
    m_closed = true;
}

void TrackSource::closeReaderAndSource()
{
    // The pointers are copied under the lock and closed outside it, so a close never runs with the
    // open lock held. The reader is closed first so that reads the open is waiting on end.
    std::shared_ptr<CachingFileReader> reader;
    std::shared_ptr<AudioStream> source;
    {
        std::lock_guard<RankedRecursiveMutex> lock(m_openMutex);
        reader = m_reader;
        source = m_source;
    }
    if (reader)
        reader->close();
    if (source)
        source->close();
}

void TrackSource::setSpeedLimit(int mbps, bool limitInitialBuffer)
{
    // Affects only a reader that already exists; a reader made later takes its limit from the
    // settings in createFileReader.
    std::lock_guard<RankedRecursiveMutex> lock(m_openMutex);
    if (m_reader)
        m_reader->setSpeedLimit(mbps, limitInitialBuffer);
}

void TrackSource::setNetworkType(int networkType)
{
    std::lock_guard<RankedRecursiveMutex> lock(m_openMutex);
    // Kept even without a reader, so a later prepare uses it for isLocal and passes it to the new
    // reader.
    m_networkType = networkType;
    if (m_reader)
        m_reader->setNetworkType(networkType);
}
