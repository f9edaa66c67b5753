// The JACK renderer against a real JACK server (dummy driver, paced in real time): client set-up,
// automatic connection of network-sender ports, real-time playback of a decode-only mixer at every
// period size, underflow, a stop around a seek, server loss and reconnection (at another rate too),
// and start-up without a server.
#include "audio/AudioRendererFactory.h"
#include "audio/AudioRendererJACK.h"
#include "audio/AudioRendererObserver.h"

#include "FloatWavFile.h"
#include "JackServerProcess.h"
#include "LogCapture.h"
#include "ThreadsNamed.h"
#include "WaitFor.h"

#include <audiolib/audiolib.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr DWORD kRate = 48000;
constexpr DWORD kDecodeFloat = BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE;

// Context switches so far of this process's threads of that name.
long SwitchesOfThreadsNamed(const std::string& name)
{
    long switches = 0;
    for (const auto& task : TasksNamed(name)) {
        std::ifstream status(task / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                switches += std::stol(line.substr(line.find(':') + 1));
        }
    }
    return switches;
}

// A JACK client named "network-sender" with the input ports "network-sender_1" and
// "network-sender_2" that records what arrives on them.
class SenderClient {
public:
    SenderClient()
        : m_left(kRate * 20)
        , m_right(kRate * 20)
    {
        jack_status_t status {};
        m_client = jack_client_open("network-sender", JackNoStartServer, &status);
        if (!m_client)
            return;
        m_inputs[0] = jack_port_register(m_client, "network-sender_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        m_inputs[1] = jack_port_register(m_client, "network-sender_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(m_client, &SenderClient::Process, this);
        jack_activate(m_client);
    }
    ~SenderClient()
    {
        if (m_client)
            jack_client_close(m_client);
    }

    bool opened() const { return m_client != nullptr; }
    bool connected(int input, const char* port) const { return jack_port_connected_to(m_inputs[input - 1], port); }
    size_t frames() const { return m_frames.load(std::memory_order_acquire); }
    // Recorded samples up to frames().
    const std::vector<float>& left() const { return m_left; }
    const std::vector<float>& right() const { return m_right; }

private:
    static int Process(jack_nframes_t frames, void* arg)
    {
        auto* self = static_cast<SenderClient*>(arg);
        const auto* left = static_cast<const float*>(jack_port_get_buffer(self->m_inputs[0], frames));
        const auto* right = static_cast<const float*>(jack_port_get_buffer(self->m_inputs[1], frames));
        size_t at = self->m_frames.load(std::memory_order_relaxed);
        for (jack_nframes_t i = 0; i < frames && at < self->m_left.size(); ++i, ++at) {
            self->m_left[at] = left[i];
            self->m_right[at] = right[i];
        }
        self->m_frames.store(at, std::memory_order_release);
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_inputs[2] = {};
    std::vector<float> m_left;
    std::vector<float> m_right;
    std::atomic<size_t> m_frames {0};
};

// A decode-only mixer, as the player builds it for a virtual renderer, playing a float WAV file.
class FileMixer {
public:
    explicit FileMixer(const std::vector<float>& samples, DWORD flags = 0)
        : m_path("/tmp/tolvar-jack-" + std::to_string(getpid()) + ".wav")
    {
        WriteFloatWav(m_path, samples, kRate, 2);
        m_source = BASS_StreamCreateFile(FALSE, m_path.c_str(), 0, 0, kDecodeFloat);
        m_mixer = BASS_Mixer_StreamCreate(kRate, 2, kDecodeFloat | flags);
        BASS_Mixer_StreamAddChannel(m_mixer, m_source, BASS_MIXER_NORAMPIN);
    }
    ~FileMixer()
    {
        BASS_StreamFree(m_mixer);
        BASS_StreamFree(m_source);
        std::remove(m_path.c_str());
    }
    DWORD handle() const { return m_mixer; }
    QWORD position() const { return BASS_ChannelGetPosition(m_mixer, BASS_POS_BYTE); }

private:
    std::string m_path;
    HSTREAM m_source = 0;
    HSTREAM m_mixer = 0;
};

// Frames the sender recorded from `from` on that are not silence.
size_t SoundingFrames(const SenderClient& sender, size_t from = 0)
{
    size_t count = 0;
    for (size_t i = from; i < sender.frames(); ++i)
        count += sender.left()[i] != 0.0f || sender.right()[i] != 0.0f;
    return count;
}

// The frames the sender recorded that are not silence, interleaved, are the first frames of `samples`
// (a file without a zero sample): left out are the silence before a resume and after a pause, and of
// any period that underflowed on a busy machine (an underflow takes nothing from the ring). Answers
// how many frames arrived.
size_t ExpectSoundIsPrefixOf(const std::vector<float>& samples, const SenderClient& sender)
{
    std::vector<float> arrived;
    for (size_t i = 0; i < sender.frames(); ++i) {
        if (sender.left()[i] != 0.0f || sender.right()[i] != 0.0f)
            arrived.insert(arrived.end(), {sender.left()[i], sender.right()[i]});
    }
    const auto firstDifference = std::mismatch(arrived.begin(), arrived.end(), samples.begin()).first;
    EXPECT_TRUE(firstDifference == arrived.end())
        << "frame " << (firstDifference - arrived.begin()) / 2 << " of " << arrived.size() / 2 << " differs";
    return arrived.size() / 2;
}

class AudioRendererJACKTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LogCapture::Install();
        LogCapture::Clear();
    }
    JackServerProcess m_jack;
};

