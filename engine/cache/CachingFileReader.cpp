/*
 * Reads a media part through a ring buffer filled by a buffering thread and backed by a disk cache
 * file. read waits on a data generation counter that signalData bumps, taking bytes from the ring,
 * or from a second read head when a seek lands far beyond what is cached. seek moves within the
 * ring when it can, otherwise reseeds the ring from the disk cache, restarts the buffering thread,
 * or opens a second head. Buffering tracks a target offset; reaching it or finishing the read
 * clears it, and observers hear of changes through the shared BufferingNotifier.
 */
#include "cache/CachingFileReader.h"

#include "cache/BufferingNotifier.h"
#include "cache/DeferredRelease.h"

#include "util/Logger.h"
#include "util/Utils.h"

#include <algorithm>
#include <exception>

namespace {

// Ring sizes in bytes: 2 MiB at least, 16 MiB at most.
constexpr uint64_t kMinRingSize = 2097152;
constexpr uint64_t kMaxRingSize = 16777216;
// Least amount that buffering waits for, except when transcoding.
constexpr uint64_t kMinBufferingSize = 262144;
// Together with kReadReserve, decides when read returns a partial amount for a request the ring
// cannot hold.
constexpr uint64_t kSmallestUsefulRead = 32768;
constexpr uint64_t kReadReserve = 131072;
// Seeks at or past this offset may open a second head; a seek this close past the cached end while
// writing waits instead.
constexpr uint64_t kSecondHeadDistance = 262144;
// Bytes before a known end within which a seek fails unless the file is fully cached; the larger
// margin applies when the total equals kPlaceholderLength.
constexpr uint64_t kEndMargin = 200;
constexpr uint64_t kPlaceholderEndMargin = 1048576;
// An endpoint containing this is treated as transcoding.
const char* const kTranscodePath = "/audio/:/transcode/";

} // namespace

// Counts constructed readers not yet destroyed; the destructor logs the count.
std::atomic<int> CachingFileReader::g_numberLive {0};

// Sizes the ring at 5*bitrate/4 KB, clamped: bitrate 4000 gives 5,120,000 bytes, 1411 gives
// 1,805,312 raised to 2,097,152, and 20000 is capped at 16,777,216.
uint64_t CachingFileReader::ComputeSizeOfBuffer(const MediaPart& part)
{
    const int bitrate = part.bitrate;
    uint64_t size = kMinRingSize;
    // A bitrate of zero or less keeps the minimum size.
    if (bitrate >= 1)
        size = std::clamp<uint64_t>(static_cast<uint64_t>(5 * static_cast<int64_t>(bitrate) / 4) * 1024, kMinRingSize,
            kMaxRingSize);
    // An MP4 file's index may sit at its end.
    if (part.container == "mp4")
        size = kMaxRingSize;
    Logger::Log(LogInfo, "Cache: Using RAM buffer of %d KB for item with container %s bitrate of %d KB/sec.",
        static_cast<int>(size / 1024), part.container, bitrate / 8);
    return size;
}

CachingFileReader::CachingFileReader(const std::weak_ptr<CachingFileReaderOwner>& owner, const std::string& cacheKey,
    const std::shared_ptr<MediaPart>& part, const std::vector<std::shared_ptr<NetworkConnection>>& connections,
    bool partialCopiesDisallowed)
    : m_owner(owner)
    , m_diskCacheFile(cacheKey, part, partialCopiesDisallowed)
    , m_connections(connections)
    , m_currentConnection(connections.empty() ? nullptr : connections.front())
    , m_part(part ? part : std::make_shared<MediaPart>())
    , m_cacheKey(cacheKey)
    , m_bitrateSnapshot(m_part->bitrate)
    , m_partialCopiesDisallowed(partialCopiesDisallowed)
    , m_ring(ComputeSizeOfBuffer(*m_part), kHistorySize)
{
    // Starts in initial buffering unless the cache file is already complete.
    setBuffering(true);
    ++g_numberLive;
}

CachingFileReader::~CachingFileReader()
{
    const int live = --g_numberLive;
    Logger::Log(LogInfo, "Cache: Deleting file reader %p (%d live)", static_cast<const void*>(this), live);
    close();
    // A thread that was stopped from within itself is joined here: the last reference never goes on it.
    std::lock_guard<RankedMutex> guard(m_threadMutex);
    if (m_thread.joinable())
        m_thread.join();
}

