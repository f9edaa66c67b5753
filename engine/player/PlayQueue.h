#pragma once

#include "audio/StreamPlayQueue.h"
#include "cache/CachingFileReaderObserver.h"
#include "model/MediaItem.h"
#include "model/MediaSource.h"
#include "player/PlayQueueWorker.h"
#include "util/RankedMutex.h"

#include <rapidjson/document.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CachingFileReader;
class CachingObserverRelay;
class Settings;

// The player's view beyond its next stream: fetches a window of the server-side play queue around
// the current item and pre-caches the items after the next one into the disk cache, one at a time
// and only while no track stream is fetching. A track stream that comes up for the item being
// pre-cached takes over the download instead of starting its own.
class PlayQueue : public CachingFileReaderObserver, public StreamPlayQueue {
public:
    explicit PlayQueue(std::shared_ptr<Settings> settings);
    // Joins the queue's threads (a refresh in flight finishes its request first) and stops the download.
    ~PlayQueue() override;
    PlayQueue(const PlayQueue&) = delete;
    PlayQueue& operator=(const PlayQueue&) = delete;

    // The part after the last "/", or the whole text.
    static std::string NormalizeIdentifier(const std::string& text);
    // Items of a play-queue answer ({"MediaContainer": {"Metadata": [...]}}); members of unexpected
    // types count as absent.
    static std::vector<std::shared_ptr<MediaItem>> ParseItems(const rapidjson::Value& json,
        const std::string& defaultSourceId);

    void set(const std::shared_ptr<MediaSource>& source, const std::string& path);
    // Fetches the window one second from now, unless another refresh is asked for before then.
    void asyncRefresh();
    void setCurrentItem(const std::string& identifier, const std::shared_ptr<MediaSource>& source);
    void clear();
    // Stops the pre-cache download; its reader is closed (a join) with no lock held.
    void stopWorking();
    void onNetworkSwitch();

    // StreamPlayQueue
    // The plain mutex until streams take ranked ones: a stream locks it bypassing the order checks.
    RankedRecursiveMutex& queueMutex() override { return m_lock; }
    std::shared_ptr<CachingFileReader> attachToStream(const std::shared_ptr<CachingFileReaderOwner>& stream,
        const std::string& mediaUuid) override;
    void setItemActive(const std::string& identifier, bool active) override;

    // CachingFileReaderObserver (the pre-cache reader's notifications, through a relay)
    void onCachingComplete(const std::string& uuid) override;
    void onCachingErrored(const std::string& uuid) override;

    // The window of the last refresh, in server order.
    std::vector<std::shared_ptr<MediaItem>> items() const;

private:
    // Takes the pre-cache reader out (under the lock); CloseStopped closes it once no lock is held.
    std::shared_ptr<CachingFileReader> takePrecacheReader();
    static void CloseStopped(const std::shared_ptr<CachingFileReader>& reader);
    void refresh(int generation);
    void acceptItems(const MediaSource& fetched, const std::string& path,
        std::vector<std::shared_ptr<MediaItem>> items);
    void lookForWork();
    // False when the walk should go on to the next item.
    bool considerItem(const std::shared_ptr<MediaItem>& item, size_t afterNext, int& completedCount);
    void precache(const std::shared_ptr<MediaSource>& source, const std::shared_ptr<MediaItem>& item,
        const std::shared_ptr<MediaPart>& part);
    void onPrecacheCompleted(const std::string& uuid);

    const std::shared_ptr<Settings> m_settings;
    // Every field below but the refresh generation.
    mutable RankedRecursiveMutex m_lock {LockRank::PlayQueue, "playQueue"};
    std::string m_currentIdentifier;
    bool m_hasCurrentIdentifier = false;
    std::set<std::string> m_completed; // uuids fully cached or given up
    std::set<std::string> m_active; // identifiers whose track streams fetch right now
    std::map<std::string, std::shared_ptr<MediaSource>> m_sources; // by normalized identifier
    std::vector<std::shared_ptr<MediaItem>> m_items;
    std::shared_ptr<MediaSource> m_source;
    std::string m_path;
    std::shared_ptr<CachingFileReader> m_precacheReader;
    std::string m_precacheIdentifier; // the item m_precacheReader downloads
    int m_cacheGenerationSeen = 0;
    std::atomic<int> m_refreshGeneration {0};

    const std::shared_ptr<CachingObserverRelay> m_relay;
    // Declared last: destroyed (joined) first, while everything their tasks use still exists.
    PlayQueueWorker m_completionWorker;
    PlayQueueWorker m_refreshWorker;
};
