// The engine's own Ogg Opus decoder on transcodes from the media server: from the start, from an
// offset, seeks that restart the transcode, seeks inside a fully cached transcode, the channel
// order of 5.1 and 7.1, and the recording of what it decoded.
#include "SourceStreamSuite.h"

#include "audio/OpusStream.h"
#include "audio/StreamRecorder.h"

#include <cmath>
#include <fstream>
#include <iterator>

namespace {

class OpusStreamTest : public SourceStreamSuite {
protected:
    // The search resumes one byte past each match, so overlapping occurrences are counted too.
    static int Count(const std::string& text, const std::string& what)
    {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
};

// Power of one frequency in one channel (Goertzel).
double Power(const std::vector<float>& samples, int channels, int channel, double frequency)
{
    // The angle step per sample at 48 kHz; the loop visits only the samples of one channel in the
    // interleaved data, and the return value is the squared magnitude at that frequency.
    const double w = 2 * M_PI * frequency / 48000.0;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = channel; i < samples.size(); i += channels) {
        const double s = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

// 4 seconds at 48000 frames per second, 192000 frames, matching the 4.0-second duration the
// streams are built with.
constexpr double kFrames = 4 * 48000.0;

double MaxDifference(const std::vector<float>& part, const std::vector<float>& whole, size_t from)
{
    double most = 0;
    // The comparison stops at the end of whichever vector runs out first.
    for (size_t i = 0; i < part.size() && from + i < whole.size(); ++i)
        most = std::max(most, static_cast<double>(std::fabs(part[i] - whole[from + i])));
    return most;
}

} // namespace

TEST_F(OpusStreamTest, TranscodeDecodesFromTheStartAndFromAnOffset)
{
    {
        OpusStream stream(Reader(Transcode("signal.wav")), 4.0, 128);
        const HSTREAM channel = stream.open(0, 0);
        ASSERT_NE(channel, 0u);
        EXPECT_EQ(stream.channels(), 2);
        EXPECT_TRUE(stream.transcoding());
        EXPECT_EQ(stream.codec(), "opus");
        EXPECT_EQ(stream.container(), "ogg");
        EXPECT_DOUBLE_EQ(stream.duration(), 4.0);
        // A warm-up read right after opening gets audio (the first block is decoded by open).
        std::vector<float> samples(4);
        // 16 bytes are four floats, two stereo frames; BASS_DATA_FLOAT asks for float samples.
        ASSERT_EQ(BASS_ChannelGetData(channel, samples.data(), 16 | BASS_DATA_FLOAT), 16u);
        const auto rest = SourceMedia::Decode(channel);
        samples.insert(samples.end(), rest.begin(), rest.end());
        // The tolerance of 960 frames is 20 ms at 48 kHz.
        EXPECT_NEAR(samples.size() / 2.0, kFrames, 960);
        // The position follows the frames delivered: the float count divided by 2 channels and by
        // 48000.
        EXPECT_NEAR(stream.position(), samples.size() / 2 / 48000.0, 1e-6);
        EXPECT_TRUE(LogCapture::Contains("Opus: The stream (seekable: 0) has 2 channels."));
        stream.close();
        BASS_StreamFree(channel);
    }
    OpusStream stream(Reader(Transcode("signal.wav")), 4.0, 128);
    // Opening at 1500 gives a position of 1.5 seconds, and the server log must show exactly one
    // transcode request at offset 1.50.
    const HSTREAM channel = stream.open(1500, 0);
    ASSERT_NE(channel, 0u);
    EXPECT_NEAR(stream.position(), 1.5, 1e-9);
    const auto samples = SourceMedia::Decode(channel);
    EXPECT_NEAR(samples.size() / 2.0, kFrames - 1.5 * 48000, 960);
    EXPECT_EQ(Count(s_server->requestLog(), "offset=1.50"), 1);
    stream.close();
    BASS_StreamFree(channel);
}

TEST_F(OpusStreamTest, SeekingATranscodeRequestsANewOneAtThatOffset)
{
    OpusStream stream(Reader(Transcode("signal.wav")), 4.0, 128);
    const HSTREAM channel = stream.open(0, 0);
    ASSERT_NE(channel, 0u);
    // This asks for 96000 floats, one second of stereo, and expects exactly that many.
    EXPECT_EQ(SourceMedia::Decode(channel, 2 * 48000).size(), 2u * 48000);
    EXPECT_TRUE(stream.seek(2.25));
    EXPECT_TRUE(LogCapture::Contains("Opus: Restarting transcode to seek to 2.25 seconds."));
    EXPECT_NEAR(stream.position(), 2.25, 1e-9);
    const auto rest = SourceMedia::Decode(channel);
    EXPECT_NEAR(rest.size() / 2.0, kFrames - 2.25 * 48000, 960);
    EXPECT_NEAR(stream.position(), 2.25 + rest.size() / 2 / 48000.0, 1e-6);
    const std::string log = s_server->requestLog();
    EXPECT_EQ(Count(log, "offset=2.25"), 1);
    // Two transcode starts: the first one and the restart made for the seek.
    EXPECT_EQ(Count(log, "\"path\":\"/audio/:/transcode/universal/start\""), 2);
    stream.close();
    BASS_StreamFree(channel);
}

TEST_F(OpusStreamTest, AFullyCachedTranscodeSeeksInsideTheFile)
{
    auto reader = Reader(Transcode("signal.wav"), "opus-cached");
    OpusStream stream(reader, 4.0, 128);
    const HSTREAM channel = stream.open(0, 0);
    ASSERT_NE(channel, 0u);
    const auto whole = SourceMedia::Decode(channel);
    ASSERT_TRUE(WaitFor([&] { return reader->isFullyCached(); }));
    // The log is touched only after the reader is fully cached, so the check below sees just what
    // the seek requests.
    s_server->requestLog(true);

    EXPECT_TRUE(stream.seek(1.0));
    EXPECT_TRUE(LogCapture::Contains("Opus: Switching Opus stream over to being seekable."));
    EXPECT_TRUE(LogCapture::Contains("Opus: The stream (seekable: 1) has 2 channels."));
    EXPECT_NEAR(stream.position(), 1.0, 1e-9);
    const auto rest = SourceMedia::Decode(channel);
    // The tail of the first decode, as long as it exactly (padding cut). A decoder that starts at a
    // seek converges on the continuous decode within a few packets (and is then identical to it).
    ASSERT_EQ(rest.size(), whole.size() - 2 * 48000);
    // 19200 floats are 9600 frames, 200 ms, left for the new decoder to settle before the
    // comparison starts.
    const size_t settled = 2 * 9600;
    EXPECT_LT(MaxDifference(std::vector<float>(rest.begin() + settled, rest.end()), whole, 2 * 48000 + settled), 0.01);
    // No /audio/ request after the seek shows it was served from the cached file.
    EXPECT_EQ(Count(s_server->requestLog(), "\"path\":\"/audio/"), 0);

    EXPECT_TRUE(stream.seek(3.5));
    // 3.5 s at 48000 frames of 2 channels is 336000 floats, written as 2 * 168000.
    EXPECT_EQ(SourceMedia::Decode(channel).size(), whole.size() - 2 * 168000);
    stream.close();
    BASS_StreamFree(channel);
}

TEST_F(OpusStreamTest, SurroundComesOutInTheLibraryChannelOrder)
{
    struct Case {
        const char* file;
        std::vector<double> tones; // the tone of each channel, in the source's (WAV) order
    };
    const Case cases[] = {
        {"surround51.wav", {300, 500, 700, 60, 900, 1100}},
        {"surround71.wav", {300, 500, 700, 60, 900, 1100, 1300, 1500}},
    };
    // Recording is switched on for every stream made in this test and switched off again at the
    // end.
    StreamRecorder::g_recordStreams = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        OpusStream stream(Reader(Transcode(c.file, 256)), 2.0, 256);
        const HSTREAM channel = stream.open(0, 0);
        ASSERT_NE(channel, 0u);
        const int channels = static_cast<int>(c.tones.size());
        ASSERT_EQ(stream.channels(), channels);
        const auto samples = SourceMedia::Decode(channel);
        ASSERT_GT(samples.size(), 0u);
        // For each output channel, the tone with the greatest power must be the one at the same
        // index, so the output order matches the WAV order.
        for (int out = 0; out < channels; ++out) {
            int loudest = -1;
            double best = 0;
            for (int tone = 0; tone < channels; ++tone) {
                const double power = Power(samples, channels, out, c.tones[tone]);
                if (power > best) {
                    best = power;
                    loudest = tone;
                }
            }
            EXPECT_EQ(loudest, out) << "output channel " << out;
        }
        stream.close();
        BASS_StreamFree(channel);
        // The recording holds exactly what the stream delivered, after the reordering.
        std::string path;
        // The cache is emptied at the end of each case, so each case finds only its own recording.
        for (const auto& name : CacheTestHome::Entries(CacheTestHome::CacheDirectory())) {
            if (name.find("TessaraOpusStreamRecording-") == 0)
                path = CacheTestHome::CacheDirectory() + "/" + name;
        }
        ASSERT_FALSE(path.empty());
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The file must hold the decoded floats byte for byte, in the order they were delivered.
        ASSERT_EQ(bytes.size(), samples.size() * sizeof(float));
        EXPECT_EQ(std::memcmp(bytes.data(), samples.data(), bytes.size()), 0);
        CacheTestHome::Empty();
    }
    StreamRecorder::g_recordStreams = false;
}

TEST_F(OpusStreamTest, ARecordingThatCannotBeCreatedLeavesTheStreamPlaying)
{
    const std::string home = CacheTestHome::Path();
    StreamRecorder::g_recordStreams = true;
    // HOME points to an unusable path only while the constructor runs; the test expects the logged
    // failure and a full-length decode anyway.
    setenv("HOME", "/proc/self/no-such-home", 1);
    OpusStream stream(Reader(Transcode("signal.wav")), 4.0, 128);
    setenv("HOME", home.c_str(), 1);
    StreamRecorder::g_recordStreams = false;
    EXPECT_TRUE(LogCapture::Contains("Opus: Failed to create temporary file ("));
    const HSTREAM channel = stream.open(0, 0);
    ASSERT_NE(channel, 0u);
    EXPECT_NEAR(SourceMedia::Decode(channel).size() / 2.0, kFrames, 960);
    stream.close();
    BASS_StreamFree(channel);
}

TEST_F(OpusStreamTest, RemapTable)
{
    // Entry n - 1 lists, for each output position, which input channel should land there; for 3
    // channels {0, 2, 1} swaps the last two.
    const std::vector<std::vector<int>> maps = {{0}, {0, 1}, {0, 2, 1}, {0, 1, 2, 3}, {0, 2, 1, 3, 4},
        {0, 2, 1, 5, 3, 4}, {0, 2, 1, 6, 5, 3, 4}, {0, 2, 1, 7, 5, 6, 3, 4}};
    for (const auto& map : maps) {
        const int channels = static_cast<int>(map.size());
        std::vector<float> frames(2 * channels);
        for (size_t i = 0; i < frames.size(); ++i)
            frames[i] = static_cast<float>(i % channels);
        // Two frames are used, so the mapping is checked on more than one frame.
        OpusStream::RemapOpusToBassLayout(frames.data(), 2, channels);
        for (int f = 0; f < 2; ++f) {
            for (int c = 0; c < channels; ++c)
                EXPECT_EQ(frames[f * channels + c], static_cast<float>(map[c])) << channels << " channels";
        }
    }
}

TEST_F(OpusStreamTest, BadStreamsEndOrFailCleanly)
{
    const char* endpoints[] = {"/media/garbage.opus", "/media/page.html", "/media/noise.bin"};
    for (const char* endpoint : endpoints) {
        SCOPED_TRACE(endpoint);
        LogCapture::Clear();
        OpusStream stream(Reader(endpoint), 4.0, 128);
        const HSTREAM channel = stream.open(0, 0);
        // A zero handle means open failed, and the test checks that both failures were logged;
        // otherwise the stream must decode to a stopped channel.
        if (channel == 0) {
            EXPECT_TRUE(LogCapture::Contains("Opus: Failed to open file:"));
            EXPECT_TRUE(LogCapture::Contains("BASS: Error [ret = BASS_StreamCreate((DWORD)48000"));
        } else {
            SourceMedia::Decode(channel);
            EXPECT_EQ(BASS_ChannelIsActive(channel), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
            BASS_StreamFree(channel);
        }
        stream.close();
    }
    // A stream whose object is gone answers the end.
    char buffer[64];
    int dummy = 0;
    // The call with handle 0 must answer BASS_STREAMPROC_END and log that the stream is gone.
    EXPECT_EQ(OpusStream::StreamProc(0, buffer, sizeof(buffer), &dummy), static_cast<DWORD>(BASS_STREAMPROC_END));
    EXPECT_TRUE(LogCapture::Contains("Opus: StreamProc called after stream was deleted."));
}
