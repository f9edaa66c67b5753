/*
 * Exercises the disk cache through DiskCacheFile and the shared DiskCacheManager. DiskCacheFile
 * stores one part's bytes under a key, beside a ".dat" sidecar of five numbers: version 2, cached
 * size, total size, a flag and the bitrate. DiskCacheManager locks open keys, cleans up and resets
 * the cache directory, and adopts downloaded offline copies. Each test starts from an emptied
 * cache directory and a cleared log, and because the manager is one shared object, tests that
 * change its settings, offline paths or maximum size restore them at the end. Prepare plants a
 * cache file with a chosen sidecar so that each reuse rule can be hit directly.
 */
#include "CacheTestHome.h"
#include "LogCapture.h"
#include "SmallFilesystem.h"
#include "WaitFor.h"

#include "cache/DiskCacheFile.h"
#include "cache/DiskCacheManager.h"
#include "model/Settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

namespace {

constexpr uint64_t kMiB = 1048576;

// Byte i is i × 31 + seed truncated to 8 bits, so content varies along the file and between seeds;
// seed 7 starts 7, 38, 69.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + seed);
    return bytes;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns the hard-link count, or 0 when stat fails, so a missing file reads as 0 links.
unsigned long Links(const std::string& path)
{
    struct stat info { };
    return stat(path.c_str(), &info) == 0 ? static_cast<unsigned long>(info.st_nlink) : 0;
}

// Every part shares one endpoint; tests vary only the bitrate and whether it plays at once, or
// overwrite the endpoint for a local file.
std::shared_ptr<MediaPart> Part(int bitrate, bool playingImmediately = false)
{
    auto part = std::make_shared<MediaPart>();
    part->endpoint = "/library/parts/1/file.flac";
    part->bitrate = bitrate;
    part->playingImmediately = playingImmediately;
    return part;
}

class DiskCacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        CacheTestHome::Path();
        LogCapture::Install();
    }
    void SetUp() override
    {
        // Every test starts from an empty cache directory and an empty log, since the shared
        // manager and the files outlive a single test.
        CacheTestHome::Empty();
        LogCapture::Clear();
    }

    static std::string CachePath(const std::string& key) { return CacheTestHome::CacheDirectory() + "/" + key; }

    // Leaves a cache file of `cached` bytes with a sidecar claiming the given sizes and bitrate.
    static void Prepare(const std::string& key, uint64_t cached, uint64_t claimedCached, uint64_t total, uint64_t flag,
        uint64_t bitrate)
    {
        CacheTestHome::MakeFile(CachePath(key), cached, 0);
        // claimedCached may differ from the real size `cached`, which lets a test plant a sidecar
        // claiming more than the file holds.
        CacheTestHome::WriteSidecar(CachePath(key) + ".dat", {2, claimedCached, total, flag, bitrate});
    }
};

TEST_F(DiskCacheTest, SidecarIsRewrittenOncePerMiBAndAtCompletion)
{
    const std::string key = "onepart";
    const uint64_t total = 5000000;
    const std::vector<uint8_t> chunk(100000, 0x5a);
    std::vector<uint64_t> records;
    {
        DiskCacheFile file(key, Part(320), false);
        ASSERT_TRUE(file.isUsable());
        file.setTotalSize(total);
        // Writes 100000 bytes at a time and records the sidecar's cached size after each write,
        // only when it changed.
        for (uint64_t written = 0; written < total; written += chunk.size()) {
            ASSERT_TRUE(file.write(chunk.data(), chunk.size()));
            const auto sidecar = CacheTestHome::ReadSidecar(CachePath(key) + ".dat");
            ASSERT_EQ(sidecar.size(), 5u);
            if (records.empty() || records.back() != sidecar[1])
                records.push_back(sidecar[1]);
        }
        EXPECT_TRUE(file.isFullyCached());
    }
    // Rewrites come at the first write, whenever the cached size passes a multiple of 1048576
    // (1100000 > 1048576, 2100000 > 2097152, 3200000 > 3145728, 4200000 > 4194304), and at
    // completion, since 5000000 never reaches the fifth boundary 5242880.
    EXPECT_EQ(records, (std::vector<uint64_t> {100000, 1100000, 2100000, 3200000, 4200000, 5000000}));
    EXPECT_EQ(CacheTestHome::ReadSidecar(CachePath(key) + ".dat"), (std::vector<uint64_t> {2, total, total, 0, 320}));
    EXPECT_EQ(CacheTestHome::FileSize(CachePath(key)), total);
    // Cache files and sidecars are readable only by their owner (0600), and the directory is 0700.
    EXPECT_EQ(CacheTestHome::Mode(CachePath(key)), 0600u);
    EXPECT_EQ(CacheTestHome::Mode(CachePath(key) + ".dat"), 0600u);
    EXPECT_EQ(CacheTestHome::Mode(CacheTestHome::CacheDirectory()), 0700u);

    // A fresh open finds the complete copy through its sidecar and serves the last 10 bytes from
    // disk.
    DiskCacheFile again(key, Part(320), false);
    EXPECT_TRUE(again.isFullyCached());
    EXPECT_EQ(again.cachedSize(), total);
    std::vector<uint8_t> back(10);
    ASSERT_TRUE(again.seek(4999990));
    EXPECT_EQ(again.read(back.data(), back.size()), 10);
    EXPECT_EQ(back, std::vector<uint8_t>(10, 0x5a));
    // A seek to exactly the total size is refused.
    EXPECT_FALSE(again.seek(total));
}

