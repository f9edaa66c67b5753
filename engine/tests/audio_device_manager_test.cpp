// The device manager over the audio library's ALSA devices, with file PCMs of a test ALSA
// configuration that capture exactly what was played: the device list and its keys, the default
// device, the JACK route's single entry, opening and re-opening the output, the device log lines,
// moving the output to another PCM, and a PCM that fails in the middle of playing.
#include "audio/AudioDeviceManager.h"

#include "FloatWavFile.h"
#include "LogCapture.h"
#include "WaitFor.h"

#include <audiolib/audiolib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

// Frames throughout are two float channels, so one frame is 8 bytes of a stream buffer and two
// entries of a sample vector.
constexpr DWORD kRate = 44100;
// Sources are decode-only, so a mixer pulls them rather than a device playing them, and they give
// floats, the same format the file PCMs write raw.
constexpr DWORD kDecodeFloat = BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE;

// The whole file is read as bytes and copied into floats. Trailing bytes short of a whole float
// are dropped, and a missing file gives an empty vector.
std::vector<float> ReadFloats(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// `user` must point to a std::atomic<int>. It is atomic because tests read it through WaitFor
// while the sync fires outside the test thread.
void CountSync(HSYNC, DWORD, DWORD, void* user)
{
    ++*static_cast<std::atomic<int>*>(user);
}

// Two capturing PCMs (the default plays to the first) and one whose file is a pipe that closes
// after 100000 bytes, so that writing fails in the middle of playing.
class AudioDeviceManagerTest : public ::testing::Test {
protected:
    // This runs once, before any fixture exists. So ALSA_CONFIG_PATH is already set when each
    // test's m_manager first lists the devices.
    static void SetUpTestSuite()
    {
        // With the default SIGPIPE action, writing to the pipe that tolvar_fail closes would end
        // the whole test process.
        std::signal(SIGPIPE, SIG_IGN); // as the engine does: a closed pipe is an error, not the end
        // The pid keeps runs of the suite in parallel processes from sharing raw files.
        Dir() = "/tmp/tolvar-devices-" + std::to_string(getpid());
        std::system(("mkdir -p " + Dir()).c_str());
        const std::string conf = Dir() + "/asound.conf";
        // A file name starting with "|" makes the file plugin pipe into that command; head exits
        // after 100000 bytes, closing the pipe.
        std::ofstream(conf) << Pcm("tolvar_out_a", Dir() + "/a.raw", "Test output A")
                            << Pcm("tolvar_out_b", Dir() + "/b.raw", "Test output B")
                            << Pcm("tolvar_fail", "|head -c 100000 >/dev/null", "Test output that fails")
                            << "pcm.!default { type plug slave.pcm \"tolvar_out_a\" }\n";
        // The system configuration is listed first and this file after it, so the test PCMs are
        // added to what ALSA already defines.
        setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf).c_str(), 1);
    }
    static void TearDownTestSuite() { std::system(("rm -rf " + Dir()).c_str()); }

    void SetUp() override
    {
        // A JACK test sets this variable; unsetting it makes getDevices list the ALSA PCMs.
        unsetenv("TESSARA_JACK");
        LogCapture::Install();
        // Only the log lines of this test are seen. Lines from m_manager's construction, which
        // precedes SetUp, are cleared too.
        LogCapture::Clear();
    }

    // The function-local static gives the static suite hooks and the tests one shared path.
    static std::string& Dir()
    {
        static std::string dir;
        return dir;
    }
    // The slave "null" discards the audio, while the file plugin writes the raw bytes it is given.
    // hint.description is the name the manager reports.
    static std::string Pcm(const std::string& name, const std::string& file, const std::string& description)
    {
        return "pcm." + name + " { type file slave.pcm \"null\" file \"" + file
            + "\" format \"raw\" hint.description \"" + description + "\" }\n";
    }

    AudioDeviceManager m_manager {nullptr};
};