void CachingFileReader::setObserver(const std::shared_ptr<CachingFileReaderObserver>& observer, const std::string& name)
{
    // Let go of without the lock: it may hold a stream's last reference.
    std::shared_ptr<CachingFileReaderObserver> previous;
    {
        std::lock_guard<RankedMutex> lock(m_observerLock);
        previous = std::move(m_observer);
        m_observer = observer;
        m_completionName = name;
    }
    // Completion found before any observer was set is reported to the first observer set, because
    // notifyCachingComplete leaves its flag clear without one.
    if (m_diskCacheFile.isFullyCached() && !m_cachingCompleteNotified)
        notifyCachingComplete();
}

void CachingFileReader::setOwner(const std::weak_ptr<CachingFileReaderOwner>& owner)
{
    std::lock_guard<RankedMutex> lock(m_ownerLock);
    m_owner = owner;
}

std::shared_ptr<CachingFileReaderObserver> CachingFileReader::observer() const
{
    std::lock_guard<RankedMutex> lock(m_observerLock);
    return m_observer;
}

std::shared_ptr<NetworkConnection> CachingFileReader::currentConnection() const
{
    std::lock_guard<RankedMutex> lock(m_urlLock);
    return m_currentConnection;
}

// The owner is locked from its weak pointer under m_ownerLock and told outside it; an owner
// already gone is skipped.
void CachingFileReader::markErrored()
{
    DeferredRelease hold(weak_from_this().lock());
    std::shared_ptr<CachingFileReaderOwner> owner;
    {
        std::lock_guard<RankedMutex> lock(m_ownerLock);
        owner = hold.keep(m_owner.lock());
    }
    if (owner)
        owner->setErrored();
}

// Second heads have no cache key, so only they re-enter buffering here; the thread start is
// skipped if one is running or the reader is closed.
void CachingFileReader::open(uint64_t offset)
{
    Logger::Log(LogInfo, "Cache: Opened file at offset %d: %s", static_cast<int64_t>(offset), url());
    m_ring.clear(offset);
    if (m_cacheKey.empty())
        setBuffering(true);
    startBufferingThreadAtOffset(offset);
}

// Stopping first clears m_running, without which open's thread start would do nothing.
void CachingFileReader::restart()
{
    stopBufferingThread(nullptr);
    m_ring.clear(0);
    open(0);
}

// Only the first call stops the thread, closes a second head and wakes waiters; every call drops
// the observer.
bool CachingFileReader::close()
{
    if (!m_closed.exchange(true)) {
        Logger::Log(LogInfo, "Cache: Asked to close file.");
        stopBufferingThread(nullptr);
        std::shared_ptr<CachingFileReader> head;
        {
            std::lock_guard<RankedMutex> lock(m_diskLock);
            head = std::move(m_secondReadHead);
        }
        if (head)
            head->close();
        // Wakes read, length and any other waiter, whose waits end on m_closed.
        signalData();
    }
    std::shared_ptr<CachingFileReaderObserver> observer; // let go of without the lock, as in setObserver
    {
        std::lock_guard<RankedMutex> lock(m_observerLock);
        observer = std::move(m_observer);
    }
    return true;
}

bool CachingFileReader::isFile() const
{
    return Utils::StartsWith(m_part->endpoint, "file://");
}

bool CachingFileReader::isTranscoding() const
{
    return m_part->endpoint.find(kTranscodePath) != std::string::npos;
}

// A redirect wins; an endpoint not starting with / is used as is; a path is joined to the current
// connection's URL, with a positive transcode offset in seconds appended, e.g. 90500 gives
// &offset=90.50. Without a connection the result is empty.
std::string CachingFileReader::url() const
{
    std::lock_guard<RankedMutex> lock(m_urlLock);
    if (!m_redirectUrl.empty())
        return m_redirectUrl;
    const std::string& endpoint = m_part->endpoint;
    if (!Utils::StartsWith(endpoint, "/"))
        return endpoint;
    if (!m_currentConnection)
        return {};
    std::string result = m_currentConnection->url() + endpoint;
    if (m_transcodeOffset > 0)
        result += fmt::sprintf("&offset=%.2f", m_transcodeOffset / 1000.0);
    return result;
}

