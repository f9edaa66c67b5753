// audiolib-play: plays files one after another (gaplessly, or overlapped) through the
// library's mixer, to an ALSA PCM or as raw float samples to a file.
#include "audiolib/audiolib.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Filled by ParseArguments. A non-empty raw selects file output instead of a device.
struct Options {
    bool listDevices = false;
    std::string device;
    std::string raw;
    double overlapMs = 0;
    std::vector<std::string> files;
};

struct Track {
    std::string path;
    HSTREAM stream = 0;
    BASS_CHANNELINFO info {};
    // Taken from the stream length or counted by decoding; the mixer start offsets are derived
    // from it.
    int64_t frames = 0; // at the track's own rate
    int64_t startFrame = 0; // at the mixer's rate
};

// Shared between the sync callbacks, which run on the library's sync thread, and main, which waits
// on g_doneSignal.
std::mutex g_doneMutex;
std::condition_variable g_doneSignal;
bool g_done = false;
bool g_deviceFailed = false;

void Usage()
{
    std::fprintf(stderr, "usage: audiolib-play [--list-devices] [--device NAME] [--raw OUT] [--overlap MS] FILE...\n");
}

// Returns false on an unknown option, a missing value, or a bad --overlap. It also returns false
// when there is neither --list-devices nor a file.
bool ParseArguments(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Consumes the next argument as the option's value by advancing i past it.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--list-devices") {
            options.listDevices = true;
        } else if (arg == "--device") {
            if (!value(options.device))
                return false;
        } else if (arg == "--raw") {
            if (!value(options.raw))
                return false;
        } else if (arg == "--overlap") {
            if (!value(text))
                return false;
            char* end = nullptr;
            options.overlapMs = std::strtod(text.c_str(), &end);
            // Trailing text such as "12ms" leaves *end non-zero and is rejected, as is a negative
            // value; an empty value parses to 0 and passes.
            if (*end || options.overlapMs < 0)
                return false;
        } else if (arg == "--") {
            // After "--", every remaining argument is a file, even if it starts with '-'.
            for (++i; i < argc; ++i)
                options.files.push_back(argv[i]);
        } else if (!arg.empty() && arg[0] == '-') {
            return false;
        } else {
            options.files.push_back(arg);
        }
    }
    return options.listDevices || !options.files.empty();
}

std::string PluginDirectory()
{
    char path[4096];
    // readlink does not terminate the path, so one byte is kept free for the 0 written below. If
    // it fails, a relative "plugins" directory is used.
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0)
        return "plugins";
    path[n] = 0;
    std::string dir(path);
    return dir.substr(0, dir.rfind('/')) + "/plugins";
}

void LoadPlugins()
{
    std::string dir = PluginDirectory();
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            // Takes only names longer than ".so" that end in it.
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
                names.push_back(name);
        }
        closedir(d);
    }
    // Sorting gives a fixed load order instead of readdir's order.
    std::sort(names.begin(), names.end());
    for (auto& name : names) {
        std::string path = dir + "/" + name;
        // A plug-in that fails to load is reported but does not stop the program.
        if (!BASS_PluginLoad(path.c_str(), 0))
            std::fprintf(stderr, "audiolib-play: plug-in %s not loaded (error %d)\n", path.c_str(),
                BASS_ErrorGetCode());
    }
}

void ListDevices()
{
    BASS_DEVICEINFO info;
    // Walks device indexes until BASS_GetDeviceInfo fails, printing one tab-separated line per
    // device.
    for (DWORD i = 0; BASS_GetDeviceInfo(i, &info); ++i) {
        std::string flags;
        if (info.flags & BASS_DEVICE_ENABLED)
            flags += "enabled";
        if (info.flags & BASS_DEVICE_DEFAULT)
            flags += flags.empty() ? "default" : ",default";
        std::printf("%u\t%s\t%s\t%s\n", i, info.driver, info.name, flags.c_str());
    }
}

// Used when the length is unknown: it decodes to the end to count frames, then rewinds to 0 so the
// mixer gets the track from its start.
int64_t CountFrames(HSTREAM stream, DWORD frameBytes)
{
    std::vector<float> buffer(16384);
    int64_t frames = 0;
    for (;;) {
        DWORD n = BASS_ChannelGetData(stream, buffer.data(), DWORD(buffer.size() * sizeof(float)) | BASS_DATA_FLOAT);
        if (n == DWORD(-1))
            break;
        frames += n / frameBytes;
    }
    BASS_ChannelSetPosition(stream, 0, BASS_POS_BYTE);
    return frames;
}

