/*
 * Tests the play queue: how it parses a server answer into media items and identifiers, and,
 * against a local media server fixture, how it refreshes and pre-caches the items after the next
 * one. Parse tests run JSON through JsonDocument::Parse and PlayQueue::ParseItems with a default
 * source. Fixture tests store a queue document on the server, point a PlayQueue at it, set the
 * current item and refresh. They then judge the outcome from lines captured by LogCapture and from
 * the server's log of GET requests. Each fixture test starts with an empty cache home, a cleared
 * log and a fresh PlayQueue, and tests change the shared Settings object in place.
 */
#include "CacheTestHome.h"
#include "LogCapture.h"
#include "MediaServerSuite.h"
#include "WaitFor.h"

#include "cache/CachingFileReader.h"
#include "cache/DiskCacheManager.h"
#include "model/Settings.h"
#include "player/PlayQueue.h"
#include "util/JsonDocument.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The fixture's source identifier; Uuid pairs it with an item identifier to name cache files, and
// its last path segment is the name the queue logs when it can't find a source.
const char* const kSourceId = "server://abc123/tv.vorn.provider.music";

// Text that isn't valid JSON gives an empty list. Items without a string source of their own get
// the fallback source passed here, as the parse cases expect.
std::vector<std::shared_ptr<MediaItem>> Parse(const std::string& text)
{
    const auto json = JsonDocument::Parse(text);
    return json ? PlayQueue::ParseItems(json->document(), "default://server/provider")
                : std::vector<std::shared_ptr<MediaItem>>();
}

// The metadata is spliced in raw, so a case can put an object, an array or malformed members under
// Metadata.
std::string Wrap(const std::string& metadata)
{
    return R"({"MediaContainer":{"Metadata":)" + metadata + "}}";
}

// Stands in for a track stream that takes over a pre-cache download.
class StandInStream : public CachingFileReaderOwner {
public:
    // Only records that setErrored was called; the handover test checks at the end that the reader
    // never reported an error to its owner.
    void setErrored() override { errored = true; }
    std::atomic<bool> errored {false};
};

class CompletionObserver : public CachingFileReaderObserver {
public:
    // Atomic because WaitFor polls the count while the reader's completion may raise it.
    void onCachingComplete(const std::string&) override { ++completed; }
    std::atomic<int> completed {0};
};

