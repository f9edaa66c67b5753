#include "SmallFilesystem.h"
#include "TrackStreamSuite.h"

#include "audio/AudioDeviceManager.h"
#include "audio/GaplessStream.h"
#include "audio/Mixer.h"
#include "audio/StreamRecorder.h"
#include "player/MixerFrequencySource.h"

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;

std::atomic<int> g_fadeEnds {0};
std::atomic<DWORD> g_fadeChannel {0};

void OnFadeEnded(HSYNC, DWORD channel, DWORD, void* user)
{
    g_fadeChannel = channel;
    static_cast<std::atomic<int>*>(user)->fetch_add(1);
}

class MixerTest : public TrackStreamSuite {
protected:
    void SetUp() override
    {
        TrackStreamSuite::SetUp();
        g_fadeEnds = 0;
        m_devices = std::make_shared<AudioDeviceManager>(m_settings);
    }

    void TearDown() override
    {
        for (auto& stream : m_streams)
            stream->close();
        m_streams.clear();
        m_mixer.reset();
        StreamRecorder::g_recordStreams = false;
    }

    // A mixer pulled by the test, as a renderer pulls it.
    std::shared_ptr<Mixer> DecodingMixer(int rate = kRate, int channels = kChannels)
    {
        m_mixer = std::make_shared<Mixer>(m_settings, m_devices, nullptr, nullptr);
        int latency = 0;
        m_mixer->initializeAudioPipeline(rate, channels, false, latency, true);
        return m_mixer;
    }

    // precache: decode from the disk copy, so that the mix holds no stalls of a source decoded ahead.
    std::shared_ptr<CachingAudioStream> Opened(const std::string& identifier, const std::string& file, bool paused,
        bool precache = true)
    {
        auto item = Item(identifier, file);
        if (precache)
            Precache(item);
        auto stream = Stream(item);
        bool alreadyOpen = false;
        EXPECT_TRUE(stream->open(m_mixer, nullptr, paused, alreadyOpen)) << file;
        m_streams.push_back(stream);
        if (!paused)
            StartWhenBuffered(stream, precache);
        return stream;
    }

    // A stream that opens while its reader buffers waits paused in the mixer; the player starts it
    // when buffering ends, and so does the test.
    void StartWhenBuffered(const std::shared_ptr<CachingAudioStream>& stream, bool cached)
    {
        EXPECT_TRUE(WaitFor([&] { return (cached || stream->isCachingComplete()) && !stream->isBuffering(); }));
        stream->setMixerState(true);
    }

    std::vector<float> Pull(size_t frames)
    {
        std::vector<float> out(frames * kChannels);
        size_t done = 0;
        while (done < frames) {
            const size_t block = std::min<size_t>(1024, frames - done);
            const DWORD got = BASS_ChannelGetData(m_mixer->mixer(), out.data() + done * kChannels,
                static_cast<DWORD>(block * kChannels * sizeof(float)));
            if (got == DWORD(-1) || got == 0)
                break;
            done += got / (kChannels * sizeof(float));
        }
        out.resize(done * kChannels);
        return out;
    }

    // Pulls until the condition holds, giving sources decoded ahead time to catch up.
    void PullUntil(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition() && std::chrono::steady_clock::now() < deadline) {
            Pull(4410);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        WaitFor(condition);
    }

    static std::vector<DWORD> MixerChannels(HSTREAM mixer)
    {
        std::vector<DWORD> handles(16);
        const DWORD n = BASS_Mixer_StreamGetChannels(mixer, handles.data(), 16);
        handles.resize(n == DWORD(-1) ? 0 : n);
        return handles;
    }

    // The biggest gapless recording in the cache directory.
    static std::string GaplessRecording()
    {
        const std::string directory = CacheTestHome::CacheDirectory();
        std::string best;
        off_t bestSize = -1;
        for (const auto& name : CacheTestHome::Entries(directory)) {
            if (name.find("TessaraGaplessStreamRecording-") != 0)
                continue;
            struct stat info { };
            const std::string path = directory + "/" + name;
            if (stat(path.c_str(), &info) == 0 && info.st_size > bestSize) {
                bestSize = info.st_size;
                best = path;
            }
        }
        return best;
    }