TEST_F(AudioRendererJACKTest, OpensItsClientTakesTheServerFormatAndJoinsItsThreadWhenDestroyed)
{
    {
        auto renderer = CreateAudioRenderer(nullptr, "JACK", {});
        renderer->awaitDeviceFormat();
        EXPECT_EQ(renderer->name(), "JACK");
        EXPECT_TRUE(renderer->isVirtual());
        EXPECT_FALSE(renderer->rendersAhead());
        EXPECT_TRUE(renderer->useSoftFades());
        EXPECT_EQ(renderer->state(), "paused");
        int rate = 22050, channels = 6;
        renderer->adjustSampleRateAndChannels(rate, channels);
        EXPECT_EQ(rate, 48000);
        EXPECT_EQ(channels, 2);
        EXPECT_TRUE(LogCapture::Contains("JACK: Sample rate is 48000."));
        EXPECT_TRUE(LogCapture::Contains("JACK: Activated."));
        jack_status_t status {};
        jack_client_t* probe = jack_client_open("probe", JackNoStartServer, &status);
        ASSERT_NE(probe, nullptr);
        EXPECT_NE(jack_port_by_name(probe, "tessara:output_1"), nullptr);
        EXPECT_NE(jack_port_by_name(probe, "tessara:output_2"), nullptr);
        jack_client_close(probe);
        EXPECT_TRUE(WaitFor([] { return ThreadsNamed("JACK Buffering ") == 1; }));
    }
    EXPECT_EQ(ThreadsNamed("JACK Buffering "), 0);
}

TEST_F(AudioRendererJACKTest, ConnectsNetworkSenderPortsFoundAtStartAndRegisteredLater)
{
    for (bool senderFirst : {true, false}) {
        SCOPED_TRACE(senderFirst ? "sender before the renderer" : "sender after the renderer");
        LogCapture::Clear();
        std::unique_ptr<SenderClient> sender;
        if (senderFirst)
            sender = std::make_unique<SenderClient>();
        auto renderer = CreateAudioRenderer(nullptr, "JACK", {});
        if (!senderFirst)
            sender = std::make_unique<SenderClient>();
        ASSERT_TRUE(sender->opened());
        EXPECT_TRUE(WaitFor(
            [&] { return sender->connected(1, "tessara:output_1") && sender->connected(2, "tessara:output_2"); }));
        EXPECT_FALSE(sender->connected(1, "tessara:output_2"));
        EXPECT_FALSE(sender->connected(2, "tessara:output_1"));
        EXPECT_TRUE(WaitFor([] {
            return LogCapture::Contains(
                "JACK: Automatically connected 'tessara:output_2' to 'network-sender:network-sender_2'.");
        }));
        if (senderFirst)
            EXPECT_TRUE(LogCapture::Contains("JACK: Got port 1 -> network-sender:network-sender_2."));
        else
            EXPECT_TRUE(LogCapture::Contains("JACK: Port 'network-sender:network-sender_2' registered."));
    }
}

