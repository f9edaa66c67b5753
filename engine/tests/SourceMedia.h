#pragma once
// Test media for the source-stream tests, made once per test program with ffmpeg into a private
// folder, and helpers that load the decoder plug-ins and decode a channel to samples.

#include "audio/OpusStreamPlugin.h"
#include "audiolib/audiolib.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

class SourceMedia {
public:
    // The folder holding the files below (made on first use).
    static const std::string& Directory()
    {
        static const std::string directory = Make();
        return directory;
    }

    static std::string Path(const std::string& name) { return Directory() + "/" + name; }

    // The FLAC, AAC and ALAC plug-ins of the build and the engine's own Opus plug-in, in the
    // player's order.
    static void LoadPlugins()
    {
        static const bool loaded = [] {
            const std::string directory = PluginDirectory();
            for (const char* name : {"libbass_aac.so", "libbassalac.so", "libbassflac.so"})
                BASS_PluginLoad((directory + "/" + name).c_str(), 0);
            BASS_PluginLoad(reinterpret_cast<const char*>(&OpusStreamPlugin::BASSOpusplugin), BASS_PLUGIN_PROC);
            return true;
        }();
        (void)loaded;
    }

    // Everything the channel gives until it ends (or `limit` floats), pulling in small blocks.
    static std::vector<float> Decode(HSTREAM channel, size_t limit = SIZE_MAX)
    {
        std::vector<float> samples;
        std::vector<float> block(4096);
        int idle = 0;
        while (samples.size() < limit) {
            const DWORD got =
                BASS_ChannelGetData(channel, block.data(), block.size() * sizeof(float) | BASS_DATA_FLOAT);
            if (got == static_cast<DWORD>(-1))
                break;
            if (got == 0) {
                // Nothing decoded ahead yet: the network is slower than this loop.
                if (++idle > 3000)
                    break;
                usleep(2000);
                continue;
            }
            idle = 0;
            samples.insert(samples.end(), block.begin(), block.begin() + got / sizeof(float));
        }
        if (samples.size() > limit)
            samples.resize(limit);
        return samples;
    }

    static std::vector<float> DecodeFile(const std::string& path, int startMs = 0, int endMs = 0)
    {
        LoadPlugins();
        const HSTREAM channel =
            BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE);
        if (channel == 0)
            return {};
        if (startMs != 0)
            BASS_ChannelSetPosition(channel, BASS_ChannelSeconds2Bytes(channel, startMs / 1000.0),
                BASS_POS_INEXACT | BASS_POS_BYTE);
        if (endMs > 0)
            BASS_ChannelSetPosition(channel, BASS_ChannelSeconds2Bytes(channel, endMs / 1000.0),
                BASS_POS_END | BASS_POS_BYTE);
        auto samples = Decode(channel);
        BASS_StreamFree(channel);
        return samples;
    }

