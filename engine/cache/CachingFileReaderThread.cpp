// The buffering thread of CachingFileReader: downloads, mirrors into the disk cache, feeds the
// ring and recovers from network failures.
#include "cache/CachingFileReader.h"
#include "cache/DeferredRelease.h"

#include "cache/Mp4AtomParser.h"
#include "net/ConnectionTester.h"
#include "net/NetworkRequest.h"
#include "util/Logger.h"
#include "util/Utils.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t kNetworkBufferSize = 1048576;
constexpr uint64_t kFirstChunkSize = 65536;
constexpr uint64_t kDiskReadThreshold = 65536;
constexpr uint64_t kDiskReadPiece = 131072;
constexpr uint64_t kWastefulAtomSize = 65536;
constexpr uint64_t kZeroPiece = 65536;
constexpr uint64_t kPartialMove = 65536;
constexpr int kPassMs = 100;
constexpr int kMaxRetries = 9;

bool IsRetriedTransportError(int status)
{
    // could not connect, timed out, TLS connect error, receive error
    return status == -7 || status == -28 || status == -35 || status == -56;
}

} // namespace

void CachingFileReader::pause(int ms)
{
    std::unique_lock<RankedMutex> lock(m_pauseMutex);
    m_pauseSignal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_running; });
}

std::unique_ptr<NetworkRequest> CachingFileReader::createRequest(uint64_t offset)
{
    return std::make_unique<NetworkRequest>(currentConnection(), url(), offset, kNetworkBufferSize);
}

void CachingFileReader::runBufferingThread(uint64_t offset)
{
    Utils::SetThreadName("Buffering Thread");
    DeferredRelease::MarkBufferingThread();
    bool networkAhead = false;
    bool networkActive = true;
    const uint64_t cached = m_diskCacheFile.cachedSize();
    const uint64_t total = m_diskCacheFile.totalSize();
    Logger::Log(LogInfo, "Cache: Kicking off buffering thread at offset %zu, disk cache has %zu / %zu.", offset, cached,
        total);
    m_writingToDisk = false;
    if (total != 0)
        m_totalLength = total;

    if (m_transcodeOffset > 0) {
        Logger::Log(LogInfo,
            "Cache: We're not going to write to disk here, because the source stream is transcoded at an offset of %d "
            "ms.",
            m_transcodeOffset.load());
    } else if (!m_cacheKey.empty()) {
        if (total != 0 && cached >= total) {
            Logger::Log(LogInfo, "Cache: We have the complete file on disk, we'll just read from there.");
            networkActive = false;
        } else if (!m_diskCacheFile.isUsable()) {
            // Without a cache file every byte must go through the ring.
            Logger::Log(LogInfo, "Cache: No disk cache for this part, we'll just stream from network.");
        } else if (offset < cached) {
            Logger::Log(LogInfo,
                "Cache: Adjusted offset to %zu to compensate for disk cache, we're still missing %zu bytes.", cached,
                total != 0 ? total - cached : 0);
            offset = cached;
            m_writingToDisk = true;
        } else if (offset > cached) {
            Logger::Log(LogInfo,
                "Cache: We've been asked to buffer a disjoint region, we'll just stream from network.");
        } else {
            Logger::Log(LogInfo, "Cache: Buffering to disk from offset %d.", static_cast<int64_t>(offset));
            m_writingToDisk = true;
        }
    }

    std::unique_ptr<NetworkRequest> request;
    std::shared_ptr<ConnectionTester> tester;
    if (networkActive && !url().empty()) {
        request = createRequest(offset);
    } else if (networkActive) {
        // Neither an address nor a connection to reach the part through: waiting would never end.
        Logger::Log(LogError,
            "Cache: There is no address to fetch the part from, so we're marking the stream as errored.");
        notifyCachingErrored();
        networkActive = false;
    }

    while (m_running) {
        if (networkActive)
            networkActive = stepNetwork(request, offset, tester);
        if (tester && tester->finished())
            restoreNetworkConnection(request, tester, offset, networkActive, networkAhead);
        if (request)
            processNetworkData(request, networkActive, networkAhead, offset);

        bool rest = false;
        if (networkAhead || !networkActive) {
            if (m_ring.freeSize() > kDiskReadThreshold && m_ring.endOffset() < m_diskCacheFile.cachedSize())
                readFromDiskCache();
            else
                rest = !networkActive;
            if (!networkActive && m_diskCacheFile.isFullyCached() && !m_cachingCompleteNotified)
                notifyCachingComplete();
        }
        m_streamingWithoutCache = networkActive && !m_writingToDisk;
        if (request)
            m_networkPosition = request->response()->endOffset();
        signalData();
        if (m_parent)
            m_parent->signalData();
        // Only after the signal: a reader waiting for the download's last bytes has them at once.
        if (rest)
            pause(kPassMs);
    }

    if (tester)
        tester->stop();
    Logger::Log(LogInfo, "Cache: Ending network read thread.");
    m_writingToDisk = false;
}

