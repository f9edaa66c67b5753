/*
 * Tests the caching audio stream against a mixer set up for 44100 Hz stereo. It covers gain and
 * effects chosen by kind of item, tempo changes, reader handover from the play queue, opening
 * rules, position with a display offset, format checks, peeking and freeing of channels. Streams
 * are opened paused through Opened, read as float samples with ReadAll or ReadSome, and compared
 * with a reference decode of the same media. StandInQueue takes the play queue's place so a test
 * can offer a pre-cache reader and see which items get marked inactive. Every opened stream is
 * kept in m_streams so TearDown closes it even when a test returns early.
 */
#include "TrackStreamSuite.h"

#include "audio/AudioDeviceManager.h"
#include "audio/Mixer.h"
#include "audio/StreamPlayQueue.h"
#include "cache/CachingFileReader.h"

#include <atomic>
#include <cmath>

namespace {

// Samples are interleaved in pairs, so frame f's left sample sits at index f * 2.
constexpr int kChannels = 2;

// The play queue as the track stream sees it: hands over a pre-cache reader when it has one and
// records which items are marked inactive.
class StandInQueue : public StreamPlayQueue {
public:
    RankedRecursiveMutex& queueMutex() override { return m_mutex; }
    // Records the uuid asked for and makes the opening stream the owner of the pre-cache reader
    // before handing it over. Returns null when no reader was set.
    std::shared_ptr<CachingFileReader> attachToStream(const std::shared_ptr<CachingFileReaderOwner>& stream,
        const std::string& mediaUuid) override
    {
        attachedUuid = mediaUuid;
        if (precached)
            precached->setOwner(stream);
        return precached;
    }
    void setItemActive(const std::string& identifier, bool active) override
    {
        if (!active)
            inactive.push_back(identifier);
    }

    std::shared_ptr<CachingFileReader> precached;
    std::string attachedUuid;
    std::vector<std::string> inactive;

private:
    RankedRecursiveMutex m_mutex {LockRank::PlayQueue, "test.queue"};
};

class CachingAudioStreamTest : public TrackStreamSuite {
protected:
    void SetUp() override
    {
        TrackStreamSuite::SetUp();
        m_devices = std::make_shared<AudioDeviceManager>(m_settings);
        m_mixer = std::make_shared<Mixer>(m_settings, m_devices, nullptr, nullptr);
        int latency = 0;
        // latency is filled in by the call; its value is not used here.
        m_mixer->initializeAudioPipeline(44100, kChannels, false, latency, true);
    }

    void TearDown() override
    {
        // Every stream is closed before the list is cleared, so channels are freed even after a
        // failed assertion.
        for (auto& stream : m_streams)
            stream->close();
        m_streams.clear();
    }

    // Opened paused: nothing pulls the mixer here, the tests read the stream itself.
    std::shared_ptr<CachingAudioStream> Opened(const std::shared_ptr<MediaItem>& item,
        const std::shared_ptr<StreamPlayQueue>& queue = nullptr)
    {
        auto stream = Stream(item);
        bool alreadyOpen = false;
        // true opens paused. alreadyOpen must stay false for a stream opened for the first time.
        EXPECT_TRUE(stream->open(m_mixer, queue, true, alreadyOpen));
        EXPECT_FALSE(alreadyOpen);
        m_streams.push_back(stream);
        return stream;
    }

