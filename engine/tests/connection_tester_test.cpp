#include "LogCapture.h"
#include "MediaServerSuite.h"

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
        return std::make_shared<NetworkConnection>(
            "http://127.0.0.1:" + std::to_string(MediaServerProcess::ClosedPort()), false, false);
    }

    // Runs a test, waits for its decision and then for every probe thread to let go of it.
    static std::shared_ptr<NetworkConnection> Decide(const Connections& connections, const std::string& endpoint)
    {
        auto tester = std::make_shared<ConnectionTester>(connections, endpoint);
        tester->run();
        auto result = tester->result();
        std::weak_ptr<ConnectionTester> watch = tester;
        tester.reset();
        auto found = result->wait();
        WaitForProbesToEnd(watch);
        return found;
    }

    static void WaitForProbesToEnd(const std::weak_ptr<ConnectionTester>& watch)
    {
        for (int i = 0; i < 1000 && !watch.expired(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(watch.expired()) << "probe threads still hold the tester";
    }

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
    std::weak_ptr<ConnectionTester> watch = tester;
    // Let the first attempt fail, so that the probe sleeps before its next one.
    for (int i = 0; i < 500 && !LogCapture::Contains("Connection Tester: Failure ("); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    tester->stop();
    tester.reset();
    EXPECT_EQ(result->wait(), nullptr);
    WaitForProbesToEnd(watch);
    EXPECT_TRUE(LogCapture::Contains("Connection Tester: Failure after too many attempts for"));
}

TEST_F(ConnectionTesterTest, TranscodeSessionsAreProbedThroughTheirDecision)
{
    const auto good = Plain(0);
    EXPECT_EQ(Decide({good}, "/audio/:/transcode/universal/start?x=1"), good);
    const std::string log = s_server->requestLog();
    EXPECT_NE(log.find("\"url\":\"/audio/:/transcode/universal/decision?x=1\""), std::string::npos) << log;
    EXPECT_EQ(log.find("universal/start"), std::string::npos) << log;
}

TEST_F(ConnectionTesterTest, AnEmptyListStaysUndecidedUntilTheTesterGoes)
{
    auto tester = std::make_shared<ConnectionTester>(Connections {}, "/data/100");
    tester->run();
    auto result = tester->result();
    EXPECT_FALSE(result->waitFor(std::chrono::milliseconds(50)));
    tester.reset();
    EXPECT_TRUE(result->isDone());
    EXPECT_EQ(result->value(), nullptr);
}

} // namespace
