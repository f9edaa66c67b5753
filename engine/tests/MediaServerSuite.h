#pragma once
// Base of test suites that share one media server fixture process (two listeners) and look at
// the engine's log.

#include "LogCapture.h"
#include "MediaServerProcess.h"

#include <gtest/gtest.h>

class MediaServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        LogCapture::Install();
        s_server = new MediaServerProcess(2);
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    static inline MediaServerProcess* s_server = nullptr;
};