TEST_F(AudioRendererJACKTest, PlaysTheMixerInRealTimeSampleForSample)
{
    const std::vector<float> samples = CountingFrames(kRate * 6);
    FileMixer mixer(samples);
    SenderClient sender;
    auto renderer = CreateAudioRenderer(nullptr, "JACK", {});
    renderer->setMixer(mixer.handle());
    EXPECT_TRUE(LogCapture::Contains("JACK: Got new mixer."));
    ASSERT_TRUE(WaitFor([&] { return sender.connected(2, "tessara:output_2"); }));
    renderer->resume();
    EXPECT_EQ(renderer->state(), "playing");

    // Paced by the server's clock: it goes on, never faster than the clock (not the whole file at once).
    // How much slower a starved machine makes it is not the renderer's to answer for.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    const QWORD before = mixer.position();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const QWORD after = mixer.position();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double framesPerSecond = double(after - before) / 8 / seconds;
    EXPECT_GT(framesPerSecond, 0.0);
    EXPECT_LT(framesPerSecond, 1.25 * kRate);

    // Left to output_1, right to output_2, exactly the file's samples from its first frame on.
    ASSERT_GT(ExpectSoundIsPrefixOf(samples, sender), size_t(kRate / 10));

    // Paused: what the ring holds plays out (no more than it is filled to, and the file's next frames),
    // then silence; the mixer is pulled no further than the ring holds.
    renderer->pause();
    EXPECT_EQ(renderer->state(), "paused");
    const size_t pausedAt = sender.frames() + 10240 + 512;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const QWORD pulled = mixer.position();
    ASSERT_TRUE(WaitFor([&] { return sender.frames() > pausedAt + kRate / 10; }));
    EXPECT_EQ(mixer.position(), pulled);
    for (size_t i = pausedAt; i < sender.frames(); ++i)
        ASSERT_EQ(sender.left()[i], 0.0f) << "frame " << i;
    ExpectSoundIsPrefixOf(samples, sender);
}

// The server's periods (256 frames) are shorter than one pull of the buffer thread (1024 frames), and
// while audio flows it refills many pulls at once: it is woken once in many periods, not after each.
TEST_F(AudioRendererJACKTest, BufferThreadWakesOnceInManyPeriods)
{
    FileMixer mixer(CountingFrames(kRate * 4));
    SenderClient sender;
    auto renderer = CreateAudioRenderer(nullptr, "JACK", {});
    renderer->setMixer(mixer.handle());
    renderer->resume();
    ASSERT_TRUE(WaitFor([&] { return sender.frames() > kRate / 4; }));
    const size_t framesBefore = sender.frames();
    const long switchesBefore = SwitchesOfThreadsNamed("JACK Buffering ");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long switches = SwitchesOfThreadsNamed("JACK Buffering ") - switchesBefore;
    const size_t periods = (sender.frames() - framesBefore) / 256;
    ASSERT_GT(periods, 20u);
    // About one wake-up per 32 periods; one per period would be eight times this bound.
    EXPECT_LE(switches, long(periods / 8)) << switches << " switches in " << periods << " periods";
}

// Frames pulled from the mixer that have not reached the sender yet: what the renderer has queued, give
// or take the period in flight.
long QueuedFrames(const FileMixer& mixer, const SenderClient& sender, size_t resumedAt)
{
    return long(mixer.position() / 8) - long(sender.frames() - resumedAt);
}

