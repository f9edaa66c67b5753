// Decoding: samples, lengths, stream types, seeks, user file callbacks, plug-ins, errors.
#include "TestMedia.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

using namespace audiolib_test;

namespace {

// Float output read directly by the test rather than sent to a device.
constexpr DWORD kDecodeFlags = BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE;
constexpr int64_t kSignalFrames = 132300; // 3 s at 44100 Hz

// One format case: a media file, the stream type it must report, and an optional true length.
struct DecodeCase {
    const char* file;
    DWORD ctype;
    int64_t trueFrames; // > 0: FFmpeg's decode is cut to this (AAC's end padding)
};

// Used by googletest to name each case by its file in the output.
void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.file;
}

class DecodeTest : public testing::TestWithParam<DecodeCase> {
protected:
    void SetUp() override { LoadPlugins(); }
};

// Each format must decode bit for bit the same as ffmpeg, with an exact length known before
// decoding.
TEST_P(DecodeTest, SamplesEqualFfmpegsDecodeAndLengthIsExact)
{
    const DecodeCase& c = GetParam();
    std::string path = Media(c.file);
    HSTREAM stream = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, kDecodeFlags);
    ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
    BASS_CHANNELINFO info;
    ASSERT_TRUE(BASS_ChannelGetInfo(stream, &info));
    EXPECT_EQ(info.ctype, c.ctype);
    std::vector<float> expected = FfmpegDecode(path);
    ASSERT_FALSE(expected.empty());
    // Only the AAC case cuts ffmpeg's longer output down to the source length.
    if (c.trueFrames > 0) {
        ASSERT_GE(expected.size(), size_t(c.trueFrames) * info.chans);
        expected.resize(size_t(c.trueFrames) * info.chans);
    }
    // The length is read before any decoding, so it must be known up front.
    QWORD length = BASS_ChannelGetLength(stream, BASS_POS_BYTE);
    std::vector<float> decoded = DecodeAll(stream);
    ASSERT_EQ(decoded.size(), expected.size());
    // Four bytes for each float sample.
    EXPECT_EQ(length, QWORD(decoded.size()) * 4);
    // memcmp demands bit-identical floats, not near values.
    EXPECT_EQ(std::memcmp(decoded.data(), expected.data(), decoded.size() * 4), 0);
    EXPECT_EQ(BASS_ChannelIsActive(stream), DWORD(BASS_ACTIVE_STOPPED));
    EXPECT_TRUE(BASS_StreamFree(stream));
}

// One run of the test for each listed file.
INSTANTIATE_TEST_SUITE_P(Formats, DecodeTest,
    testing::Values(DecodeCase {"signal.flac", BASS_CTYPE_STREAM_FLAC, 0},
        DecodeCase {"signal.mp3", BASS_CTYPE_STREAM_MP3, 0},
        DecodeCase {"signal.m4a", BASS_CTYPE_STREAM_MP4, kSignalFrames},
        DecodeCase {"signal-alac.m4a", BASS_CTYPE_STREAM_ALAC, 0}, DecodeCase {"signal.ogg", BASS_CTYPE_STREAM_OGG, 0},
        DecodeCase {"signal.opus", BASS_CTYPE_STREAM_OPUS, 0}, DecodeCase {"signal.wav", BASS_CTYPE_STREAM_WAV_PCM, 0},
        DecodeCase {"signal-float.wav", BASS_CTYPE_STREAM_WAV_FLOAT, 0},
        DecodeCase {"signal.aiff", BASS_CTYPE_STREAM_AIFF, 0}, DecodeCase {"signal.wv", BASS_CTYPE_STREAM_WV, 0},
        DecodeCase {"signal.dsf", BASS_CTYPE_STREAM_DSD, 0}));

TEST(Decode, LosslessAndMp3LengthsAreTheSourceLength)
{
    LoadPlugins();
    for (const char* file : {"signal.flac", "signal.mp3", "signal.m4a", "signal.wav", "signal.ogg"}) {
        HSTREAM stream = BASS_StreamCreateFile(FALSE, Media(file).c_str(), 0, 0, kDecodeFlags);
        ASSERT_NE(stream, 0u) << file;
        // Stereo float is 8 bytes per frame: 132300 frames × 8 = 1058400 bytes.
        EXPECT_EQ(BASS_ChannelGetLength(stream, BASS_POS_BYTE), QWORD(kSignalFrames) * 8) << file;
        EXPECT_NEAR(BASS_ChannelBytes2Seconds(stream, QWORD(kSignalFrames) * 8), 3.0, 1e-9);
        // 1.5 s at 44100 Hz is 66150 frames, or 529200 bytes.
        EXPECT_EQ(BASS_ChannelSeconds2Bytes(stream, 1.5), QWORD(66150) * 8);
        BASS_StreamFree(stream);
    }
}

