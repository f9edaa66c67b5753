/*
 * Exercises the caching reader against a separate test media server process whose bodies follow a
 * known byte pattern. Each test builds a reader from a part and one or more connections, then
 * opens it at an offset and reads or seeks. It checks the bytes read, the copy left in the cache
 * directory with its sidecar, the server's request log and the captured log lines. The fixture
 * resets the cache home, the log capture and the shared server's request logs before each test,
 * and gives every reader one recording owner and observer. The calls go in the order construct,
 * setObserver, open, read or seek, then close. Fault tests add their own server processes, a
 * closed port or a small mounted filesystem.
 */
#include "CacheTestHome.h"
#include "LogCapture.h"
#include "MediaServerSuite.h"
#include "SmallFilesystem.h"
#include "WaitFor.h"

#include "cache/CachingFileReader.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace {

using Connections = std::vector<std::shared_ptr<NetworkConnection>>;

// Counts each observer callback in atomics, because callbacks come from the reader's threads while
// the test thread polls the counts through WaitFor.
class RecordingObserver : public CachingFileReaderObserver {
public:
    // A true and a false call each bump their own counter, so buffering starts and ends are
    // counted apart.
    void onBuffering(bool buffering) override { (buffering ? bufferingOn : bufferingOff)++; }
    void onCachingComplete(const std::string&) override { ++completed; }
    void onCachingErrored(const std::string&) override { ++errored; }

    std::atomic<int> bufferingOn {0};
    std::atomic<int> bufferingOff {0};
    std::atomic<int> completed {0};
    std::atomic<int> errored {0};
};

// Records whether the reader told its owner it failed, so tests can check the owner as well as the
// observer.
class RecordingOwner : public CachingFileReaderOwner {
public:
    void setErrored() override { errored = true; }
    std::atomic<bool> errored {false};
};

