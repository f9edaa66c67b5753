// Starting and stopping the local HTTP server from several threads while clients keep asking it.
#include "WaitFor.h"
#include "net/AsyncHttpRequest.h"
#include "net/HttpServer.h"
#include "net/HttpServerSlot.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

namespace {

// One request on a connection of its own: the answer's status, or 0 when no server answered.
unsigned AskOnce(int port)
{
    boost::asio::io_context context;
    tcp::socket socket(context);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)), ec);
    if (!ec)
        boost::asio::write(socket, boost::asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n")), ec);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    if (!ec)
        http::read(socket, buffer, response, ec);
    return ec ? 0 : response.result_int();
}

// How many threads of this process are named as the server's thread is, leaving out those that are
// exiting (a joined thread may still be listed for a moment).
int ServerThreads()
{
    constexpr unsigned long kExiting = 0x4; // PF_EXITING
    int count = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        auto open = stat.find('(');
        auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        // After the name: state, parent, group, session, terminal, terminal group, flags.
        std::istringstream fields(stat.substr(close + 1));
        std::string skipped;
        unsigned long flags = 0;
        for (int i = 0; i < 6; ++i)
            fields >> skipped;
        fields >> flags;
        count += stat.compare(open + 1, close - open - 1, "HTTP Server") == 0 && !(flags & kExiting);
    }
    return count;
}

// Request handling whose state only server threads touch, shared on purpose by every server of one test, as
// the binding's list of arrived events once was: two server threads at once race on it, which the thread
// sanitizer reports.
class ServerThreadState {
public:
    void install(HttpServer& server)
    {
        auto collect = [this](const std::shared_ptr<AsyncHttpRequest>& request) { m_group.push_back(request); };
        auto answer = [this]() {
            for (const auto& request : m_group)
                request->complete(200, {}, "", false);
            m_group.clear();
        };
        server.setRequestHandler(collect, answer);
    }

private:
    std::vector<std::shared_ptr<AsyncHttpRequest>> m_group; // server threads only
};

// Two threads start and stop in turns of their own while two clients keep asking the port started last.
// Answers the most server threads seen running at once.
int StartAndStopFromTwoThreads(const std::function<int()>& start, const std::function<void()>& stop)
{
    constexpr int kRounds = 150;
    std::atomic<int> port {-1};
    std::atomic<bool> done {false};
    std::atomic<int> answered {0};
    std::atomic<int> most {0};
    std::thread watcher([&]() {
        while (!done) {
            most = std::max(most.load(), ServerThreads());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<std::thread> clients;
    for (int i = 0; i < 2; ++i)
        clients.emplace_back([&]() {
            while (!done) {
                int at = port;
                if (at > 0 && AskOnce(at) == 200)
                    ++answered;
                else
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    std::vector<std::thread> cycles;
    for (int i = 0; i < 2; ++i)
        cycles.emplace_back([&, i]() {
            std::mt19937 random(i);
            for (int round = 0; round < kRounds; ++round) {
                int listening = start();
                EXPECT_GT(listening, 0);
                port = listening;
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
                stop();
            }
        });
    for (auto& cycle : cycles)
        cycle.join();
    done = true;
    for (auto& client : clients)
        client.join();
    watcher.join();
    EXPECT_GT(answered.load(), 0);
    EXPECT_EQ(0, ServerThreads());
    return most;
}

TEST(HttpServerStartStop, StartAndStopFromTwoThreadsRunOneServerThreadAtATime)
{
    ServerThreadState state;
    HttpServer server;
    state.install(server);
    int most = StartAndStopFromTwoThreads([&]() { return server.start(0); }, [&]() { server.stop(); });
    EXPECT_EQ(1, most);
}

TEST(HttpServerSlot, StartAndStopFromTwoThreadsRunOneServerThreadAtATime)
{
    // Each start after a stop gets a new server; the state is shared by all of them on purpose.
    ServerThreadState state;
    HttpServerSlot slot([&state]() {
        auto server = std::make_unique<HttpServer>();
        state.install(*server);
        return server;
    });
    int most = StartAndStopFromTwoThreads([&]() { return slot.start(0); }, [&]() { slot.stop(); });
    EXPECT_EQ(1, most);
}

TEST(HttpServerStartStop, StopHoldsNothingWhileTheServerThreadEnds)
{
    // The handler keeps the server thread busy, so a stop waits for it; meanwhile the server still
    // answers another caller, and reports that it no longer listens.
    HttpServer server;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    server.setRequestHandler([&](const std::shared_ptr<AsyncHttpRequest>& request) {
        entered.set_value();
        released.wait_for(std::chrono::seconds(60));
        request->complete(200, {}, "", false);
    });
    int port = server.start(0);
    ASSERT_GT(port, 0);
    std::thread client([port]() { AskOnce(port); });
    entered.get_future().wait();

    std::thread stopper([&]() { server.stop(); });
    std::atomic<bool> sawStopped {false};
    std::thread asker([&]() {
        while (server.port() != -1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawStopped = true;
    });
    EXPECT_TRUE(WaitFor([&]() { return sawStopped.load(); }));
    release.set_value();
    stopper.join();
    asker.join();
    client.join();
    EXPECT_EQ(-1, server.port());
}

} // namespace
