// Stream recordings: numbered files in the cache directory holding exactly the bytes written, and
// a recorder that cannot create its file stays off without disturbing its stream.
#include "CacheTestHome.h"
#include "LogCapture.h"
#include "audio/StreamRecorder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace {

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
    CacheTestHome::Empty();

    StreamRecorder gapless;
    StreamRecorder opus;
    gapless.start("Gapless");
    opus.start("Opus");
    ASSERT_TRUE(gapless.isRecording());
    ASSERT_TRUE(opus.isRecording());
    EXPECT_EQ(gapless.path(), directory + "/TessaraGaplessStreamRecording-00000001.raw");
    EXPECT_EQ(opus.path(), directory + "/TessaraOpusStreamRecording-00000002.raw");
    EXPECT_TRUE(LogCapture::Contains("Opus: Recording stream to " + gapless.path()));
    EXPECT_EQ(CacheTestHome::Mode(gapless.path()), 0600u);

    const float samples[] = {0.25f, -0.5f, 1.0f, -1.0f};
    EXPECT_EQ(gapless.write(samples, sizeof(samples)), static_cast<ssize_t>(sizeof(samples)));
    EXPECT_EQ(gapless.write(samples, 8), 8);
    std::vector<char> expected(reinterpret_cast<const char*>(samples), reinterpret_cast<const char*>(samples) + 16);
    expected.insert(expected.end(), expected.begin(), expected.begin() + 8);
    EXPECT_EQ(ReadAll(gapless.path()), expected);
    EXPECT_TRUE(ReadAll(opus.path()).empty());

    // A recorder starts once: a second start neither takes a number nor opens a new file.
    const std::string first = opus.path();
    opus.start("Opus");
    EXPECT_EQ(opus.path(), first);
    StreamRecorder third;
    third.start("Gapless");
    EXPECT_EQ(third.path(), directory + "/TessaraGaplessStreamRecording-00000003.raw");
}

TEST(StreamRecorder, AnUnusableCacheDirectoryLogsAndLeavesRecordingOff)
{
    LogCapture::Install();
    const std::string home = CacheTestHome::Path();
    setenv("HOME", "/proc/self/no-such-home", 1);
    StreamRecorder recorder;
    recorder.start("Gapless");
    setenv("HOME", home.c_str(), 1);

    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(LogCapture::Contains("Opus: Failed to create temporary file ("));
    const float samples[] = {0.5f};
    EXPECT_EQ(recorder.write(samples, sizeof(samples)), -1);

    StreamRecorder unstarted;
    EXPECT_EQ(unstarted.write(samples, sizeof(samples)), -1);
}
