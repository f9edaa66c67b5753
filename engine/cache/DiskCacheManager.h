#pragma once

#include "util/RankedMutex.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Settings;

// Owner of the media cache directory (HOME/Library/Caches/Media): keeps it under a size limit by
// deleting the least recently used files, protects files in use, and adopts copies that the
// script downloaded for offline use. Created on first use, never destroyed.
class DiskCacheManager {
public:
    static std::shared_ptr<DiskCacheManager> GetShared();

    void setSettings(const std::shared_ptr<Settings>& settings);

    void lock(const std::string& key);
    void unlock(const std::string& key);
    bool isLocked(const std::string& key);

    // The cache directory, created (mode 700) on every call; empty when HOME is unset or the
    // directory cannot be made, in which case media is streamed without a disk cache.
    std::string getCachePath();
    // Total size of the cache files, KiB.
    uint64_t getCacheSize();
    // Free space of the file system holding the cache, MB, less a 200 MB reserve.
    int64_t getCacheFreeSize();
    void setCacheMaxSize(int mb);
    int cacheMaxSize() const { return m_maxSizeMb; }
    // Walks the cache newest first; with doDelete, removes unlocked files that do not fit in
    // maximumMb (deleting walks run one at a time). Returns the size kept, KiB.
    uint64_t cleanup(int64_t maximumMb, bool doDelete);
    void resetCache();
    // Makes room for neededMb (at most the maximum size) on the engine's thread pool; requests
    // made while one is waiting join it.
    void asyncCleanup(bool force, int64_t neededMb);

    bool copyFile(const std::string& source, const std::string& destination);
    bool loadMediaInfo(const std::string& path, int& bitrate);
    bool assimilateOfflineMediaFile(const std::string& key, const std::string& cachePath, int& bitrate);
    void setOfflineMediaPaths(const std::vector<std::string>& paths);

    // Number of cleanups that deleted at least one file.
    int cleanupCount() const { return m_cleanupCount; }
    // Number of cleanups asyncCleanup has run to their end.
    int cleanupRuns() const { return m_cleanupRuns; }

    DiskCacheManager(const DiskCacheManager&) = delete;
    DiskCacheManager& operator=(const DiskCacheManager&) = delete;

private:
    DiskCacheManager();
    static std::shared_ptr<DiskCacheManager> CreateSingletonStatic();

    std::shared_ptr<Settings> settings() const;
    bool removeUnlessLocked(const std::string& key, const std::string& path);
    void queueCleanup(int64_t maximumMb);
    void runQueuedCleanup();

    std::shared_ptr<Settings> m_settings; // read and set through std::atomic_load/atomic_store
    RankedMutex m_mutex {LockRank::DiskCacheLocks, "diskCache.locks"}; // the lock map and the offline directories
    std::map<std::string, int> m_locks;
    std::atomic<int> m_maxSizeMb {512};
    std::atomic<time_t> m_lastCleanup;
    std::vector<std::string> m_offlineDirectories;
    std::atomic<int> m_cleanupCount {0};
    std::atomic<bool> m_firstSize {true};
    RankedMutex m_cleanupMutex {LockRank::DiskCacheCleanup, "diskCache.cleanup"}; // one deleting walk at a time
    RankedMutex m_pendingMutex {LockRank::DiskCachePending, "diskCache.pending"}; // the queued cleanup
    int64_t m_pendingMaximumMb = -1;
    bool m_cleanupQueued = false;
    std::atomic<int> m_cleanupRuns {0};
};