TEST_F(DiskCacheTest, UnreadableSidecarsResetTheCacheFile)
{
    struct Case {
        const char* name;
        std::vector<uint64_t> values;
        size_t bytes;
    };
    // Each sidecar fails a different check: 20 bytes where five 8-byte values need 40, version 1
    // instead of 2, no bytes at all, and a cached size above the total.
    const Case cases[] = {
        {"short", {2, 3000, 3000, 0, 320}, 20},
        {"version1", {1, 3000, 3000, 0, 320}, 40},
        {"empty", {}, 0},
        {"more-cached-than-total", {2, 3000, 1000, 0, 320}, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CacheTestHome::MakeFile(CachePath(c.name), 3000, 0);
        CacheTestHome::WriteSidecar(CachePath(c.name) + ".dat", c.values, c.bytes);
        DiskCacheFile file(c.name, Part(320), false);
        // An unreadable sidecar resets both the counted size and the data file, which is truncated
        // to 0.
        EXPECT_EQ(file.cachedSize(), 0u);
        EXPECT_EQ(CacheTestHome::FileSize(CachePath(c.name)), 0u);
    }
}

TEST_F(DiskCacheTest, CachedCopiesAreReusedOnlyWhenGoodEnough)
{
    struct Case {
        const char* name;
        uint64_t cached, total, flag, storedBitrate;
        int wantedBitrate;
        bool playingImmediately;
        bool partialDisallowed;
        uint64_t expectedCached;
    };
    // A complete copy stored at 256 is kept for a wanted 320 (80 %) but not for 400 (64 %) unless
    // the part plays immediately, and a higher stored bitrate suffices. A partial copy needs the
    // same bitrate even when playing, is dropped when partial copies are disallowed, and is kept
    // when the total is unknown (0).
    const Case cases[] = {
        {"complete-80-percent", 4000, 4000, 0, 256, 320, false, false, 4000},
        {"complete-too-low", 4000, 4000, 0, 256, 400, false, false, 0},
        {"complete-too-low-but-playing", 4000, 4000, 0, 256, 400, true, false, 4000},
        {"complete-higher", 4000, 4000, 0, 320, 256, false, false, 4000},
        {"partial-same-bitrate", 3000, 4000, 0, 320, 320, false, false, 3000},
        {"partial-other-bitrate", 3000, 4000, 0, 320, 256, true, false, 0},
        {"partial-disallowed", 3000, 4000, 1, 320, 320, false, true, 0},
        {"partial-unknown-total", 3000, 0, 0, 320, 320, false, false, 3000},
        // The caller's "disallowed" wins over the flag stored with the copy.
        {"partial-stored-allowed-now-disallowed", 3000, 4000, 0, 320, 320, false, true, 0},
        {"complete-stored-allowed-now-disallowed", 4000, 4000, 0, 320, 320, false, true, 4000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sidecar claims exactly what the file holds, so only the reuse rules decide.
        Prepare(c.name, c.cached, c.cached, c.total, c.flag, c.storedBitrate);
        DiskCacheFile file(c.name, Part(c.wantedBitrate, c.playingImmediately), c.partialDisallowed);
        EXPECT_EQ(file.cachedSize(), c.expectedCached);
        // A rejected copy is also truncated on disk, not just ignored.
        EXPECT_EQ(CacheTestHome::FileSize(CachePath(c.name)), c.expectedCached);
    }
}

TEST_F(DiskCacheTest, SidecarClaimingTooMuchIsTrimmedToTheFile)
{
    Prepare("trimmed", 2500, 9000, 10000, 0, 320);
    DiskCacheFile file("trimmed", Part(320), false);
    // The cached size is cut back to the 2500 bytes actually in the file, while the claimed total
    // of 10000 stays.
    EXPECT_EQ(file.cachedSize(), 2500u);
    EXPECT_EQ(file.totalSize(), 10000u);
    EXPECT_FALSE(file.isFullyCached());
}

TEST_F(DiskCacheTest, OpenFilesAreLockedAndResetTruncates)
{
    auto manager = DiskCacheManager::GetShared();
    {
        DiskCacheFile file("locked", Part(320), false);
        // Opening a key locks it in the manager until the file object is destroyed.
        EXPECT_TRUE(manager->isLocked("locked"));
        const std::vector<uint8_t> bytes(5000, 1);
        file.write(bytes.data(), bytes.size());
        // reset truncates the data file to 0 and zeroes the counted size.
        file.reset();
        EXPECT_EQ(file.cachedSize(), 0u);
        EXPECT_EQ(CacheTestHome::FileSize(CachePath("locked")), 0u);
    }
    EXPECT_FALSE(manager->isLocked("locked"));
}

TEST_F(DiskCacheTest, CleanupKeepsTheMostRecentFilesThatFit)
{
    // Reading the third argument as an age, smaller being more recent, sixty (10) is kept, and
    // fifty (20) would bring 60 + 50 = 110 MiB over the 100 limit, so it goes with its sidecar.
    // Thirty (30) still fits for 90, so a file that doesn't fit is skipped rather than ending the
    // walk.
    CacheTestHome::MakeFile(CachePath("sixty"), 60 * kMiB, 10);
    CacheTestHome::MakeFile(CachePath("fifty"), 50 * kMiB, 20);
    CacheTestHome::MakeFile(CachePath("fifty.dat"), 40, 20);
    CacheTestHome::MakeFile(CachePath("thirty"), 30 * kMiB, 30);
    CacheTestHome::MakeFile(CachePath("orphan.dat"), 40, 5);

    auto manager = DiskCacheManager::GetShared();
    // Sizes come in KiB: 140 MiB reads as 140 × 1024, and the small sidecars don't change it.
    EXPECT_EQ(manager->getCacheSize(), 140u * 1024);
    const int before = manager->cleanupCount();
    // cleanup returns what is left, 60 + 30 = 90 MiB in the same units, and counts one more run.
    EXPECT_EQ(manager->cleanup(100, true), 90u * 1024);
    EXPECT_EQ(manager->cleanupCount(), before + 1);
    EXPECT_TRUE(CacheTestHome::Exists(CachePath("sixty")));
    EXPECT_FALSE(CacheTestHome::Exists(CachePath("fifty")));
    EXPECT_FALSE(CacheTestHome::Exists(CachePath("fifty.dat")));
    EXPECT_TRUE(CacheTestHome::Exists(CachePath("thirty")));
    // A sidecar without its data file is left alone by cleanup.
    EXPECT_TRUE(CacheTestHome::Exists(CachePath("orphan.dat")));
}

TEST_F(DiskCacheTest, ResetCacheSparesLockedFiles)
{
    CacheTestHome::MakeFile(CachePath("idle"), 1000, 10);
    CacheTestHome::MakeFile(CachePath("idle.dat"), 40, 10);
    auto manager = DiskCacheManager::GetShared();
    {
        DiskCacheFile playing("playing", Part(320), false);
        const std::vector<uint8_t> bytes(2000, 3);
        playing.write(bytes.data(), bytes.size());
        // Resetting while "playing" is open removes only the idle key's files; the locked key
        // keeps both its data and its sidecar.
        manager->resetCache();
        EXPECT_TRUE(CacheTestHome::Exists(CachePath("playing")));
        EXPECT_TRUE(CacheTestHome::Exists(CachePath("playing.dat")));
        EXPECT_FALSE(CacheTestHome::Exists(CachePath("idle")));
        EXPECT_FALSE(CacheTestHome::Exists(CachePath("idle.dat")));
    }
    // Once the file is closed and unlocked, a second reset empties the directory.
    manager->resetCache();
    EXPECT_TRUE(CacheTestHome::Entries(CacheTestHome::CacheDirectory()).empty());
}

TEST_F(DiskCacheTest, OnlyASecondMaximumSizeCleansUp)
{
    CacheTestHome::MakeFile(CachePath("big"), 3 * kMiB, 10);
    auto manager = DiskCacheManager::GetShared();
    // Setting the maximum the first time starts no cleanup, even with a 3 MiB file present.
    manager->setCacheMaxSize(1);
    EXPECT_FALSE(LogCapture::Contains("Cache: Cleaning up"));
    EXPECT_TRUE(CacheTestHome::Exists(CachePath("big")));

    // A second change does start a cleanup, which runs in the background, so the test polls for up
    // to about 5 s for the file to go.
    manager->setCacheMaxSize(2);
    EXPECT_TRUE(LogCapture::Contains("Cache: Cleaning up"));
    for (int i = 0; i < 500 && CacheTestHome::Exists(CachePath("big")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(CacheTestHome::Exists(CachePath("big")));
    // Restores the maximum for later tests on the shared manager.
    manager->setCacheMaxSize(512);
}

TEST_F(DiskCacheTest, OfflineCopiesAreAdoptedByMode)
{
    const std::string offline = CacheTestHome::Path() + "/offline";
    mkdir(offline.c_str(), 0700);
    mkdir((offline + "/album").c_str(), 0700);
    // song has a numeric bitrate in its -media.json; odd has a text bitrate and is used below for
    // assimilation.
    CacheTestHome::MakeFile(offline + "/album/song", 7000, 0);
    std::ofstream(offline + "/album/song-media.json") << R"({"bitrate": 900})";
    CacheTestHome::MakeFile(offline + "/album/odd", 500, 0);
    std::ofstream(offline + "/album/odd-media.json") << R"({"bitrate": "high"})";

    auto settings = std::make_shared<Settings>();
    auto manager = DiskCacheManager::GetShared();
    manager->setSettings(settings);
    manager->setOfflineMediaPaths({offline});

    struct Case {
        int mode;
        int network;
        bool adopted;
    };
    // Adoption depends on preferDownloadedMedia and networkType: mode 0 adopts nothing, mode 1
    // adopts on network 1 but not 2, and mode 2 adopts on network 3 as well.
    const Case cases[] = {{0, 1, false}, {1, 2, false}, {1, 1, true}, {2, 3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " network " << c.network);
        CacheTestHome::Empty();
        settings->preferDownloadedMedia = c.mode;
        settings->networkType = c.network;
        DiskCacheFile file("song", Part(320), false);
        EXPECT_EQ(file.isFullyCached(), c.adopted);
        // An adopted copy counts as complete at the offline file's size, takes its bitrate from
        // the JSON and gets a normal sidecar.
        if (c.adopted) {
            EXPECT_EQ(file.cachedSize(), 7000u);
            EXPECT_EQ(file.bitrate(), 900u);
            EXPECT_EQ(CacheTestHome::ReadSidecar(CachePath("song") + ".dat"),
                (std::vector<uint64_t> {2, 7000, 7000, 0, 900}));
        }
    }

    CacheTestHome::Empty();
    int bitrate = -1;
    // A non-numeric bitrate is accepted and reported as 0; a second call for the same key returns
    // false because the entry already exists, and a key with no offline file returns false.
    EXPECT_TRUE(manager->assimilateOfflineMediaFile("odd", CachePath("odd"), bitrate));
    EXPECT_EQ(bitrate, 0);
    EXPECT_FALSE(manager->assimilateOfflineMediaFile("odd", CachePath("odd"), bitrate)) << "already there";
    EXPECT_FALSE(manager->assimilateOfflineMediaFile("missing", CachePath("missing"), bitrate));
    settings->preferDownloadedMedia = 0;
    manager->setOfflineMediaPaths({});
}

TEST_F(DiskCacheTest, WithoutHomeThereIsNoCacheButNothingBreaks)
{
    const std::string home = CacheTestHome::Path();
    // Without HOME there is no cache path, the size reads 0 and a file can't be used, and reset
    // still returns normally.
    unsetenv("HOME");
    auto manager = DiskCacheManager::GetShared();
    EXPECT_EQ(manager->getCachePath(), "");
    EXPECT_EQ(manager->getCacheSize(), 0u);
    {
        DiskCacheFile file("homeless", Part(320), false);
        EXPECT_FALSE(file.isUsable());
        EXPECT_FALSE(file.isFullyCached());
    }
    manager->resetCache();
    // Restoring HOME brings the normal cache directory back, so the manager follows HOME again.
    setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(manager->getCachePath(), CacheTestHome::CacheDirectory());
}

TEST_F(DiskCacheTest, AnAdoptedOfflineCopyIsNeitherWrittenNorCut)
{
    const std::string offline = CacheTestHome::Path() + "/offline-kept";
    const std::string own = offline + "/album/kept";
    mkdir(offline.c_str(), 0700);
    mkdir((offline + "/album").c_str(), 0700);
    const auto original = Pattern(100000, 7);
    WriteFile(own, original);
    std::ofstream(own + "-media.json") << R"({"bitrate": 900})";

    auto settings = std::make_shared<Settings>();
    auto manager = DiskCacheManager::GetShared();
    manager->setSettings(settings);
    manager->setOfflineMediaPaths({offline});

    // Each way a cache entry loses its bytes: a new open that finds the copy's bitrate too
    // low, and a reset of the open file.
    for (const bool byReset : {false, true}) {
        SCOPED_TRACE(byReset ? "reset" : "bitrate too low");
        CacheTestHome::Empty();
        settings->preferDownloadedMedia = 2;
        {
            DiskCacheFile adopted("kept", Part(320), false);
            ASSERT_TRUE(adopted.isFullyCached());
            // The offline file is linked into the cache by a hard link, so it has two names.
            ASSERT_EQ(Links(own), 2u) << "adopted by a hard link";
            const std::vector<uint8_t> more(10, 1);
            // Writes through the adopted entry are refused, so the shared file is not altered.
            EXPECT_FALSE(adopted.write(more.data(), more.size()))
                << "the user's file is not writable through the cache";
            if (byReset) {
                // After reset, writes succeed and land in a separate 10-byte file at the cache
                // path.
                adopted.reset();
                EXPECT_TRUE(adopted.write(more.data(), more.size()));
                EXPECT_EQ(ReadFile(CachePath("kept")), more);
            }
        }
        settings->preferDownloadedMedia = 0;
        if (!byReset) {
            // A stored 900 against a wanted 2000 is too low, so the entry is emptied and the fresh
            // bytes go to the cache path, not through the link.
            DiskCacheFile wanting("kept", Part(2000), false);
            EXPECT_EQ(wanting.cachedSize(), 0u);
            const std::vector<uint8_t> fresh(20, 2);
            EXPECT_TRUE(wanting.write(fresh.data(), fresh.size()));
            EXPECT_EQ(ReadFile(CachePath("kept")), fresh);
        }
        // Either way the user's copy is unchanged byte for byte and no longer linked from the
        // cache.
        EXPECT_EQ(ReadFile(own), original);
        EXPECT_EQ(Links(own), 1u);
    }

    // A local part whose file is gone: no copy is put at the user's path.
    settings->preferDownloadedMedia = 2;
    auto local = Part(320);
    const std::string missing = offline + "/moved-away";
    // Points the part at a local file that doesn't exist; opening must not create one there.
    local->endpoint = "file://" + missing;
    {
        DiskCacheFile file("kept", local, false);
        EXPECT_FALSE(file.isUsable());
    }
    EXPECT_FALSE(CacheTestHome::Exists(missing));
    settings->preferDownloadedMedia = 0;
    manager->setOfflineMediaPaths({});
}

TEST_F(DiskCacheTest, ALyingContentLengthFreesNoMoreThanTheLimitAllows)
{
    auto manager = DiskCacheManager::GetShared();
    // The cache may hold 512 MB: with that much free, nothing needs to go for any claim.
    if (manager->getCacheFreeSize() < manager->cacheMaxSize() + 16)
        GTEST_SKIP() << "needs " << manager->cacheMaxSize() + 216 << " MB free beside the cache";
    for (const char* name : {"one", "two", "three"})
        CacheTestHome::MakeFile(CachePath(name), kMiB, 10);
    {
        // A server announcing 4 TiB for this part (the unforced cleanup may wait for its hour,
        // so one is forced with the same claim).
        DiskCacheFile claimed("claimed", Part(320), false);
        // Announces a total of 2^42 bytes (4 TiB) for this part.
        claimed.setTotalSize(uint64_t(1) << 42);
        // Forces a cleanup with the same claim and waits for its log line; none of the three 1 MiB
        // files may be removed for it.
        manager->asyncCleanup(true, int64_t(1) << 22);
        ASSERT_TRUE(WaitFor([] { return LogCapture::Contains("real cleanup #"); }));
    }
    for (const char* name : {"one", "two", "three"})
        EXPECT_TRUE(CacheTestHome::Exists(CachePath(name))) << name;
}

TEST_F(DiskCacheTest, AFileLockedWhileACleanupDecidesIsKept)
{
    // The engine's log runs on the cleanup's own thread: when the cleanup announces that it
    // deletes "victim", a reader locks it, exactly between the cleanup's check and its unlink.
    static std::atomic<bool> lockedInBetween {false};
    CacheTestHome::MakeFile(CachePath("victim"), 1000, 10);
    CacheTestHome::MakeFile(CachePath("victim.dat"), 40, 10);
    auto manager = DiskCacheManager::GetShared();
    // Replaces the log callback for the reset; LogCapture is installed again right after it.
    Logger::GetShared()->setCallback([](LogLevel, const std::string& message) {
        if (message.find("Cache: Deleting") != std::string::npos && message.find("/victim") != std::string::npos
            && !lockedInBetween.exchange(true))
            DiskCacheManager::GetShared()->lock("victim");
    });
    manager->resetCache();
    LogCapture::Install();
    // The lock did happen mid-cleanup, and both victim and its sidecar survive.
    ASSERT_TRUE(lockedInBetween);
    EXPECT_TRUE(CacheTestHome::Exists(CachePath("victim")));
    EXPECT_TRUE(CacheTestHome::Exists(CachePath("victim.dat")));
    manager->unlock("victim");
    // Once unlocked, the next reset removes it.
    manager->resetCache();
    EXPECT_FALSE(CacheTestHome::Exists(CachePath("victim")));
}

TEST_F(DiskCacheTest, ALocalFileInAReadOnlyFolderIsOnlyRead)
{
    const std::string folder = CacheTestHome::Path() + "/music";
    mkdir(folder.c_str(), 0755);
    // Mounts a 4 MiB filesystem at the folder so that it can be made read-only; the test is
    // skipped when it can't be mounted.
    SmallFilesystem filesystem(folder, 4 * kMiB);
    if (!filesystem.mounted())
        GTEST_SKIP() << filesystem.why();
    const std::string song = folder + "/song.flac";
    const auto original = Pattern(300000, 3);
    WriteFile(song, original);
    ASSERT_TRUE(filesystem.makeReadOnly());
    // Size and modification time are saved to show afterwards that nothing wrote to the file.
    struct stat before { };
    ASSERT_EQ(stat(song.c_str(), &before), 0);

    auto part = Part(320);
    part->endpoint = "file://" + song;
    // Partial copies disallowed on one of them: the reset that follows must not touch the file.
    for (const bool disallowed : {false, true}) {
        DiskCacheFile file("local-song", part, disallowed);
        EXPECT_TRUE(file.isUsable());
        EXPECT_TRUE(file.isFullyCached());
        EXPECT_EQ(file.cachedSize(), original.size());
        std::vector<uint8_t> back(original.size());
        ASSERT_TRUE(file.seek(0));
        EXPECT_EQ(file.read(back.data(), back.size()), static_cast<int64_t>(back.size()));
        EXPECT_EQ(back, original);
        EXPECT_FALSE(file.write(back.data(), 10));
        // reset must leave the local file alone, including when partial copies are disallowed.
        file.reset();
    }
    struct stat after { };
    ASSERT_EQ(stat(song.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(ReadFile(song), original);
    // No sidecar is created beside the local file.
    EXPECT_FALSE(CacheTestHome::Exists(song + ".dat"));
}

} // namespace