// A mixer that plays nothing is pulled only a period or so ahead, so that a source that joins it is
// heard soon, and a ring of silence that runs dry is no underflow; once the source plays, the ring is
// filled many periods deep, and what it plays is the source exactly.
TEST_F(AudioRendererJACKTest, SilenceQueuesShallowAndAudioDeep)
{
    FileMixer mixer(std::vector<float>(2, 0.0f), BASS_MIXER_NONSTOP);
    const std::vector<float> samples = CountingFrames(kRate * 4);
    const std::string path = "/tmp/tolvar-jack-join-" + std::to_string(getpid()) + ".wav";
    WriteFloatWav(path, samples, kRate, 2);
    HSTREAM source = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, kDecodeFloat);
    ASSERT_NE(source, 0u);
    SenderClient sender;
    auto renderer = CreateAudioRenderer(nullptr, "JACK", {});
    renderer->setMixer(mixer.handle());
    ASSERT_TRUE(WaitFor([&] { return sender.connected(1, "tessara:output_1"); }));
    const size_t resumedAt = sender.frames();
    renderer->resume();
    ASSERT_TRUE(WaitFor([&] { return sender.frames() > resumedAt + kRate / 4; }));
    // One period of 256 frames queued, one in flight; the pull at the edge of a period may add one.
    EXPECT_LE(QueuedFrames(mixer, sender, resumedAt), 1024) << "silence queued deep";
    EXPECT_FALSE(LogCapture::Contains("JACK: Underflow reading audio data."));

    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer.handle(), source, BASS_MIXER_NORAMPIN));
    ASSERT_TRUE(WaitFor([&] { return SoundingFrames(sender) > size_t(kRate / 2); }));
    // Refilled to 10240 frames once down to 2048: over half a second both ends show.
    long least = 1L << 30, most = 0;
    for (int i = 0; i < 50; ++i) {
        const long queued = QueuedFrames(mixer, sender, resumedAt);
        least = std::min(least, queued);
        most = std::max(most, queued);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(least, 1024) << "audio queued shallow";
    EXPECT_GE(most, 8192) << "audio queued shallow";
    ExpectSoundIsPrefixOf(samples, sender);
    renderer.reset();
    BASS_StreamFree(source);
    std::remove(path.c_str());
}

// Gives `frames` frames of 0.5 and then nothing, without ending: a source whose data stopped coming.
struct StallingSource {
    std::atomic<size_t> left;
};

DWORD StallingProc(HSTREAM, void* buffer, DWORD length, void* user)
{
    auto* source = static_cast<StallingSource*>(user);
    const size_t frames = std::min<size_t>(length / 8, source->left.load());
    auto* out = static_cast<float*>(buffer);
    for (size_t i = 0; i < 2 * frames; ++i)
        out[i] = 0.5f;
    source->left -= frames;
    return DWORD(frames * 8);
}

TEST_F(AudioRendererJACKTest, UnderflowGivesSilenceAndAWarning)
{
    StallingSource source {kRate / 4};
    HSTREAM stream = BASS_StreamCreate(kRate, 2, kDecodeFloat, StallingProc, &source);
    HSTREAM mixer = BASS_Mixer_StreamCreate(kRate, 2, kDecodeFloat);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, stream, BASS_MIXER_NORAMPIN));
    SenderClient sender;
    auto renderer = CreateAudioRenderer(nullptr, "JACK", {});
    renderer->setMixer(mixer);
    ASSERT_TRUE(WaitFor([&] { return sender.connected(1, "tessara:output_1"); }));
    renderer->resume();
    // The quarter second plays (until the ring holds less than a period), then every period that has
    // nothing plays silence and is reported.
    auto played = [&sender] {
        size_t count = 0;
        for (size_t i = 0; i < sender.frames(); ++i)
            count += sender.left()[i] == 0.5f && sender.right()[i] == 0.5f;
        return count;
    };
    size_t playedBefore = 0;
    ASSERT_TRUE(WaitFor([&] {
        const size_t now = played();
        const bool settled = source.left == 0 && now > 0 && now == playedBefore;
        playedBefore = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return settled;
    }));
    EXPECT_GT(playedBefore, size_t(kRate / 4 - 2048));
    EXPECT_LE(playedBefore, size_t(kRate / 4));
    const size_t silentFrom = sender.frames();
    ASSERT_TRUE(WaitFor([&] { return sender.frames() > silentFrom + kRate / 10; }));
    for (size_t i = silentFrom; i < sender.frames(); ++i)
        ASSERT_EQ(sender.left()[i], 0.0f) << "frame " << i;
    EXPECT_TRUE(LogCapture::Contains("JACK: Underflow reading audio data."));
    EXPECT_EQ(renderer->state(), "playing");
    renderer.reset();
    BASS_StreamFree(mixer);
    BASS_StreamFree(stream);
}