bool CachingFileReader::stepNetwork(std::unique_ptr<NetworkRequest>& request, uint64_t& offset,
    std::shared_ptr<ConnectionTester>& tester)
{
    const int limit = m_speedLimit;
    const bool limited = limit >= 1 && (m_limitInitialBuffer || !m_initialBuffering);
    request->setMaxReceiveSpeed(limited ? limit * 125000 : 0);

    const bool running = request->process();
    if (request->contentLength() > 0) {
        m_totalLength = offset + request->contentLength();
        std::lock_guard<RankedMutex> disk(m_diskLock);
        m_diskCacheFile.setTotalSize(offset + request->contentLength());
    } else if (request->noLength()) {
        m_totalLength = kPlaceholderLength;
    }

    if (running && !m_networkUpgraded)
        return true;

    if (request->redirected() && !request->redirectUrl().empty()) {
        {
            std::lock_guard<RankedMutex> lock(m_urlLock);
            m_redirectUrl = request->redirectUrl();
        }
        request = createRequest(offset);
        Logger::Log(LogInfo, "Cache: Network request got redirected to %s.", url());
        return true;
    }

    Logger::Log(LogDebug, "Cache: Network request is done, stopping.");
    const int status = request->status();
    const auto& response = request->response();

    if (!m_networkUpgraded && status >= 200 && status <= 299 && request->noLength()) {
        const uint64_t total = response->endOffset();
        m_totalLength = total;
        {
            std::lock_guard<RankedMutex> disk(m_diskLock);
            m_diskCacheFile.setTotalSize(total);
            m_diskCacheFile.writeMetadata();
            Logger::Log(LogDebug,
                "Cache: End of file on a resource of unknown length, treated it as complete with %d bytes. Awesome!",
                static_cast<int64_t>(total));
            handleBufferingOffset(0, true);
        }
        return false;
    }

    const uint64_t total = m_totalLength;
    if (total != 0 && response->endOffset() == total && status <= 300) {
        std::lock_guard<RankedMutex> disk(m_diskLock);
        if (m_diskCacheFile.cachedSize() + response->dataSize() == m_diskCacheFile.totalSize()) {
            handleBufferingOffset(0, true);
            Logger::Log(LogInfo, "Cache: Network completed caching (%zu KB/sec), awesome!",
                static_cast<uint64_t>(request->transferSpeed() / 1024));
        }
        return false;
    }

    if (status >= 0 && status <= 399) {
        if (m_networkUpgraded)
            Logger::Log(LogInfo, "Cache: Running connect test, as network connection was upgraded.");
        else
            Logger::Log(LogInfo, "Cache: Something strange happened, we'll try to resume.");
    } else {
        Logger::Log(LogInfo,
            "Cache: Network error (%d) occurred (retry: %d), we might want to kick off recovery (still %zu bytes in "
            "network buffer).",
            status, m_retryCount, response->dataSize());
    }

    bool retry = false;
    if (m_retryCount <= kMaxRetries) {
        if (m_networkUpgraded || response->endOffset() > 0)
            retry = true;
        else
            retry = IsRetriedTransportError(status) || (status == 400 && isTranscoding());
    }
    if (!retry || m_connections.empty()) {
        failFatally();
        return false;
    }

    ++m_retryCount;
    pause(status == 400 ? 100 : 1000);
    tester = std::make_shared<ConnectionTester>(m_connections, m_part->endpoint);
    tester->run();
    return false;
}