TEST(Decode, SeekLandsOnTheExactFrame)
{
    LoadPlugins();
    for (const char* file : {"signal.flac", "signal.wav", "signal-alac.m4a", "signal.wv"}) {
        std::vector<float> reference = FfmpegDecode(Media(file));
        HSTREAM stream = BASS_StreamCreateFile(FALSE, Media(file).c_str(), 0, 0, kDecodeFlags);
        ASSERT_NE(stream, 0u) << file;
        // Seeks forward, then back, then to the start, so each direction is covered.
        for (int64_t frame : {int64_t(70001), int64_t(12345), int64_t(0)}) {
            // Even with the INEXACT flag, the position must land on the exact frame.
            ASSERT_TRUE(BASS_ChannelSetPosition(stream, QWORD(frame) * 8, BASS_POS_BYTE | BASS_POS_INEXACT)) << file;
            EXPECT_EQ(BASS_ChannelGetPosition(stream, BASS_POS_BYTE), QWORD(frame) * 8);
            std::vector<float> got(2000);
            // 8000 bytes is 2000 floats, or 1000 stereo frames.
            ASSERT_EQ(BASS_ChannelGetData(stream, got.data(), 8000 | BASS_DATA_FLOAT), 8000u);
            // A frame index is doubled to reach the stereo float offset in the reference.
            EXPECT_EQ(std::memcmp(got.data(), reference.data() + frame * 2, 8000), 0) << file << " at " << frame;
        }
        BASS_StreamFree(stream);
    }
}