// Only a move to a higher type after a known one (not -1) sets m_networkUpgraded, and never when
// partial copies are disallowed; other changes are just recorded.
void CachingFileReader::setNetworkType(int type)
{
    const int previous = m_networkType;
    if (previous == -1 || previous >= type || m_partialCopiesDisallowed) {
        m_networkType = type;
        return;
    }
    Logger::Log(LogInfo, "Cache: Network connection upgrade (%d -> %d), so we'll restart caching.", previous, type);
    m_networkUpgraded = true;
    m_networkType = type;
}

// Logs only when the limit changes; the initial-buffer flag is stored every time.
void CachingFileReader::setSpeedLimit(int mbps, bool limitInitialBuffer)
{
    if (mbps != m_speedLimit) {
        Logger::Log(LogDebug,
            "Cache: Setting transfer speed limit for stream %s to %d Mbps (limit on initial buffer: %s).", m_cacheKey,
            mbps, limitInitialBuffer ? "yes" : "no");
        m_speedLimit = mbps;
    }
    m_limitInitialBuffer = limitInitialBuffer;
}

// The bitrate falls back to the snapshot, then to 16 KB/s. Bitrate 320 gives 40 KB/s: initial
// buffering wants 204,800 bytes, later 409,600; both are capped by the ring, raised to 262,144
// unless transcoding, then cut to the bytes left before a known total.
uint64_t CachingFileReader::bufferingSize() const
{
    int rate = m_part->bitrate / 8;
    if (m_part->bitrate <= 0)
        rate = m_bitrateSnapshot / 8;
    if (rate <= 0)
        rate = 16;
    uint64_t amount = static_cast<uint64_t>(rate) * 1024 * (m_initialBuffering ? 5 : 10);
    amount = std::min<uint64_t>(amount, m_ring.capacity());
    if (!isTranscoding())
        amount = std::max<uint64_t>(amount, kMinBufferingSize);
    const uint64_t total = m_totalLength;
    if (total != 0) {
        const uint64_t end = m_ring.endOffset();
        amount = std::min<uint64_t>(amount, total > end ? total - end : 0);
    }
    return amount;
}

// Skipped when fully cached or when the observer opts out of buffering callbacks.
void CachingFileReader::setBuffering(bool initial)
{
    if (m_diskCacheFile.isFullyCached()) {
        Logger::Log(LogDebug, "Cache: Fully cached, not going into buffering state.");
        return;
    }
    DeferredRelease hold(weak_from_this().lock());
    const auto currentObserver = hold.keep(observer());
    if (currentObserver && !currentObserver->onBufferingEnabled()) {
        Logger::Log(LogDebug, "Cache: No buffering callback, won't go into buffering state.");
        return;
    }
    m_buffering = true;
    m_initialBuffering = initial;
    const uint64_t offset = m_ring.offset();
    const uint64_t size = bufferingSize();
    m_bufferingTarget = offset + size;
    // A zero size makes the target equal the offset; if that offset is nonzero, buffering is
    // cleared at once.
    if (offset < m_bufferingTarget) {
        Logger::Log(LogInfo, "Cache: Buffering until offset reaches %zu (read buffer offset: %zu, size: %zu).",
            m_bufferingTarget.load(), offset, size);
    } else if (m_bufferingTarget != 0) {
        Logger::Log(LogInfo, "Cache: Buffering isn't required after all (read buffer offset: %zu, size: %zu).", offset,
            size);
        clearBuffering();
    }
    // Reports the final state, which is false when cleared just above.
    asyncNotifyBuffering(m_buffering);
}

void CachingFileReader::clearBuffering()
{
    m_buffering = false;
    m_initialBuffering = false;
    m_bufferingTarget = 0;
}

void CachingFileReader::handleBufferingOffset(uint64_t offset, bool readComplete)
{
    // A second head forwards to the reader that opened it, so the buffering state lives on the
    // reader being read.
    if (m_parent && m_cacheKey.empty()) {
        m_parent->handleBufferingOffset(offset, readComplete);
        return;
    }
    // Buffering ends once the offset reaches the target or the read completes.
    if (m_buffering && (readComplete || offset >= m_bufferingTarget)) {
        Logger::Log(LogInfo,
            "Cache: Buffering complete as offset is now greater than %zu (%zu) and read completed: %d.",
            m_bufferingTarget.load(), offset, static_cast<int>(readComplete));
        m_buffering = false;
        m_initialBuffering = false;
        DeferredRelease hold(weak_from_this().lock());
        const auto currentObserver = hold.keep(observer());
        if (currentObserver && currentObserver->onBufferingEnabled())
            asyncNotifyBuffering(false);
    }
    // When streaming without a cache, completion is reported once data has arrived, since caching
    // never finishes.
    if (m_streamingWithoutCache && offset != 0 && !m_cachingCompleteNotified) {
        Logger::Log(LogDebug,
            "Cache: We're never going to complete caching, but we completed buffering, so let's notify.");
        notifyCachingComplete();
    }
}