TEST(PlayQueueParse, MembersOfUnexpectedTypesCountAsAbsent)
{
    struct Case {
        const char* name;
        std::string json;
        size_t items;
        std::string identifier;
        std::string key;
        std::string source;
        size_t parts;
        std::string endpoint;
        int bitrate;
        std::string codec;
    };
    const std::string media =
        R"("Media":[{"container":"flac","audioCodec":"flac","bitrate":320,"Part":[{"key":"/p/1"}]}])";
    // Each case gives the expected count of items, then the last item's fields and the last part's
    // fields. For example, a playQueueItemID of 12.5 leaves the identifier empty, a numeric key
    // leaves the key empty, and an object source falls back to the default source.
    const Case cases[] = {
        {"number identifier", Wrap(R"([{"playQueueItemID":1234,"key":"/k",)" + media + "}]"), 1, "1234", "/k",
            "default://server/provider", 1, "/p/1", 320, "flac"},
        {"string identifier and own source", Wrap(R"([{"playQueueItemID":"77","source":"other://s/p",)" + media + "}]"),
            1, "77", "", "other://s/p", 1, "/p/1", 320, "flac"},
        {"fractional identifier, numeric key, source object",
            Wrap(R"([{"playQueueItemID":12.5,"key":5,"source":{},)" + media + "}]"), 1, "", "",
            "default://server/provider", 1, "/p/1", 320, "flac"},
        {"bitrate and codec from the selected audio stream",
            Wrap(R"([{"Media":[{"container":"flac","Part":[{"key":"/p/2","Stream":[)"
                 R"({"selected":true,"streamType":1,"bitrate":5000,"codec":"h264"},)"
                 R"({"selected":false,"streamType":2,"bitrate":700,"codec":"mp3"},)"
                 R"({"streamType":2,"bitrate":800,"codec":"aac"},)"
                 R"({"selected":true,"streamType":2,"bitrate":900,"codec":"flac"}]}]}]}])"),
            1, "", "", "default://server/provider", 1, "/p/2", 900, "flac"},
        {"stream members of the wrong type",
            Wrap(R"([{"Media":[{"bitrate":"320","Part":[{"key":"/p/3","Stream":[)"
                 R"({"selected":"true","streamType":2,"bitrate":900,"codec":"flac"},)"
                 R"({"selected":true,"streamType":"2","bitrate":901,"codec":"flac"},)"
                 R"({"selected":true,"streamType":2,"bitrate":"902","codec":7}]}]}]}])"),
            1, "", "", "default://server/provider", 1, "/p/3", 0, ""},
        {"negative bitrate", Wrap(R"([{"Media":[{"audioCodec":"mp3","bitrate":-5,"Part":[{"key":"/p/4"}]}]}])"), 1, "",
            "", "default://server/provider", 1, "/p/4", 0, "mp3"},
        {"empty Part array", Wrap(R"([{"Media":[{"audioCodec":"mp3","bitrate":128,"Part":[]}]}])"), 1, "", "",
            "default://server/provider", 1, "", 128, "mp3"},
        {"Part object and Media entries that are not objects",
            Wrap(R"([{"Media":[3,{"audioCodec":"mp3","bitrate":128,"Part":{"key":"/p/5"}}]}])"), 1, "", "",
            "default://server/provider", 1, "", 128, "mp3"},
        {"Media object", Wrap(R"([{"Media":{"audioCodec":"mp3"}}])"), 1, "", "", "default://server/provider", 0, "", 0,
            ""},
        {"elements that are not objects", Wrap(R"([1,"x",null,[],{"playQueueItemID":"9"}])"), 1, "9", "",
            "default://server/provider", 0, "", 0, ""},
        {"Metadata object", Wrap(R"({"playQueueItemID":"9"})"), 0, "", "", "", 0, "", 0, ""},
        {"MediaContainer array", R"({"MediaContainer":[{"Metadata":[{}]}]})", 0, "", "", "", 0, "", 0, ""},
        {"answer is an array", R"([{"MediaContainer":{"Metadata":[{}]}}])", 0, "", "", "", 0, "", 0, ""},
        {"no MediaContainer", R"({"Metadata":[{}]})", 0, "", "", "", 0, "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto items = Parse(c.json);
        // An ASSERT here returns from the whole test, not from this case, so a wrong count skips
        // every later case.
        ASSERT_EQ(items.size(), c.items);
        if (items.empty())
            continue;
        // The last item is checked: in the case whose elements are not objects, only the final
        // object survives and the count is 1.
        const auto& item = items.back();
        EXPECT_EQ(item->identifier, c.identifier);
        EXPECT_EQ(item->key, c.key);
        EXPECT_EQ(item->source->source, c.source);
        // Parsed sources carry only the source string: no token, version or connections.
        EXPECT_TRUE(
            item->source->token.empty() && item->source->sourceVersion.empty() && item->source->connections.empty());
        // No offsets are parsed: start 0, end -1 and display 0 in every case.
        EXPECT_EQ(item->startOffset, 0);
        EXPECT_EQ(item->endOffset, -1);
        EXPECT_EQ(item->displayOffset, 0);
        ASSERT_EQ(item->parts.size(), c.parts);
        if (c.parts == 0)
            continue;
        const auto& part = *item->parts.back();
        EXPECT_EQ(part.endpoint, c.endpoint);
        EXPECT_EQ(part.bitrate, c.bitrate);
        EXPECT_EQ(part.codec, c.codec);
        EXPECT_EQ(part.sampleRate, 0);
        EXPECT_EQ(part.channels, 0);
    }
}

TEST(PlayQueueParse, EveryMediaElementIsAPartAndTheUuidComesFromSourceAndRatingKey)
{
    // Two Media elements give two parts of one item; the uuid takes the host of the item's own
    // source, abc123, with ratingKey 42.
    const auto items = Parse(Wrap(R"([{"ratingKey":"42","source":"https://abc123/x/y","Media":[)"
                                  R"({"container":"flac","audioCodec":"flac","bitrate":1411,"Part":[{"key":"/a"}]},)"
                                  R"({"container":"mp3","audioCodec":"mp3","bitrate":320,"Part":[{"key":"/b"}]}]}])"));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->uuid, MediaItem::ComputeMediaUuid("abc123", "42"));
    ASSERT_EQ(items[0]->parts.size(), 2u);
    EXPECT_EQ(items[0]->parts[0]->endpoint, "/a");
    EXPECT_EQ(items[0]->parts[1]->container, "mp3");
}

TEST(PlayQueueParse, NormalizeIdentifierKeepsTheLastPathSegment)
{
    // Text without a slash is kept whole; a trailing slash leaves an empty last segment.
    const std::pair<const char*, const char*> cases[] = {
        {"server://abc/tv.vorn.provider.music", "tv.vorn.provider.music"},
        {"plain", "plain"},
        {"ends/", ""},
        {"", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(PlayQueue::NormalizeIdentifier(text), expected) << text;
}

struct ItemSpec {
    std::string identifier;
    std::string endpoint;
};

class PlayQueueTest : public MediaServerSuite {
protected:
    void SetUp() override
    {
        CacheTestHome::Empty();
        LogCapture::Clear();
        s_server->requestLog(true);
        m_settings = std::make_shared<Settings>();
        m_source = std::make_shared<MediaSource>(kSourceId, "secret", "",
            std::vector<std::shared_ptr<NetworkConnection>> {
                std::make_shared<NetworkConnection>(s_server->url(), true, false)});
        m_queue = std::make_unique<PlayQueue>(m_settings);
    }

    void TearDown() override { m_queue.reset(); }

    // Stores a play queue of these items on the server; ratingKeys are the identifiers.
    static void StoreQueue(const std::string& path, const std::vector<ItemSpec>& items)
    {
        std::string metadata;
        for (const auto& item : items) {
            if (!metadata.empty())
                metadata += ",";
            // The identifier fills playQueueItemID, ratingKey and the key's last segment. The
            // endpoint becomes the part key, so that path is what a pre-cache of the item
            // requests.
            metadata += R"({"playQueueItemID":")" + item.identifier + R"(","ratingKey":")" + item.identifier
                + R"(","key":"/library/metadata/)" + item.identifier
                + R"(","Media":[{"container":"flac","audioCodec":"flac","bitrate":320,"Part":[{"key":")" + item.endpoint
                + R"("}]}]})";
        }
        // The control call stores the document that the server then serves for this path.
        MediaServerProcess::Put(s_server->url() + "/_control/doc?path=" + path, Wrap("[" + metadata + "]"));
    }

    // GET requests the server saw for this path, with their query strings.
    static std::vector<std::string> Requests(const std::string& path)
    {
        std::vector<std::string> urls;
        const auto json = JsonDocument::Parse(s_server->requestLog());
        if (!json || !json->document().IsArray())
            return urls;
        for (const auto& entry : json->document().GetArray()) {
            if (entry["method"] == "GET" && entry["path"] == path.c_str())
                urls.emplace_back(entry["url"].GetString());
        }
        return urls;
    }

    // Names the same files the queue writes to the cache directory for an item of this source.
    std::string Uuid(const std::string& identifier) const { return MediaItem::ComputeMediaUuid(kSourceId, identifier); }

    // Loads the queue with b current and waits until the first look for work has finished.
    void Start(const std::string& path, const std::vector<ItemSpec>& items, const std::string& awaited)
    {
        StoreQueue(path, items);
        m_queue->set(m_source, path);
        m_queue->setCurrentItem("b", m_source);
        m_queue->asyncRefresh();
        ASSERT_TRUE(WaitFor([&] { return LogCapture::Contains(awaited); })) << awaited;
    }

    // Callers clear the log before waiting again, so the default of one summary line means a fresh
    // pass has finished.
    static bool Done(int times = 1)
    {
        return WaitFor([&] { return LogCapture::Count("items successfully precached after current.") >= times; });
    }

    std::shared_ptr<Settings> m_settings;
    std::shared_ptr<MediaSource> m_source;
    std::unique_ptr<PlayQueue> m_queue;
};

