/*
 * Keeps a window of the server-side play queue and uses the time when no track stream is fetching
 * to download later items into the disk cache. set and setCurrentItem record what to fetch and
 * around which item. asyncRefresh posts a delayed refresh on the fetch worker, which requests the
 * window, parses the JSON and hands the items to acceptItems. lookForWork walks the window past
 * the item after the current one and starts one CachingFileReader for the first item not yet
 * cached. Completion notices come in through the relay, move to the completion worker and lead to
 * the next item, while attachToStream can hand the running reader to a stream for the same uuid.
 */
#include "player/PlayQueue.h"

#include "cache/CachingFileReader.h"
#include "cache/DiskCacheFile.h"
#include "cache/DiskCacheManager.h"
#include "model/Settings.h"
#include "net/MetadataFetch.h"
#include "player/CachingObserverRelay.h"
#include "util/JsonDocument.h"
#include "util/Logger.h"
#include "util/Utils.h"

#include <algorithm>

namespace {

// Debounce: a second asyncRefresh within this delay supersedes the pending one through the
// generation check in refresh.
constexpr std::chrono::milliseconds kRefreshDelay(1000);
constexpr int kAudioStreamType = 2;
// A window of a few hundred items is well under a megabyte of JSON; more is a broken or hostile server.
constexpr uint64_t kMaxPlayQueueBytes = 8 * 1024 * 1024;

// Non-objects and missing names both give null, so callers can look up members on any JSON value
// without checking its type first.
const rapidjson::Value* Member(const rapidjson::Value& object, const char* name)
{
    if (!object.IsObject())
        return nullptr;
    const auto found = object.FindMember(name);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

// Copies by the stored length, so a string with embedded NUL bytes is kept whole; a value that is
// not a string gives an empty string.
std::string StringMember(const rapidjson::Value& object, const char* name)
{
    const auto* value = Member(object, name);
    return value && value->IsString() ? std::string(value->GetString(), value->GetStringLength()) : std::string();
}

const rapidjson::Value* ArrayMember(const rapidjson::Value& object, const char* name)
{
    const auto* value = Member(object, name);
    return value && value->IsArray() ? value : nullptr;
}

// A bitrate in kbps; absent, not an integer or negative gives 0 (unknown).
int BitrateMember(const rapidjson::Value& object)
{
    const auto* value = Member(object, "bitrate");
    return value && value->IsInt() && value->GetInt() > 0 ? value->GetInt() : 0;
}

// The id may come as a string or a number, and both give the same text: 42 and "42" both become
// "42". Doubles, booleans and null give an empty identifier.
std::string IdentifierMember(const rapidjson::Value& object)
{
    const auto* value = Member(object, "playQueueItemID");
    if (!value)
        return {};
    if (value->IsString())
        return std::string(value->GetString(), value->GetStringLength());
    if (value->IsInt64())
        return std::to_string(value->GetInt64());
    if (value->IsUint64())
        return std::to_string(value->GetUint64());
    return {};
}

// Bitrate and codec of the selected audio stream, for media that name neither themselves.
void ReadSelectedStreams(const rapidjson::Value& part, MediaPart& result)
{
    const auto* streams = ArrayMember(part, "Stream");
    if (!streams)
        return;
    for (const auto& stream : streams->GetArray()) {
        const auto* selected = Member(stream, "selected");
        const auto* type = Member(stream, "streamType");
        if (!selected || !selected->IsBool() || !selected->GetBool())
            continue;
        if (!type || !type->IsInt() || type->GetInt() != kAudioStreamType)
            continue;
        // Only a stream that has a bitrate member writes it, so the bitrate ends up from the last
        // selected audio stream that has one; an invalid value there resets it to 0.
        if (Member(stream, "bitrate"))
            result.bitrate = BitrateMember(stream);
        // Filled only while empty, so the media-level audioCodec wins, and otherwise the first
        // selected audio stream with a codec gives it.
        if (result.codec.empty())
            result.codec = StringMember(stream, "codec");
    }
}

// Only the first Part is read: its key becomes the endpoint, and its streams fill in the bitrate
// or codec when either is missing. A Media with no usable Part still gives a part, with an empty
// endpoint.
std::shared_ptr<MediaPart> ParsePart(const rapidjson::Value& media)
{
    auto part = std::make_shared<MediaPart>();
    part->container = StringMember(media, "container");
    part->codec = StringMember(media, "audioCodec");
    part->bitrate = BitrateMember(media);
    const auto* parts = ArrayMember(media, "Part");
    if (!parts || parts->Empty() || !(*parts)[0].IsObject())
        return part;
    const auto& first = (*parts)[0];
    part->endpoint = StringMember(first, "key");
    if (part->bitrate == 0 || part->codec.empty())
        ReadSelectedStreams(first, *part);
    return part;
}

std::shared_ptr<MediaItem> ParseItem(const rapidjson::Value& element, const std::string& defaultSourceId)
{
    const auto* named = Member(element, "source");
    // An item names its own source only when source is a string; otherwise it takes the queue's
    // source id.
    const std::string sourceId = named && named->IsString() ? StringMember(element, "source") : defaultSourceId;
    // The source carries only an id here; considerItem later puts the full source registered by
    // setCurrentItem in its place.
    auto source = std::make_shared<MediaSource>(sourceId, "", "", std::vector<std::shared_ptr<NetworkConnection>>());
    std::vector<std::shared_ptr<MediaPart>> parts;
    if (const auto* media = ArrayMember(element, "Media")) {
        for (const auto& entry : media->GetArray()) {
            if (entry.IsObject())
                parts.push_back(ParsePart(entry));
        }
    }
    return std::make_shared<MediaItem>(source, std::move(parts), IdentifierMember(element),
        StringMember(element, "key"), StringMember(element, "ratingKey"), 0, -1, 0);
}

} // namespace

// Starts from the current cleanup count, so only cleanups after construction reset the completed
// set.
PlayQueue::PlayQueue(std::shared_ptr<Settings> settings)
    : m_settings(std::move(settings))
    , m_cacheGenerationSeen(DiskCacheManager::GetShared()->cleanupCount())
    , m_relay(std::make_shared<CachingObserverRelay>(this))
    , m_completionWorker("PlayQueue Cache")
    , m_refreshWorker("PlayQueue Fetch")
{
}

// The workers stop before the reader closes, so a completion posted while it closes is dropped by
// the stopped worker instead of running on a dying object.
PlayQueue::~PlayQueue()
{
    m_relay->detach();
    m_refreshWorker.stop();
    m_completionWorker.stop();
    std::shared_ptr<CachingFileReader> reader;
    {
        std::lock_guard<RankedRecursiveMutex> lock(m_lock);
        reader = std::move(m_precacheReader);
    }
    if (reader)
        reader->close();
}

// Example: "a/b/srv" gives "srv", and "srv/" gives an empty string.
std::string PlayQueue::NormalizeIdentifier(const std::string& text)
{
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

std::vector<std::shared_ptr<MediaItem>> PlayQueue::ParseItems(const rapidjson::Value& json,
    const std::string& defaultSourceId)
{
    // A missing container or Metadata array gives an empty list, and non-object elements are
    // skipped.
    std::vector<std::shared_ptr<MediaItem>> items;
    const auto* container = Member(json, "MediaContainer");
    const auto* metadata = container ? ArrayMember(*container, "Metadata") : nullptr;
    if (!metadata)
        return items;
    for (const auto& element : metadata->GetArray()) {
        if (element.IsObject())
            items.push_back(ParseItem(element, defaultSourceId));
    }
    return items;
}

void PlayQueue::set(const std::shared_ptr<MediaSource>& source, const std::string& path)
{
    std::lock_guard<RankedRecursiveMutex> lock(m_lock);
    // The source is compared by pointer, not by id. A change clears the completed set but leaves
    // the items and the reader; a refresh still in flight for the old path is then discarded by
    // acceptItems.
    if (source == m_source && path == m_path)
        return;
    Logger::Log(LogInfo, "PQCache: Setting play queue to %s%s", source ? source->source : std::string(), path);
    m_source = source;
    m_path = path;
    m_completed.clear();
}

void PlayQueue::asyncRefresh()
{
    // Example: calls at 0 s and 0.5 s give generations 1 and 2. At 1 s the first task sees 2 and
    // returns, and only the second fetches, at 1.5 s.
    const int generation = ++m_refreshGeneration;
    m_refreshWorker.post([this, generation] { refresh(generation); }, kRefreshDelay);
}

void PlayQueue::refresh(int generation)
{
    if (generation != m_refreshGeneration) {
        Logger::Log(LogDebug, "PQCache: Ignoring refresh as a newer one came in.");
        return;
    }
    std::shared_ptr<MediaSource> source;
    std::string path;
    std::string center;
    {
        // Copies what the request needs under the lock, so the network call runs with no lock
        // held.
        std::lock_guard<RankedRecursiveMutex> lock(m_lock);
        if (!m_source)
            return;
        source = m_source;
        path = m_path;
        center = m_currentIdentifier;
    }

    const int ahead = m_settings->getCacheAheadCount();
    Logger::Log(LogInfo, "PQCache: Requesting play queue with %d items ahead (%d connections).", ahead,
        static_cast<int>(source->connections.size()));
    // The centre comes from the script: encoded, so it cannot add arguments of its own.
    // A queue path with a query of its own gets more arguments, not a second '?'.
    const std::string request = path + (path.find('?') == std::string::npos ? "?" : "&")
        + "window=" + std::to_string(static_cast<int64_t>(ahead) + 1) + "&center=" + Utils::UrlEncode(center);
    bool tooLarge = false;
    const std::string body =
        MetadataFetch::Get(m_settings->playerInfo(), *source, request, true, kMaxPlayQueueBytes, tooLarge);
    // Returns without calling acceptItems, so the current window stays.
    if (tooLarge) {
        Logger::Log(LogError, "PQCache: Play queue is larger than %zu bytes, keeping the previous one.",
            kMaxPlayQueueBytes);
        return;
    }

    std::vector<std::shared_ptr<MediaItem>> items;
    // An empty or unparseable body still reaches acceptItems with no items, which empties the
    // window.
    if (body.empty()) {
        Logger::Log(LogWarning, "PQCache: Received no data.");
    } else if (const auto json = JsonDocument::Parse(body)) {
        Logger::Log(LogInfo, "PQCache: Parsed play queue from JSON (%zu bytes).", body.size());
        items = ParseItems(json->document(), source->source);
    } else {
        Logger::Log(LogError, "PQCache: Unable to parse play queue (%d bytes).", static_cast<int64_t>(body.size()));
    }
    acceptItems(*source, path, std::move(items));
}

void PlayQueue::acceptItems(const MediaSource& fetched, const std::string& path,
    std::vector<std::shared_ptr<MediaItem>> items)
{
    std::lock_guard<RankedRecursiveMutex> lock(m_lock);
    // Drops an answer whose queue was cleared or switched during the request; here sources are
    // compared by id, not by pointer.
    if (!m_source || m_source->source != fetched.source || m_path != path)
        return;
    Logger::Log(LogInfo, "PQCache: Parsed %zu items (%zu currently active).", items.size(), m_active.size());
    m_items = std::move(items);
    // Pre-caching starts only while no stream is active; otherwise setItemActive resumes it once
    // the last one ends.
    if (m_active.empty())
        lookForWork();
}

void PlayQueue::setCurrentItem(const std::string& identifier, const std::shared_ptr<MediaSource>& source)
{
    std::lock_guard<RankedRecursiveMutex> lock(m_lock);
    // The first identifier only sets the centre; a refresh follows only when a known identifier
    // changes.
    const bool changed = m_hasCurrentIdentifier && m_currentIdentifier != identifier;
    m_currentIdentifier = identifier;
    m_hasCurrentIdentifier = true;
    // Kept under the normalized id, the same key considerItem looks up for each item's source.
    if (source)
        m_sources[NormalizeIdentifier(source->source)] = source;
    if (changed) {
        Logger::Log(LogInfo, "PQCache: Setting current item to %s.", identifier);
        asyncRefresh();
    }
}

void PlayQueue::setItemActive(const std::string& identifier, bool active)
{
    std::shared_ptr<CachingFileReader> stopped;
    {
        std::lock_guard<RankedRecursiveMutex> lock(m_lock);
        // A set: activating an item twice and deactivating it once leaves it inactive.
        if (active)
            m_active.insert(identifier);
        else
            m_active.erase(identifier);
        Logger::Log(LogInfo, "PQCache: Set item %s active to %d, %zu active remaining.", identifier,
            static_cast<int>(active), m_active.size());
        // A stream for the item being pre-cached takes the download over when it opens: stopping it
        // here would make that stream fetch again what has arrived.
        const bool onlyPrecachedItem =
            m_precacheReader && m_active.size() == 1 && m_active.count(m_precacheIdentifier) == 1;
        // Once the last stream ends, pre-caching resumes. Any other active stream stops the
        // download so that the stream has the network.
        if (m_active.empty())
            lookForWork();
        else if (!onlyPrecachedItem)
            stopped = takePrecacheReader();
    }
    CloseStopped(stopped);
}

void PlayQueue::lookForWork()
{
    std::lock_guard<RankedRecursiveMutex> lock(m_lock);
    // One download at a time, none while a stream fetches, and nothing without a window.
    if (m_precacheReader || !m_active.empty() || m_items.empty())
        return;

    const int cleanups = DiskCacheManager::GetShared()->cleanupCount();
    // A cleanup may have deleted files counted as done, so the set starts again empty.
    if (cleanups != m_cacheGenerationSeen) {
        Logger::Log(LogInfo, "PQCache: Clearing completed set.");
        m_completed.clear();
        m_cacheGenerationSeen = cleanups;
    }

    const int ahead = m_settings->getCacheAheadCount();
    Logger::Log(LogInfo, "PQCache: Looking for %zu items ahead (total of %d) to pre-cache with network type of %d",
        static_cast<size_t>(std::max(ahead, 0)), static_cast<int>(m_items.size()), m_settings->networkType.load());

    // Example: with items [A, C, N, X, Y, Z], C current and ahead 2, N (position 1) is skipped, X
    // and Y get afterNext 1 and 2, and Z (3) is past the limit. If C is not in the window, or
    // ahead is negative, nothing is cached.
    bool afterCurrent = false;
    size_t position = 0; // 1 is the next item, which the player caches itself
    int completedCount = 0;
    for (const auto& item : m_items) {
        if (m_hasCurrentIdentifier && item->identifier == m_currentIdentifier) {
            Logger::Log(LogInfo, "PQCache: Found current item.");
            afterCurrent = true;
            position = 0;
            continue;
        }
        if (!afterCurrent)
            continue;
        ++position;
        if (position == 1)
            continue;
        const size_t afterNext = position - 1;
        if (ahead < 0 || afterNext > static_cast<size_t>(ahead))
            continue;
        // The first item that starts a download ends the walk.
        if (considerItem(item, afterNext, completedCount))
            return;
    }
    Logger::Log(LogInfo, "PQCache: We have %d items successfully precached after current.", completedCount);
}

bool PlayQueue::considerItem(const std::shared_ptr<MediaItem>& item, size_t afterNext, int& completedCount)
{
    const std::string sourceId = NormalizeIdentifier(item->source ? item->source->source : std::string());
    const auto found = m_sources.find(sourceId);
    // Items whose source was never registered through setCurrentItem are skipped.
    if (found == m_sources.end() || !found->second) {
        Logger::Log(LogWarning, "PQCache: Couldn't find source %s, or already completed.", sourceId);
        return false;
    }
    // Done or given up earlier: counted without checking the disk.
    if (m_completed.count(item->uuid)) {
        ++completedCount;
        return false;
    }

    const auto& source = found->second;
    // Stores the full source on the item, so its connections reach the reader.
    item->source = source;
    const bool local = source->isLocal(m_settings->networkType.load());
    bool transcoding = false;
    const auto part =
        item->selectPart(*m_settings, m_settings->getTranscodeBitrateThreshold(local), false, transcoding);
    // Already on disk from an earlier download: marked done, and the walk goes on.
    if (DiskCacheFile(item->uuid, part, source->isPodcastProvider()).isFullyCached()) {
        m_completed.insert(item->uuid);
        ++completedCount;
        return false;
    }
    Logger::Log(LogInfo, "PQCache: Pre-caching %s (%zu after next).", item->identifier, afterNext);
    precache(source, item, part);
    return true;
}

void PlayQueue::precache(const std::shared_ptr<MediaSource>& source, const std::shared_ptr<MediaItem>& item,
    const std::shared_ptr<MediaPart>& part)
{
    // Without an owner, the reader downloads only into the cache until attachToStream gives it
    // one.
    auto reader = std::make_shared<CachingFileReader>(std::weak_ptr<CachingFileReaderOwner>(), item->uuid, part,
        source->connections, source->isPodcastProvider());
    m_precacheReader = reader;
    m_precacheIdentifier = item->identifier;
    // Named by uuid: the completed set holds uuids.
    reader->setObserver(m_relay, item->uuid);
    reader->setSpeedLimit(m_settings->precacheNetworkSpeed.load(), true);
    reader->open(0);
}

void PlayQueue::onCachingComplete(const std::string& uuid)
{
    // Called on the reader's thread, which closing the reader would join.
    m_completionWorker.post([this, uuid] { onPrecacheCompleted(uuid); });
}

void PlayQueue::onCachingErrored(const std::string& uuid)
{
    // Handled like a completion, so a failed item is not tried again until a cache cleanup.
    m_completionWorker.post([this, uuid] { onPrecacheCompleted(uuid); });
}

void PlayQueue::onPrecacheCompleted(const std::string& uuid)
{
    std::shared_ptr<CachingFileReader> finished;
    {
        std::lock_guard<RankedRecursiveMutex> lock(m_lock);
        // A failure counts as done too: the item is not tried again until the cache is cleared.
        m_completed.insert(uuid);
        // A late notice of a download already stopped or handed over must not end its successor.
        if (m_precacheReader && m_precacheReader->cacheKey() == uuid)
            finished = std::move(m_precacheReader);
        // Runs while the lock is still held, so the next reader may start before the finished one
        // is closed.
        lookForWork();
    }
    // Closing joins the reader's thread: never under the lock.
    if (finished)
        finished->close();
}

std::shared_ptr<CachingFileReader> PlayQueue::attachToStream(const std::shared_ptr<CachingFileReaderOwner>& stream,
    const std::string& mediaUuid)
{
    std::lock_guard<RankedRecursiveMutex> lock(m_lock);
    // Only a reader for the same uuid is handed over; otherwise the stream gets nothing and
    // fetches by itself.
    if (!m_precacheReader || m_precacheReader->cacheKey() != mediaUuid)
        return nullptr;
    Logger::Log(LogInfo, "PQCache: Well hey, the in-progress pre-cache was called up for service.");
    // Moved out, so lookForWork sees no running download, and a later notice for this uuid no
    // longer matches a reader here.
    auto reader = std::move(m_precacheReader);
    reader->setOwner(stream);
    reader->setObserver(nullptr, "");
    reader->setSpeedLimit(m_settings->precacheNetworkSpeed.load(), false);
    return reader;
}

// The mutex is recursive, so sections that already hold m_lock can call this.
std::shared_ptr<CachingFileReader> PlayQueue::takePrecacheReader()
{
    std::lock_guard<RankedRecursiveMutex> lock(m_lock);
    return std::move(m_precacheReader);
}

void PlayQueue::CloseStopped(const std::shared_ptr<CachingFileReader>& reader)
{
    // Closing joins the reader's thread: callers have released the lock.
    if (!reader)
        return;
    Logger::Log(LogInfo, "PQCache: Stopping a caching operation.");
    reader->close();
}

void PlayQueue::stopWorking()
{
    // Does not call lookForWork, so pre-caching resumes only after the next stream change, refresh
    // or completion.
    CloseStopped(takePrecacheReader());
}

void PlayQueue::clear()
{
    // The sources, the current identifier and the active set stay; only a later set and refresh
    // fill the window again.
    std::shared_ptr<CachingFileReader> stopped;
    {
        std::lock_guard<RankedRecursiveMutex> lock(m_lock);
        Logger::Log(LogInfo, "PQCache: Clearing.");
        m_completed.clear();
        m_items.clear();
        m_path.clear();
        m_source.reset();
        stopped = takePrecacheReader();
    }
    CloseStopped(stopped);
}

void PlayQueue::onNetworkSwitch()
{
    std::shared_ptr<CachingFileReader> stopped;
    {
        std::lock_guard<RankedRecursiveMutex> lock(m_lock);
        stopped = takePrecacheReader();
        // The download restarts from the first uncached item, but only on network types ranked
        // above cellular.
        if (m_settings->networkType.load() > NetworkTypeCellular)
            lookForWork();
    }
    CloseStopped(stopped);
}

// Returns a copy of the list, but the items are shared, and considerItem may replace their source.
std::vector<std::shared_ptr<MediaItem>> PlayQueue::items() const
{
    std::lock_guard<RankedRecursiveMutex> lock(m_lock);
    return m_items;
}