TEST_F(AudioDeviceManagerTest, ListsTheAlsaPcmsWithTheDefaultOneFlagged)
{
    const auto devices = m_manager.getDevices();
    // The default entry plus the three test PCMs, and whatever the system configuration adds.
    ASSERT_GE(devices.size(), 4u);
    EXPECT_EQ(devices[0]->index, 1u);
    EXPECT_EQ(devices[0]->uuid, "default");
    const int a = m_manager.findDeviceByUuid("tolvar_out_a");
    const int b = m_manager.findDeviceByUuid("tolvar_out_b");
    // Index 1 is taken by the "default" entry, so a named PCM can only be above it.
    ASSERT_GT(a, 1);
    ASSERT_GT(b, 1);
    EXPECT_EQ(m_manager.findDeviceByUuid("no-such-pcm"), -1);
    // The default output is tolvar_out_a, which pcm.!default plays to, not entry 1.
    EXPECT_EQ(m_manager.getDefaultOutputDevice(), a);
    int defaulted = 0;
    for (const auto& device : devices) {
        SCOPED_TRACE(device->uuid);
        defaulted += device->defaulted;
        EXPECT_TRUE(device->enabled);
        EXPECT_EQ(device->defaulted, int(device->index) == a);
        EXPECT_TRUE(device->flags & BASS_DEVICE_ENABLED);
        EXPECT_TRUE(device->formats.empty());
        EXPECT_TRUE(device->transport.empty());
        EXPECT_EQ(device->activeFormat.sampleRate, 0);
    }
    EXPECT_EQ(defaulted, 1);
    // The list is in index order from 1, so index b sits at position b - 1.
    EXPECT_EQ(devices[size_t(b) - 1]->name, "Test output B");
    // An empty uuid names the default output device.
    EXPECT_EQ(m_manager.deviceNameForUuid(""), "Test output A");
    EXPECT_EQ(m_manager.deviceNameForUuid("tolvar_out_b"), "Test output B");
    EXPECT_EQ(m_manager.deviceNameForUuid("no-such-pcm"), "");
}

TEST_F(AudioDeviceManagerTest, TheJackRouteListsOneJackDevice)
{
    setenv("TESSARA_JACK", "1", 1);
    const auto devices = m_manager.getDevices();
    // The variable is unset before the assertions, so a failing ASSERT cannot leave it set for
    // later tests.
    unsetenv("TESSARA_JACK");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]->index, 0u);
    EXPECT_EQ(devices[0]->uuid, "jack");
    EXPECT_EQ(devices[0]->name, "JACK");
    EXPECT_TRUE(devices[0]->enabled);
    EXPECT_TRUE(devices[0]->defaulted);
    EXPECT_EQ(devices[0]->flags, 0);
}

TEST_F(AudioDeviceManagerTest, LogsEveryDeviceWhenConstructed)
{
    LogCapture::Clear();
    // A second manager is needed, since the fixture's was constructed and logged before SetUp
    // cleared the log.
    AudioDeviceManager manager(nullptr);
    EXPECT_TRUE(LogCapture::Contains("BASS: Device 1: Default - default (enabled, default) - active 0/0"));
    const int a = manager.findDeviceByUuid("tolvar_out_a");
    EXPECT_TRUE(LogCapture::Contains(
        "BASS: Device " + std::to_string(a) + ": Test output A - tolvar_out_a (enabled, default) - active 0/0"));
    // Both indexes are outside the list, so nothing is printed.
    EXPECT_FALSE(manager.printDevice(-1));
    EXPECT_FALSE(manager.printDevice(100000));
}