TEST_F(PlayQueueTest, QuickRefreshesMakeOneRequestForTheWindowAroundTheCurrentItem)
{
    struct Case {
        int networkType;
        const char* queuePath;
        const char* request;
    };
    // No network reported: 2 ahead; unmetered with a limit of 4: 4 ahead; the window adds the current item.
    // A path with a query keeps it and gets the window as further arguments.
    const Case cases[] = {{-1, "/playQueues/1", "/playQueues/1?window=3&center=b&"},
        {3, "/playQueues/1", "/playQueues/1?window=5&center=b&"},
        {-1, "/playQueues/1?own=1", "/playQueues/1?own=1&window=3&center=b&"}};
    // Only the case with network type 3 uses this limit: 4 ahead plus the current item gives
    // window=5.
    m_settings->cachingLimitWiFi = 4;
    StoreQueue("/playQueues/1", {{"a", "/data/1001"}, {"b", "/data/1002"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        LogCapture::Clear();
        s_server->requestLog(true);
        m_settings->networkType = c.networkType;
        // A new queue per case, so the first setCurrentItem of each case is not a change and is
        // not logged.
        m_queue = std::make_unique<PlayQueue>(m_settings);
        m_queue->set(m_source, c.queuePath);
        m_queue->setCurrentItem("a", nullptr);
        m_queue->setCurrentItem("b", nullptr); // a change: the first refresh request
        // The change of current item and these two refreshes collapse into one request; the two
        // earlier ones are logged as ignored.
        m_queue->asyncRefresh();
        m_queue->asyncRefresh();
        ASSERT_TRUE(WaitFor([] { return LogCapture::Contains("PQCache: Parsed 2 items (0 currently active)."); }));
        EXPECT_EQ(LogCapture::Count("PQCache: Ignoring refresh as a newer one came in."), 2);
        EXPECT_EQ(LogCapture::Count("PQCache: Setting current item to b."), 1);
        EXPECT_EQ(LogCapture::Count("PQCache: Setting current item to a."), 0) << "the first item is no change";
        const auto requests = Requests("/playQueues/1");
        ASSERT_EQ(requests.size(), 1u);
        // A position of 0 means the request starts with the expected path and query.
        EXPECT_EQ(requests[0].find(c.request), 0u) << requests[0];
        EXPECT_NE(requests[0].find("X-Vorn-Token=secret"), std::string::npos) << requests[0];
        const auto items = m_queue->items();
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[1]->identifier, "b");
    }
}

TEST_F(PlayQueueTest, ItemsAfterTheNextArePreCachedUpToTheAheadCountOneAtATime)
{
    // With b current and c next, the default count of 2 ahead pre-caches d and e; f is beyond the
    // count.
    Start("/playQueues/walk",
        {{"a", "/data/200001"}, {"b", "/data/200002"}, {"c", "/data/200003"}, {"d", "/data/200004"},
            {"e", "/data/200005"}, {"f", "/data/200006"}},
        "PQCache: Parsed 6 items");
    ASSERT_TRUE(Done());
    EXPECT_TRUE(LogCapture::Contains("PQCache: Found current item."));
    EXPECT_TRUE(LogCapture::Contains("PQCache: Pre-caching d (1 after next)."));
    EXPECT_TRUE(LogCapture::Contains("PQCache: Pre-caching e (2 after next)."));
    EXPECT_TRUE(LogCapture::Contains("PQCache: We have 2 items successfully precached after current."));
    for (const char* skipped : {"/data/200001", "/data/200002", "/data/200003", "/data/200006"})
        EXPECT_TRUE(Requests(skipped).empty()) << skipped;
    EXPECT_EQ(Requests("/data/200004").size(), 1u);
    EXPECT_EQ(Requests("/data/200005").size(), 1u);
    // One download at a time: e starts only once d has completed.
    const int firstCompletion = LogCapture::IndexOf("Cache: Caching completed, notifying observer.");
    ASSERT_GE(firstCompletion, 0);
    EXPECT_LT(LogCapture::IndexOf("Pre-caching d"), firstCompletion);
    EXPECT_GT(LogCapture::IndexOf("Pre-caching e"), firstCompletion);
    for (const char* identifier : {"d", "e"}) {
        const auto sidecar =
            CacheTestHome::ReadSidecar(CacheTestHome::CacheDirectory() + "/" + Uuid(identifier) + ".dat");
        ASSERT_EQ(sidecar.size(), 5u) << identifier;
        // For d, 'd' - 'a' + 1 is 4, so the sidecar's second value must be 200004, the number in
        // d's endpoint.
        EXPECT_EQ(sidecar[1], 200000u + (identifier[0] - 'a' + 1)) << identifier;
    }

    // Nothing is fetched again while the completed set holds both.
    LogCapture::Clear();
    s_server->requestLog(true);
    // Turning b active and then inactive again makes the queue look for work once more.
    m_queue->setItemActive("b", true);
    m_queue->setItemActive("b", false);
    ASSERT_TRUE(Done());
    EXPECT_TRUE(LogCapture::Contains("PQCache: We have 2 items successfully precached after current."));
    EXPECT_FALSE(LogCapture::Contains("PQCache: Clearing completed set."));
    EXPECT_TRUE(Requests("/data/200004").empty());

    // After the cache is cleared the next look for work caches again.
    DiskCacheManager::GetShared()->resetCache();
    LogCapture::Clear();
    m_queue->setItemActive("b", true);
    m_queue->setItemActive("b", false);
    ASSERT_TRUE(Done());
    EXPECT_TRUE(LogCapture::Contains("PQCache: Clearing completed set."));
    EXPECT_EQ(Requests("/data/200004").size(), 1u);
    EXPECT_EQ(Requests("/data/200005").size(), 1u);
}

TEST_F(PlayQueueTest, AFailedDownloadCountsAsDone)
{
    // The server answers 404 for d, yet d still counts among the 2 done and e is fetched after it.
    Start("/playQueues/failing",
        {{"b", "/data/1002"}, {"c", "/data/1003"}, {"d", "/data/1004?status=404"}, {"e", "/data/1005"}},
        "PQCache: Parsed 4 items");
    ASSERT_TRUE(Done());
    EXPECT_TRUE(LogCapture::Contains("PQCache: We have 2 items successfully precached after current."));
    EXPECT_EQ(Requests("/data/1004").size(), 1u);
    EXPECT_EQ(Requests("/data/1005").size(), 1u);

    LogCapture::Clear();
    m_queue->setItemActive("b", true);
    m_queue->setItemActive("b", false);
    ASSERT_TRUE(Done());
    EXPECT_TRUE(LogCapture::Contains("PQCache: We have 2 items successfully precached after current."));
    EXPECT_EQ(Requests("/data/1004").size(), 1u) << "not retried until the cache is cleared";
}

TEST_F(PlayQueueTest, AnActiveStreamStopsPreCachingAndTheLastOneToStopRestartsIt)
{
    // 3 MB at 300 kB/s: still downloading while the test switches streams on and off.
    Start("/playQueues/active", {{"b", "/data/1002"}, {"c", "/data/1003"}, {"d", "/data/3000000?rate=300000"}},
        "PQCache: Pre-caching d (1 after next).");
    ASSERT_TRUE(WaitFor([] { return Requests("/data/3000000").size() == 1; }));

    // One active stream is enough to stop the running download.
    m_queue->setItemActive("b", true);
    EXPECT_TRUE(LogCapture::Contains("PQCache: Set item b active to 1, 1 active remaining."));
    EXPECT_EQ(LogCapture::Count("PQCache: Stopping a caching operation."), 1);
    m_queue->setItemActive("c", true);
    // c is still active, so b going inactive does not restart the pre-cache.
    m_queue->setItemActive("b", false);
    EXPECT_EQ(LogCapture::Count("PQCache: Pre-caching d"), 1) << "c still fetches";
    m_queue->setItemActive("c", false);
    // c was the last active stream; stopping it restarts d with a second GET.
    EXPECT_EQ(LogCapture::Count("PQCache: Pre-caching d"), 2);
    EXPECT_TRUE(WaitFor([] { return Requests("/data/3000000").size() == 2; }));

    // A network switch stops it; only an unmetered network looks for work again.
    m_settings->networkType = 1;
    m_queue->onNetworkSwitch();
    EXPECT_EQ(LogCapture::Count("PQCache: Stopping a caching operation."), 2);
    EXPECT_EQ(LogCapture::Count("PQCache: Pre-caching d"), 2);
    m_settings->networkType = 2;
    m_queue->onNetworkSwitch();
    EXPECT_EQ(LogCapture::Count("PQCache: Pre-caching d"), 3);

    // Clearing stops the running download and empties the queue's items.
    m_queue->clear();
    EXPECT_EQ(LogCapture::Count("PQCache: Stopping a caching operation."), 3);
    EXPECT_TRUE(m_queue->items().empty());
}

TEST_F(PlayQueueTest, AStreamForTheItemBeingPreCachedTakesOverItsDownload)
{
    // This value shows in the log as the pre-cache's Mbps limit, which the next wait looks for.
    m_settings->precacheNetworkSpeed = 50;
    // 1 MB at 500 kB/s: about two seconds, still running when the stream comes up.
    Start("/playQueues/handover", {{"b", "/data/1002"}, {"c", "/data/1003"}, {"d", "/data/1000000?rate=500000"}},
        "PQCache: Pre-caching d (1 after next).");
    EXPECT_TRUE(WaitFor([] { return LogCapture::Contains("to 50 Mbps (limit on initial buffer: yes)."); }));

    auto stream = std::make_shared<StandInStream>();
    std::shared_ptr<CachingFileReader> reader;
    {
        // attachToStream is called with the queue's mutex held.
        std::lock_guard<RankedRecursiveMutex> lock(m_queue->queueMutex());
        // c is not the item being downloaded, so no reader is handed over.
        EXPECT_EQ(m_queue->attachToStream(stream, Uuid("c")), nullptr) << "not the item being pre-cached";
        reader = m_queue->attachToStream(stream, Uuid("d"));
    }
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(LogCapture::Contains("PQCache: Well hey, the in-progress pre-cache was called up for service."));
    auto observer = std::make_shared<CompletionObserver>();
    reader->setObserver(observer, "");
    // Marking d active doesn't stop the download, because the stream now owns it.
    m_queue->setItemActive("d", true);
    EXPECT_FALSE(LogCapture::Contains("PQCache: Stopping a caching operation.")) << "the download is the stream's now";

    std::vector<uint8_t> bytes(1000000);
    size_t got = 0;
    while (got < bytes.size()) {
        // Reads until all 1,000,000 bytes have come or a negative count ends the stream; a short
        // total fails the ASSERT.
        const int64_t count = reader->read(bytes.size() - got, bytes.data() + got);
        if (count < 0)
            break;
        got += static_cast<size_t>(count);
    }
    ASSERT_EQ(got, bytes.size());
    EXPECT_EQ(MediaServerProcess::PatternMismatch(bytes.data(), bytes.size(), 0), -1);
    EXPECT_TRUE(WaitFor([&] { return observer->completed == 1; }));
    EXPECT_EQ(Requests("/data/1000000").size(), 1u) << "one GET, not two";

    // The stream is done fetching: the queue finds d complete on disk and has nothing left to do.
    m_queue->setItemActive("d", false);
    EXPECT_TRUE(LogCapture::Contains("PQCache: We have 1 items successfully precached after current."));
    reader->close();
    EXPECT_FALSE(stream->errored);
}

TEST_F(PlayQueueTest, AnAnswerBeyondTheLimitEndsTheFetchAndKeepsThePreviousQueue)
{
    Start("/playQueues/big", {{"b", "/data/1002"}, {"c", "/data/1003"}}, "PQCache: Parsed 2 items");
    struct Case {
        const char* name;
        const char* options; // how the fixture stores 1 KiB of text
    };
    // 9 MiB as it is, and 64 MiB that gzip packs into a few hundred KiB.
    const Case cases[] = {{"plain", "&repeat=9216"}, {"gzip bomb", "&repeat=65536&gzip=1"}};
    const std::string kilobyte(1024, ' ');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::Clear();
        MediaServerProcess::Put(s_server->url() + "/_control/doc?path=/playQueues/big" + c.options, kilobyte);
        m_queue->asyncRefresh();
        ASSERT_TRUE(WaitFor([] { return LogCapture::Contains("PQCache: Play queue is larger than"); }));
        EXPECT_TRUE(
            LogCapture::Contains("PQCache: Play queue is larger than 8388608 bytes, keeping the previous one."));
        EXPECT_FALSE(LogCapture::Contains("PQCache: Unable to parse play queue"));
        EXPECT_FALSE(LogCapture::Contains("PQCache: Parsed"));
        const auto items = m_queue->items();
        ASSERT_EQ(items.size(), 2u);
        // The queue loaded by Start survives every oversized answer: b and c.
        EXPECT_EQ(items[1]->identifier, "c");
    }
}