TEST_F(AudioRendererJACKTest, ServerRestartForcesPausedAndTheNextResumeReconnects)
{
    FileMixer mixer(CountingFrames(kRate * 2), BASS_MIXER_NONSTOP);
    auto renderer = CreateAudioRenderer(nullptr, "JACK", {});
    renderer->setMixer(mixer.handle());
    renderer->resume();
    ASSERT_TRUE(WaitFor([&] { return renderer->state() == "playing"; }));

    m_jack.stop();
    EXPECT_TRUE(WaitFor([&] { return renderer->state() == "paused"; }));
    EXPECT_TRUE(LogCapture::Contains("JACK: Shutdown."));

    m_jack.start();
    const QWORD stalled = mixer.position();
    renderer->resume();
    EXPECT_TRUE(WaitFor([&] { return renderer->state() == "playing"; }));
    EXPECT_EQ(LogCapture::Count("JACK: Activated."), 2);
    EXPECT_TRUE(WaitFor([&] { return mixer.position() > stalled + 8 * kRate / 2; }));
}

TEST_F(AudioRendererJACKTest, WithoutAServerTriesTenTimesAndConnectsOnTheNextResume)
{
    // A name no server has. Stopping our server instead would free its name, and another test's
    // server starting meanwhile could take it.
    const std::string absent = "tolvar-jack-absent-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", absent.c_str(), 1);
    // Made at once: the attempts run on the renderer's own thread, not on the caller's.
    const auto made = std::chrono::steady_clock::now();
    auto renderer = CreateAudioRenderer(nullptr, "JACK", {});
    EXPECT_LT(std::chrono::steady_clock::now() - made, std::chrono::seconds(1));
    renderer->awaitDeviceFormat();
    EXPECT_EQ(LogCapture::Count("JACK: Opening client."), 10);
    EXPECT_EQ(LogCapture::Count("JACK: Could not open client, status: 0x"), 10);
    EXPECT_EQ(LogCapture::Count("JACK: Unable to connect to JACK server."), 10);
    EXPECT_FALSE(LogCapture::Contains("JACK: Activated."));

    setenv("JACK_DEFAULT_SERVER", m_jack.name().c_str(), 1);
    LogCapture::Clear();
    FileMixer mixer(CountingFrames(kRate * 2), BASS_MIXER_NONSTOP);
    renderer->setMixer(mixer.handle());
    renderer->resume();
    EXPECT_TRUE(WaitFor([] { return LogCapture::Contains("JACK: Activated."); }));
    EXPECT_EQ(LogCapture::Count("JACK: Opening client."), 1);
    EXPECT_TRUE(WaitFor([&] { return mixer.position() > 8 * kRate / 2; }));
}

// JACK's periods go up to 8192 frames, longer than the pulls of the buffer thread (1024 frames) and
// than a ring sized for short periods: each size plays whole periods of the mixer, with about one
// wake-up of the buffer thread per period.
TEST_F(AudioRendererJACKTest, PlaysEveryPeriodSizeWithAboutOneWakeUpAPeriod)
{
    for (int period : {256, 1024, 4096, 8192}) {
        SCOPED_TRACE("period " + std::to_string(period));
        m_jack.stop();
        m_jack.setFormat(int(kRate), period);
        m_jack.start();
        LogCapture::Clear();
        const std::vector<float> samples = CountingFrames(kRate * 8);
        FileMixer mixer(samples);
        SenderClient sender;
        auto renderer = CreateAudioRenderer(nullptr, "JACK", {});
        renderer->setMixer(mixer.handle());
        ASSERT_TRUE(WaitFor(
            [&] { return sender.connected(1, "tessara:output_1") && sender.connected(2, "tessara:output_2"); }));
        renderer->resume();
        ASSERT_TRUE(WaitFor([&] { return SoundingFrames(sender) >= kRate; }))
            << SoundingFrames(sender) << " frames sounded of " << sender.frames();

        const size_t framesBefore = sender.frames();
        const long switchesBefore = SwitchesOfThreadsNamed("JACK Buffering ");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long switches = SwitchesOfThreadsNamed("JACK Buffering ") - switchesBefore;
        const size_t periods = (sender.frames() - framesBefore) / size_t(period);
        ASSERT_GT(periods, 2u);
        // Polling would be hundreds a second; a pull of the mixer per period's wake-up is a few.
        EXPECT_LE(switches, long(3 * periods + 4)) << switches << " switches in " << periods << " periods";

        ExpectSoundIsPrefixOf(samples, sender);
        EXPECT_TRUE(LogCapture::Contains("JACK: Buffer size is " + std::to_string(period) + "."));
    }
}