TEST_F(AudioDeviceManagerTest, OpensAndReopensTheOutputAndLogsWhatItGot)
{
    EXPECT_FALSE(m_manager.hasInitializedDevice());
    const int b = m_manager.findDeviceByUuid("tolvar_out_b");
    int latency = 0, actualRate = 0;
    // This asks for 48000 Hz; the last two arguments are the ones the failure table below names
    // matchRate and reinit.
    ASSERT_TRUE(m_manager.initializeDevice(b, 48000, 2, latency, actualRate, "", 0, true, false));
    EXPECT_EQ(actualRate, 48000);
    EXPECT_GT(latency, 0);
    EXPECT_EQ(m_manager.currentDevice(), b);
    EXPECT_TRUE(m_manager.hasInitializedDevice());
    EXPECT_TRUE(LogCapture::Contains("BASS: Device " + std::to_string(b)
        + " opened and sample rate is 48000 (preferred was 48000, best was 48000, range is "));
    // These are the library settings the manager applies when it opens the device.
    EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_DEV_PERIOD), 30u);
    EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_UPDATEPERIOD), 25u);
    EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_BUFFER), 500u);
    m_manager.printDevice(b);
    // At construction the device showed "active 0/0"; once open it shows 1/1.
    EXPECT_TRUE(LogCapture::Contains("Test output B - tolvar_out_b (enabled) - active 1/1"));

    // Open already: done, at the rate it has.
    ASSERT_TRUE(m_manager.initializeDevice(b, 44100, 2, latency, actualRate, "", 0, true, false));
    // The requested 44100 is ignored because the device is already open.
    EXPECT_EQ(actualRate, 48000);
    // Re-initialised: the new rate.
    ASSERT_TRUE(m_manager.reinitializeDevice(b, 44100, 2, "", true));
    BASS_INFO info {};
    ASSERT_TRUE(BASS_GetInfo(&info));
    EXPECT_EQ(info.freq, 44100u);
    // Closing the output here leaves nothing open for the failing attempts that follow.
    EXPECT_TRUE(BASS_Free());

    // Device 100000 does not exist, so every combination fails; each logs its own flags word.
    const struct {
        bool matchRate, reinit;
        const char* flags;
    } failures[] = {{false, false, "00000000"}, {true, false, "04000000"}, {true, true, "04000080"}};
    for (const auto& failure : failures) {
        EXPECT_FALSE(m_manager.initializeDevice(100000, 44100, 2, latency, actualRate, "", 0, failure.matchRate,
            failure.reinit));
        EXPECT_TRUE(
            LogCapture::Contains(std::string("BASS: Error initializing device 100000 with sample rate 44100 and "
                                             "flags ")
                + failure.flags + " (23)."));
    }
}

// Plays `samples` frame by frame up to the gate, then gives nothing until the gate moves on.
struct GatedSource {
    // The vector is interleaved stereo and is not owned here, so it must outlive the stream.
    const std::vector<float>* samples;
    // The test thread moves the gate forward, never back below position, while the library pulls
    // on another thread.
    std::atomic<size_t> gate {0};
    std::atomic<size_t> position {0};
};

// Example: with gate 20000, position 19900 and length 4096, there is room for 512 frames but the
// gate allows 100. So 800 bytes are returned. At the gate it returns 0 without END, which stalls
// the stream rather than ending it.
DWORD GatedProc(HSTREAM, void* buffer, DWORD length, void* user)
{
    auto* source = static_cast<GatedSource*>(user);
    const size_t total = source->samples->size() / 2;
    const size_t at = source->position;
    const size_t frames = std::min<size_t>(length / 8, source->gate - at);
    std::memcpy(buffer, source->samples->data() + 2 * at, frames * 8);
    source->position = at + frames;
    // END comes with the last frames, so a mixer created with BASS_MIXER_END ends right after
    // playing them.
    return at + frames >= total ? DWORD(frames * 8) | BASS_STREAMPROC_END : DWORD(frames * 8);
}

// What the mixer does when the output moves: a new mixer on the newly opened device takes the
// sources over.
HSTREAM PlayOn(HSTREAM source, std::atomic<int>& ends)
{
    HSTREAM mixer = BASS_Mixer_StreamCreate(kRate, 2, BASS_SAMPLE_FLOAT | BASS_MIXER_END);
    // Without ramp-in, the first frames are not faded, so output can match the samples exactly.
    EXPECT_TRUE(BASS_Mixer_StreamAddChannel(mixer, source, BASS_MIXER_NORAMPIN));
    // The sync is set before playing, so an end cannot be missed.
    BASS_ChannelSetSync(mixer, BASS_SYNC_END, 0, CountSync, &ends);
    EXPECT_TRUE(BASS_ChannelPlay(mixer, FALSE));
    return mixer;
}

