#pragma once
// Base of the source-stream suites: one media server serving the test media, the disk cache in a
// private HOME, the decoder plug-ins loaded, and readers made the way the track stream makes them.

#include "CacheTestHome.h"
#include "LogCapture.h"
#include "MediaServerProcess.h"
#include "SourceMedia.h"

#include "cache/CachingFileReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <thread>

class SourceStreamSuite : public ::testing::Test {
protected:
    class Owner : public CachingFileReaderOwner {
    public:
        void setErrored() override { }
    };

    static void SetUpTestSuite()
    {
        LogCapture::Install();
        CacheTestHome::Path();
        SourceMedia::LoadPlugins();
        try {
            s_server = new MediaServerProcess(1, SourceMedia::Directory());
        } catch (const std::exception& error) {
            // GoogleTest would mark every test of the suite skipped, which ctest counts as passed.
            fprintf(stderr, "The media server fixture did not start: %s\n", error.what());
            std::exit(1);
        }
        s_owner = std::make_shared<Owner>();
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
        s_server->requestLog(true);
    }

    // A reader of a server path (or "file://" URL); an empty key streams without a disk copy.
    static std::shared_ptr<CachingFileReader> Reader(const std::string& endpoint, const std::string& key = {})
    {
        auto part = std::make_shared<MediaPart>();
        part->endpoint = endpoint;
        std::vector<std::shared_ptr<NetworkConnection>> connections {
            std::make_shared<NetworkConnection>(s_server->url(), true, false)};
        return std::make_shared<CachingFileReader>(s_owner, key, part, connections, false);
    }

    static std::string Transcode(const std::string& file, int kbps = 128)
    {
        return "/audio/:/transcode/universal/start?path=/library/parts/" + file
            + "&musicBitrate=" + std::to_string(kbps);
    }

    // Polls until the condition holds or ten seconds pass.
    static bool WaitFor(const std::function<bool()>& condition)
    {
        for (int i = 0; i < 1000 && !condition(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return condition();
    }

    static inline MediaServerProcess* s_server = nullptr;
    static inline std::shared_ptr<Owner> s_owner;
};
