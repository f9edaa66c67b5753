// Library-decoded source streams over the caching reader: exactly the samples of a local decode,
// from the network and from the disk cache, with start and end offsets; bad media fails cleanly.
#include "SourceStreamSuite.h"

#include "audio/BassFileContext.h"
#include "audio/BassStream.h"

namespace {

class BassStreamTest : public SourceStreamSuite { };

// container and codec are the names the stream must report once the media is probed. startMs and
// endMs go to both the reference decode and the stream.
struct OffsetCase {
    const char* file;
    int startMs;
    int endMs;
    const char* container;
    const char* codec;
};

} // namespace

TEST_F(BassStreamTest, DecodesOverHttpExactlyWhatTheLocalFileDecodesTo)
{
    // Every format is covered with and without offsets. The m4a cases expect container "mp4" and
    // codec "aac", so container and codec are checked separately.
    const OffsetCase cases[] = {
        {"signal.flac", 0, 0, "flac", "flac"},
        {"signal.flac", 700, 2500, "flac", "flac"},
        {"signal.mp3", 0, 0, "mp3", "mp3"},
        {"signal.mp3", 1000, 0, "mp3", "mp3"},
        {"signal.m4a", 0, 0, "mp4", "aac"},
        {"signal.m4a", 500, 3000, "mp4", "aac"},
        {"signal.opus", 0, 0, "ogg", "opus"},
        {"signal.opus", 1200, 2000, "ogg", "opus"},
    };
    for (const auto& c : cases) {
        // Labels failures with the file and its range, e.g. "signal.flac 700..2500".
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.startMs) + ".." + std::to_string(c.endMs));
        const auto expected = SourceMedia::DecodeFile(SourceMedia::Path(c.file), c.startMs, c.endMs);
        ASSERT_FALSE(expected.empty());
        BassStream stream(Reader(std::string("/media/") + c.file), 4.0);
        const HSTREAM channel = stream.open(c.startMs, c.endMs);
        ASSERT_NE(channel, 0u);
        EXPECT_EQ(stream.getStream(), channel);
        EXPECT_EQ(stream.container(), c.container);
        EXPECT_EQ(stream.codec(), c.codec);
        EXPECT_FALSE(stream.transcoding());
        // Position starts at the start offset in seconds, e.g. 700 ms gives 0.7.
        EXPECT_NEAR(stream.position(), c.startMs / 1000.0, 0.001);
        // A warm-up read right after opening gets audio (the first pull decodes on this thread).
        std::vector<float> samples(4);
        // 16 bytes with BASS_DATA_FLOAT is exactly the four 32-bit floats the vector holds. The
        // call returns the byte count, so 16 means the first pull was fully served.
        ASSERT_EQ(BASS_ChannelGetData(channel, samples.data(), 16 | BASS_DATA_FLOAT), 16u);
        const auto rest = SourceMedia::Decode(channel);
        samples.insert(samples.end(), rest.begin(), rest.end());
        // The warm-up samples plus the rest must equal the reference exactly, so nothing is
        // dropped or repeated around the first read.
        EXPECT_EQ(samples.size(), expected.size());
        EXPECT_TRUE(samples == expected);
        // A file context stays live while the stream is open. Once every stream is closed and
        // freed, the count must be back at 0.
        EXPECT_GT(BassFileContext::NumberLive(), 0);
        // close only clears the stream's handle to 0; the channel itself is freed separately by
        // BASS_StreamFree.
        stream.close();
        EXPECT_EQ(stream.getStream(), 0u);
        BASS_StreamFree(channel);
    }
    EXPECT_EQ(BassFileContext::NumberLive(), 0);
    // The log shows a context created with 1 live and destroyed with 0 live, so each open creates
    // one context and each close releases it.
    EXPECT_TRUE(LogCapture::Contains("BASS: Created file context (1 live)."));
    EXPECT_TRUE(LogCapture::Contains("BASS: Destroyed file context (0 live)."));
}