// The exchange makes completion reported once; without an observer the flag stays clear, so a
// later setObserver can still report it.
void CachingFileReader::notifyCachingComplete()
{
    DeferredRelease hold(weak_from_this().lock());
    const auto currentObserver = hold.keep(observer());
    if (!currentObserver || m_cachingCompleteNotified.exchange(true))
        return;
    std::string name;
    {
        std::lock_guard<RankedMutex> lock(m_observerLock);
        name = m_completionName;
    }
    Logger::Log(LogDebug, "Cache: Caching completed, notifying observer.");
    currentObserver->onCachingComplete(name);
}

void CachingFileReader::asyncNotifyBuffering(bool buffering)
{
    auto currentObserver = observer();
    if (!currentObserver)
        return;
    // One thread for every reader's notices: observers learn of changes in order, never on a reader's thread.
    BufferingNotifier::Shared().post(std::move(currentObserver), buffering);
}

// The counter changes under m_dataMutex before the notify, so a waiter that read the old
// generation cannot miss the wake-up.
void CachingFileReader::signalData()
{
    {
        std::lock_guard<RankedMutex> lock(m_dataMutex);
        ++m_dataGeneration;
    }
    m_dataSignal.notify_all();
}

uint64_t CachingFileReader::dataGeneration() const
{
    std::lock_guard<RankedMutex> lock(m_dataMutex);
    return m_dataGeneration;
}

// Returns once the generation differs from the one the caller read, or the reader is closed.
void CachingFileReader::waitForData(uint64_t generation)
{
    std::unique_lock<RankedMutex> lock(m_dataMutex);
    m_dataSignal.wait(lock, [this, generation] { return m_closed || m_dataGeneration != generation; });
}

// Returns the bytes copied, 0 for a zero-length request, or -1 when closed or at the end;
// otherwise blocks until data arrives.
int64_t CachingFileReader::read(size_t n, void* destination)
{
    std::unique_lock<RankedMutex> disk(m_diskLock);
    for (;;) {
        // Read before the state checks, so data signalled during them makes the wait below return
        // at once.
        const uint64_t generation = dataGeneration();
        if (m_closed) {
            Logger::Log(LogInfo, "Cache: READ returning EOF.");
            return -1;
        }
        if (n == 0)
            return 0;

        const uint64_t total = m_totalLength;
        const uint64_t available = m_ring.dataSize();
        const bool atEnd = total != 0 && m_ring.endOffset() >= total;
        // A read the ring can never satisfy whole gets what is there once that is worth it.
        const bool oversized = available > kSmallestUsefulRead && n + kReadReserve > m_ring.capacity();
        // Served when n bytes are there, the end is in the ring, or the read is oversized: with a
        // 2,097,152-byte ring, n = 2,000,000 plus the 131,072 reserve exceeds it, so anything over
        // 32,768 bytes is returned.
        if (available > 0 && (available >= n || atEnd || oversized)) {
            const uint64_t count = std::min<uint64_t>(n, available);
            m_ring.read(destination, count);
            // Once the main ring can serve reads, a second head is no longer needed; it is closed
            // after the disk lock is released.
            const auto head = takeSecondReadHead();
            disk.unlock();
            if (head)
                head->close();
            return static_cast<int64_t>(count);
        }

        // With the second head at the same offset, bytes come from its ring and the main ring
        // moves past them: reading 4,096 at offset 5,000,000 leaves the main ring empty at
        // 5,004,096.
        if (m_secondReadHead && m_secondReadHead->m_ring.offset() == m_ring.offset()) {
            const uint64_t headData = m_secondReadHead->m_ring.dataSize();
            if (headData > 0) {
                const uint64_t count = std::min<uint64_t>(n, headData);
                const uint64_t offset = m_ring.offset();
                m_secondReadHead->m_ring.read(destination, count);
                m_ring.clear(offset + count);
                return static_cast<int64_t>(count);
            }
        }

        if (total != 0 && m_ring.offset() >= total) {
            Logger::Log(LogInfo, "Cache: READ is complete after %zu bytes, returning EOF.", total);
            return -1;
        }
        // An underflow enters non-initial buffering, which aims at the larger amount.
        if (!m_buffering) {
            Logger::Log(LogWarning,
                "Cache: READ underflowed at %zu bytes (%d bytes in buffer), will go into buffering state.",
                m_ring.offset(), static_cast<int>(available));
            setBuffering(false);
        }
        // The disk lock is released while waiting, so seek and close can proceed.
        disk.unlock();
        waitForData(generation);
        disk.lock();
    }
}