TEST_F(PlayQueueTest, ItemsOfAnUnknownSourceAreSkippedAndARefreshAfterClearRequestsNothing)
{
    StoreQueue("/playQueues/other", {{"b", "/data/1002"}, {"c", "/data/1003"}, {"d", "/data/1004"}});
    m_queue->set(m_source, "/playQueues/other");
    // The same source object and path a second time is no change and is not logged again.
    m_queue->set(m_source, "/playQueues/other");
    EXPECT_EQ(LogCapture::Count("PQCache: Setting play queue to"), 1) << "same source object and path";
    // Unlike Start, no source is passed here; the queue then reports it can't find the source and
    // fetches no part.
    m_queue->setCurrentItem("b", nullptr);
    m_queue->asyncRefresh();
    ASSERT_TRUE(Done());
    EXPECT_TRUE(LogCapture::Contains("PQCache: Couldn't find source tv.vorn.provider.music, or already completed."));
    EXPECT_TRUE(Requests("/data/1004").empty());

    // Cleared before the refresh runs: nothing is requested, nothing kept.
    LogCapture::Clear();
    m_queue->asyncRefresh();
    m_queue->clear();
    // Waits long enough for the pending refresh to have run, had clear not dropped it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_FALSE(LogCapture::Contains("PQCache: Requesting play queue"));
    EXPECT_TRUE(m_queue->items().empty());
}

