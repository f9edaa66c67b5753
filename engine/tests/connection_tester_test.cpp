#include "LogCapture.h"
#include "MediaServerSuite.h"
#include "ThreadsNamed.h"
#include "WaitFor.h"

#include "net/ConnectionTester.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

using Connections = std::vector<std::shared_ptr<NetworkConnection>>;

class ConnectionTesterTest : public MediaServerSuite {
protected:
    void SetUp() override
    {
        s_server->requestLog(true);
        LogCapture::Clear();
    }

    static std::shared_ptr<NetworkConnection> Plain(size_t listener)
    {
        return std::make_shared<NetworkConnection>(s_server->url(listener), false, false);
    }
    static std::shared_ptr<NetworkConnection> Relay(size_t listener)
    {
        return std::make_shared<NetworkConnection>(s_server->url(listener), false, true);
    }
    static std::shared_ptr<NetworkConnection> Refusing()
    {
        return std::make_shared<NetworkConnection>("http://127.0.0.1:"
                + std::to_string(MediaServerProcess::ClosedPort()),
            false, false);
    }

    // Runs a test and waits for its decision; dropping the tester joins its probe threads.
    static std::shared_ptr<NetworkConnection> Decide(const Connections& connections, const std::string& endpoint)
    {
        auto tester = std::make_shared<ConnectionTester>(connections, endpoint);
        tester->run();
        auto result = tester->result();
        auto found = result->wait();
        tester.reset();
        EXPECT_EQ(0, ProbeThreads());
        return found;
    }

    // The probes' threads (the kernel keeps 15 characters of "Connection Tester").
    static int ProbeThreads() { return ThreadsNamed("Connection Test"); }
};

TEST_F(ConnectionTesterTest, TheAddressThatAnswersWins)
{
    const auto good = Plain(1);
    EXPECT_EQ(Decide({Refusing(), good}, "/data/100"), good);
    EXPECT_TRUE(LogCapture::Contains("Connection Tester: success for " + good->url() + "!"));
    const std::string log = s_server->requestLog();
    EXPECT_NE(log.find("\"method\":\"HEAD\""), std::string::npos) << log;
}

TEST_F(ConnectionTesterTest, AnHttpErrorDecidesBeforeTheRelayIsTried)
{
    EXPECT_EQ(Decide({Plain(0), Relay(1)}, "/data/100?status=401&statusListener=0"), nullptr);
    EXPECT_TRUE(LogCapture::Contains("HTTP code 401"));
    const std::string log = s_server->requestLog();
    EXPECT_EQ(log.find("\"listener\":1"), std::string::npos) << log;
}

TEST_F(ConnectionTesterTest, ARelayAloneIsProbedAfterItsDelay)
{
    const auto relay = Relay(1);
    EXPECT_EQ(Decide({relay}, "/data/100"), relay);
    EXPECT_NE(s_server->requestLog().find("\"listener\":1"), std::string::npos);
}

TEST_F(ConnectionTesterTest, CancellingGivesUpWithAnEmptyResult)
{
    auto tester = std::make_shared<ConnectionTester>(Connections {Refusing()}, "/data/100");
    tester->run();
    auto result = tester->result();
    // Let the first attempt fail, so that the probe sleeps before its next one.
    for (int i = 0; i < 500 && !LogCapture::Contains("Connection Tester: Failure ("); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    tester->stop();
    EXPECT_EQ(result->wait(), nullptr);
    tester.reset();
    EXPECT_EQ(0, ProbeThreads());
    EXPECT_TRUE(LogCapture::Contains("Connection Tester: Failure after too many attempts for"));
}

// A probe waiting for an answer that is a minute away (longer than its own timeouts) ends with
// its tester, and the tester's owner is not held up by it.
TEST_F(ConnectionTesterTest, DestroyingTheTesterEndsAProbeWaitingForAnAnswer)
{
    auto tester = std::make_shared<ConnectionTester>(Connections {Plain(0)}, "/data/100?delay=60000");
    tester->run();
    auto result = tester->result();
    ASSERT_TRUE(WaitFor([&] { return s_server->requestLog().find("delay=60000") != std::string::npos; }));
    EXPECT_EQ(1, ProbeThreads());
    const auto before = std::chrono::steady_clock::now();
    tester.reset();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(0, ProbeThreads());
    EXPECT_TRUE(result->isDone());
    EXPECT_EQ(result->value(), nullptr);
    // Far below the answer's delay and the probe's own 15 s timeouts: the request was stopped.
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_FALSE(LogCapture::Contains("Connection Tester: Failure"));
}

TEST_F(ConnectionTesterTest, TranscodeSessionsAreProbedThroughTheirDecision)
{
    const auto good = Plain(0);
    EXPECT_EQ(Decide({good}, "/audio/:/transcode/universal/start?x=1"), good);
    const std::string log = s_server->requestLog();
    EXPECT_NE(log.find("\"url\":\"/audio/:/transcode/universal/decision?x=1\""), std::string::npos) << log;
    EXPECT_EQ(log.find("universal/start"), std::string::npos) << log;
}

// Nothing to probe: the test is decided at once, empty, so that whoever waits for it (an item's reader, a
// play-queue fetch) fails instead of waiting for ever.
TEST_F(ConnectionTesterTest, AnEmptyListIsDecidedEmptyAtOnce)
{
    auto tester = std::make_shared<ConnectionTester>(Connections {}, "/data/100");
    tester->run();
    auto result = tester->result();
    EXPECT_TRUE(result->isDone());
    EXPECT_TRUE(tester->finished());
    EXPECT_EQ(result->value(), nullptr);
    EXPECT_TRUE(LogCapture::Contains("Connection Tester: No connections to test for /data/100"));
}

} // namespace
