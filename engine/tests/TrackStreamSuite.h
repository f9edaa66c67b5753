#pragma once
// Base of the track stream and mixer tests: media made with ffmpeg (the audiolib test media),
// served by the media server fixture over loopback, the decoder plug-ins loaded, the library on
// its no-sound device, and a handler that records what the streams report.

#include "CacheTestHome.h"
#include "LogCapture.h"
#include "MediaServerProcess.h"
#include "SourceMedia.h"

#include "audio/CachingAudioStream.h"
#include "audio/CachingAudioStreamHandler.h"
#include "cache/CachingFileReader.h"
#include "cache/CachingFileReaderOwner.h"
#include "model/MediaItem.h"
#include "model/Settings.h"

#include <audiolib/audiolib.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class NoOwner : public CachingFileReaderOwner {
public:
    void setErrored() override { }
};

// Records every notification with the stream's identifier, in arrival order.
class RecordingHandler : public CachingAudioStreamHandler {
public:
    void onStreamSprangToLife(const std::shared_ptr<CachingAudioStream>& s) override { add("sprang", s, true); }
    void onStreamGaveLastByte(const std::shared_ptr<CachingAudioStream>& s) override { add("lastbyte", s, true); }
    void onStreamEnded(const std::shared_ptr<CachingAudioStream>& s) override { add("ended", s, true); }
    void onStreamBuffering(const std::shared_ptr<CachingAudioStream>& s, bool b) override { add("buffering", s, b); }
    void onStreamCompletedCaching(const std::shared_ptr<CachingAudioStream>& s) override { add("cached", s, true); }

    int count(const std::string& event, const std::string& identifier)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const auto& entry : m_events)
            n += entry == event + ":" + identifier;
        return n;
    }
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    void add(const std::string& event, const std::shared_ptr<CachingAudioStream>& stream, bool value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event + (value ? "" : "-off") + ":" + stream->identifier());
    }

    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

class TrackStreamSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        LogCapture::Install();
        CacheTestHome::Path();
        // The capture PCMs, for output that tests read back.
        setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + AudiolibTests() + "/asound-capture.conf").c_str(),
            1);
        s_server = new MediaServerProcess(1, MediaDir());
        SourceMedia::LoadPlugins();
        BASS_Init(0, 44100, 0, nullptr, nullptr);
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override
    {
        CacheTestHome::Empty();
        LogCapture::Clear();
        m_settings = std::make_shared<Settings>();
        m_settings->preamp = 0.0f;
        m_handler = std::make_shared<RecordingHandler>();
    }

    // The audiolib test media, made once per machine (under a lock: test cases run as processes).
    static const std::string& MediaDir()
    {
        static const std::string dir = [] {
            const std::string out = "/tmp/tolvar-track-media-" + std::to_string(getuid());
            const std::string command = "flock " + out + ".lock " + AudiolibTests() + "/make-media.sh " + out
                + " && flock " + out + ".lock sh -c '[ -f " + out
                + "/silence10.wav ] || ffmpeg -nostdin -v error -f lavfi"
                + " -i anullsrc=r=44100:cl=stereo -t 10 -c:a pcm_s16le " + out + "/silence10.wav'";
            if (std::system(command.c_str()) != 0)
                throw std::runtime_error("making test media failed");
            return out;
        }();
        return dir;
    }

    // engine/audiolib/tests of the source tree, whatever the working directory.
    static std::string AudiolibTests() { return std::string(TOLVAR_TEST_FIXTURES) + "/../../audiolib/tests"; }

    static std::string Media(const std::string& name) { return MediaDir() + "/" + name; }

    // An item whose one part is a file of the test media (or a path of the server) served over HTTP.
    static std::shared_ptr<MediaItem> Item(const std::string& identifier, const std::string& file,
        const std::string& query = "")
    {
        auto connection = std::make_shared<NetworkConnection>(s_server->url(), true, false);
        auto source = std::make_shared<MediaSource>(s_server->url() + "/provider", "", "",
            std::vector<std::shared_ptr<NetworkConnection>> {connection});
        auto part = std::make_shared<MediaPart>();
        part->endpoint = (file[0] == '/' ? file : "/media/" + file) + query;
        const std::string extension = file.substr(file.rfind('.') + 1);
        part->container = extension == "m4a" ? "mp4" : extension;
        part->codec = extension == "m4a" ? "aac" : extension;
        part->sampleRate = 44100;
        part->channels = 2;
        auto item = std::make_shared<MediaItem>(source, std::vector<std::shared_ptr<MediaPart>> {part}, identifier,
            "/library/metadata/" + identifier, identifier + "-" + file, 0, -1, 0);
        item->gain = NAN;
        return item;
    }

    // Downloads the item into the disk cache, so that its track stream decodes the file on disk and
    // every pull is answered at once (a streamed source is decoded ahead and may not be ready yet).
    void Precache(const std::shared_ptr<MediaItem>& item)
    {
        bool transcoding = false;
        auto part = item->selectPart(*m_settings, 0, false, transcoding);
        auto owner = std::make_shared<NoOwner>();
        CachingFileReader reader(owner, item->uuid, part, item->source->connections, false);
        reader.open(0);
        EXPECT_TRUE(WaitFor([&] { return reader.isFullyCached(); }));
        reader.close();
    }

    std::shared_ptr<CachingAudioStream> Stream(const std::shared_ptr<MediaItem>& item)
    {
        return std::make_shared<CachingAudioStream>(m_settings, m_handler, item);
    }

    // The library's own decode of a local file.
    static std::vector<float> Decode(const std::string& path)
    {
        const HSTREAM stream = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE);
        std::vector<float> out;
        float block[4096];
        DWORD got = 0;
        while (stream && (got = BASS_ChannelGetData(stream, block, sizeof(block))) != DWORD(-1)) {
            if (got == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            out.insert(out.end(), block, block + got / sizeof(float));
        }
        BASS_StreamFree(stream);
        return out;
    }

    // Everything a track stream gives until it has no more audio (waiting out stalls).
    static std::vector<float> ReadAll(CachingAudioStream& stream)
    {
        std::vector<float> out;
        float block[4096];
        int got = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((got = stream.readData(block, sizeof(block))) != -1 && std::chrono::steady_clock::now() < deadline) {
            if (got == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            out.insert(out.end(), block, block + got / sizeof(float));
        }
        return out;
    }

    // The first bytes a stream has, waiting while its source is not ready yet; -1 at its end.
    static int ReadSome(CachingAudioStream& stream, void* buffer, unsigned length)
    {
        int got = 0;
        WaitFor([&] { return (got = stream.readData(buffer, length)) != 0; });
        return got;
    }

    static bool WaitFor(const std::function<bool()>& condition, int seconds = 10)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    static std::vector<float> ReadFloats(const std::string& path)
    {
        std::vector<float> out;
        if (FILE* file = fopen(path.c_str(), "rb")) {
            float block[4096];
            size_t n = 0;
            while ((n = fread(block, sizeof(float), 4096, file)) > 0)
                out.insert(out.end(), block, block + n);
            fclose(file);
        }
        return out;
    }

    // Index of the first sample where the two differ, or -1 when they are equal.
    static long FirstDifference(const std::vector<float>& a, const std::vector<float>& b)
    {
        const size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            if (a[i] != b[i])
                return static_cast<long>(i);
        }
        return a.size() == b.size() ? -1 : static_cast<long>(n);
    }

    static inline MediaServerProcess* s_server = nullptr;
    std::shared_ptr<Settings> m_settings;
    std::shared_ptr<RecordingHandler> m_handler;
};