TEST_F(PlayQueueTest, DestroyingTheQueueEndsItsDownloadAndDropsPendingRefreshes)
{
    // The count of live readers before the test, so the one pre-cache download shows as exactly
    // one more.
    const int liveBefore = CachingFileReader::NumberLive();
    Start("/playQueues/destroy", {{"b", "/data/1002"}, {"c", "/data/1003"}, {"d", "/data/3000000?rate=300000"}},
        "PQCache: Pre-caching d (1 after next).");
    ASSERT_TRUE(WaitFor([] { return Requests("/data/3000000").size() == 1; }));
    EXPECT_EQ(CachingFileReader::NumberLive(), liveBefore + 1);
    s_server->requestLog(true);
    m_queue->asyncRefresh();
    // Destroys the queue while d is downloading and a refresh is still pending.
    m_queue.reset();
    // The reader's own thread may have held it last; then it goes on the buffering notifier's thread.
    EXPECT_TRUE(WaitFor([&] { return CachingFileReader::NumberLive() == liveBefore; }));
    EXPECT_TRUE(LogCapture::Contains("Cache: Asked to close file."));
    // Gives a dropped refresh time to show up in the request log, had it survived the queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_TRUE(Requests("/playQueues/destroy").empty()) << "the pending refresh went with the queue";
}

} // namespace