// Blocks until the total length is known; returns 0 if the reader closes first.
uint64_t CachingFileReader::length()
{
    for (;;) {
        const uint64_t generation = dataGeneration();
        if (m_totalLength != 0 || m_closed)
            return m_totalLength;
        waitForData(generation);
    }
}

// The furthest of the network position, the disk cache and the ring's end.
uint64_t CachingFileReader::cachedLength() const
{
    return std::max({m_networkPosition.load(), m_diskCacheFile.cachedSize(), m_ring.endOffset()});
}

bool CachingFileReader::seek(uint64_t offset)
{
    std::unique_lock<RankedMutex> disk(m_diskLock);
    std::shared_ptr<CachingFileReader> staleHead; // closed at the end, without the disk lock
    Logger::Log(LogInfo, "Cache: Asked to seek to offset %zu/%zu with read buffer offset at %zu.", offset,
        m_diskCacheFile.totalSize(), m_ring.offset());
    if (m_closed)
        return false;

    if (m_ring.seek(offset)) {
        Logger::Log(LogInfo, "Cache: Yay, seek was inside read buffer.");
    } else {
        const uint64_t total = m_totalLength;
        const uint64_t cached = m_diskCacheFile.cachedSize();
        const bool fullyCached = m_diskCacheFile.isFullyCached();
        if (total != 0) {
            if (offset > total) {
                Logger::Log(LogInfo, "Cache: Failing a seek off the end.");
                return false;
            }
            if (offset == total) {
                Logger::Log(LogInfo, "Cache: Seeking to the very end.");
                m_ring.clear(offset);
                return true;
            }
            // With a total of 50,000,000, a seek to 49,999,900 leaves 100 bytes, under the
            // 200-byte margin, and fails unless fully cached.
            const uint64_t margin = total == kPlaceholderLength ? kPlaceholderEndMargin : kEndMargin;
            if (total - offset < margin && !fullyCached) {
                Logger::Log(LogInfo, "Cache: Failing a seek near the end.");
                return false;
            }
        }

        // The disk cache covers the offset, or the offset is exactly its end when the file is
        // complete.
        if (offset < cached || (fullyCached && offset == cached)) {
            Logger::Log(LogInfo, "Cache: Using the disk cache (%zu bytes / %zu bytes) to fill in a seek, this is good.",
                cached, m_diskCacheFile.totalSize());
            m_diskCacheFile.seek(offset);
            m_ring.clear(offset);
            staleHead = restartBufferingThreadIfNeeded(&disk, cached);
        } else if (offset >= kSecondHeadDistance) {
            // With 1,000,000 bytes cached while writing, a seek to 1,200,000 waits for the
            // download, while 1,300,000 opens a second head.
            if (m_writingToDisk && offset < cached + kSecondHeadDistance) {
                Logger::Log(LogInfo,
                    "Cache: Asked to seek just outside the region which is caching, we'll do nothing and wait for it.");
            } else {
                Logger::Log(LogInfo, "Cache: Seek outside region, starting up second read head at offset %d.",
                    static_cast<int64_t>(offset));
                staleHead = takeSecondReadHead();
                std::weak_ptr<CachingFileReaderOwner> owner;
                {
                    std::lock_guard<RankedMutex> lock(m_ownerLock);
                    owner = m_owner;
                }
                // An empty cache key makes the head a network-only reader whose buffering goes to
                // this reader through m_parent.
                auto head = std::make_shared<CachingFileReader>(owner, std::string(), m_part, m_connections,
                    m_partialCopiesDisallowed);
                head->m_parent = this;
                // One reader's lock at a time: both readers' locks share their ranks.
                const auto connection = currentConnection();
                {
                    std::lock_guard<RankedMutex> headLock(head->m_urlLock);
                    head->m_currentConnection = connection;
                }
                // Copied so the head's URL carries the same transcode offset.
                head->m_transcodeOffset = m_transcodeOffset.load();
                head->open(offset);
                m_secondReadHead = head;
            }
            // The main ring moves to the offset too, so read finds the head at the same offset.
            m_ring.clear(offset);
        } else {
            if (offset != 0)
                Logger::Log(LogInfo, "Cache: Asked to seek near the start, snapping to actual start.");
            // Seeks below kSecondHeadDistance restart the download from the start instead of
            // opening a head.
            m_ring.clear(offset);
            staleHead = restartBufferingThreadIfNeeded(&disk, 0);
        }
    }

    // Recomputes the buffering target from the new ring offset.
    if (m_buffering)
        setBuffering(m_initialBuffering);
    disk.unlock();
    if (staleHead)
        staleHead->close();
    return true;
}