// Counts every name readdir yields, which on Linux includes "." and "..". The result is therefore
// only compared with an earlier count of the same directory. It is 0 when the directory cannot be
// opened.
int CountEntries(const char* directory)
{
    int count = 0;
    if (DIR* dir = opendir(directory)) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

class CachingFileReaderTest : public MediaServerSuite {
protected:
    // Each test starts from an empty cache directory, an empty log capture and cleared request
    // logs on both listeners of the shared server. Log-line counts and request checks then see
    // only that test's own work. A fresh owner and observer keep callback counts per test.
    void SetUp() override
    {
        CacheTestHome::Empty();
        LogCapture::Clear();
        s_server->requestLog(true, 1);
        s_server->requestLog(true, 0);
        m_owner = std::make_shared<RecordingOwner>();
        m_observer = std::make_shared<RecordingObserver>();
    }

    // listener picks which of the shared server's addresses the connection uses; 0 is the default
    // when a test passes none.
    static std::shared_ptr<NetworkConnection> Connection(size_t listener = 0)
    {
        return std::make_shared<NetworkConnection>(s_server->url(listener), true, false);
    }

    std::shared_ptr<CachingFileReader> Reader(const std::string& key, const std::string& endpoint,
        Connections connections = {}, const std::string& container = "flac")
    {
        auto part = std::make_shared<MediaPart>();
        part->endpoint = endpoint;
        // 320 is the value every complete-copy check expects as the sidecar's last number.
        part->bitrate = 320;
        part->container = container;
        // An empty list means a single connection to listener 0 of the shared server.
        if (connections.empty())
            connections.push_back(Connection());
        auto reader = std::make_shared<CachingFileReader>(m_owner, key, part, connections, false);
        // Attached right after construction and before open. A reader over a complete disk copy
        // reports completion from within setObserver, as the second test shows.
        reader->setObserver(m_observer, key);
        return reader;
    }

    // Reads until n bytes arrived or the reader reports the end.
    static std::vector<uint8_t> ReadBytes(CachingFileReader& reader, size_t n)
    {
        // Sized for n up front and shrunk to what arrived, so a short result tells the caller the
        // reader ended or was closed first.
        std::vector<uint8_t> bytes(n);
        size_t got = 0;
        while (got < n) {
            // Each call asks only for the bytes still missing and writes them behind those already
            // received. A negative count means the end of data or a closed reader, and it stops
            // the loop.
            const int64_t count = reader.read(n - got, bytes.data() + got);
            if (count < 0)
                break;
            got += static_cast<size_t>(count);
        }
        bytes.resize(got);
        return bytes;
    }

    // ReadBytes that gives up when the reader fails for good (a read then waits until close).
    std::vector<uint8_t> ReadBytesOrFail(const std::shared_ptr<CachingFileReader>& reader, size_t n)
    {
        std::atomic<bool> done {false};
        // A read on a reader that failed for good blocks until close. Once the observer has seen
        // an error while the read is unfinished, this watcher closes the reader. The blocked read
        // then returns negative, and ReadBytes keeps what it had.
        std::thread watcher([&] {
            if (WaitFor([&] { return done || m_observer->errored > 0; }) && !done)
                reader->close();
        });
        auto bytes = ReadBytes(*reader, n);
        // Set before join, or the watcher would keep waiting after the read already returned.
        done = true;
        watcher.join();
        return bytes;
    }

    // Waits until the reader holds the whole part on disk, closes it and checks the copy.
    static void ExpectCompleteCopy(CachingFileReader& reader, const std::string& key, uint64_t size)
    {
        // The disk copy can trail the bytes already read, so the check waits for the reader to
        // report the whole part cached.
        ASSERT_TRUE(WaitFor([&] { return reader.isFullyCached(); }));
        // Closed before the file is read, so the reader no longer writes into it.
        reader.close();
        const auto onDisk = FileBytes(CachePath(key));
        ASSERT_EQ(onDisk.size(), size);
        EXPECT_EQ(MediaServerProcess::PatternMismatch(onDisk.data(), onDisk.size(), 0), -1);
        // The sidecar's second and third values are the bytes on disk and the full size, as the
        // partial-copy checks show them differing. For a complete copy both equal size.
        EXPECT_EQ(CacheTestHome::ReadSidecar(CachePath(key) + ".dat"), (std::vector<uint64_t> {2, size, size, 0, 320}));
    }

    static std::vector<uint8_t> FileBytes(const std::string& path)
    {
        // Sized from the file's length first. A short fread empties the vector, so the size
        // assertions catch it.
        std::vector<uint8_t> bytes(CacheTestHome::FileSize(path));
        FILE* file = fopen(path.c_str(), "rb");
        if (file) {
            if (fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
                bytes.clear();
            fclose(file);
        }
        return bytes;
    }

    // The cache file sits directly in the cache directory under the reader's key, and its sidecar
    // is the same path plus ".dat".
    static std::string CachePath(const std::string& key) { return CacheTestHome::CacheDirectory() + "/" + key; }

    std::shared_ptr<RecordingOwner> m_owner;
    std::shared_ptr<RecordingObserver> m_observer;
};

TEST_F(CachingFileReaderTest, RingSizeFollowsTheBitrate)
{
    struct Case {
        int bitrate;
        const char* container;
        uint64_t size;
    };
    // ComputeSizeOfBuffer looks only at bitrate and container here. 320 mp3 and 0 ogg give
    // 2,097,152 bytes (2 MiB). 9216 flac gives 11,520 × 1024 = 11,796,480. A bitrate of 100000
    // gives 16,777,216 (16 MiB), and so does mp4 even at 128.
    const Case cases[] = {
        {320, "mp3", 2097152},
        {9216, "flac", 11520 * 1024},
        {100000, "flac", 16777216},
        {128, "mp4", 16777216},
        {0, "ogg", 2097152},
    };
    for (const auto& c : cases) {
        MediaPart part;
        part.bitrate = c.bitrate;
        part.container = c.container;
        // The streamed values name the failing case, because the loop otherwise reports only the
        // line.
        EXPECT_EQ(CachingFileReader::ComputeSizeOfBuffer(part), c.size) << c.bitrate << " " << c.container;
    }
}

TEST_F(CachingFileReaderTest, ADownloadLandsOnDiskAndASecondReaderNeedsNoNetwork)
{
    const std::string key = "whole";
    const uint64_t size = 5000000;
    {
        auto reader = Reader(key, "/data/5000000");
        reader->open(0);
        // Asking for one byte more than the file proves the reader stops at the end: the loop ends
        // on a negative count with exactly 5,000,000 bytes.
        const auto bytes = ReadBytes(*reader, size + 1);
        ASSERT_EQ(bytes.size(), size);
        EXPECT_EQ(MediaServerProcess::PatternMismatch(bytes.data(), bytes.size(), 0), -1);
        EXPECT_EQ(reader->length(), size);
        // Completion is reported on another thread, so it is polled rather than checked once.
        EXPECT_TRUE(WaitFor([&] { return m_observer->completed > 0; }));
        EXPECT_TRUE(reader->isFullyCached());
        reader->close();
    }
    const auto onDisk = FileBytes(CachePath(key));
    ASSERT_EQ(onDisk.size(), size);
    EXPECT_EQ(MediaServerProcess::PatternMismatch(onDisk.data(), onDisk.size(), 0), -1);
    EXPECT_EQ(CacheTestHome::ReadSidecar(CachePath(key) + ".dat"), (std::vector<uint64_t> {2, size, size, 0, 320}));
    // A single logged response code shows the whole body came over one request.
    EXPECT_EQ(LogCapture::Count("Cache: HTTP response code was"), 1);

    // Clears the request log, so the check at the end sees only the second reader's requests.
    s_server->requestLog(true);
    auto observer = std::make_shared<RecordingObserver>();
    auto part = std::make_shared<MediaPart>();
    part->endpoint = "/data/5000000";
    part->bitrate = 320;
    // Built by hand with its own observer, so its completion count can only come from this reader.
    auto again = std::make_shared<CachingFileReader>(m_owner, key, part, Connections {Connection()}, false);
    again->setObserver(observer, key);
    EXPECT_EQ(observer->completed, 1) << "a complete copy is reported at once";
    again->open(0);
    const auto bytes = ReadBytes(*again, size + 1);
    ASSERT_EQ(bytes.size(), size);
    EXPECT_EQ(MediaServerProcess::PatternMismatch(bytes.data(), bytes.size(), 0), -1);
    again->close();
    // No request for the endpoint means every byte came from the disk copy.
    EXPECT_EQ(s_server->requestLog().find("/data/5000000"), std::string::npos);
}

TEST_F(CachingFileReaderTest, SeeksUseTheRingTheDiskCacheOrASecondReadHead)
{
    auto reader = Reader("seeks", "/data/6000000");
    reader->open(0);
    ASSERT_EQ(ReadBytes(*reader, 100000).size(), 100000u);

    // After 100,000 bytes the ring still holds offset 50,000, so the seek back is served from
    // memory.
    ASSERT_TRUE(reader->seek(50000));
    EXPECT_TRUE(LogCapture::Contains("Cache: Yay, seek was inside read buffer."));
    auto bytes = ReadBytes(*reader, 1000);
    // PatternMismatch takes the file offset of the first byte and gives -1 when every byte matches
    // the server's pattern at its position.
    EXPECT_EQ(MediaServerProcess::PatternMismatch(bytes.data(), bytes.size(), 50000), -1);

    // Let the download reach the end (the disk copy runs ahead of the ring), then jump back
    // behind the ring's history.
    ASSERT_TRUE(WaitFor([&] { return reader->isFullyCached(); }));
    // Reading 100,000 bytes from 4,500,000 moves the ring far past 1,000,000. The next seek
    // therefore lands behind the ring's history and is filled from the complete disk copy.
    ASSERT_TRUE(reader->seek(4500000));
    ASSERT_EQ(ReadBytes(*reader, 100000).size(), 100000u);
    ASSERT_TRUE(reader->seek(1000000));
    EXPECT_TRUE(LogCapture::Contains("to fill in a seek, this is good."));
    bytes = ReadBytes(*reader, 300000);
    ASSERT_EQ(bytes.size(), 300000u);
    EXPECT_EQ(MediaServerProcess::PatternMismatch(bytes.data(), bytes.size(), 1000000), -1);

    // A seek to exactly the length succeeds and the following read reports the end with -1. One
    // byte further is refused.
    ASSERT_TRUE(reader->seek(6000000));
    EXPECT_EQ(reader->read(10, bytes.data()), -1);
    EXPECT_FALSE(reader->seek(6000001));
    reader->close();

    // Far beyond what a slow download has cached: a second read head fetches from there.
    auto slow = Reader("seeks-slow", "/data/8000000?rate=1000000");
    // The throttled endpoint keeps the disk copy far short of 6,000,000 when the seek comes.
    slow->open(0);
    ASSERT_EQ(ReadBytes(*slow, 1000).size(), 1000u);
    EXPECT_FALSE(slow->seek(8000000 - 100)) << "near the end of a file the cache does not hold";
    // The seek opens a second request whose range header starts at 6,000,000, checked in the
    // request log below.
    ASSERT_TRUE(slow->seek(6000000));
    EXPECT_TRUE(LogCapture::Contains("Cache: Seek outside region, starting up second read head at offset 6000000."));
    bytes = ReadBytes(*slow, 70000);
    ASSERT_EQ(bytes.size(), 70000u);
    EXPECT_EQ(MediaServerProcess::PatternMismatch(bytes.data(), bytes.size(), 6000000), -1);
    EXPECT_NE(s_server->requestLog().find("\"range\":\"bytes=6000000-\""), std::string::npos);
    slow->close();
}

TEST_F(CachingFileReaderTest, WithoutAContentLengthTheEndDefinesTheSize)
{
    const std::string key = "nolength";
    auto reader = Reader(key, "/data/700000?nolength=1&rate=1000000");
    reader->open(0);
    // With no length sent, length() gives the placeholder constant until the body ends. The
    // 800,000-byte request then stops at 700,000, after which length() and the sidecar both hold
    // the real size.
    EXPECT_EQ(reader->length(), CachingFileReader::kPlaceholderLength);
    const auto bytes = ReadBytes(*reader, 800000);
    ASSERT_EQ(bytes.size(), 700000u);
    EXPECT_EQ(MediaServerProcess::PatternMismatch(bytes.data(), bytes.size(), 0), -1);
    EXPECT_EQ(reader->length(), 700000u);
    reader->close();
    EXPECT_EQ(CacheTestHome::ReadSidecar(CachePath(key) + ".dat"), (std::vector<uint64_t> {2, 700000, 700000, 0, 320}));
}

TEST_F(CachingFileReaderTest, RedirectsAreFollowedByANewRequest)
{
    // redirect=2 makes the server redirect twice before serving. Each redirect is followed by a
    // new request, so two are logged and url() ends on the final path.
    auto reader = Reader("moved", "/data/300000?redirect=2");
    reader->open(0);
    const auto bytes = ReadBytes(*reader, 300001);
    ASSERT_EQ(bytes.size(), 300000u);
    EXPECT_EQ(MediaServerProcess::PatternMismatch(bytes.data(), bytes.size(), 0), -1);
    EXPECT_EQ(reader->url(), s_server->url() + "/data/300000");
    EXPECT_EQ(LogCapture::Count("Cache: Network request got redirected to"), 2);
    reader->close();
}

TEST_F(CachingFileReaderTest, AnHttpErrorBeforeAnyByteIsFatalAtOnce)
{
    // A 404 before any body byte is not retried. The error is fatal at retry 0, both owner and
    // observer are told, and no connection test runs.
    auto reader = Reader("missing", "/data/1000?status=404");
    reader->open(0);
    ASSERT_TRUE(WaitFor([&] { return m_observer->errored > 0; }));
    EXPECT_TRUE(m_owner->errored);
    EXPECT_TRUE(LogCapture::Contains("Cache: Network error is considered fatal (retry: 0)."));
    EXPECT_FALSE(LogCapture::Contains("Connection Tester"));
    reader->close();
}

TEST_F(CachingFileReaderTest, ARefusedConnectionIsRetriedThroughAConnectionTest)
{
    // Nothing listens on this port, so the first attempt fails with the logged code -7. The retry
    // goes to the second connection from offset 0, and because it succeeds the owner is never told
    // of an error.
    auto refusing =
        std::make_shared<NetworkConnection>("http://127.0.0.1:" + std::to_string(MediaServerProcess::ClosedPort()),
            true, false);
    auto reader = Reader("refused", "/data/300000", {refusing, Connection()});
    reader->open(0);
    const auto bytes = ReadBytes(*reader, 300000);
    ASSERT_EQ(bytes.size(), 300000u);
    EXPECT_EQ(MediaServerProcess::PatternMismatch(bytes.data(), bytes.size(), 0), -1);
    EXPECT_TRUE(LogCapture::Contains("Cache: Network error (-7) occurred (retry: 0)"));
    EXPECT_TRUE(
        LogCapture::Contains("Cache: Kicking off recovered network session (" + s_server->url() + ") at offset 0"));
    EXPECT_FALSE(m_owner->errored);
    reader->close();
}

TEST_F(CachingFileReaderTest, TheEleventhFailureIsFatal)
{
    // A transcode answering 400 is retried after a short pause, each time after a connection test.
    auto reader = Reader("failing", "/audio/:/transcode/universal/start?path=/sine/1&status=400");
    // Ten recovered sessions plus the first attempt make eleven failures. The log shows retry 10
    // both on the last error and on the fatal one.
    reader->open(0);
    ASSERT_TRUE(WaitFor([&] { return m_observer->errored > 0; }));
    EXPECT_TRUE(m_owner->errored);
    EXPECT_EQ(LogCapture::Count("Cache: Kicking off recovered network session"), 10);
    EXPECT_TRUE(LogCapture::Contains("Cache: Network error (400) occurred (retry: 10)"));
    EXPECT_TRUE(LogCapture::Contains("Cache: Network error is considered fatal (retry: 10)."));
    reader->close();
}

TEST_F(CachingFileReaderTest, ACutTransferResumesWhereItStoppedOnAnotherAddress)
{
    // A server of its own: the cut also closes the first address for good.
    MediaServerProcess server(2);
    // The server has two listeners. It cuts the body at 1,500,000 and closes the first address, so
    // the reader must resume on url(1) with a range starting at 1,500,000.
    const std::string key = "cut";
    auto first = std::make_shared<NetworkConnection>(server.url(0), true, false);
    auto second = std::make_shared<NetworkConnection>(server.url(1), true, false);
    auto reader = Reader(key, "/data/3000000?dropAt=1500000&closeAfterDrop=1", {first, second});
    reader->open(0);
    const auto bytes = ReadBytes(*reader, 3000000);
    ASSERT_EQ(bytes.size(), 3000000u);
    EXPECT_EQ(MediaServerProcess::PatternMismatch(bytes.data(), bytes.size(), 0), -1);
    EXPECT_TRUE(
        LogCapture::Contains("Cache: Kicking off recovered network session (" + server.url(1) + ") at offset 1500000"));
    // Reads the second listener's log, where the resumed request arrived.
    const std::string log = server.requestLog(false, 1);
    EXPECT_NE(log.find("\"range\":\"bytes=1500000-\""), std::string::npos) << log;
    ASSERT_TRUE(WaitFor([&] { return reader->isFullyCached(); }));
    reader->close();
    const auto onDisk = FileBytes(CachePath(key));
    ASSERT_EQ(onDisk.size(), 3000000u);
    EXPECT_EQ(MediaServerProcess::PatternMismatch(onDisk.data(), onDisk.size(), 0), -1);
}

TEST_F(CachingFileReaderTest, ALargeUserDataAtomIsSkippedNotDownloaded)
{
    const std::string key = "movie";
    // 24 + 8 + 108 puts the udta atom at 140, the offset named in the log line. Its 3,000,000
    // bytes put mdat at 3,000,140, and mdat's 8-byte header plus 262,144 bytes give 3,262,292 in
    // total.
    const uint64_t udtaOffset = 24 + 8 + 108;
    const uint64_t udtaSize = 3000000;
    const uint64_t mdatOffset = udtaOffset + udtaSize;
    const uint64_t total = mdatOffset + 8 + 262144;

    auto reader = Reader(key, "/mp4/3000000", {}, "mp4");
    reader->open(0);
    const auto bytes = ReadBytes(*reader, total + 1);
    // The reader still delivers every one of the 3,262,292 bytes, the skipped stretch included,
    // and the disk holds the same bytes.
    ASSERT_EQ(bytes.size(), total);
    ASSERT_TRUE(WaitFor([&] { return reader->isFullyCached(); }));
    reader->close();

    const auto onDisk = FileBytes(CachePath(key));
    ASSERT_EQ(onDisk.size(), total);
    EXPECT_EQ(onDisk, bytes);
    // The skipped atom's type reads "free" both in the bytes read and in the copy.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&onDisk[udtaOffset + 4]), 4), "free");
    // The atom's payload: what came with the first chunk, then zeros that were never fetched.
    uint64_t firstZero = udtaOffset + 8;
    // Walks over the 0xab payload bytes that arrived with the first chunk; from there to mdat the
    // bytes must be zero.
    while (firstZero < mdatOffset && onDisk[firstZero] == 0xab)
        ++firstZero;
    // Both bounds prove some payload was served and a zeroed stretch was left before mdat.
    EXPECT_GT(firstZero, udtaOffset + 8);
    EXPECT_LT(firstZero, mdatOffset);
    EXPECT_TRUE(std::all_of(onDisk.begin() + firstZero, onDisk.begin() + mdatOffset, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&onDisk[mdatOffset + 4]), 4), "mdat");
    EXPECT_EQ(MediaServerProcess::PatternMismatch(onDisk.data() + mdatOffset + 8, 262144, 0), -1);
    EXPECT_TRUE(LogCapture::Contains("Atom: Can get rid of 3000000 bytes of waste at offset 140."));
    const std::string log = s_server->requestLog();
    // A request whose range starts at mdat's offset shows the reader jumped over the atom rather
    // than fetching it.
    EXPECT_NE(log.find("\"range\":\"bytes=" + std::to_string(mdatOffset) + "-\""), std::string::npos) << log;
}

TEST_F(CachingFileReaderTest, OpeningInsideAPartialCopyReadsItFromDisk)
{
    const std::string key = "partial";
    // Writes the first 1,000,000 bytes of the server's pattern as a cache file, with a sidecar
    // saying 1,000,000 of 3,000,000 bytes are on disk.
    std::vector<uint8_t> head(1000000);
    for (size_t i = 0; i < head.size(); ++i)
        head[i] = MediaServerProcess::PatternByte(i);
    {
        FILE* file = fopen(CachePath(key).c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fwrite(head.data(), 1, head.size(), file);
        fclose(file);
    }
    CacheTestHome::WriteSidecar(CachePath(key) + ".dat", {2, 1000000, 3000000, 0, 320});

    auto reader = Reader(key, "/data/3000000");
    // Opening at 500,000 inside the copy: the first 500,000 bytes come from disk and the network
    // request starts at 1,000,000, as the log line and range header show. The 1,500,000-byte read
    // ends at 2,000,000, past the copy.
    reader->open(500000);
    const auto bytes = ReadBytes(*reader, 1500000);
    ASSERT_EQ(bytes.size(), 1500000u);
    EXPECT_EQ(MediaServerProcess::PatternMismatch(bytes.data(), bytes.size(), 500000), -1);
    EXPECT_TRUE(LogCapture::Contains("Cache: Adjusted offset to 1000000 to compensate for disk cache"));
    const std::string log = s_server->requestLog();
    EXPECT_NE(log.find("\"range\":\"bytes=1000000-\""), std::string::npos) << log;
    reader->close();
}

TEST_F(CachingFileReaderTest, WithoutHomeTheReaderStillStreams)
{
    // Saved before HOME is unset, so it can be put back.
    const std::string home = CacheTestHome::Path();
    unsetenv("HOME");
    auto reader = Reader("homeless", "/data/3000000");
    reader->open(0);
    ASSERT_EQ(ReadBytes(*reader, 1500000).size(), 1500000u);
    // Back near the start, behind the ring's history: the download starts again right there.
    ASSERT_TRUE(reader->seek(100000));
    auto bytes = ReadBytes(*reader, 3000001);
    // Restored before any assertion, since a failing ASSERT returns from the test and would leave
    // HOME unset for the tests after it.
    setenv("HOME", home.c_str(), 1);
    ASSERT_EQ(bytes.size(), 2900000u);
    EXPECT_EQ(MediaServerProcess::PatternMismatch(bytes.data(), bytes.size(), 100000), -1);
    EXPECT_TRUE(LogCapture::Contains("without a disk cache"));
    reader->close();
}

TEST_F(CachingFileReaderTest, CloseWakesABlockedRead)
{
    auto reader = Reader("blocked", "/data/100000?delay=3000");
    reader->open(0);
    // The lambda holds its own copy of the shared pointer, so the reader lives while the closer
    // runs. The close comes 100 ms into the blocked read.
    std::thread closer([reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reader->close();
    });
    std::vector<uint8_t> buffer(1000);
    // The blocked read returns -1 once the reader is closed, and a seek after close is refused.
    EXPECT_EQ(reader->read(buffer.size(), buffer.data()), -1);
    closer.join();
    EXPECT_FALSE(reader->seek(0));
}

TEST_F(CachingFileReaderTest, NetworkUpgradesRestartCachingOnlyWhenPartialCopiesAreAllowed)
{
    struct Case {
        bool partialDisallowed;
        int from, to;
        bool upgrade;
    };
    // Transitions from -1, 1 or 3 to 2. Only 1 to 2, with partial copies allowed, logs an upgrade.
    const Case cases[] = {{false, -1, 2, false}, {false, 1, 2, true}, {false, 3, 2, false}, {true, 1, 2, false}};
    for (const auto& c : cases) {
        auto part = std::make_shared<MediaPart>();
        part->endpoint = "/data/1000";
        CachingFileReader reader(m_owner, "", part, {Connection()}, c.partialDisallowed);
        // Cleared after construction, so only the two setNetworkType calls can produce the log
        // line.
        LogCapture::Clear();
        reader.setNetworkType(c.from);
        reader.setNetworkType(c.to);
        EXPECT_EQ(LogCapture::Contains("Cache: Network connection upgrade"), c.upgrade)
            << c.partialDisallowed << " " << c.from << " -> " << c.to;
    }
}

TEST_F(CachingFileReaderTest, ClosedReadersLeaveNoThreadsOrDescriptorsBehind)
{
    // Warm up the process-wide parts (notification thread, library state) first.
    const int live = CachingFileReader::NumberLive();
    {
        // The warm-up lets process-wide threads and descriptors exist before the baselines are
        // taken, so they are not counted against the rounds.
        auto warm = Reader("warm", "/data/10000");
        warm->open(0);
        ReadBytes(*warm, 10000);
        warm->close();
    }
    // The buffering thread may have held the reader last, and then it goes on the notifier's thread.
    ASSERT_TRUE(WaitFor([&] { return CachingFileReader::NumberLive() == live; }));
    // Baselines for the relative counts CountEntries allows.
    const int descriptors = CountEntries("/proc/self/fd");
    const int threads = CountEntries("/proc/self/task");

    for (int round = 0; round < 3; ++round) {
        // Each round seeks from near the start to 7,000,000 of a throttled 8,000,000-byte
        // download. That starts a second read head, so the thread count rises above the baseline.
        auto reader = Reader("released", "/data/8000000?rate=2000000");
        reader->open(0);
        ASSERT_EQ(ReadBytes(*reader, 5000).size(), 5000u);
        ASSERT_TRUE(reader->seek(7000000));
        ASSERT_EQ(ReadBytes(*reader, 5000).size(), 5000u);
        EXPECT_GT(CountEntries("/proc/self/task"), threads);
        reader->close();
    }
    // After three rounds, live readers, descriptors and threads must all fall back to their
    // baselines. The streamed counts show the difference on failure.
    EXPECT_TRUE(WaitFor([&] { return CachingFileReader::NumberLive() == live; }));
    EXPECT_TRUE(WaitFor([&] { return CountEntries("/proc/self/fd") == descriptors; }))
        << CountEntries("/proc/self/fd") << " descriptors, " << descriptors << " before";
    EXPECT_TRUE(WaitFor([&] { return CountEntries("/proc/self/task") == threads; }))
        << CountEntries("/proc/self/task") << " threads, " << threads << " before";
}

// A stream that closes and lets go of its reader when caching completes or fails: the last
// references to both then go on the reader's own buffering thread, which can neither join itself
// nor outlive the reader.
class ClosingObserver : public CachingFileReaderObserver {
public:
    // Shared by all instances, so closes can still be counted after each round's observer is gone.
    static std::atomic<int> s_closed;
    void onCachingComplete(const std::string&) override { closeReader(); }
    void onCachingErrored(const std::string&) override { closeReader(); }
    void closeReader()
    {
        // Moving out empties m_reader, so a second callback does nothing. The reader's last
        // reference is dropped when this local leaves scope on the calling thread.
        if (auto reader = std::move(m_reader)) {
            reader->close();
            ++s_closed;
        }
    }
    std::shared_ptr<CachingFileReader> m_reader;
};
std::atomic<int> ClosingObserver::s_closed {0};

TEST_F(CachingFileReaderTest, AnObserverMayCloseAndDropItsReaderFromTheBufferingThread)
{
    const int live = CachingFileReader::NumberLive();
    // Two endpoints complete and two fail with 404 and 500, covering both callbacks that close.
    const char* const endpoints[] = {"/data/10000", "/data/1000?status=404", "/data/20000", "/data/1000?status=500"};
    int closed = 0;
    for (const char* endpoint : endpoints) {
        SCOPED_TRACE(endpoint);
        auto observer = std::make_shared<ClosingObserver>();
        auto part = std::make_shared<MediaPart>();
        part->endpoint = endpoint;
        // A distinct key per round keeps each reader from finding an earlier round's disk copy.
        auto reader = std::make_shared<CachingFileReader>(m_owner, "self-" + std::to_string(closed), part,
            Connections {Connection()}, false);
        observer->m_reader = reader;
        reader->setObserver(observer, "self");
        reader->open(0);
        // The reader and its observer now hold only each other.
        reader.reset();
        // Only the observer now holds the reader and only the reader holds the observer, until the
        // callback closes and releases the reader.
        observer.reset();
        ++closed;
        // s_closed counts up across rounds, so each round waits for its own close.
        ASSERT_TRUE(WaitFor([&] { return ClosingObserver::s_closed == closed; }));
        EXPECT_TRUE(WaitFor([&] { return CachingFileReader::NumberLive() == live; }));
    }
    // No "Exception stopping thread" line may appear while readers are released from their own
    // buffering threads.
    EXPECT_EQ(LogCapture::Count("Cache: Exception stopping thread"), 0);
}

TEST_F(CachingFileReaderTest, AUserDataAtomClaimingMoreThanTheFileIsDownloaded)
{
    // The udta atom's size field claims 20 MB in a file of 3.3 MB: nothing is skipped or
    // zero-filled, the file is cached as served.
    const std::string key = "lying-movie";
    // Same layout as the large-atom case: udta at 140, mdat at 3,000,140, 3,262,292 bytes in
    // total. Only the atom's size field differs.
    const uint64_t udtaOffset = 24 + 8 + 108;
    const uint64_t mdatOffset = udtaOffset + 3000000;
    const uint64_t total = mdatOffset + 8 + 262144;

    auto reader = Reader(key, "/mp4/3000000?udtaClaim=20000000", {}, "mp4");
    reader->open(0);
    // Ends the read if the reader fails instead of letting it block until close.
    const auto bytes = ReadBytesOrFail(reader, total + 1);
    ASSERT_EQ(bytes.size(), total);
    ASSERT_TRUE(WaitFor([&] { return reader->isFullyCached(); }));
    reader->close();
    EXPECT_FALSE(LogCapture::Contains("Atom: Can get rid of"));
    const auto onDisk = FileBytes(CachePath(key));
    EXPECT_EQ(onDisk, bytes);
    ASSERT_EQ(onDisk.size(), total);
    // The atom keeps its "udta" type and every payload byte is the served 0xab.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&onDisk[udtaOffset + 4]), 4), "udta");
    EXPECT_TRUE(
        std::all_of(onDisk.begin() + udtaOffset + 8, onDisk.begin() + mdatOffset, [](uint8_t b) { return b == 0xab; }));
    EXPECT_EQ(MediaServerProcess::PatternMismatch(onDisk.data() + mdatOffset + 8, 262144, 0), -1);
}

TEST_F(CachingFileReaderTest, SeeksDuringAFastDownloadReadOnlyTheFilesBytes)
{
    // Seeks of every kind (inside the ring, into the disk copy, far ahead, back to the start)
    // while the download runs; every byte read must be the file's byte at that position.
    const uint64_t size = 16000000;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto reader = Reader("race-" + std::to_string(round), "/data/16000000?rate=20000000");
        reader->open(0);
        ASSERT_EQ(reader->length(), size);
        // The seed differs per round. next() is a linear congruential step that drops the low 8
        // bits before taking the modulo.
        uint32_t random = 12345u + static_cast<uint32_t>(round);
        auto next = [&random](uint32_t below) {
            random = random * 1103515245u + 12345u;
            return (random >> 8) % below;
        };
        std::vector<uint8_t> buffer(65536);
        uint64_t position = 0;
        for (int step = 0; step < 600; ++step) {
            // About 3 steps in 10 seek. One seek in four goes up to 2,000,000 bytes past the
            // position and may pass the end and be refused; the rest land anywhere in the file. A
            // refused seek must leave tell() unchanged.
            if (next(10) < 3) {
                const uint64_t target = next(4) == 0 ? position + next(2000000) : next(static_cast<uint32_t>(size));
                if (reader->seek(target))
                    position = target;
                ASSERT_EQ(reader->tell(), position);
                continue;
            }
            // Reads ask for 1 to 65,536 bytes. A negative count is accepted only at or past the
            // end.
            const int64_t count = reader->read(1 + next(static_cast<uint32_t>(buffer.size())), buffer.data());
            if (count < 0) {
                ASSERT_GE(position, size);
                continue;
            }
            // Every byte is checked against the pattern at its own file offset; wrong is the index
            // of the first bad byte.
            const int64_t wrong =
                MediaServerProcess::PatternMismatch(buffer.data(), static_cast<size_t>(count), position);
            ASSERT_EQ(wrong, -1) << "byte " << position + static_cast<uint64_t>(wrong) << " is not the file's";
            position += static_cast<uint64_t>(count);
        }
        reader->close();
    }
}

TEST_F(CachingFileReaderTest, AReadOfMostOfTheRingIsServedWithoutADiskCopy)
{
    // Without a disk copy the ring only fills from the network: a read that waits for 1.8 of
    // its 2 MiB must not wait for room for all that the network holds.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        auto part = std::make_shared<MediaPart>();
        part->endpoint = "/data/3000000";
        part->bitrate = 320;
        auto reader = std::make_shared<CachingFileReader>(m_owner, "", part, Connections {Connection()}, false);
        reader->setObserver(m_observer, "");
        reader->open(0);
        std::atomic<bool> done {false};
        // If the read is still blocked when WaitFor gives up, the watcher closes the reader, so a
        // hang becomes a failed count instead of a stuck run.
        std::thread watcher([&] {
            if (!WaitFor([&] { return done.load(); }))
                reader->close();
        });
        std::vector<uint8_t> bytes(1800000);
        // A single read call rather than ReadBytes, so the reader must hand over all 1,800,000
        // bytes at once.
        const int64_t count = reader->read(bytes.size(), bytes.data());
        done = true;
        watcher.join();
        ASSERT_EQ(count, static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(MediaServerProcess::PatternMismatch(bytes.data(), bytes.size(), 0), -1);
        reader->close();
    }
}

TEST_F(CachingFileReaderTest, ALocalFileInAReadOnlyFolderPlaysAndStaysAsItWas)
{
    const std::string folder = CacheTestHome::Path() + "/readonly-music";
    mkdir(folder.c_str(), 0755);
    // The folder gets its own 4 MiB filesystem, which can be made read-only once the song is
    // written. Where it cannot be mounted, the test is skipped with the reason.
    SmallFilesystem filesystem(folder, 4 * 1048576);
    if (!filesystem.mounted())
        GTEST_SKIP() << filesystem.why();
    const std::string song = folder + "/song.flac";
    std::vector<uint8_t> content(500000);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = MediaServerProcess::PatternByte(i);
    {
        FILE* file = fopen(song.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fwrite(content.data(), 1, content.size(), file);
        fclose(file);
    }
    ASSERT_TRUE(filesystem.makeReadOnly());

    auto reader = Reader("local-song", "file://" + song);
    EXPECT_TRUE(reader->isFullyCached());
    reader->open(0);
    EXPECT_EQ(ReadBytes(*reader, content.size() + 1), content);
    ASSERT_TRUE(reader->seek(1000));
    EXPECT_EQ(ReadBytes(*reader, 1000), std::vector<uint8_t>(content.begin() + 1000, content.begin() + 2000));
    reader->close();
    reader.reset();
    EXPECT_EQ(FileBytes(song), content);
    EXPECT_FALSE(CacheTestHome::Exists(song + ".dat"));
    EXPECT_EQ(s_server->requestLog(), "[]");
}

// Fault injection: real peers that break.

TEST_F(CachingFileReaderTest, AServerKilledMidTrackIsReplacedByTheSecondConnection)
{
    const std::string key = "killed";
    const uint64_t size = 4000000;
    // The port is taken while closed, so the second connection's address is known before anything
    // listens there.
    const int secondPort = MediaServerProcess::ClosedPort();
    auto first = std::make_unique<MediaServerProcess>(1);
    auto firstConnection = std::make_shared<NetworkConnection>(first->url(), true, false);
    auto secondConnection =
        std::make_shared<NetworkConnection>("http://127.0.0.1:" + std::to_string(secondPort), true, false);
    // The throttled rate keeps the first server mid-body when it is killed.
    auto reader = Reader(key, "/data/4000000?rate=2000000", {firstConnection, secondConnection});
    reader->open(0);
    auto bytes = ReadBytes(*reader, 1000000);
    ASSERT_EQ(bytes.size(), 1000000u);

    // The same server back on the address listed second, then the first one dies mid-body.
    MediaServerProcess second(1, std::string(), {secondPort});
    // The second server is already listening when the first dies, so the recovery on the second
    // connection finds it.
    first->kill();
    // Asks for the full 4,000,000 although 1,000,000 are already read. The 3,000,000 left end the
    // loop with a negative count, and a failing reader ends it through the watcher.
    const auto rest = ReadBytesOrFail(reader, size);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    ASSERT_EQ(bytes.size(), size);
    EXPECT_EQ(MediaServerProcess::PatternMismatch(bytes.data(), bytes.size(), 0), -1);
    EXPECT_TRUE(LogCapture::Contains("Cache: Kicking off recovered network session (" + secondConnection->url() + ")"));
    ExpectCompleteCopy(*reader, key, size);
}

TEST_F(CachingFileReaderTest, AFullCacheDiskLeavesAConsistentPartialCopy)
{
    const std::string key = "full";
    const uint64_t size = 5000000;
    // The cache directory gets 2 MiB, too little for the 5,000,000-byte file, so writing the copy
    // stops partway.
    SmallFilesystem filesystem(CacheTestHome::CacheDirectory(), 2 * 1048576);
    if (!filesystem.mounted())
        GTEST_SKIP() << filesystem.why();
    // Held as in use throughout, so that no cleanup makes room behind the test's back.
    auto manager = DiskCacheManager::GetShared();
    manager->lock(key);

    // A partial copy must be a correct prefix of the file. Its sidecar's second value is the
    // copy's length and its third is the full size.
    auto checkPartialCopy = [&] {
        const auto onDisk = FileBytes(CachePath(key));
        EXPECT_GT(onDisk.size(), 0u);
        EXPECT_LT(onDisk.size(), size);
        EXPECT_EQ(MediaServerProcess::PatternMismatch(onDisk.data(), onDisk.size(), 0), -1);
        EXPECT_EQ(CacheTestHome::ReadSidecar(CachePath(key) + ".dat"),
            (std::vector<uint64_t> {2, onDisk.size(), size, 0, 320}));
    };
    // The disk fills during the download, and again when the partial copy is played later:
    // both times the stream goes on from memory.
    for (int play = 0; play < 2; ++play) {
        SCOPED_TRACE(play);
        // Cleared per play, so the request check below sees this play's own request.
        s_server->requestLog(true);
        LogCapture::Clear();
        auto reader = Reader(key, "/data/5000000");
        EXPECT_FALSE(reader->isFullyCached());
        reader->open(0);
        // All 5,000,000 bytes still arrive after the disk stops taking them.
        const auto bytes = ReadBytesOrFail(reader, size + 1);
        ASSERT_EQ(bytes.size(), size);
        EXPECT_EQ(MediaServerProcess::PatternMismatch(bytes.data(), bytes.size(), 0), -1);
        EXPECT_TRUE(LogCapture::Contains("Cache: The disk cache stopped at"));
        EXPECT_FALSE(reader->isFullyCached());
        reader->close();
        checkPartialCopy();
        EXPECT_NE(s_server->requestLog().find("/data/5000000"), std::string::npos);
    }

    // With room again, the copy is completed and is the file.
    if (filesystem.resize(16 * 1048576)) {
        // Runs only if the filesystem could grow to 16 MiB. The same key's partial copy is then
        // completed and checked whole.
        auto reader = Reader(key, "/data/5000000");
        reader->open(0);
        ASSERT_EQ(ReadBytesOrFail(reader, size + 1).size(), size);
        ExpectCompleteCopy(*reader, key, size);
    }
    manager->unlock(key);
}

TEST_F(CachingFileReaderTest, ADamagedSidecarMeansTheFileIsFetchedAgain)
{
    struct Case {
        const char* key;
        std::vector<uint64_t> sidecar;
        size_t bytes;
    };
    const uint64_t size = 3000000;
    // Four damaged sidecars: 20 bytes where the others write 40, no bytes at all, a first value
    // other than 2, and more bytes on disk than the total. Each must make the reader distrust the
    // zero-filled copy and fetch the file again.
    const Case cases[] = {
        {"sidecar-short", {2, size, size, 0, 320}, 20},
        {"sidecar-empty", {}, 0},
        {"sidecar-garbage", {0xdeadbeef, size, size, 0, 320}, 40},
        {"sidecar-more-than-total", {2, size, 1000, 0, 320}, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // A cache file of the full size whose bytes are wrong: playing it as is would show.
        {
            // Zeros of the full length: had the reader played them, the pattern check would fail.
            const std::vector<uint8_t> zeros(size, 0);
            FILE* file = fopen(CachePath(c.key).c_str(), "wb");
            ASSERT_NE(file, nullptr);
            fwrite(zeros.data(), 1, zeros.size(), file);
            fclose(file);
        }
        CacheTestHome::WriteSidecar(CachePath(c.key) + ".dat", c.sidecar, c.bytes);
        s_server->requestLog(true);
        auto reader = Reader(c.key, "/data/3000000");
        EXPECT_FALSE(reader->isFullyCached());
        reader->open(0);
        const auto bytes = ReadBytesOrFail(reader, size + 1);
        ASSERT_EQ(bytes.size(), size);
        EXPECT_EQ(MediaServerProcess::PatternMismatch(bytes.data(), bytes.size(), 0), -1);
        // A request for the endpoint shows the file was fetched again. ExpectCompleteCopy then
        // checks that the copy and sidecar were rewritten whole.
        EXPECT_NE(s_server->requestLog().find("/data/3000000"), std::string::npos);
        ExpectCompleteCopy(*reader, c.key, size);
    }
}

} // namespace
