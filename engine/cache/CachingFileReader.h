#pragma once

#include "cache/CachingFileReaderObserver.h"
#include "cache/CachingFileReaderOwner.h"
#include "cache/DiskCacheFile.h"
#include "model/MediaPart.h"
#include "model/NetworkConnection.h"
#include "util/RankedMutex.h"
#include "util/RingBuffer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class ConnectionTester;
class NetworkRequest;

// One media part as a blocking, seekable byte source for the decoders. A buffering thread fills
// a RAM ring from the network or the disk cache and mirrors downloads into the disk cache; the
// consumer side reads, seeks and reports buffering and caching progress to an observer.
class CachingFileReader : public std::enable_shared_from_this<CachingFileReader> {
public:
    // Length reported while the server announces none.
    static constexpr uint64_t kPlaceholderLength = 104857600;
    static constexpr uint64_t kHistorySize = 1048576;

    CachingFileReader(const std::weak_ptr<CachingFileReaderOwner>& owner, const std::string& cacheKey,
        const std::shared_ptr<MediaPart>& part, const std::vector<std::shared_ptr<NetworkConnection>>& connections,
        bool partialCopiesDisallowed);
    ~CachingFileReader();
    CachingFileReader(const CachingFileReader&) = delete;
    CachingFileReader& operator=(const CachingFileReader&) = delete;

    static uint64_t ComputeSizeOfBuffer(const MediaPart& part);
    static int NumberLive() { return g_numberLive; }

    void setObserver(const std::shared_ptr<CachingFileReaderObserver>& observer, const std::string& name);
    void setOwner(const std::weak_ptr<CachingFileReaderOwner>& owner);

    void open(uint64_t offset);
    void restart();
    bool close();

    // Copies up to n bytes; blocks while data is missing. -1 at the end of the file or after close.
    int64_t read(size_t n, void* destination);
    bool seek(uint64_t offset);
    uint64_t tell() const { return m_ring.offset(); }
    // Blocks until the length is known (or the reader is closed).
    uint64_t length();
    // Without waiting: whether length() would answer at once, and whether close() was called.
    bool isLengthKnown() const { return m_totalLength != 0 || m_closed; }
    bool isClosed() const { return m_closed; }
    uint64_t cachedLength() const;
    bool isFullyCached() const { return m_diskCacheFile.isFullyCached(); }
    bool isFile() const;
    bool isTranscoding() const;
    std::string url() const;

    void setNetworkType(int type);
    void setSpeedLimit(int mbps, bool limitInitialBuffer);
    // Milliseconds into the item at which a server transcode was started; such streams are
    // never written to disk.
    void setTranscodeOffset(int ms) { m_transcodeOffset = ms; }
    // The bitrate measured by the decoder, used when the part names none.
    void setBitrate(int kbps) { m_bitrateSnapshot = kbps; }

    bool isBuffering() const { return m_buffering; }
    uint64_t bufferingSize() const;
    const std::string& cacheKey() const { return m_cacheKey; }
    const DiskCacheFile& diskCacheFile() const { return m_diskCacheFile; }

private:
    // Consumer side and buffering state.
    void setBuffering(bool initial);
    void clearBuffering();
    void handleBufferingOffset(uint64_t offset, bool readComplete);
    void notifyCachingComplete();
    void asyncNotifyBuffering(bool buffering);
    void startBufferingThreadAtOffset(uint64_t offset);
    void stopBufferingThread(std::unique_lock<RankedMutex>* lock);
    // Returns the second read head it took out, for the caller to close once it let go of the disk lock.
    std::shared_ptr<CachingFileReader> restartBufferingThreadIfNeeded(std::unique_lock<RankedMutex>* lock,
        uint64_t offset);
    // Under the disk lock; the head is closed after it is released (closing joins the head's thread).
    std::shared_ptr<CachingFileReader> takeSecondReadHead();
    void markErrored();
    std::shared_ptr<CachingFileReaderObserver> observer() const;
    std::shared_ptr<NetworkConnection> currentConnection() const;
    void signalData();
    uint64_t dataGeneration() const;
    void waitForData(uint64_t generation);