void CachingFileReader::startBufferingThreadAtOffset(uint64_t offset)
{
    std::lock_guard<RankedMutex> lock(m_threadMutex);
    // Does nothing if a thread is running or the reader is closed.
    if (m_running || m_closed)
        return;
    // A thread left joinable by a stop from within itself is joined first, since assigning over a
    // joinable std::thread terminates the process.
    if (m_thread.joinable())
        m_thread.join();
    m_running = true;
    m_thread = std::thread(&CachingFileReader::runBufferingThread, this, offset);
}

void CachingFileReader::stopBufferingThread(std::unique_lock<RankedMutex>* lock)
{
    // The caller's disk lock is released while stopping and retaken afterwards.
    if (lock)
        lock->unlock();
    {
        std::lock_guard<RankedMutex> guard(m_threadMutex);
        if (m_thread.joinable()) {
            m_writingToDisk = false;
            {
                std::lock_guard<RankedMutex> pauseLock(m_pauseMutex);
                // Set under m_pauseMutex and followed by a notify, so a thread waiting on
                // m_pauseSignal wakes and sees it should end.
                m_running = false;
            }
            m_pauseSignal.notify_all();
            // Closed by an observer it called: the thread ends once that call returns, and whoever
            // lets go of the reader last joins it.
            if (m_thread.get_id() != std::this_thread::get_id()) {
                try {
                    m_thread.join();
                } catch (const std::exception& error) {
                    Logger::Log(LogError, "Cache: Exception stopping thread: %s", error.what());
                }
            }
        }
        m_running = false;
    }
    if (lock)
        lock->lock();
}

std::shared_ptr<CachingFileReader>
CachingFileReader::restartBufferingThreadIfNeeded(std::unique_lock<RankedMutex>* lock, uint64_t offset)
{
    // No restart when transcoding, already writing to disk, fully cached, or seeking past zero
    // with partial copies disallowed. The returned head is for the caller to close after releasing
    // the disk lock.
    if (m_transcodeOffset > 0 || m_writingToDisk || m_diskCacheFile.isFullyCached()
        || (offset != 0 && m_partialCopiesDisallowed))
        return nullptr;
    stopBufferingThread(lock);
    auto head = takeSecondReadHead();
    // With partial copies disallowed only offset 0 gets here, and the cache file restarts empty.
    if (m_partialCopiesDisallowed)
        m_diskCacheFile.reset();
    // Without a usable cache file nothing can fill the gap up to the read position from disk,
    // so the download starts right there.
    const bool diskBacked = !m_cacheKey.empty() && m_diskCacheFile.isUsable();
    startBufferingThreadAtOffset(diskBacked ? m_diskCacheFile.cachedSize() : m_ring.endOffset());
    return head;
}

std::shared_ptr<CachingFileReader> CachingFileReader::takeSecondReadHead()
{
    // The head's locks share this reader's ranks, and closing it joins its thread: it is closed
    // once this reader's disk lock is released.
    std::shared_ptr<CachingFileReader> head = std::move(m_secondReadHead);
    if (head)
        Logger::Log(LogDebug, "Cache: Closing second read head.");
    return head;
}