TEST(Decode, EndPositionStopsTheChannelThereAndFiresEndOnce)
{
    LoadPlugins();
    HSTREAM stream = BASS_StreamCreateFile(FALSE, Media("signal.flac").c_str(), 0, 0, kDecodeFlags);
    ASSERT_NE(stream, 0u);
    std::atomic<int> ends {0};
    auto onEnd = [](HSYNC, DWORD, DWORD, void* user) { ++*static_cast<std::atomic<int>*>(user); };
    ASSERT_NE(BASS_ChannelSetSync(stream, BASS_SYNC_END | BASS_SYNC_MIXTIME, 0, onEnd, &ends), 0u);
    // Sets the end at 0.5 s, which is 22050 frames or 44100 floats.
    ASSERT_TRUE(BASS_ChannelSetPosition(stream, BASS_ChannelSeconds2Bytes(stream, 0.5), BASS_POS_END | BASS_POS_BYTE));
    EXPECT_EQ(DecodeAll(stream).size(), size_t(22050) * 2);
    float more[16];
    // Reading past the end gives -1 with BASS_ERROR_ENDED set.
    EXPECT_EQ(BASS_ChannelGetData(stream, more, sizeof(more)), DWORD(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
    // Read with no wait, so the mixtime sync must already have run once during decoding.
    EXPECT_EQ(ends.load(), 1);
    BASS_StreamFree(stream);
}

// The stream's user data for the callbacks: the open file and a count of close calls.
struct UserFile {
    FILE* file;
    std::atomic<int> closes {0};
};

TEST(Decode, UserFileCallbacksGiveTheSameSamplesAndCloseOnce)
{
    LoadPlugins();
    UserFile user {std::fopen(Media("signal.flac").c_str(), "rb")};
    ASSERT_NE(user.file, nullptr);
    // The callbacks in the order close, length, read, seek, all working on the same FILE.
    BASS_FILEPROCS procs {[](void* u) {
                              auto* f = static_cast<UserFile*>(u);
                              ++f->closes;
                              std::fclose(f->file);
                          },
        [](void* u) -> QWORD {
            FILE* f = static_cast<UserFile*>(u)->file;
            // Measures the size, then restores the read position.
            long here = std::ftell(f);
            std::fseek(f, 0, SEEK_END);
            long size = std::ftell(f);
            std::fseek(f, here, SEEK_SET);
            return QWORD(size);
        },
        [](void* buffer, DWORD length, void* u) -> DWORD {
            return DWORD(std::fread(buffer, 1, length, static_cast<UserFile*>(u)->file));
        },
        [](QWORD offset, void* u) -> BOOL {
            return std::fseek(static_cast<UserFile*>(u)->file, long(offset), SEEK_SET) == 0;
        }};
    HSTREAM stream = BASS_StreamCreateFileUser(STREAMFILE_NOBUFFER, kDecodeFlags | BASS_ASYNCFILE, &procs, &user);
    ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
    EXPECT_EQ(DecodeAll(stream), FfmpegDecode(Media("signal.flac")));
    // The stream must not close the file before it is freed.
    EXPECT_EQ(user.closes.load(), 0);
    EXPECT_TRUE(BASS_StreamFree(stream));
    // Freeing the stream closes the file exactly once.
    EXPECT_EQ(user.closes.load(), 1);
}

TEST(Decode, PluginsReportVersionAndFormatsAndRegisterOnce)
{
    const char* dir = std::getenv("AUDIOLIB_TEST_PLUGINS");
    std::string path = std::string(dir ? dir : AUDIOLIB_TEST_PLUGIN_DIR) + "/libbassflac.so";
    HPLUGIN plugin = BASS_PluginLoad(path.c_str(), 0);
    // A failure is allowed only when an earlier test in the same process already loaded the
    // plug-in.
    if (!plugin) {
        ASSERT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    }
    // A second load reports BASS_ERROR_ALREADY, yet `again` must still be a handle that answers
    // for the plug-in.
    HPLUGIN again = BASS_PluginLoad(path.c_str(), 0);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    const BASS_PLUGININFO* info = BASS_PluginGetInfo(again);
    ASSERT_NE(info, nullptr);
    // The plug-in reports the same version as the library.
    EXPECT_EQ(info->version, DWORD(AUDIOLIB_VERSION));
    ASSERT_GE(info->formatc, 1u);
    EXPECT_EQ(info->formats[0].ctype, DWORD(BASS_CTYPE_STREAM_FLAC));
    EXPECT_STREQ(info->formats[0].name, "FLAC");
}

// A plug-in registered by procedure is offered files like any other.
const BASS_PLUGINFORM kProcFormat {0x7f000, "Never", "*.never"};
// Version, one format, and the format table.
const BASS_PLUGININFO kProcInfo {0x01020304, 1, &kProcFormat};
// Counts how often the library offers a file to NeverCreate.
std::atomic<int> g_procOffers {0};
HSTREAM NeverCreate(BASSFILE, DWORD)
{
    ++g_procOffers;
    // Declines every file through the add-on table's SetError, so the library moves on.
    static_cast<const BASS_ADDON_TABLE*>(BASS_GetConfigPtr(BASS_CONFIG_ADDON))->SetError(BASS_ERROR_FILEFORM);
    return 0;
}
// Answers the info and create queries; any other query gets nullptr.
const void* NeverPlugin(DWORD face)
{
    if (face == BASSPLUGIN_INFO)
        return &kProcInfo;
    if (face == BASSPLUGIN_CREATE)
        return reinterpret_cast<const void*>(&NeverCreate);
    return nullptr;
}

TEST(Decode, PluginRegisteredByProcedureIsOfferedFiles)
{
    // With BASS_PLUGIN_PROC, the procedure's address is passed in place of a file name.
    HPLUGIN plugin = BASS_PluginLoad(reinterpret_cast<const char*>(&NeverPlugin), BASS_PLUGIN_PROC);
    ASSERT_NE(plugin, 0u);
    EXPECT_EQ(BASS_PluginGetInfo(plugin)->version, 0x01020304u);
    std::string junk = TempPath("junk.bin");
    FILE* f = std::fopen(junk.c_str(), "wb");
    // Text that no real decoder takes, so the file reaches the procedure plug-in.
    std::fputs("not audio at all, just some text that no decoder takes", f);
    std::fclose(f);
    EXPECT_EQ(BASS_StreamCreateFile(FALSE, junk.c_str(), 0, 0, kDecodeFlags), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
    // The file is offered exactly once, and the plug-in's error is the one reported.
    EXPECT_EQ(g_procOffers.load(), 1);
    EXPECT_TRUE(BASS_PluginFree(plugin));
}

// How often the file is opened (by anyone) while run() runs.
int CountOpens(const std::string& path, const std::function<void()>& run)
{
    // Nonblocking, so the read loop stops once no events are left.
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // -1 when inotify is unavailable, which fails the check that expects 1.
    if (fd < 0)
        return -1;
    inotify_add_watch(fd, path.c_str(), IN_OPEN);
    run();
    int opens = 0;
    // Aligned so the bytes can be read as inotify_event.
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    // Events vary in length: each is its header plus len bytes of name.
    while ((n = read(fd, buffer, sizeof(buffer))) > 0)
        for (char* p = buffer; p < buffer + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
            if (reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN)
                ++opens;
    close(fd);
    return opens;
}

TEST(Decode, AFileIsOpenedAndProbedOnceWhateverPlugInTakesIt)
{
    LoadPlugins();
    for (const char* name : {"signal.flac", "signal.mp3", "signal.m4a"}) {
        // A private copy, so that nothing else opens it meanwhile.
        std::string path = TempPath(std::string("once-") + name);
        // Overwriting lets a rerun reuse the same path.
        std::filesystem::copy_file(Media(name), path, std::filesystem::copy_options::overwrite_existing);
        HSTREAM stream = 0;
        int opens = CountOpens(path, [&] { stream = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, kDecodeFlags); });
        ASSERT_NE(stream, 0u) << name;
        // Probing for a plug-in must not open the file a second time.
        EXPECT_EQ(opens, 1) << name;
        EXPECT_GT(DecodeAll(stream).size(), 0u) << name;
        BASS_StreamFree(stream);
        std::remove(path.c_str());
    }
}

TEST(Decode, FramesWithAnotherChannelCountThanTheStreamAreDropped)
{
    LoadPlugins();
    // mono.flac with a header that claims two channels: its mono frames hold half the samples a
    // stereo frame would, and none of them may be read as stereo.
    std::vector<char> bytes;
    {
        std::FILE* in = std::fopen(Media("mono.flac").c_str(), "rb");
        ASSERT_NE(in, nullptr);
        char chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof(chunk), in)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(in);
    }
    // 42 bytes covers the "fLaC" marker, a 4-byte block header and the 34-byte STREAMINFO.
    ASSERT_GT(bytes.size(), 42u);
    ASSERT_EQ(std::memcmp(bytes.data(), "fLaC", 4), 0);
    // STREAMINFO byte 12: four bits of the rate, three of (channels - 1), one of the sample size.
    bytes[4 + 4 + 12] = char((bytes[4 + 4 + 12] & ~0x0E) | (1 << 1));
    std::string path = TempPath("claims-stereo.flac");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    std::fclose(out);
    HSTREAM stream = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, kDecodeFlags);
    // Refusing the file is also acceptable; only reading mono frames as stereo fails the test.
    if (stream) {
        EXPECT_EQ(DecodeAll(stream).size(), 0u);
        BASS_StreamFree(stream);
    }
    std::remove(path.c_str());
}

TEST(Decode, ErrorsAndHandles)
{
    EXPECT_EQ(BASS_StreamCreateFile(FALSE, "/nonexistent/file.flac", 0, 0, kDecodeFlags), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
    // 12345 is below the first handle the registry gives out (0x10001), so no stream has it.
    EXPECT_FALSE(BASS_StreamFree(12345));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    // Handles are not reused, and the count of live ones follows creation and freeing.
    LoadPlugins();
    DWORD before = BASS_GetConfig(BASS_CONFIG_HANDLES);
    HSTREAM a = BASS_StreamCreateFile(FALSE, Media("signal.wav").c_str(), 0, 0, kDecodeFlags);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_HANDLES), before + 1);
    BASS_StreamFree(a);
    HSTREAM b = BASS_StreamCreateFile(FALSE, Media("signal.wav").c_str(), 0, 0, kDecodeFlags);
    // A new stream gets a new handle even after the old one is freed.
    EXPECT_NE(a, b);
    BASS_StreamFree(b);
    EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_HANDLES), before);
    // The error code belongs to the thread.
    BASS_StreamFree(999);
    // A new thread starts with error code 0, whatever the main thread set.
    std::thread([] { EXPECT_EQ(BASS_ErrorGetCode(), 0); }).join();
    // The main thread's code from the failed free is kept.
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    // Options, including the platform option 34.
    EXPECT_TRUE(BASS_SetConfig(34, 0));
    EXPECT_TRUE(BASS_SetConfig(BASS_CONFIG_DSD_GAIN, 6));
    EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_DSD_GAIN), 6u);
    // Sets the DSD gain back to 0.
    BASS_SetConfig(BASS_CONFIG_DSD_GAIN, 0);
    // An unknown option is refused with BASS_ERROR_ILLPARAM.
    EXPECT_FALSE(BASS_SetConfig(0x7777, 1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
}

TEST(Decode, BitrateAttribute)
{
    LoadPlugins();
    HSTREAM stream = BASS_StreamCreateFile(FALSE, Media("signal.mp3").c_str(), 0, 0, kDecodeFlags);
    ASSERT_NE(stream, 0u);
    float kbps = 0;
    ASSERT_TRUE(BASS_ChannelGetAttribute(stream, BASS_ATTRIB_BITRATE, &kbps));
    // The MP3's bitrate is expected within 1 kbps of 192.
    EXPECT_NEAR(kbps, 192, 1);
    BASS_StreamFree(stream);
}

} // namespace
