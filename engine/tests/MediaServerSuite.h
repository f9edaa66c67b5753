#pragma once
// Base of test suites that share one media server fixture process (two listeners) and look at
// the engine's log.

#include "LogCapture.h"
#include "MediaServerProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

class MediaServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        LogCapture::Install();
        try {
            s_server = new MediaServerProcess(2);
        } catch (const std::exception& error) {
            // GoogleTest would mark every test of the suite skipped, which ctest counts as passed.
            fprintf(stderr, "The media server fixture did not start: %s\n", error.what());
            std::exit(1);
        }
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    static inline MediaServerProcess* s_server = nullptr;
};