TEST_F(AudioDeviceManagerTest, MovingTheOutputToAnotherPcmGoesOnWhereTheFirstStopped)
{
    const std::vector<float> samples = CountingFrames(kRate);
    GatedSource source {&samples};
    // The first PCM gets exactly 20000 frames.
    source.gate = 20000;
    HSTREAM stream = BASS_StreamCreate(kRate, 2, kDecodeFloat, GatedProc, &source);
    int latency = 0, actualRate = 0;
    ASSERT_TRUE(m_manager.initializeDevice(m_manager.findDeviceByUuid("tolvar_out_a"), kRate, 2, latency, actualRate,
        "", 0, true, false));
    std::atomic<int> ends {0};
    HSTREAM mixer = PlayOn(stream, ends);
    ASSERT_TRUE(WaitFor([&] { return source.position == 20000; }));
    // The source is detached before its mixer is freed, so the next mixer continues from frame
    // 20000.
    BASS_Mixer_ChannelRemove(stream);
    BASS_StreamFree(mixer);
    EXPECT_TRUE(BASS_Stop());
    EXPECT_TRUE(BASS_Free()); // plays out what the PCM holds

    ASSERT_TRUE(m_manager.initializeDevice(m_manager.findDeviceByUuid("tolvar_out_b"), kRate, 2, latency, actualRate,
        "", 0, true, false));
    // Opening the gate to the end lets the source finish and BASS_MIXER_END fire.
    source.gate = samples.size() / 2;
    mixer = PlayOn(stream, ends);
    // `ends` is shared, but the first mixer was freed before it ended, so only this one counts.
    ASSERT_TRUE(WaitFor([&] { return ends == 1; }));
    EXPECT_TRUE(BASS_Free());
    BASS_StreamFree(stream);

    std::vector<float> played = ReadFloats(Dir() + "/a.raw");
    // Exactly 20000 frames, so nothing was lost or repeated when the output moved.
    EXPECT_EQ(played.size(), 2u * 20000);
    const std::vector<float> second = ReadFloats(Dir() + "/b.raw");
    played.insert(played.end(), second.begin(), second.end());
    EXPECT_TRUE(played == samples) << played.size() << " of " << samples.size() << " samples";
}

TEST_F(AudioDeviceManagerTest, APcmFailingMidPlayReportsTheFailureOnceAndTheOutputOpensAgain)
{
    int latency = 0, actualRate = 0;
    ASSERT_TRUE(m_manager.initializeDevice(m_manager.findDeviceByUuid("tolvar_fail"), kRate, 2, latency, actualRate, "",
        0, true, false));
    const std::vector<float> samples = CountingFrames(kRate * 2);
    GatedSource endless {&samples};
    endless.gate = samples.size() / 2;
    HSTREAM stream = BASS_StreamCreate(kRate, 2, kDecodeFloat, GatedProc, &endless);
    // NONSTOP keeps the mixer producing output after its source ends, so the device keeps writing
    // until the pipe closes.
    HSTREAM mixer = BASS_Mixer_StreamCreate(kRate, 2, BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP);
    BASS_Mixer_StreamAddChannel(mixer, stream, BASS_MIXER_NORAMPIN);
    std::atomic<int> failures {0};
    // A handle of 0 would mean the sync was not set.
    ASSERT_NE(BASS_ChannelSetSync(mixer, BASS_SYNC_DEV_FAIL, 0, CountSync, &failures), 0u);
    ASSERT_TRUE(BASS_ChannelPlay(mixer, FALSE));
    ASSERT_TRUE(WaitFor([&] { return failures == 1; }));
    // Some audio went out before the pipe closed: the failure came in the middle of playing.
    EXPECT_GT(endless.position.load(), 0u);
    EXPECT_EQ(BASS_IsStarted(), DWORD(BASS_ACTIVE_STOPPED));
    // The wait shows the failure is reported once, not again on each later write.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(failures.load(), 1);
    BASS_StreamFree(mixer);
    EXPECT_TRUE(BASS_Free());
    BASS_StreamFree(stream);

    // The output opens again, on another PCM, and plays exactly.
    GatedSource next {&samples};
    next.gate = samples.size() / 2;
    stream = BASS_StreamCreate(kRate, 2, kDecodeFloat, GatedProc, &next);
    ASSERT_TRUE(m_manager.initializeDevice(m_manager.findDeviceByUuid("tolvar_out_b"), kRate, 2, latency, actualRate,
        "", 0, true, false));
    std::atomic<int> ends {0};
    mixer = PlayOn(stream, ends);
    ASSERT_TRUE(WaitFor([&] { return ends == 1; }));
    EXPECT_TRUE(BASS_Free());
    BASS_StreamFree(stream);
    EXPECT_TRUE(ReadFloats(Dir() + "/b.raw") == samples);
    // The sync belonged to the freed mixer, so playing on tolvar_out_b adds no failure.
    EXPECT_EQ(failures.load(), 1);
}

} // namespace