bool OpenTrack(Track& track)
{
    track.stream = BASS_StreamCreateFile(FALSE, track.path.c_str(), 0, 0, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE);
    if (!track.stream) {
        std::fprintf(stderr, "audiolib-play: cannot open %s (error %d)\n", track.path.c_str(), BASS_ErrorGetCode());
        return false;
    }
    BASS_ChannelGetInfo(track.stream, &track.info);
    DWORD frameBytes = track.info.chans * 4;
    QWORD bytes = BASS_ChannelGetLength(track.stream, BASS_POS_BYTE);
    // For example, 705600 bytes of stereo float are 705600 / 8 = 88200 frames.
    track.frames = bytes == QWORD(-1) ? CountFrames(track.stream, frameBytes) : int64_t(bytes / frameBytes);
    return true;
}

// Number of track end syncs seen so far, kept under g_doneMutex; main waits for it to reach the
// track count.
size_t g_ended = 0;

void OnTrackEnded(HSYNC, DWORD, DWORD, void* user)
{
    // user is the Track given at BASS_ChannelSetSync; tracks is not resized after that, so the
    // pointer stays valid.
    std::printf("ended %s\n", static_cast<Track*>(user)->path.c_str());
    std::fflush(stdout);
    std::lock_guard<std::mutex> lock(g_doneMutex);
    ++g_ended;
    g_doneSignal.notify_all();
}

void OnMixerEnded(HSYNC, DWORD, DWORD, void*)
{
    std::lock_guard<std::mutex> lock(g_doneMutex);
    g_done = true;
    g_doneSignal.notify_all();
}

void OnDeviceFailed(HSYNC, DWORD, DWORD, void*)
{
    std::lock_guard<std::mutex> lock(g_doneMutex);
    g_deviceFailed = true;
    g_doneSignal.notify_all();
}

DWORD FindOrAddDevice(const std::string& name)
{
    BASS_DEVICEINFO info;
    // The search starts at 1, skipping device 0, and matches on the driver name. Otherwise it
    // returns what BASS_AddDevice returns, and main treats DWORD(-1) as failure.
    for (DWORD i = 1; BASS_GetDeviceInfo(i, &info); ++i)
        if (name == info.driver)
            return i;
    return BASS_AddDevice(name.c_str(), name.c_str());
}