private:
    // The test programs live in <build>/engine/.
    static std::string BuildDirectory()
    {
        char exe[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
        std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
        path = path.substr(0, path.rfind('/'));
        return path.substr(0, path.rfind('/'));
    }

    static std::string PluginDirectory() { return BuildDirectory() + "/plugins"; }

    // Made once per build tree (each test runs in its own process): under a lock, skipped when the
    // folder is marked ready.
    static std::string Make()
    {
        const std::string directory = BuildDirectory() + "/source-media";
        mkdir(directory.c_str(), 0700);
        const int lock = open((directory + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock >= 0)
            flock(lock, LOCK_EX);
        if (access((directory + "/ready").c_str(), F_OK) != 0 && MakeFiles(directory))
            close(open((directory + "/ready").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        if (lock >= 0)
            close(lock);
        return directory;
    }

    static bool MakeFiles(const std::string& directory)
    {
        const std::string ff = "cd " + directory + " && ffmpeg -nostdin -v error -y ";
        const std::string tones =
            "aevalsrc=0.4*sin(2*PI*440*t)+0.2*sin(2*PI*1250*t+1)|0.3*sin(2*PI*660*t)+0.1*sin(2*PI*3000*t):s=44100:d=4";
        const std::vector<std::string> commands = {
            ff + "-f lavfi -i '" + tones + "' -c:a pcm_s16le signal.wav",
            ff + "-i signal.wav -c:a flac signal.flac",
            ff + "-i signal.wav -c:a libmp3lame -b:a 192k signal.mp3",
            ff + "-i signal.wav -c:a aac -b:a 160k -video_track_timescale 44100 signal.m4a",
            ff + "-i signal.wav -ar 48000 -c:a libopus -b:a 128k signal.opus",
            // One tone per channel, in the WAV order of each layout.
            ff
                + "-f lavfi -i "
                  "'aevalsrc=0.3*sin(2*PI*300*t)|0.3*sin(2*PI*500*t)|0.3*sin(2*PI*700*t)|0.3*sin(2*PI*60*t)|"
                  "0.3*sin(2*PI*900*t)|0.3*sin(2*PI*1100*t):s=48000:d=2:c=5.1' -c:a pcm_s16le surround51.wav",
            ff
                + "-f lavfi -i "
                  "'aevalsrc=0.3*sin(2*PI*300*t)|0.3*sin(2*PI*500*t)|0.3*sin(2*PI*700*t)|0.3*sin(2*PI*60*t)|"
                  "0.3*sin(2*PI*900*t)|0.3*sin(2*PI*1100*t)|0.3*sin(2*PI*1300*t)|0.3*sin(2*PI*1500*t):s=48000:d=2:c=7."
                  "1' "
                  "-c:a pcm_s16le surround71.wav",
            // 6 s: left only, and right only, for the stall test.
            ff + "-f lavfi -i 'aevalsrc=0.5*sin(2*PI*440*t)+0.01|0:s=44100:d=6' -c:a flac left.flac",
            ff + "-f lavfi -i 'aevalsrc=0|0.5*sin(2*PI*550*t)+0.01:s=44100:d=8' -c:a flac right.flac",
            // Bad media.
            "cd " + directory + " && head -c 20000 /dev/urandom > noise.bin",
            "cd " + directory + " && head -c 30000 signal.flac > truncated.flac",
            "cd " + directory + " && printf '<html><body>Not audio</body></html>' > page.html",
        };
        for (const auto& command : commands) {
            if (std::system(command.c_str()) != 0)
                return false;
        }
        CorruptMoov(directory + "/signal.m4a", directory + "/corrupt-moov.m4a");
        GarbagePages(directory + "/signal.opus", directory + "/garbage.opus");
        return true;
    }

    static std::vector<char> Read(const std::string& path)
    {
        std::vector<char> bytes;
        if (FILE* file = fopen(path.c_str(), "rb")) {
            char buffer[65536];
            size_t n;
            while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
                bytes.insert(bytes.end(), buffer, buffer + n);
            fclose(file);
        }
        return bytes;
    }

    static void Write(const std::string& path, const std::vector<char>& bytes)
    {
        if (FILE* file = fopen(path.c_str(), "wb")) {
            fwrite(bytes.data(), 1, bytes.size(), file);
            fclose(file);
        }
    }

    // The moov atom's children overwritten with nonsense sizes and types.
    static void CorruptMoov(const std::string& from, const std::string& to)
    {
        auto bytes = Read(from);
        for (size_t i = 4; i + 4 <= bytes.size(); ++i) {
            if (std::memcmp(bytes.data() + i, "moov", 4) == 0) {
                for (size_t k = i + 4; k < std::min(bytes.size(), i + 4 + 400); ++k)
                    bytes[k] = static_cast<char>(0xA5 ^ (k * 31));
                break;
            }
        }
        Write(to, bytes);
    }

    // Headers kept, then every other 4 KiB block of the pages replaced with noise.
    static void GarbagePages(const std::string& from, const std::string& to)
    {
        auto bytes = Read(from);
        unsigned seed = 12345;
        for (size_t block = 4096; block < bytes.size(); block += 8192) {
            for (size_t k = block; k < std::min(bytes.size(), block + 4096); ++k) {
                seed = seed * 1103515245u + 12345u;
                bytes[k] = static_cast<char>(seed >> 16);
            }
        }
        Write(to, bytes);
    }
};