TEST_F(BassStreamTest, AFullyCachedFileIsReadFromDisk)
{
    const std::string endpoint = "/media/signal.flac";
    const auto expected = SourceMedia::DecodeFile(SourceMedia::Path("signal.flac"));
    {
        // The second argument names the cache entry. The same name is reused below so the second
        // reader finds the file this one cached.
        auto reader = Reader(endpoint, "bass-stream-cached");
        BassStream stream(reader, 4.0);
        const HSTREAM channel = stream.open(0, 0);
        ASSERT_NE(channel, 0u);
        EXPECT_TRUE(SourceMedia::Decode(channel) == expected);
        // The test waits for the full cache before closing so the second open meets a complete
        // file; buffered then reports 100 percent.
        ASSERT_TRUE(WaitFor([&] { return reader->isFullyCached(); }));
        EXPECT_DOUBLE_EQ(stream.buffered(), 100.0);
        stream.close();
        BASS_StreamFree(channel);
    }
    // The server request log is enabled and the log capture cleared, so only the second open's
    // activity is checked.
    s_server->requestLog(true);
    LogCapture::Clear();
    BassStream stream(Reader(endpoint, "bass-stream-cached"), 4.0);
    const HSTREAM channel = stream.open(0, 0);
    ASSERT_NE(channel, 0u);
    EXPECT_TRUE(LogCapture::Contains("Cache: Media was fully cached, just reading from disk."));
    EXPECT_TRUE(SourceMedia::Decode(channel) == expected);
    // A seek lands on the frame of the time asked for.
    EXPECT_TRUE(stream.seek(2.0));
    EXPECT_NEAR(stream.position(), 2.0, 0.001);
    // Duration is the reference float count divided by 2 channels and 44100 Hz, e.g. 352800 floats
    // / 2 / 44100 = 4 seconds.
    EXPECT_NEAR(stream.duration(), expected.size() / 2 / 44100.0, 1e-9);
    stream.close();
    BASS_StreamFree(channel);
    // No request for the file reached the server, so every byte came from disk.
    EXPECT_EQ(s_server->requestLog().find("signal.flac"), std::string::npos);
}

TEST_F(BassStreamTest, CallbacksAfterTheContextIsGoneAnswerNothing)
{
    // The context is destroyed by address while the shared pointer still holds the object. The
    // static callbacks look contexts up by address and must then find nothing.
    auto context = BassFileContext::Create(Reader("/media/signal.flac"));
    void* address = context.get();
    BassFileContext::Destroy(address);
    EXPECT_FALSE(BassFileContext::Find(address));
    char buffer[16];
    EXPECT_EQ(BassFileContext::BassCachingNetworkLen(address), 0u);
    // A read for an address with no context answers 0xFFFFFFFF, the DWORD form of -1. Length
    // answers 0 and seek answers FALSE.
    EXPECT_EQ(BassFileContext::BassCachingNetworkRead(buffer, sizeof(buffer), address), 0xFFFFFFFFu);
    EXPECT_EQ(BassFileContext::BassCachingNetworkSeek(0, address), FALSE);
    BassFileContext::BassCachingNetworkFileClose(address); // ignored
    // The reader is still reachable through the held pointer. Dropping that last reference to the
    // context must close it.
    auto reader = context->reader();
    context.reset();
    EXPECT_TRUE(reader->isClosed());
}

TEST_F(BassStreamTest, BadMediaFailsToOpenOrPlaysWhatDecodesAndEnds)
{
    // A mix of non-audio and damaged files. Each must either fail to open or open, play what it
    // can and stop.
    const char* files[] = {"noise.bin", "truncated.flac", "corrupt-moov.m4a", "garbage.opus", "page.html"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        LogCapture::Clear();
        BassStream stream(Reader(std::string("/media/") + file), 4.0);
        const HSTREAM channel = stream.open(0, 0);
        if (channel == 0) {
            // A failed open must log the failing library call.
            EXPECT_TRUE(LogCapture::Contains("BASS: Error [ret = BASS_StreamCreateFileUser("));
        } else {
            SourceMedia::Decode(channel);
            // Decoding to the end must leave the channel stopped rather than stuck.
            EXPECT_EQ(BASS_ChannelIsActive(channel), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
            BASS_StreamFree(channel);
        }
        stream.close();
    }
    // Truncated FLAC plays what it holds.
    BassStream stream(Reader("/media/truncated.flac"), 4.0);
    const HSTREAM channel = stream.open(0, 0);
    ASSERT_NE(channel, 0u);
    EXPECT_GT(SourceMedia::Decode(channel).size(), 0u);
    stream.close();
    BASS_StreamFree(channel);
    // No file context may outlive any of these failure paths.
    EXPECT_EQ(BassFileContext::NumberLive(), 0);
}