void CachingFileReader::failFatally()
{
    Logger::Log(LogError, "Cache: Network error is considered fatal (retry: %d).", m_retryCount);
    notifyCachingErrored();
}

void CachingFileReader::notifyCachingErrored()
{
    DeferredRelease hold(weak_from_this().lock());
    markErrored();
    std::string name;
    {
        std::lock_guard<RankedMutex> lock(m_observerLock);
        name = m_completionName;
    }
    if (const auto currentObserver = hold.keep(observer()))
        currentObserver->onCachingErrored(name);
}

void CachingFileReader::restoreNetworkConnection(std::unique_ptr<NetworkRequest>& request,
    std::shared_ptr<ConnectionTester>& tester, uint64_t& offset, bool& networkActive, bool& networkAhead)
{
    const auto connection = tester->bestConnection();
    if (!connection) {
        tester.reset();
        Logger::Log(LogError, "Cache: The connection test failed, so we're marking the stream as errored.");
        // A pre-cache reader has no owner: its observer must hear of the failure too.
        notifyCachingErrored();
        return;
    }
    {
        std::lock_guard<RankedMutex> lock(m_urlLock);
        m_currentConnection = connection;
    }
    offset = m_writingToDisk ? m_diskCacheFile.cachedSize() : m_ring.endOffset();
    Logger::Log(LogInfo, "Cache: Kicking off recovered network session (%s) at offset %zu (network ahead: %d).",
        connection->url(), offset, static_cast<int>(networkAhead));
    request = createRequest(offset);
    networkActive = true;
    m_networkUpgraded = false;
    // Dropped once the new request runs: this joins the probes that were still trying other addresses.
    tester.reset();
}

void CachingFileReader::processNetworkData(std::unique_ptr<NetworkRequest>& request, bool& networkActive,
    bool& networkAhead, uint64_t& offset)
{
    const auto response = request->response();
    // The first chunk of a file is taken whole, so that the MP4 header can be looked at.
    if (response->offset() == 0 && request->contentLength() > kFirstChunkSize && response->dataSize() < kFirstChunkSize)
        return;

    const uint64_t freeSpace = m_ring.freeSize();
    const uint64_t pending = response->dataSize();
    if (request->redirected() || pending == 0) {
        if (freeSpace >= pending)
            return;
    } else if (freeSpace >= pending || m_writingToDisk || freeSpace >= kPartialMove) {
        // Without a disk copy, what fits goes on to the ring: waiting for room for all that the
        // network holds would stall a reader that waits for more than the ring then holds.
        const uint64_t count = m_writingToDisk ? pending : std::min(freeSpace, pending);
        std::vector<uint8_t> bytes(count);
        const uint64_t position = response->offset();
        response->read(bytes.data(), count);

        uint64_t bonus = m_writingToDisk && position == 0 ? computeBonusBytes(bytes.data(), count) : 0;
        {
            // read and seek move the ring under the disk lock: the check that these bytes
            // follow the ring's end and the write that appends them are one step.
            std::lock_guard<RankedMutex> disk(m_diskLock);
            bool diskFailed = false;
            if (m_writingToDisk && !m_diskCacheFile.write(bytes.data(), count)) {
                Logger::Log(LogError, "Cache: Error writing to cache.");
                diskFailed = true;
                bonus = 0;
            }
            const uint64_t ringFree = m_ring.freeSize();
            uint64_t taken = 0;
            if (position == m_ring.endOffset() && ringFree > 0) {
                taken = std::min(ringFree, count);
                m_ring.write(bytes.data(), taken);
            } else if (!networkAhead) {
                networkAhead = true;
                Logger::Log(LogInfo,
                    "Cache: Network buffer is now ahead of read buffer, which has %zu bytes. Godspeed.",
                    m_ring.dataSize());
            }
            if (diskFailed)
                stopWritingToDisk(request, taken == count, networkAhead, offset);
        }

        if (bonus > 0) {
            processBonusBytes(request, bonus, offset);
            networkActive = true;
            networkAhead = true;
        }

        std::lock_guard<RankedMutex> disk(m_diskLock);
        handleBufferingOffset(std::max(m_ring.endOffset(), m_diskCacheFile.cachedSize()), false);
        return;
    }
    if (!m_writingToDisk)
        pause(kPassMs);
}