    std::shared_ptr<AudioDeviceManager> m_devices;
    std::shared_ptr<Mixer> m_mixer;
    std::vector<std::shared_ptr<CachingAudioStream>> m_streams;
};

struct JoinCase {
    const char* extension;
    bool wholeSignal; // the halves' decodes join into the whole file's decode
};

class GaplessJoinTest : public MixerTest, public ::testing::WithParamInterface<JoinCase> { };

// Two halves cut at a sample that is no frame boundary, served over HTTP and joined through two
// track streams and one gapless stream, reproduce the signal exactly.
TEST_P(GaplessJoinTest, HalvesJoinExactly)
{
    const JoinCase join = GetParam();
    const std::string extension = join.extension;
    StreamRecorder::g_recordStreams = true;
    DecodingMixer();
    auto a = Opened("a", "half-a." + extension, false, false);
    auto b = Opened("b", "half-b." + extension, true, false);
    ASSERT_TRUE(a->connectGaplessly(b));
    const HSTREAM channel = a->channel();

    // Each notice reaches the handler on the thread pool, so they may arrive in any order.
    PullUntil([&] { return m_handler->count("ended", "b") > 0 && m_handler->count("lastbyte", "b") > 0; });
    EXPECT_EQ(1, m_handler->count("ended", "a"));
    EXPECT_EQ(1, m_handler->count("lastbyte", "a"));
    EXPECT_EQ(1, m_handler->count("lastbyte", "b"));
    EXPECT_EQ(1, m_handler->count("sprang", "b"));
    // The next track took the channel over; the first one waits on a fresh, paused one.
    EXPECT_EQ(channel, b->channel());
    EXPECT_NE(0u, a->channel());
    EXPECT_NE(channel, a->channel());
    EXPECT_TRUE(LogCapture::Contains("BASS: Gaplessly transitioning to the next stream."));

    a->close();
    b->close();
    m_streams.clear();
    std::vector<float> expected;
    if (join.wholeSignal) {
        expected = Decode(Media("signal." + extension));
    } else {
        expected = Decode(Media("half-a." + extension));
        const auto second = Decode(Media("half-b." + extension));
        expected.insert(expected.end(), second.begin(), second.end());
    }
    const auto recorded = ReadFloats(GaplessRecording());
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected.size(), recorded.size());
    EXPECT_EQ(-1, FirstDifference(expected, recorded));
}

INSTANTIATE_TEST_SUITE_P(Formats, GaplessJoinTest,
    ::testing::Values(JoinCase {"flac", true}, JoinCase {"mp3", false}, JoinCase {"m4a", false}),
    [](const ::testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.extension); });

// A second stream played with a start delay begins at exactly that sample of the mix.
TEST_F(MixerTest, StartDelayIsHonouredToTheSample)
{
    DecodingMixer();
    auto a = Opened("a", "signal.flac", false);
    auto b = Opened("b", "half-b.flac", true);
    const double delay = 0.5;
    m_mixer->playStream(b, false, delay);
    const auto mix = Pull(44100);

    const auto first = Decode(Media("signal.flac"));
    const auto second = Decode(Media("half-b.flac"));
    const size_t start = static_cast<size_t>(delay * kRate) * kChannels;
    ASSERT_GE(mix.size(), start + 8192);
    for (size_t i = 0; i < start; ++i)
        ASSERT_EQ(first[i], mix[i]) << "before the start, sample " << i;
    // After the mixer's short ramp-in the second stream adds exactly.
    const size_t ramped = BASS_MIXER_RAMP_FRAMES * kChannels;
    for (size_t i = start + ramped; i < mix.size(); ++i)
        ASSERT_EQ(first[i] + second[i - start], mix[i]) << "after the start, sample " << i;
    // And during the ramp it never adds more than its own sample.
    for (size_t i = start; i < start + ramped; ++i)
        ASSERT_LE(std::fabs(mix[i] - first[i]), std::fabs(second[i - start]) + 1e-6f) << i;
}