int WriteRaw(HSTREAM mixer, const std::string& path)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "audiolib-play: cannot write %s\n", path.c_str());
        return 1;
    }
    std::vector<float> buffer(65536);
    uint64_t bytes = 0;
    for (;;) {
        // The mixer is in decode mode here and ends with its sources (BASS_MIXER_END), so the loop
        // stops at -1. Empty answers write nothing.
        DWORD n = BASS_ChannelGetData(mixer, buffer.data(), DWORD(buffer.size() * sizeof(float)) | BASS_DATA_FLOAT);
        if (n == DWORD(-1))
            break;
        if (n && std::fwrite(buffer.data(), 1, n, out) != n) {
            std::fprintf(stderr, "audiolib-play: write to %s failed\n", path.c_str());
            std::fclose(out);
            return 1;
        }
        bytes += n;
    }
    std::fclose(out);
    BASS_CHANNELINFO info;
    BASS_ChannelGetInfo(mixer, &info);
    // Bytes become frames through the mixer's channel count times 4 bytes per float.
    std::printf("wrote %llu frames to %s\n", (unsigned long long)(bytes / (info.chans * 4)), path.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseArguments(argc, argv, options)) {
        Usage();
        return 2;
    }
    if (options.listDevices)
        ListDevices();
    if (options.files.empty())
        return 0;
    LoadPlugins();

    // Every file is opened before any output starts; one that fails ends the run with 1.
    std::vector<Track> tracks(options.files.size());
    for (size_t i = 0; i < tracks.size(); ++i) {
        tracks[i].path = options.files[i];
        if (!OpenTrack(tracks[i]))
            return 1;
    }
    // The mixer takes the first track's rate and channel count. The other tracks are mixed into
    // it, with BASS_MIXER_DOWNMIX for other channel counts.
    const DWORD rate = tracks[0].info.freq;
    const DWORD chans = tracks[0].info.chans;
    const bool toDevice = options.raw.empty();
    if (toDevice) {
        // The mixer is created on the device, so initialise it first.
        DWORD device = options.device.empty() ? 1 : FindOrAddDevice(options.device);
        // Opening the device at the mixer's rate (BASS_DEVICE_FREQ); device 1 is used when no name
        // is given.
        if (device == DWORD(-1) || !BASS_Init(int(device), rate, BASS_DEVICE_FREQ, nullptr, nullptr)) {
            std::fprintf(stderr, "audiolib-play: cannot open device %s (error %d)\n",
                options.device.empty() ? "default" : options.device.c_str(), BASS_ErrorGetCode());
            return 1;
        }
    }
    HSTREAM mixer =
        BASS_Mixer_StreamCreate(rate, chans, BASS_SAMPLE_FLOAT | BASS_MIXER_END | (toDevice ? 0 : BASS_STREAM_DECODE));
    if (!mixer) {
        std::fprintf(stderr, "audiolib-play: cannot create the mixer (error %d)\n", BASS_ErrorGetCode());
        return 1;
    }
    BASS_ChannelSetSync(mixer, BASS_SYNC_END, 0, OnMixerEnded, nullptr);
    BASS_ChannelSetSync(mixer, BASS_SYNC_DEV_FAIL, 0, OnDeviceFailed, nullptr);

    // Overlap in mixer frames; for example, 500 ms at 44100 Hz is 22050.
    const int64_t overlap = std::llround(options.overlapMs * rate / 1000.0);
    int64_t start = 0;
    for (auto& track : tracks) {
        track.startFrame = start;
        // Track frames converted to the mixer rate: 96000 frames at 48000 Hz become 88200 at 44100
        // Hz.
        int64_t mixedFrames = int64_t(std::llround(double(track.frames) * rate / track.info.freq));
        // The next track starts overlap frames before this one ends, but never before this one
        // starts, even when the overlap is longer than the track.
        start = std::max<int64_t>(start + mixedFrames - overlap, start);
        BASS_ChannelSetSync(track.stream, BASS_SYNC_END, 0, OnTrackEnded, &track);
        // The start offset is in mixer bytes, startFrame × chans × 4; frame 88200 in stereo is
        // 705600.
        if (!BASS_Mixer_StreamAddChannelEx(mixer, track.stream, BASS_MIXER_NORAMPIN | BASS_MIXER_DOWNMIX,
                QWORD(track.startFrame) * chans * 4, 0)) {
            std::fprintf(stderr, "audiolib-play: cannot mix %s (error %d)\n", track.path.c_str(), BASS_ErrorGetCode());
            return 1;
        }
        std::printf("queued %s: %u Hz, %u channels, %lld frames, from frame %lld\n", track.path.c_str(),
            track.info.freq, track.info.chans, (long long)track.frames, (long long)track.startFrame);
    }
    std::fflush(stdout);

    int result;
    if (toDevice) {
        BASS_DEVICEINFO info;
        BASS_GetDeviceInfo(BASS_GetDevice(), &info);
        if (!BASS_ChannelPlay(mixer, FALSE)) {
            std::fprintf(stderr, "audiolib-play: cannot play (error %d)\n", BASS_ErrorGetCode());
            return 1;
        }
        std::printf("playing on %s\n", info.driver);
        std::fflush(stdout);
        std::unique_lock<std::mutex> lock(g_doneMutex);
        // Returns once the mixer ends or the device fails, whichever sync fires first.
        g_doneSignal.wait(lock, [] { return g_done || g_deviceFailed; });
        bool failed = g_deviceFailed;
        lock.unlock();
        BASS_Free(); // lets the device play out what it holds
        if (failed) {
            std::fprintf(stderr, "audiolib-play: the device failed\n");
            return 1;
        }
        result = 0;
    } else {
        result = WriteRaw(mixer, options.raw);
    }
    // The tracks' end syncs run on the library's sync thread: let them finish first.
    std::unique_lock<std::mutex> lock(g_doneMutex);
    // The raw path reaches here after WriteRaw has drained the mixer. Both paths wait until every
    // track's end sync has printed.
    g_doneSignal.wait(lock, [&] { return g_ended == tracks.size(); });
    std::fflush(stdout);
    return result;
}