// Frames of one value, the value read as a pull of the source starts. Pulls can be held in the
// middle, like a decoder that takes its time, so that a test knows one is in flight.
struct ConstantSource {
    std::atomic<float> value {0.5f};
    std::mutex mutex;
    std::condition_variable changed;
    bool holdPulls = false;
    bool pullHeld = false;
};

DWORD ConstantProc(HSTREAM, void* buffer, DWORD length, void* user)
{
    auto* source = static_cast<ConstantSource*>(user);
    const float value = source->value;
    {
        std::unique_lock<std::mutex> lock(source->mutex);
        if (source->holdPulls) {
            source->pullHeld = true;
            source->changed.notify_all();
            source->changed.wait(lock, [source] { return !source->holdPulls; });
            source->pullHeld = false;
        }
    }
    auto* out = static_cast<float*>(buffer);
    for (size_t i = 0; i < length / sizeof(float); ++i)
        out[i] = value;
    return length;
}

// The player stops the renderer, seeks, flushes the mixer and resumes: queued audio and a pull of the
// mixer that was under way when the stop came are from before the seek, and none of it may play after
// the resume. It pauses the renderer once a fade-out has ended, or to idle, and may flush the mixer too:
// what was queued plays out, and then nothing from before the pause (the pull under way, the odd frames
// short of a period) may play after the resume.
TEST_F(AudioRendererJACKTest, AudioPulledBeforeAStopOrPauseNeverPlaysAfterTheResume)
{
    for (bool pause : {false, true}) {
        SCOPED_TRACE(pause ? "pause" : "stop");
        ConstantSource source;
        HSTREAM stream = BASS_StreamCreate(kRate, 2, kDecodeFloat, ConstantProc, &source);
        HSTREAM mixer = BASS_Mixer_StreamCreate(kRate, 2, kDecodeFloat);
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, stream, BASS_MIXER_NORAMPIN));
        SenderClient sender;
        auto renderer = CreateAudioRenderer(nullptr, "JACK", {});
        // Whatever fails, the buffer thread is not left held in a pull: the renderer could not be destroyed.
        struct Release {
            ConstantSource& source;
            ~Release()
            {
                {
                    std::lock_guard<std::mutex> lock(source.mutex);
                    source.holdPulls = false;
                }
                source.changed.notify_all();
            }
        } release {source};
        renderer->setMixer(mixer);
        ASSERT_TRUE(WaitFor([&] { return sender.connected(1, "tessara:output_1"); }));
        renderer->resume();
        ASSERT_TRUE(WaitFor([&] { return SoundingFrames(sender) > kRate / 10; }));

        {
            std::unique_lock<std::mutex> lock(source.mutex);
            source.holdPulls = true;
            ASSERT_TRUE(source.changed.wait_for(lock, std::chrono::seconds(10), [&] { return source.pullHeld; }));
        }
        if (pause)
            renderer->pause();
        else
            renderer->stop(true, false);
        source.value = 0.25f; // the seek, or what follows the pause
        {
            std::lock_guard<std::mutex> lock(source.mutex);
            source.holdPulls = false;
        }
        source.changed.notify_all();
        // The pull ends with what it read before, while the player flushes; a pause plays out.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (pause) {
            const size_t pausedAt = sender.frames();
            ASSERT_TRUE(WaitFor([&] {
                const size_t frames = sender.frames();
                return frames > pausedAt + kRate / 2
                    && std::all_of(sender.left().begin() + frames - kRate / 10, sender.left().begin() + frames,
                        [](float sample) { return sample == 0.0f; });
            }));
        }
        BASS_ChannelSetPosition(mixer, 0, BASS_POS_BYTE);
        const size_t resumedAt = sender.frames();
        renderer->resume();

        auto sounded = [&] {
            size_t count = 0;
            for (size_t i = resumedAt; i < sender.frames(); ++i)
                count += sender.left()[i] == 0.25f && sender.right()[i] == 0.25f;
            return count;
        };
        ASSERT_TRUE(WaitFor([&] { return sounded() > kRate / 2; }));
        for (size_t i = resumedAt; i < sender.frames(); ++i)
            ASSERT_NE(sender.left()[i], 0.5f) << "frame " << i - resumedAt << " after the resume is from before";
        renderer.reset();
        BASS_StreamFree(mixer);
        BASS_StreamFree(stream);
    }
}