// Index of the last frame with any non-zero sample, or -1.
long LastSoundingFrame(const std::vector<float>& samples)
{
    for (size_t i = samples.size(); i > 0; --i) {
        if (samples[i - 1] != 0.0f)
            return static_cast<long>((i - 1) / kChannels);
    }
    return -1;
}

// A per-stream fade lasts its time and calls back once.
TEST_F(MixerTest, StreamFadeOutLastsItsTimeAndEndsOnce)
{
    DecodingMixer();
    auto a = Opened("a", "signal.flac", false);
    Pull(4410);
    m_mixer->fadeOutStream(a, 300, true, OnFadeEnded, &g_fadeEnds);
    const auto after = Pull(44100);
    const long last = LastSoundingFrame(after);
    EXPECT_NEAR(300 * kRate / 1000, last, 1024);
    ASSERT_TRUE(WaitFor([] { return g_fadeEnds.load() > 0; }));
    Pull(8820);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(1, g_fadeEnds.load());
    EXPECT_EQ(a->channel(), g_fadeChannel.load());
}

// Decode-only, the whole mix fades through the mixer's volume effect and the owned timer ends it.
TEST_F(MixerTest, WholeMixFadeInDecodeOnlyModeEndsOnce)
{
    DecodingMixer();
    auto a = Opened("a", "signal.flac", false);
    Pull(4410);
    const auto started = std::chrono::steady_clock::now();
    m_mixer->fadeOutStream(a, 200, false, OnFadeEnded, &g_fadeEnds);
    ASSERT_TRUE(WaitFor([] { return g_fadeEnds.load() > 0; }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(1, g_fadeEnds.load());
    EXPECT_EQ(a->channel(), g_fadeChannel.load());
    // A mixer destroyed with a fade pending neither calls back nor hangs.
    m_mixer->fadeOutStream(a, 5000, false, OnFadeEnded, &g_fadeEnds);
    for (auto& stream : m_streams)
        stream->close();
    m_streams.clear();
    m_mixer.reset();
    EXPECT_EQ(1, g_fadeEnds.load());
}

TEST_F(MixerTest, SilentStreamWaitsPausedUntilSilenceIsWanted)
{
    DecodingMixer();
    const auto channels = MixerChannels(m_mixer->mixer());
    ASSERT_EQ(1u, channels.size());
    EXPECT_TRUE(BASS_Mixer_ChannelFlags(channels[0], 0, 0) & BASS_MIXER_PAUSE);
    m_mixer->playSilence(true);
    EXPECT_FALSE(BASS_Mixer_ChannelFlags(channels[0], 0, 0) & BASS_MIXER_PAUSE);
    const auto mix = Pull(4096);
    EXPECT_EQ(-1, LastSoundingFrame(mix));
    m_mixer->playSilence(false);
    EXPECT_TRUE(BASS_Mixer_ChannelFlags(channels[0], 0, 0) & BASS_MIXER_PAUSE);
}

// A rebuild for another format carries every channel over with its flags; an unchanged format
// changes nothing.
TEST_F(MixerTest, SuspendAndResumeCarryChannelsOver)
{
    DecodingMixer();
    auto a = Opened("a", "signal.flac", false);
    auto b = Opened("b", "half-b.flac", true);
    const HSTREAM before = m_mixer->mixer();
    EXPECT_FALSE(m_mixer->suspendDevice(kRate, kChannels, true, true, false));
    EXPECT_EQ(before, m_mixer->mixer());

    m_mixer->resetDevice(48000, kChannels, true, true, false);
    const HSTREAM after = m_mixer->mixer();
    ASSERT_NE(0u, after);
    EXPECT_NE(before, after);
    BASS_CHANNELINFO info {};
    ASSERT_TRUE(BASS_ChannelGetInfo(after, &info));
    EXPECT_EQ(48000u, info.freq);
    const auto channels = MixerChannels(after);
    EXPECT_EQ(3u, channels.size());
    EXPECT_FALSE(BASS_Mixer_ChannelFlags(a->channel(), 0, 0) & BASS_MIXER_PAUSE);
    EXPECT_TRUE(BASS_Mixer_ChannelFlags(b->channel(), 0, 0) & BASS_MIXER_PAUSE);
    EXPECT_EQ(after, BASS_Mixer_ChannelGetMixer(a->channel()));
    EXPECT_TRUE(LogCapture::Contains("BASS: Adding back 3 streams after recreating mixer"));
}

TEST_F(MixerTest, MixdownToStereoMixesEveryChannelDown)
{
    m_settings->mixdownToStereo = true;
    DecodingMixer(kRate, 6);
    BASS_CHANNELINFO info {};
    ASSERT_TRUE(BASS_ChannelGetInfo(m_mixer->mixer(), &info));
    EXPECT_EQ(2u, info.chans);
    auto a = Opened("a", "mono.flac", false);
    EXPECT_TRUE(BASS_Mixer_ChannelFlags(a->channel(), 0, 0) & BASS_MIXER_DOWNMIX);
    m_mixer->playStream(a, true, 0);
    EXPECT_TRUE(BASS_Mixer_ChannelFlags(a->channel(), 0, 0) & BASS_MIXER_DOWNMIX);
}

// The equalizer and its preamp shape the mix while any band has gain; all gains 0 remove both.
TEST_F(MixerTest, EqualizerAppliesUntilAllGainsAreZero)
{
    DecodingMixer();
    auto a = Opened("a", "signal.flac", false);
    const auto reference = Decode(Media("signal.flac"));
    ASSERT_TRUE(m_settings->setEqualizerValues({440, 1250}, {6.0f, -6.0f}));
    m_settings->equalizerPreampGain = -3.0f;
    m_mixer->configureEqualizer();
    m_mixer->configurePreamp();
    const auto shaped = Pull(8192);
    ASSERT_EQ(8192u * kChannels, shaped.size());
    EXPECT_NE(-1, FirstDifference(std::vector<float>(reference.begin(), reference.begin() + shaped.size()), shaped));

    ASSERT_TRUE(m_settings->setEqualizerValues({440, 1250}, {0.0f, 0.0f}));
    m_mixer->configureEqualizer();
    m_mixer->configurePreamp();
    const auto plain = Pull(8192);
    ASSERT_EQ(8192u * kChannels, plain.size());
    const std::vector<float> expected(reference.begin() + shaped.size(),
        reference.begin() + shaped.size() + plain.size());
    EXPECT_EQ(-1, FirstDifference(expected, plain));
}

// A looping track starts again at its end; a seek into a track whose gapless stream ended
// brings that stream back to life.
TEST_F(MixerTest, LoopingAndResuscitation)
{
    StreamRecorder::g_recordStreams = true;
    DecodingMixer();
    auto a = Opened("a", "half-a.flac", false);
    a->setLooping(true);
    EXPECT_TRUE(a->isLooping());
    const auto once = Decode(Media("half-a.flac"));
    PullUntil([&] { return m_handler->count("lastbyte", "a") > 0; });
    Pull(once.size() / kChannels / 2);
    EXPECT_TRUE(LogCapture::Contains("BASS: Looping current stream."));
    EXPECT_EQ(0, m_handler->count("ended", "a"));

    a->setLooping(false);
    PullUntil([&] { return m_handler->count("ended", "a") > 0; });
    EXPECT_TRUE(a->seekTime(1.0));
    EXPECT_TRUE(LogCapture::Contains("BASS: The gapless stream was brought back to life."));
    EXPECT_FALSE(BASS_Mixer_ChannelFlags(a->channel(), 0, 0) & BASS_MIXER_PAUSE);
    const int sprangBefore = m_handler->count("sprang", "a");
    PullUntil([&] { return m_handler->count("ended", "a") > 1; });
    EXPECT_EQ(sprangBefore + 1, m_handler->count("sprang", "a"));
}

// Tracks closed around a gapless hand-over, the next one or the one that ended, before or after the events
// thread handed the channel over, leave no channel and no track behind: nothing ties a closed track and a
// gapless stream in a cycle.
TEST_F(MixerTest, ClosingAroundAGaplessHandOverLeavesNothingBehind)
{
    DecodingMixer();
    const DWORD baseline = BASS_GetConfig(BASS_CONFIG_HANDLES);
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        const std::string id = std::to_string(round);
        auto a = Opened("a" + id, "half-a.flac", false);
        auto b = Opened("b" + id, "half-b.flac", true);
        ASSERT_TRUE(a->connectGaplessly(b));
        auto gapless = a->gaplessStream();
        ASSERT_TRUE(gapless);
        // The pull that switches to b leaves the hand-over to the events thread; close right after it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (gapless->currentStream() != b && std::chrono::steady_clock::now() < deadline)
            Pull(256);
        ASSERT_EQ(b, gapless->currentStream());
        if (round % 4 >= 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // after the hand-over, mostly
        if (round % 2) {
            b->close();
            a->close();
        } else {
            a->close();
            b->close();
        }
        std::weak_ptr<CachingAudioStream> weakA = a;
        std::weak_ptr<CachingAudioStream> weakB = b;
        m_streams.clear();
        a.reset();
        b.reset();
        gapless.reset();
        Pull(1024);
        EXPECT_TRUE(WaitFor([&] { return weakA.expired() && weakB.expired(); })) << "a track stays alive";
        EXPECT_TRUE(WaitFor([&] { return BASS_GetConfig(BASS_CONFIG_HANDLES) == baseline; }))
            << BASS_GetConfig(BASS_CONFIG_HANDLES) - baseline << " handles left";
    }
}

// A next track that is being removed is no successor: whether the player took it away from the track before
// (as it does on a remove) or it only is dying, the track before ends on its own channel and hands nothing over.
TEST_F(MixerTest, ARemovedNextTrackIsNeverHandedTheChannel)
{
    DecodingMixer();
    for (bool disconnected : {true, false}) {
        SCOPED_TRACE(disconnected ? "taken away" : "dying");
        const std::string id = disconnected ? "1" : "2";
        auto a = Opened("a" + id, "half-a.flac", false);
        auto b = Opened("b" + id, "half-b.flac", true);
        ASSERT_TRUE(a->connectGaplessly(b));
        const HSTREAM channel = a->channel();
        if (disconnected)
            a->disconnectGaplessly(b);
        else
            b->setDying(true);
        PullUntil([&] { return m_handler->count("ended", "a" + id) > 0; });
        EXPECT_EQ(0, m_handler->count("sprang", "b" + id));
        EXPECT_EQ(channel, a->channel()) << "the channel moved on";
        EXPECT_NE(channel, b->channel());
        a->close();
        b->close();
        m_streams.clear();
    }
}

// A streamed track that loops is rewound off the mixing thread: when the rewind has to wait for its
// server, that track alone stalls, and the rest of the mix plays on.
TEST_F(MixerTest, AStreamedTrackRewoundWhileItsServerStallsDoesNotStallTheMix)
{
    // No disk copy, and the server holds every answer back for 3 s: whatever the rewind's seek waits for,
    // it waits on the rewinder's thread (whose seek logs; a rewind inside the pull does not).
    const std::string tone = Media("tone14.wav");
    const std::string make = "flock " + MediaDir() + ".lock sh -c '[ -f " + tone + " ] || ffmpeg -nostdin -v error"
        + " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=14 -ac 2 -c:a pcm_s16le " + tone + "'";
    ASSERT_EQ(0, std::system(make.c_str()));
    SmallFilesystem cache(CacheTestHome::CacheDirectory(), 1048576);
    if (!cache.mounted())
        GTEST_SKIP() << cache.why();
    ASSERT_TRUE(cache.makeReadOnly());

    DecodingMixer();
    auto steadyItem = Item("steady", "silence10.wav");
    steadyItem->parts.front()->endpoint = "file://" + Media("silence10.wav");
    auto steady = Stream(steadyItem);
    bool alreadyOpen = false;
    ASSERT_TRUE(steady->open(m_mixer, nullptr, false, alreadyOpen));
    m_streams.push_back(steady);
    steady->setLooping(true);
    steady->setMixerState(true);

    auto looped = Stream(Item("looped", "tone14.wav", "?stallAt=0&stallMs=3000"));
    ASSERT_TRUE(looped->open(m_mixer, nullptr, false, alreadyOpen));
    m_streams.push_back(looped);
    looped->setLooping(true);
    StartWhenBuffered(looped, false);

    // The first time through as fast as it decodes.
    PullUntil([&] { return m_handler->count("lastbyte", "looped") > 0; });
    ASSERT_TRUE(WaitFor([] { return LogCapture::Contains("BASS: Looping current stream."); }));
    const int sprangBefore = m_handler->count("sprang", "looped");

    // The rewind waits 3 s for its server; every pull meanwhile answers at once with a whole block.
    auto longest = std::chrono::steady_clock::duration::zero();
    for (int i = 0; i < 60; ++i) {
        const auto before = std::chrono::steady_clock::now();
        const auto block = Pull(4410);
        longest = std::max(longest, std::chrono::steady_clock::now() - before);
        EXPECT_EQ(4410u * kChannels, block.size()) << "pull " << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_LT(longest, std::chrono::milliseconds(500));
    // And the track came back from its start.
    PullUntil([&] { return m_handler->count("sprang", "looped") > sprangBefore; });
    EXPECT_GT(m_handler->count("sprang", "looped"), sprangBefore);
    EXPECT_TRUE(LogCapture::Contains("BASS: Asking to seek stream looped to 0.0 sec"));
    for (auto& stream : m_streams)
        stream->close();
    m_streams.clear();
}

} // namespace

namespace {

// The visualizer reads the mix spectrum and the current track's progress through the player's adapter.
TEST_F(MixerTest, FrequencySourceGivesTheMixSpectrumAndProgress)
{
    DecodingMixer();
    auto a = Opened("a", "signal.flac", false);
    std::shared_ptr<CachingAudioStream> current;
    MixerFrequencySource source(m_mixer, [&current] { return current; });
    EXPECT_DOUBLE_EQ(0.0, source.currentProgress());
    Pull(22050);
    std::vector<float> spectrum(256, 0.0f);
    EXPECT_EQ(kRate, source.getFrequencyData(spectrum.data()));
    EXPECT_GT(*std::max_element(spectrum.begin(), spectrum.end()), 0.0f);
    current = a;
    EXPECT_GT(source.currentProgress(), 0.0);
    EXPECT_LT(source.currentProgress(), 100.0);
}

} // namespace

namespace {

// A source whose server stalls does not stall the mix: the other source goes on without a gap,
// and the stalled one reports its stall and its end.
TEST_F(MixerTest, StalledSourceDoesNotStallTheMix)
{
    DecodingMixer();
    auto a = Opened("a", "signal.flac", false);
    a->setLooping(true);
    // Ten seconds of silence whose server pauses 2 s some 2 s into it.
    auto stalling = Stream(Item("stalling", "silence10.wav", "?stallAt=350000&stallMs=2000"));
    bool alreadyOpen = false;
    ASSERT_TRUE(stalling->open(m_mixer, nullptr, false, alreadyOpen));
    m_streams.push_back(stalling);
    stalling->setMixerState(true);

    // Pulled at twice real time, as an output catching up would: 100 ms of audio every 50 ms.
    std::vector<float> mix;
    auto longest = std::chrono::steady_clock::duration::zero();
    for (int i = 0; i < 70; ++i) {
        const auto before = std::chrono::steady_clock::now();
        const auto block = Pull(4410);
        longest = std::max(longest, std::chrono::steady_clock::now() - before);
        mix.insert(mix.end(), block.begin(), block.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_LT(longest, std::chrono::milliseconds(500));
    const auto once = Decode(Media("signal.flac"));
    std::vector<float> looped;
    while (looped.size() < mix.size())
        looped.insert(looped.end(), once.begin(), once.end());
    looped.resize(mix.size());
    EXPECT_EQ(-1, FirstDifference(looped, mix));
    const std::string channel = fmt::sprintf("0x%08lx", (unsigned long)stalling->channel());
    EXPECT_TRUE(LogCapture::Contains("BASS: Mixer stream for channel " + channel + " underflowed."));
    EXPECT_TRUE(LogCapture::Contains("BASS: Mixer stream for channel " + channel + " underflow ended."));
}

} // namespace

namespace {

// In device mode the mixer plays to the configured device (an ALSA PCM that writes a file here)
// and the transport helpers drive it. The file PCM takes samples as fast as they come, so the
// mixer runs only for moments here; exact samples are checked on decoding mixers.
TEST_F(MixerTest, DeviceModePlaysToTheConfiguredDevice)
{
    const std::string capture = CacheTestHome::Path() + "/capture.raw";
    const std::string uuid = "capture:FILE=" + capture;
    const DWORD device = BASS_AddDevice(uuid.c_str(), "capture");
    m_settings->setAudioDevice(uuid);
    m_mixer = std::make_shared<Mixer>(m_settings, m_devices, nullptr, nullptr);
    int latency = -1;
    m_mixer->initializeAudioPipeline(kRate, kChannels, false, latency, false);
    EXPECT_EQ(device, BASS_GetDevice());
    EXPECT_FALSE(m_mixer->isDecodeOnly());
    EXPECT_GE(latency, 0);

    m_mixer->startAndStop();
    EXPECT_EQ(static_cast<DWORD>(BASS_ACTIVE_PAUSED), m_mixer->getState());
    EXPECT_TRUE(m_mixer->startIfPaused());
    EXPECT_EQ(static_cast<DWORD>(BASS_ACTIVE_PLAYING), m_mixer->getState());
    EXPECT_FALSE(m_mixer->startIfPaused());
    m_mixer->flushAndPause();
    EXPECT_EQ(static_cast<DWORD>(BASS_ACTIVE_PAUSED), m_mixer->getState());
    EXPECT_TRUE(m_mixer->start());
    EXPECT_TRUE(WaitFor([&] { return m_mixer->getPosition() > 0; }));
    m_mixer->flushAndPause();
    struct stat written { };
    EXPECT_EQ(0, stat(capture.c_str(), &written));
    EXPECT_GT(written.st_size, 0);

    // A format change rebuilds the mixer on the same device.
    EXPECT_TRUE(m_mixer->suspendDevice(48000, kChannels, false, false, false));
    m_mixer->resumeDevice(48000, kChannels, false, false, false);
    EXPECT_EQ(device, BASS_GetDevice());
    BASS_CHANNELINFO info {};
    ASSERT_TRUE(BASS_ChannelGetInfo(m_mixer->mixer(), &info));
    EXPECT_EQ(48000u, info.freq);
    EXPECT_TRUE(LogCapture::Contains("BASS: Attempting reinitialization on device"));

    m_mixer.reset();
    BASS_Free();
    unlink(capture.c_str());
}

} // namespace

namespace {

// A track that ended at another speed plays on at that speed after a seek back into it.
TEST_F(MixerTest, SpeedIsRestoredAfterResuscitation)
{
    m_settings->rate = 1.25f;
    DecodingMixer();
    auto a = Opened("a", "half-a.flac", false);
    a->setRate(1.25f);
    PullUntil([&] { return m_handler->count("ended", "a") > 0; });
    EXPECT_TRUE(a->seekTime(0.5));
    EXPECT_TRUE(LogCapture::Contains("BASS: Restoring speed after resuscitation."));
    EXPECT_FLOAT_EQ(1.25f, a->rate());
    PullUntil([&] { return m_handler->count("ended", "a") > 1; });
    EXPECT_EQ(2, m_handler->count("ended", "a"));
}

} // namespace