void CachingFileReader::stopWritingToDisk(std::unique_ptr<NetworkRequest>& request, bool ringHasAll, bool& networkAhead,
    uint64_t& offset)
{
    // The disk copy ends with the last byte written (a full disk, an I/O error): appending
    // later bytes after a gap would make a file that one day looks complete but is not. The
    // part streams on through the ring; bytes the ring could not take are fetched again.
    m_writingToDisk = false;
    m_diskCacheFile.writeMetadata();
    Logger::Log(LogWarning, "Cache: The disk cache stopped at %zu bytes, streaming on from memory.",
        m_diskCacheFile.cachedSize());
    if (ringHasAll && !networkAhead)
        return;
    offset = m_ring.endOffset();
    request = createRequest(offset);
    networkAhead = false;
}

void CachingFileReader::readFromDiskCache()
{
    std::lock_guard<RankedMutex> disk(m_diskLock);
    if (!m_diskCacheFile.seek(m_ring.endOffset()))
        return;
    const uint64_t wanted = std::min<uint64_t>(m_ring.freeSize(), kDiskReadPiece);
    m_diskBuffer.resize(kDiskReadPiece);
    const int64_t got = m_diskCacheFile.read(m_diskBuffer.data(), wanted);
    if (got <= 0)
        return;
    m_ring.write(m_diskBuffer.data(), static_cast<uint64_t>(got));
    handleBufferingOffset(m_ring.endOffset(), false);
}

uint64_t CachingFileReader::computeBonusBytes(uint8_t* bytes, uint64_t count)
{
    Mp4AtomParser parser(bytes, count);
    parser.parse();
    const auto moov = parser.topLevel("moov");
    const auto udta = moov ? moov->child("udta") : nullptr;
    if (!udta || udta->size <= kWastefulAtomSize)
        return 0;
    // The atom's size is the server's word: it is only skipped when it ends inside the file the
    // server announced, so that at most the rest of that file is filled in and a download
    // resumes after it.
    const uint64_t total = m_totalLength;
    const uint64_t end = udta->offset + udta->size;
    if (total == 0 || total == kPlaceholderLength || end >= total)
        return 0;
    Logger::Log(LogInfo, "Atom: Can get rid of %zu bytes of waste at offset %zu.", udta->size, udta->offset);
    // The type sits in this chunk: the parser only lists atoms whose header it could read.
    std::memcpy(bytes + udta->offset + 4, "free", 4);
    return end > count ? end - count : 0;
}

void CachingFileReader::processBonusBytes(std::unique_ptr<NetworkRequest>& request, uint64_t bonus, uint64_t& offset)
{
    // The disk lock is taken per piece, so that reads and seeks go on meanwhile; a stop request
    // ends the filling (the next start resumes at the end of what was written).
    const std::vector<uint8_t> zeros(kZeroPiece, 0);
    for (uint64_t left = bonus; left > 0 && m_running;) {
        const uint64_t piece = std::min(left, kZeroPiece);
        std::lock_guard<RankedMutex> disk(m_diskLock);
        if (!m_diskCacheFile.write(zeros.data(), piece)) {
            Logger::Log(LogError, "Cache: Error writing to cache.");
            break;
        }
        left -= piece;
    }
    {
        std::lock_guard<RankedMutex> disk(m_diskLock);
        offset = m_diskCacheFile.cachedSize();
    }
    Logger::Log(LogInfo, "Cache: We got %zu bytes for free, kicking off network session at offset %zu.", bonus, offset);
    request = createRequest(offset);
}