    // Buffering thread.
    void runBufferingThread(uint64_t offset);
    bool stepNetwork(std::unique_ptr<NetworkRequest>& request, uint64_t& offset,
        std::shared_ptr<ConnectionTester>& tester);
    void processNetworkData(std::unique_ptr<NetworkRequest>& request, bool& networkActive, bool& networkAhead,
        uint64_t& offset);
    void readFromDiskCache();
    void stopWritingToDisk(std::unique_ptr<NetworkRequest>& request, bool ringHasAll, bool& networkAhead,
        uint64_t& offset);
    void restoreNetworkConnection(std::unique_ptr<NetworkRequest>& request, std::shared_ptr<ConnectionTester>& tester,
        uint64_t& offset, bool& networkActive, bool& networkAhead);
    uint64_t computeBonusBytes(uint8_t* bytes, uint64_t count);
    void processBonusBytes(std::unique_ptr<NetworkRequest>& request, uint64_t bonus, uint64_t& offset);
    std::unique_ptr<NetworkRequest> createRequest(uint64_t offset);
    void failFatally();
    // Marks the owner errored and tells the observer.
    void notifyCachingErrored();
    // Sleeps, but returns early when the thread is asked to stop.
    void pause(int ms);

    std::weak_ptr<CachingFileReaderOwner> m_owner;
    mutable RankedMutex m_ownerLock {LockRank::ReaderOwner, "reader.owner"};
    DiskCacheFile m_diskCacheFile;
    std::vector<std::shared_ptr<NetworkConnection>> m_connections;
    std::shared_ptr<NetworkConnection> m_currentConnection;
    std::shared_ptr<MediaPart> m_part;
    std::string m_redirectUrl;
    mutable RankedMutex m_urlLock {LockRank::ReaderUrl, "reader.url"}; // current connection and redirect URL
    std::string m_cacheKey;
    std::atomic<int> m_bitrateSnapshot;
    std::atomic<uint64_t> m_totalLength {0};
    std::atomic<int> m_transcodeOffset {0};
    const bool m_partialCopiesDisallowed;
    RankedMutex m_diskLock {LockRank::ReaderDisk, "reader.disk"};
    RingBuffer m_ring;

    mutable RankedMutex m_dataMutex {LockRank::ReaderData, "reader.data"};
    std::condition_variable_any m_dataSignal;
    uint64_t m_dataGeneration = 0;

    RankedMutex m_threadMutex {LockRank::ReaderThread, "reader.thread"};
    std::thread m_thread;
    RankedMutex m_pauseMutex {LockRank::ReaderPause, "reader.pause"};
    std::condition_variable_any m_pauseSignal;
    std::atomic<bool> m_running {false};
    std::atomic<bool> m_writingToDisk {false};
    std::atomic<bool> m_networkUpgraded {false};

    std::atomic<uint64_t> m_networkPosition {0};
    int m_retryCount = 0;
    std::atomic<bool> m_initialBuffering {true};
    std::atomic<bool> m_buffering {false};
    std::atomic<uint64_t> m_bufferingTarget {0};
    std::atomic<bool> m_closed {false};
    std::atomic<int> m_networkType {-1};
    std::atomic<int> m_speedLimit {0};
    std::atomic<bool> m_limitInitialBuffer {false};

    std::shared_ptr<CachingFileReaderObserver> m_observer;
    std::string m_completionName;
    mutable RankedMutex m_observerLock {LockRank::ReaderObserver, "reader.observer"};
    std::atomic<bool> m_cachingCompleteNotified {false};
    std::atomic<bool> m_streamingWithoutCache {false};

    std::shared_ptr<CachingFileReader> m_secondReadHead;
    CachingFileReader* m_parent = nullptr;
    std::vector<uint8_t> m_diskBuffer;

    static std::atomic<int> g_numberLive;
};