    std::shared_ptr<AudioDeviceManager> m_devices;
    std::shared_ptr<Mixer> m_mixer;
    std::vector<std::shared_ptr<CachingAudioStream>> m_streams;
};

struct GainCase {
    float itemGain;
    float preamp;
    // The value gain() must report once the stream is open.
    float reportedGain;
    double scale; // 1: samples untouched
};

class GainTest : public CachingAudioStreamTest, public ::testing::WithParamInterface<GainCase> { };

// Negative gain becomes a volume effect on the samples; positive or missing gain is never applied.
TEST_P(GainTest, GainScalesSamplesOnlyWhenNegative)
{
    // The preamp is set before opening so it is part of the gain worked out at open.
    const GainCase gain = GetParam();
    m_settings->preamp = gain.preamp;
    auto item = Item("gain", "signal.flac");
    item->gain = gain.itemGain;
    auto stream = Opened(item);
    EXPECT_FLOAT_EQ(gain.reportedGain, stream->gain());
    const auto read = ReadAll(*stream);
    const auto reference = Decode(Media("signal.flac"));
    ASSERT_EQ(reference.size(), read.size());
    // Unscaled cases must be bit-identical; FirstDifference returns -1 when no index differs.
    if (gain.scale == 1.0) {
        EXPECT_EQ(-1, FirstDifference(reference, read));
        return;
    }
    // Scaled cases must match the reference times the linear factor within 1e-5.
    for (size_t i = 0; i < read.size(); ++i)
        ASSERT_NEAR(reference[i] * gain.scale, read[i], 1e-5) << i;
}

// -6 dB is 10^(-6/20) ≈ 0.50118723, and item gain -2 with preamp -4 reaches the same -6. Gain -3
// with preamp 3 sums to 0, and gain 3 alone is positive, so both report 0 and leave samples alone.
// A missing (NAN) gain stays unapplied even with a -6 preamp.
INSTANTIATE_TEST_SUITE_P(Gains, GainTest,
    ::testing::Values(GainCase {-6.0f, 0.0f, -6.0f, 0.50118723}, GainCase {3.0f, 0.0f, 0.0f, 1.0},
        GainCase {NAN, -6.0f, 0.0f, 1.0}, GainCase {-2.0f, -4.0f, -6.0f, 0.50118723},
        GainCase {-3.0f, 3.0f, 0.0f, 1.0}));

struct EffectCase {
    // The item kind. The other three fields are the expected states after all three setters ask
    // for true.
    bool longForm;
    bool limiter;
    bool dynamicBoost;
    bool silenceCompression;
};

class EffectsTest : public CachingAudioStreamTest, public ::testing::WithParamInterface<EffectCase> { };

// The limiter is only for music; dynamic boost and silence compression only for long-form audio.
TEST_P(EffectsTest, EffectsFollowTheKindOfItem)
{
    const EffectCase effect = GetParam();
    auto item = Item("fx", "signal.flac");
    item->longFormAudio = effect.longForm;
    auto stream = Opened(item);
    // All three effects are requested; the item kind decides which of them take.
    stream->setLimiter(true);
    stream->setDynamicBoost(true);
    stream->setSilenceCompression(true);
    EXPECT_EQ(effect.limiter, stream->limiter());
    EXPECT_EQ(effect.dynamicBoost, stream->dynamicBoost());
    EXPECT_EQ(effect.silenceCompression, stream->silenceCompression());
    // Dynamic boost lifts quiet material for real.
    if (effect.dynamicBoost) {
        float block[4096];
        // ReadSome takes and returns bytes, so got / 4 is the number of floats read.
        const int got = ReadSome(*stream, block, sizeof(block));
        ASSERT_GT(got, 0);
        const auto reference = Decode(Media("signal.flac"));
        float louder = 0, plain = 0;
        // The peak is taken over the same leading samples of both. Boost must lift it by more than
        // 20 percent over the plain decode.
        for (int i = 0; i < got / 4; ++i) {
            louder = std::max(louder, std::fabs(block[i]));
            plain = std::max(plain, std::fabs(reference[i]));
        }
        EXPECT_GT(louder, plain * 1.2f);
    }
    // Turning the effects off must clear all three for either kind.
    stream->setLimiter(false);
    stream->setDynamicBoost(false);
    stream->setSilenceCompression(false);
    EXPECT_FALSE(stream->limiter());
    EXPECT_FALSE(stream->dynamicBoost());
    EXPECT_FALSE(stream->silenceCompression());
}

// Music gets only the limiter; long-form audio gets boost and silence compression but no limiter.
INSTANTIATE_TEST_SUITE_P(Kinds, EffectsTest,
    ::testing::Values(EffectCase {false, true, false, false}, EffectCase {true, false, true, true}));

// Counts the zero crossings of the left channel per frame.
double CrossingsPerFrame(const std::vector<float>& samples)
{
    // Counts sign changes of the left channel between neighbouring frames. Dividing by the frame
    // count makes the measure independent of length, so it tracks pitch rather than duration.
    int crossings = 0;
    const size_t frames = samples.size() / kChannels;
    for (size_t f = 1; f < frames; ++f)
        crossings += (samples[f * kChannels] >= 0) != (samples[(f - 1) * kChannels] >= 0);
    // Empty input gives 0 instead of dividing by zero.
    return frames ? static_cast<double>(crossings) / frames : 0;
}

// Rate 1.25 plays 25% faster at the same pitch through a tempo stream; rate 1 frees it.
TEST_F(CachingAudioStreamTest, RateChangesTempoNotPitchAndOneFreesTheTempoStream)
{
    auto stream = Opened(Item("rate", "signal.flac"));
    // The handle count before any tempo change. A rate other than 1 must add exactly one handle,
    // and rate 1 must take it away.
    const DWORD handles = BASS_GetConfig(BASS_CONFIG_HANDLES);
    stream->setRate(1.25f);
    EXPECT_FLOAT_EQ(1.25f, stream->rate());
    EXPECT_EQ(handles + 1, BASS_GetConfig(BASS_CONFIG_HANDLES));
    const auto fast = ReadAll(*stream);
    const auto reference = Decode(Media("signal.flac"));
    // E.g. 176400 frames at rate 1.25 gives 141120 expected, with 2 percent tolerance.
    const double expectedFrames = reference.size() / kChannels / 1.25;
    EXPECT_NEAR(expectedFrames, static_cast<double>(fast.size() / kChannels), expectedFrames * 0.02);
    // Crossings per frame must stay within 5 percent. A plain speed-up by 1.25 without pitch
    // correction would raise them by 25 percent.
    EXPECT_NEAR(CrossingsPerFrame(reference), CrossingsPerFrame(fast), CrossingsPerFrame(reference) * 0.05);

    stream->setRate(1.0f);
    EXPECT_EQ(handles, BASS_GetConfig(BASS_CONFIG_HANDLES));
    // Seeking back to the start lets the normal-rate read cover the whole reference length.
    EXPECT_TRUE(stream->seekTime(0));
    const auto plain = ReadAll(*stream);
    EXPECT_EQ(reference.size(), plain.size());
}

// The play queue's pre-cache reader is taken over; a fully cached item is marked inactive.
TEST_F(CachingAudioStreamTest, ReaderIsHandedOverFromThePlayQueue)
{
    auto queue = std::make_shared<StandInQueue>();
    auto item = Item("handover", "half-a.flac");
    bool transcoding = false;
    auto part = item->selectPart(*m_settings, 0, false, transcoding);
    auto owner = std::make_shared<CachingAudioStream>(m_settings, m_handler, item);
    // The reader is first owned by a separate stream object; the handover makes the opening stream
    // its owner.
    queue->precached = std::make_shared<CachingFileReader>(owner, item->uuid, part, item->source->connections, false);
    queue->precached->open(0);
    // The test waits until fully cached, since a fully cached handed-over reader is what gets its
    // item marked inactive.
    ASSERT_TRUE(WaitFor([&] { return queue->precached->isFullyCached(); }));

    auto stream = Opened(item, queue);
    EXPECT_EQ(item->uuid, queue->attachedUuid);
    // The stream uses the very reader the queue offered, not a new one.
    EXPECT_EQ(queue->precached, stream->reader());
    EXPECT_EQ(std::vector<std::string> {"handover"}, queue->inactive);
    EXPECT_EQ(Decode(Media("half-a.flac")).size(), ReadAll(*stream).size());
}

TEST_F(CachingAudioStreamTest, WithoutAPrecacheTheStreamMakesItsOwnReader)
{
    auto queue = std::make_shared<StandInQueue>();
    auto stream = Opened(Item("own", "half-a.flac"), queue);
    ASSERT_NE(nullptr, stream->reader());
    EXPECT_TRUE(queue->inactive.empty());
    // Without a pre-cache, the stream's own reader fetches the whole file, and the handler records
    // a "cached" notice for "own".
    ASSERT_TRUE(WaitFor([&] { return m_handler->count("cached", "own") > 0; }));
    EXPECT_TRUE(stream->isCachingComplete());
    EXPECT_EQ(Decode(Media("half-a.flac")), ReadAll(*stream));
}

// Opening again only updates the paused intent; a stream removed before it opens fetches nothing.
TEST_F(CachingAudioStreamTest, OpenTwiceAndOpenWhileDying)
{
    auto stream = Opened(Item("twice", "half-a.flac"));
    bool alreadyOpen = false;
    // A repeat open returns false with alreadyOpen set, which is how callers tell it apart from a
    // failure.
    EXPECT_FALSE(stream->open(m_mixer, nullptr, false, alreadyOpen));
    EXPECT_TRUE(alreadyOpen);

    auto dying = Stream(Item("dying", "half-a.flac"));
    m_streams.push_back(dying);
    // Marked dying before opening: open must fail without creating a channel or a reader, and
    // alreadyOpen stays false.
    dying->setDying(true);
    alreadyOpen = false;
    EXPECT_FALSE(dying->open(m_mixer, nullptr, false, alreadyOpen));
    EXPECT_FALSE(alreadyOpen);
    EXPECT_TRUE(dying->openFailed());
    EXPECT_EQ(0u, dying->channel());
    EXPECT_EQ(nullptr, dying->reader());
    EXPECT_TRUE(LogCapture::Contains("BASS: Stream dying was removed before it opened; not opening it."));
}

TEST_F(CachingAudioStreamTest, MediaThatIsNotAudioFailsToOpen)
{
    auto stream = Stream(Item("bad", "/data/200000.flac"));
    m_streams.push_back(stream);
    bool alreadyOpen = false;
    EXPECT_FALSE(stream->open(m_mixer, nullptr, false, alreadyOpen));
    EXPECT_TRUE(stream->openFailed());
    EXPECT_TRUE(LogCapture::Contains("BASS: Opening stream bad failed. Sad."));
    EXPECT_EQ(0u, stream->channel());
    // Once opening has failed, readData answers -1 even for a zero-length read.
    EXPECT_EQ(-1, stream->readData(nullptr, 0));
}

// Position, duration and progress count from the display offset, where the stream starts.
TEST_F(CachingAudioStreamTest, PositionDurationAndProgress)
{
    auto item = Item("pos", "signal.flac");
    // A 1000 ms display offset on the 4-second signal leaves a 3-second duration. The first
    // samples read must be the reference at frame 44100 (one second at 44100 Hz), i.e. float index
    // 88200.
    item->displayOffset = 1000;
    auto stream = Opened(item);
    EXPECT_NEAR(3.0, stream->duration(), 0.01);
    EXPECT_NEAR(0.0, stream->position(), 0.01);
    float first[8];
    ASSERT_EQ(static_cast<int>(sizeof(first)), ReadSome(*stream, first, sizeof(first)));
    const auto reference = Decode(Media("signal.flac"));
    EXPECT_EQ(0, std::memcmp(first, reference.data() + 44100 * kChannels, sizeof(first)));
    EXPECT_TRUE(stream->seekTime(1.0));
    EXPECT_NEAR(1.0, stream->position(), 0.05);
    // Seeking to 1.0 of a 3.0-second duration gives about 33.3 percent progress.
    EXPECT_NEAR(100.0 / 3.0, stream->progress(), 2.0);
    // buffered reaches 100 once the reader holds the whole file.
    ASSERT_TRUE(WaitFor([&] { return stream->buffered() == 100.0; }));
}

// Only source matching mode 2 compares formats.
TEST_F(CachingAudioStreamTest, FormatChecksFollowTheSourceMatchingMode)
{
    auto a = Opened(Item("a", "half-a.flac"));
    auto b = Opened(Item("b", "tone48k.wav"));
    // In mode 1, different formats still count as compatible.
    m_settings->sourceMatchingMode = 1;
    EXPECT_TRUE(a->isStreamCompatible(b));
    EXPECT_TRUE(a->isMixerFormatCompatible(true));
    m_settings->sourceMatchingMode = 2;
    EXPECT_FALSE(a->isStreamCompatible(b));
    EXPECT_TRUE(a->isStreamCompatible(a));
    // With the part's rate set to 48000 against the mixer's 44100, the mixer check fails and logs
    // both formats.
    b->part()->sampleRate = 48000;
    EXPECT_FALSE(b->isMixerFormatCompatible(true));
    EXPECT_TRUE(LogCapture::Contains("BASS: Stream b (48000/2) mismatch with mixer (44100/2)."));
    // A gapless join needs equal formats whatever the mode.
    m_settings->sourceMatchingMode = 0;
    // In mode 0 the gapless join is still refused because the two formats differ.
    EXPECT_FALSE(a->connectGaplessly(b));
}

// A peek leaves the bytes to be read again.
TEST_F(CachingAudioStreamTest, PeekedBytesAreReadAgain)
{
    auto stream = Opened(Item("peek", "half-a.flac"));
    float peeked[64];
    // A peek can return fewer bytes until enough is decoded, so the test waits for the full 256
    // bytes (64 floats).
    ASSERT_TRUE(WaitFor([&] { return stream->peekData(peeked, sizeof(peeked)) == static_cast<int>(sizeof(peeked)); }));
    const auto all = ReadAll(*stream);
    const auto reference = Decode(Media("half-a.flac"));
    // After the peek, the full read must still match from the very first sample, so peeking
    // consumed nothing.
    EXPECT_EQ(-1, FirstDifference(reference, all));
    EXPECT_EQ(0, std::memcmp(peeked, reference.data(), sizeof(peeked)));
}

// Closing frees the decoder and the gapless channel.
TEST_F(CachingAudioStreamTest, CloseFreesTheChannels)
{
    const DWORD handles = BASS_GetConfig(BASS_CONFIG_HANDLES);
    auto stream = Opened(Item("close", "half-a.flac"));
    // Opening must add handles for the decoder and the gapless channel.
    EXPECT_LT(handles, BASS_GetConfig(BASS_CONFIG_HANDLES));
    stream->close();
    EXPECT_EQ(0u, stream->channel());
    EXPECT_EQ(0u, stream->sourceChannel());
    // Close must bring the handle count back to where it started.
    EXPECT_EQ(handles, BASS_GetConfig(BASS_CONFIG_HANDLES));
    // A second close on an already closed stream is part of what this test calls.
    stream->close();
}

} // namespace

namespace {

// Switching silence compression while the speed is changed keeps the tempo stream on the chain.
TEST_F(CachingAudioStreamTest, SilenceCompressionUnderATempoStream)
{
    auto item = Item("talk", "signal.flac");
    // Long-form, so silence compression can be turned on at all.
    item->longFormAudio = true;
    auto stream = Opened(item);
    // The rate is set first, so compression is switched while the tempo stream is already in the
    // chain.
    stream->setRate(1.25f);
    stream->setSilenceCompression(true);
    EXPECT_TRUE(stream->silenceCompression());
    float block[4096];
    EXPECT_GT(ReadSome(*stream, block, sizeof(block)), 0);
    // Compression is turned off mid-play; the rest must still play at the 1.25 pace.
    stream->setSilenceCompression(false);
    const auto rest = ReadAll(*stream);
    const double expectedFrames = Decode(Media("signal.flac")).size() / kChannels / 1.25;
    // The rest excludes up to 512 frames (4096 bytes) already read, which the 5 percent tolerance
    // covers.
    EXPECT_NEAR(expectedFrames, static_cast<double>(rest.size() / kChannels), expectedFrames * 0.05);
}

} // namespace
