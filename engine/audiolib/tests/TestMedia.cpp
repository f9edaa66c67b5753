/*
 * Gives the tests their file locations and reference data. Media and plug-in folders come from
 * environment variables or build-time defaults. Scratch files go in one temporary directory made
 * once per process. Reference samples come from piping the ffmpeg command's raw output.
 * `DecodeAll` and `WaitFor` wrap reading a channel to its end and polling for a condition.
 */
#include "TestMedia.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace audiolib_test {

std::string Media(const std::string& name)
{
    const char* dir = std::getenv("AUDIOLIB_TEST_MEDIA");
    return std::string(dir ? dir : AUDIOLIB_TEST_MEDIA_DIR) + "/" + name;
}

std::string TempPath(const std::string& name)
{
    // Made once per process; if mkdtemp fails, files go straight into /tmp.
    static std::string dir = [] {
        char templ[] = "/tmp/audiolib-test-XXXXXX";
        const char* made = mkdtemp(templ);
        return std::string(made ? made : "/tmp");
    }();
    return dir + "/" + name;
}

std::vector<char> FfmpegDecodeAs(const std::string& path, const std::string& format)
{
    // -nostdin keeps ffmpeg off the test's stdin, and "-" sends the raw output to the pipe.
    std::string command = "ffmpeg -nostdin -v error -i '" + path + "' -f " + format + " -";
    FILE* pipe = popen(command.c_str(), "r");
    std::vector<char> bytes;
    if (!pipe)
        return bytes;
    char buffer[16384];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    // ffmpeg's exit status is ignored, so a failed decode shows up only as short or empty output.
    pclose(pipe);
    return bytes;
}

std::vector<float> FfmpegDecode(const std::string& path)
{
    std::vector<char> bytes = FfmpegDecodeAs(path, "f32le");
    // A trailing partial float is dropped.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

void UseTestAlsaConfig()
{
    // The system configuration is read first, then the test one, and any existing value is
    // replaced.
    setenv("ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" AUDIOLIB_TEST_ALSA_CONF, 1);
}

void LoadPlugins()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const char* dir = std::getenv("AUDIOLIB_TEST_PLUGINS");
        std::string path = dir ? dir : AUDIOLIB_TEST_PLUGIN_DIR;
        std::vector<std::string> names;
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string name = e->d_name;
                // Only names ending in ".so" are taken, and they are loaded in sorted order so
                // runs are repeatable.
                if (name.size() > 3 && name.substr(name.size() - 3) == ".so")
                    names.push_back(name);
            }
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        for (auto& name : names)
            BASS_PluginLoad((path + "/" + name).c_str(), 0);
    });
}

std::vector<float> DecodeAll(DWORD handle)
{
    std::vector<float> all;
    std::vector<float> buffer(8192);
    for (;;) {
        // Asks for 8192 floats (32768 bytes). A return of -1 marks the end or an error.
        DWORD n = BASS_ChannelGetData(handle, buffer.data(), DWORD(buffer.size() * 4) | BASS_DATA_FLOAT);
        if (n == DWORD(-1))
            break;
        all.insert(all.end(), buffer.begin(), buffer.begin() + n / 4);
    }
    return all;
}

bool WaitFor(const std::function<bool()>& predicate)
{
    // 10000 rounds of at least 1 ms give at least 10 s, with a final check after the last sleep.
    for (int i = 0; i < 10000; ++i) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return predicate();
}

} // namespace audiolib_test
