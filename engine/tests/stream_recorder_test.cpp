// Stream recordings: numbered files in the cache directory holding exactly the bytes written, and
// a recorder that cannot create its file stays off without disturbing its stream.
#include "CacheTestHome.h"
#include "LogCapture.h"
#include "audio/StreamRecorder.h"

#include <fmt/printf.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Reads a whole file in binary mode; a path that cannot be opened reads back as an empty vector.
std::vector<char> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(StreamRecorder, RecordingsAreNumberedAcrossNamesAndHoldExactlyTheBytes)
{
    LogCapture::Install();
    const std::string directory = CacheTestHome::CacheDirectory();
    // The numbers 1, 2 and 3 expected below rely on the cache directory being emptied first.
    CacheTestHome::Empty();

    StreamRecorder gapless;
    // Recorders share one running number whatever stream name they carry, so this one gets 2
    // although its name differs.
    StreamRecorder opus;
    gapless.start("Gapless");
    opus.start("Opus");
    ASSERT_TRUE(gapless.isRecording());
    ASSERT_TRUE(opus.isRecording());
    EXPECT_EQ(gapless.path(), directory + "/TessaraGaplessStreamRecording-00000001.raw");
    EXPECT_EQ(opus.path(), directory + "/TessaraOpusStreamRecording-00000002.raw");
    EXPECT_TRUE(LogCapture::Contains("Opus: Recording stream to " + gapless.path()));
    // The recording file is created readable and writable by its owner only.
    EXPECT_EQ(CacheTestHome::Mode(gapless.path()), 0600u);

    const float samples[] = {0.25f, -0.5f, 1.0f, -1.0f};
    EXPECT_EQ(gapless.write(samples, sizeof(samples)), static_cast<ssize_t>(sizeof(samples)));
    // A second write appends: the file then holds all 16 bytes followed by the first 8 again, 24
    // in all.
    EXPECT_EQ(gapless.write(samples, 8), 8);
    std::vector<char> expected(reinterpret_cast<const char*>(samples), reinterpret_cast<const char*>(samples) + 16);
    expected.insert(expected.end(), expected.begin(), expected.begin() + 8);
    EXPECT_EQ(ReadAll(gapless.path()), expected);
    // Nothing was written through this recorder, so its file reads back empty.
    EXPECT_TRUE(ReadAll(opus.path()).empty());

    // A recorder starts once: a second start neither takes a number nor opens a new file.
    const std::string first = opus.path();
    opus.start("Opus");
    EXPECT_EQ(opus.path(), first);
    // A new recorder goes on with 3, since the repeated start above took no number.
    StreamRecorder third;
    third.start("Gapless");
    EXPECT_EQ(third.path(), directory + "/TessaraGaplessStreamRecording-00000003.raw");
}

TEST(StreamRecorder, AnUnusableCacheDirectoryLogsAndLeavesRecordingOff)
{
    LogCapture::Install();
    const std::string home = CacheTestHome::Path();
    // A home under /proc cannot hold a cache directory, so creating the file fails; HOME is put
    // back right after start so later tests see the real one.
    setenv("HOME", "/proc/self/no-such-home", 1);
    StreamRecorder recorder;
    recorder.start("Gapless");
    setenv("HOME", home.c_str(), 1);

    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(LogCapture::Contains("Opus: Failed to create temporary file ("));
    const float samples[] = {0.5f};
    // Write returns -1 both after a failed start and when start was never called.
    EXPECT_EQ(recorder.write(samples, sizeof(samples)), -1);

    StreamRecorder unstarted;
    EXPECT_EQ(unstarted.write(samples, sizeof(samples)), -1);
}

TEST(StreamRecorder, AWriteThatFailsEndsTheRecordingAndIsLoggedOnce)
{
    LogCapture::Install();
    LogCapture::Clear();
    CacheTestHome::Empty();
    const std::string directory = CacheTestHome::CacheDirectory();
    std::string full;
    {
        // The next recording's file is the full device: every write fails with "No space left".
        StreamRecorder probe;
        probe.start("Gapless");
        ASSERT_TRUE(probe.isRecording());
        // The path ends in eight digits and ".raw", 12 characters in all, so this cuts out the
        // probe's number.
        const std::string number = probe.path().substr(probe.path().size() - 12, 8);
        // The next recorder should take that number plus one, so that path is made a symlink to
        // /dev/full before it starts.
        full = fmt::sprintf("%s/TessaraGaplessStreamRecording-%08d.raw", directory, std::stoi(number) + 1);
        unlink(full.c_str());
        ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
    }
    {
        StreamRecorder recorder;
        recorder.start("Gapless");
        ASSERT_EQ(recorder.path(), full);
        ASSERT_TRUE(recorder.isRecording());
        const float samples[256] = {};
        // Every write returns -1, including the ones after the first failure.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(recorder.write(samples, sizeof(samples)), -1);
        EXPECT_FALSE(LogCapture::Contains("could not be written")) << "never from the writing thread";
    }
    // Once the recorder has been destroyed the failure has been logged exactly once, however many
    // writes failed.
    EXPECT_EQ(LogCapture::Count("could not be written"), 1);
    EXPECT_TRUE(LogCapture::Contains("Opus: Recording " + full
        + " could not be written (No space left on device), "
          "it ends after 0 bytes."));
    unlink(full.c_str());
}