class FormatObserver : public AudioRendererObserver {
public:
    void onFlushRequested(double) override { }
    void onRendererFormatChanged() override { ++m_changes; }
    int changes() const { return m_changes; }

private:
    std::atomic<int> m_changes {0};
};

// The mixer is built at the rate the renderer answers: a server that comes back at another rate has
// its owner rebuild it, one that comes back at the same rate does not.
TEST_F(AudioRendererJACKTest, AServerBackAtAnotherRateHasTheOwnerRebuildTheMixer)
{
    struct Case {
        int rate;
        int changes;
    };
    for (const Case& c : {Case {48000, 0}, Case {44100, 1}}) {
        SCOPED_TRACE("back at " + std::to_string(c.rate));
        m_jack.stop();
        m_jack.setFormat(48000, 256);
        m_jack.start();
        FormatObserver observer;
        auto renderer = CreateAudioRenderer(&observer, "JACK", {});
        FileMixer mixer(CountingFrames(kRate * 2), BASS_MIXER_NONSTOP);
        renderer->setMixer(mixer.handle());
        renderer->resume();
        ASSERT_TRUE(WaitFor([&] { return renderer->state() == "playing"; }));

        m_jack.stop();
        ASSERT_TRUE(WaitFor([&] { return renderer->state() == "paused"; }));
        m_jack.setFormat(c.rate, 256);
        m_jack.start();
        renderer->resume();
        EXPECT_TRUE(WaitFor([&] { return renderer->state() == "playing"; }));
        EXPECT_TRUE(WaitFor([&] { return observer.changes() == c.changes; }));
        EXPECT_EQ(observer.changes(), c.changes);
        int rate = 0, channels = 0;
        renderer->adjustSampleRateAndChannels(rate, channels);
        EXPECT_EQ(rate, c.rate);
    }
}

// Without a server a resume tries for two seconds: a pause or stop meanwhile returns at once, and
// stands once the resume gives up.
TEST_F(AudioRendererJACKTest, PauseOrStopDuringAResumeThatWaitsForAServerReturnsAtOnceAndStands)
{
    const std::string absent = "tolvar-jack-absent-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", absent.c_str(), 1);
    auto renderer = CreateAudioRenderer(nullptr, "JACK", {});
    renderer->awaitDeviceFormat(); // its own first attempts are over
    for (bool stopping : {false, true}) {
        SCOPED_TRACE(stopping ? "stop" : "pause");
        LogCapture::Clear();
        std::thread resuming([&] { renderer->resume(); });
        const bool opening = WaitFor([] { return LogCapture::Count("JACK: Opening client.") >= 2; });
        const auto start = std::chrono::steady_clock::now();
        if (stopping)
            renderer->stop(true, false);
        else
            renderer->pause();
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        resuming.join();
        ASSERT_TRUE(opening);
        EXPECT_LT(took.count(), 500);
        // The resume's attempts go on on the thread pool until all ten failed.
        EXPECT_TRUE(WaitFor([] { return LogCapture::Count("JACK: Opening client.") == 10; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(LogCapture::Count("JACK: Opening client."), 10);
        EXPECT_EQ(renderer->state(), "paused");
    }
    setenv("JACK_DEFAULT_SERVER", m_jack.name().c_str(), 1);
}

} // namespace
