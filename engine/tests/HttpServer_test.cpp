// The local HTTP server against real clients on loopback.
#include "net/AsyncHttpRequest.h"
#include "net/HttpFileStreamer.h"
#include "net/HttpRequestParser.h"
#include "net/HttpServer.h"
#include "net/HttpServerLoop.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

namespace {

// Requests the server hands over, for the test thread to answer.
class RequestInbox {
public:
    // Notifies after the lock is released, so a woken waiter can take the mutex at once.
    void push(const std::shared_ptr<AsyncHttpRequest>& request)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(request);
        }
        m_condition.notify_all();
    }

    // Blocks with no time limit; a test that may get no request uses nextFor instead.
    std::shared_ptr<AsyncHttpRequest> next()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait(lock, [this]() { return !m_requests.empty(); });
        auto request = m_requests.front();
        m_requests.pop_front();
        return request;
    }

    // The next request, or nullptr if none came within the wait.
    std::shared_ptr<AsyncHttpRequest> nextFor(std::chrono::milliseconds wait)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // With a predicate, wait_for returns false only when the time ran out with the deque still
        // empty.
        if (!m_condition.wait_for(lock, wait, [this]() { return !m_requests.empty(); }))
            return nullptr;
        auto request = m_requests.front();
        m_requests.pop_front();
        return request;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::deque<std::shared_ptr<AsyncHttpRequest>> m_requests;
};

class Client {
public:
    // Connects synchronously; a failed connect throws boost::system::system_error, which the
    // descriptor-limit test catches to stop opening clients.
    explicit Client(int port, const char* host = "127.0.0.1")
        : m_socket(m_context)
    {
        m_socket.connect(tcp::endpoint(boost::asio::ip::make_address(host), static_cast<unsigned short>(port)));
    }

    void send(const std::string& bytes) { boost::asio::write(m_socket, boost::asio::buffer(bytes)); }

    // A fresh parser for each response, with the body limit raised to 1 << 32 bytes so
    // multi-megabyte file bodies are accepted; bytes read past the message stay in m_buffer for
    // the next call.
    http::response<http::string_body> response()
    {
        http::response_parser<http::string_body> parser;
        parser.body_limit(1ull << 32);
        http::read(m_socket, m_buffer, parser);
        return parser.release();
    }

    // Everything up to the server's close.
    std::string rest()
    {
        // Starts with what response() buffered but did not consume, so bytes already read ahead
        // are kept.
        std::string text(static_cast<const char*>(m_buffer.data().data()), m_buffer.size());
        boost::system::error_code ec;
        char chunk[4096];
        for (;;) {
            std::size_t n = m_socket.read_some(boost::asio::buffer(chunk), ec);
            // Any error, end of stream from the server's close included, ends the loop, so rest()
            // returns once the connection is closed or broken.
            if (ec)
                break;
            text.append(chunk, n);
        }
        return text;
    }

    tcp::socket& socket() { return m_socket; }

private:
    boost::asio::io_context m_context;
    tcp::socket m_socket;
    boost::beast::flat_buffer m_buffer;
};

// A minimal HTTP/1.1 GET with the Host header that version requires; the connection stays
// persistent.
std::string Get(const std::string& path)
{
    return "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// Waits (sleeping, not spinning) until done() holds; false if it did not within the limit.
template <typename Condition>
bool WaitUntil(Condition done, std::chrono::seconds limit = std::chrono::seconds(20))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Counts entries of /proc/self/fd, Linux only; the descriptor the iterator itself opens is counted
// too, the same on every call.
std::size_t OpenDescriptors()
{
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
}

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The handler runs on the server's thread and only queues; the test thread answers through
        // the inbox.
        m_server.setRequestHandler([this](const std::shared_ptr<AsyncHttpRequest>& request) { m_inbox.push(request); });
        // Port 0 lets the system choose a free port; start answers the port bound, or -1 when it
        // cannot listen.
        m_port = m_server.start(0);
        ASSERT_GT(m_port, 0);
    }

    // The server's thread pushes into the inbox until the server is gone: the inbox is destroyed last.
    RequestInbox m_inbox;
    HttpServer m_server;
    int m_port = -1;
};

TEST_F(HttpServerTest, RequestFieldsReachTheHandler)
{
    Client client(m_port);
    // The query keeps its second '?' and the three body bytes are framed by Content-Length; the
    // handler sees method and header names lower-cased but header values as sent.
    client.send("PUT /a/b?x=1&y=?2 HTTP/1.1\r\nHost: x\r\nX-Thing: Value\r\nContent-Length: 3\r\n\r\nabc");
    auto request = m_inbox.next();
    EXPECT_EQ("put", request->method());
    EXPECT_EQ("/a/b", request->path());
    EXPECT_EQ("x=1&y=?2", request->query());
    EXPECT_EQ("127.0.0.1", request->remoteAddress()); // arrives IPv4-mapped on the dual-stack socket
    bool found = false;
    for (const auto& header : request->headers())
        found |= header.first == "x-thing" && header.second == "Value";
    EXPECT_TRUE(found);
    request->complete(201, {{"X-Answer", "yes"}}, "done", false);
    auto response = client.response();
    EXPECT_EQ(201u, response.result_int());
    EXPECT_EQ("NOT OK", response.reason());
    EXPECT_EQ("yes", response["X-Answer"]);
    EXPECT_EQ("done", response.body());
}

TEST_F(HttpServerTest, BodiesUpToTheLimitAreReadPast)
{
    Client client(m_port);
    // Exactly kMaxBodyBytes, the largest body accepted; one byte more is answered 413 in the
    // malformed-requests test.
    std::string body(HttpRequestParser::kMaxBodyBytes, 'b');
    char chunkSize[32];
    // Chunked encoding gives the chunk size in hex; %zx formats a size_t that way.
    std::snprintf(chunkSize, sizeof(chunkSize), "%zx\r\n", body.size());
    const std::pair<const char*, std::string> requests[] = {
        {"/whole",
            "POST /whole HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body},
        {"/chunked",
            std::string("PUT /chunked HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n") + chunkSize + body
                + "\r\n0\r\n\r\n"},
        {"/after", Get("/after")},
    };
    // All three go over one connection in turn, so the server must read each whole body past, in
    // both framings, for the next request line to parse.
    for (const auto& [path, bytes] : requests) {
        client.send(bytes);
        auto request = m_inbox.next();
        EXPECT_EQ(path, request->path());
        request->complete(200, {}, path, false);
        EXPECT_EQ(path, client.response().body());
    }
}

TEST_F(HttpServerTest, ClientExpectingContinueIsToldToSendItsBody)
{
    Client client(m_port);
    // Only the headers go out; the client waits for the interim 100 before sending the five body
    // bytes.
    client.send("POST /up HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    std::string heard(interim.size(), '\0');
    // Reads exactly the interim response's length, so a final response sent instead would show as
    // a mismatch.
    boost::asio::read(client.socket(), boost::asio::buffer(heard.data(), heard.size()));
    EXPECT_EQ(interim, heard);
    client.send("hello");
    auto request = m_inbox.next();
    EXPECT_EQ("/up", request->path());
    request->complete(200, {}, "got it", false);
    EXPECT_EQ("got it", client.response().body());
}

TEST_F(HttpServerTest, KeepOpenAnswerIsOneChunkedResponse)
{
    Client client(m_port);
    client.send(Get("/stream"));
    auto request = m_inbox.next();
    // keepOpen true sends the headers and the first piece as a chunked body; each sendData adds a
    // chunk and the empty one ends the response.
    request->complete(200, {{"Content-Type", "text/plain"}}, "one,", true);
    EXPECT_TRUE(request->sendData("two,"));
    EXPECT_TRUE(request->sendData("three"));
    EXPECT_TRUE(request->sendData(""));
    auto response = client.response();
    EXPECT_EQ(200u, response.result_int());
    EXPECT_TRUE(response.chunked());
    EXPECT_EQ("one,two,three", response.body());

    // The connection stays usable for the next request.
    client.send(Get("/next"));
    m_inbox.next()->complete(200, {}, "again", false);
    EXPECT_EQ("again", client.response().body());
}

TEST_F(HttpServerTest, OnlyFiveMethodsAreServed)
{
    Client client(m_port);
    // HEAD, PATCH and TRACE are answered 405 without reaching the handler; OPTIONS, sent last,
    // reaches it, lower-cased.
    for (const char* method : {"HEAD", "PATCH", "TRACE"}) {
        client.send(std::string(method) + " / HTTP/1.1\r\nHost: x\r\n\r\n");
        http::response_parser<http::string_body> parser;
        parser.skip(std::string(method) == "HEAD");
        EXPECT_EQ(405u, client.response().result_int()) << method;
    }
    client.send("OPTIONS /x HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ("options", m_inbox.next()->method());
}

TEST_F(HttpServerTest, MalformedRequestsGetAnErrorAndTheServerGoesOn)
{
    struct Case {
        std::string bytes;
        unsigned status;
    };
    const Case cases[] = {
        {"GARBAGE\r\n\r\n", 400},
        {"GET / HTTP/9.9\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nBad Header\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nX: " + std::string(HttpRequestParser::kMaxHeaderBytes, 'a') + "\r\n\r\n", 431},
        {"POST / HTTP/1.1\r\nContent-Length: " + std::to_string(HttpRequestParser::kMaxBodyBytes + 1) + "\r\n\r\n",
            413},
        {"POST / HTTP/1.1\r\nContent-Length: zz\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nZZ\r\nabc\r\n0\r\n\r\n", 400},
        // A chunk header longer than the input a connection may hold.
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(100000, 'e'), 400},
    };
    // Each case gets a connection of its own, since the server answers and closes; the status line
    // must start the answer at offset 0.
    for (const auto& c : cases) {
        Client client(m_port);
        client.send(c.bytes);
        auto answer = client.rest();
        EXPECT_EQ(0u, answer.find("HTTP/1.1 " + std::to_string(c.status))) << c.bytes.substr(0, 40) << answer;
    }
    // A fresh request afterwards shows that no malformed input stopped the listener.
    Client client(m_port);
    client.send(Get("/fine"));
    m_inbox.next()->complete(200, {}, "ok", false);
    EXPECT_EQ("ok", client.response().body());
}

TEST_F(HttpServerTest, HeaderArrivingInPiecesIsStillBounded)
{
    // Most of the limit in complete lines at once (the parser takes those in), then the
    // rest a line at a time: the whole header still counts.
    Client client(m_port);
    std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
    std::string first = "GET / HTTP/1.1\r\n";
    // Adds 1012-byte lines while the total stays under kMaxHeaderBytes minus 1024, so the first
    // send is within the limit and only the trickled lines push past it.
    while (first.size() + line.size() < HttpRequestParser::kMaxHeaderBytes - 1024)
        first += line;
    client.send(first);
    // Trickles lines until half again the limit has gone out; a server counting only the current
    // read would never answer 431.
    for (uint64_t sent = first.size(); sent < HttpRequestParser::kMaxHeaderBytes * 3 / 2; sent += line.size()) {
        boost::system::error_code ec;
        boost::asio::write(client.socket(), boost::asio::buffer(line), ec);
        if (ec)
            break; // the server has answered and stopped listening
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // separate reads, mostly
    }
    boost::system::error_code ignored;
    // Ends the header block in case the server still reads; the error is ignored because the
    // connection may already be closed.
    boost::asio::write(client.socket(), boost::asio::buffer(std::string("\r\n")), ignored);
    EXPECT_EQ(0u, client.rest().find("HTTP/1.1 431 "));
}

TEST_F(HttpServerTest, PipelinedRequestsWaitWhileAnAnswerIsPending)
{
    Client client(m_port);
    std::string pipelined;
    for (int i = 0; i < 5000; ++i) // well over what a connection buffers
        pipelined += Get("/next");
    // One write puts the first request and all 5000 pipelined ones on the wire; only the first is
    // handed over until it is answered, and the next one then arrives live, not aborted.
    client.send(Get("/first") + pipelined);
    auto first = m_inbox.next();
    EXPECT_EQ("/first", first->path());
    first->complete(200, {}, "one", false);
    EXPECT_EQ("one", client.response().body());
    auto second = m_inbox.next();
    EXPECT_EQ("/next", second->path());
    EXPECT_FALSE(second->aborted());
    second->complete(200, {}, "two", false);
    EXPECT_EQ("two", client.response().body());
}

TEST_F(HttpServerTest, IdleConnectionsDoNotHoldUpOthers)
{
    std::vector<std::unique_ptr<Client>> idle;
    // Fifty connections sit idle, the last holding half a request, while one more is served; the
    // server must not wait on any of them.
    for (int i = 0; i < 50; ++i)
        idle.push_back(std::make_unique<Client>(m_port));
    idle.back()->send("GET / HTTP/1.1\r\nHost"); // half a request
    Client client(m_port);
    client.send(Get("/"));
    m_inbox.next()->complete(200, {}, "served", false);
    EXPECT_EQ("served", client.response().body());
}

TEST_F(HttpServerTest, RunningOutOfDescriptorsOnlyDelaysNewConnections)
{
    rlimit saved {};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    // Descriptors open now plus 12 leaves the process only a few spare, so the server's accepts
    // soon run out.
    std::size_t open = std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
    rlimit tight = saved;
    tight.rlim_cur = open + 12;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &tight));
    std::vector<std::unique_ptr<Client>> clients;
    // The loop ends after 100 clients or at the first connect that throws once the test's own
    // sockets run out of descriptors; clients already made are kept.
    try {
        // Connections queue up in the kernel while the server cannot take them.
        for (int i = 0; i < 100; ++i)
            clients.push_back(std::make_unique<Client>(m_port));
    } catch (const boost::system::system_error&) {
    }
    // Restored before the next assertion, so a failure cannot leave the rest of the run short of
    // descriptors.
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
    ASSERT_FALSE(clients.empty());

    // The newest client is the one the server can take only after descriptors are freed, so its
    // answer shows that accepting resumed.
    clients.back()->send(Get("/last"));
    auto request = m_inbox.next();
    EXPECT_EQ("/last", request->path());
    request->complete(200, {}, "taken", false);
    EXPECT_EQ("taken", clients.back()->response().body());
}

TEST_F(HttpServerTest, StopReturnsWithConnectionsOpenAndAnswersAreDropped)
{
    Client waiting(m_port);
    waiting.send(Get("/pending"));
    auto request = m_inbox.next();
    Client idle(m_port);
    // stop returns with both connections open; the pending request is then aborted, its late
    // answer and sendData go nowhere, and the client reads only the close.
    m_server.stop();
    EXPECT_EQ(-1, m_server.port());
    EXPECT_TRUE(request->aborted());
    request->complete(200, {}, "too late", false); // goes nowhere, harmlessly
    EXPECT_EQ("", waiting.rest());
    EXPECT_FALSE(request->sendData("x"));
}

TEST_F(HttpServerTest, StartTwiceKeepsTheFirstPortAndRestartWorks)
{
    // A second start while running keeps the first port and ignores the one asked for.
    EXPECT_EQ(m_port, m_server.start(m_port + 1));
    HttpServer other;
    // Binding a port already in use fails with -1.
    EXPECT_EQ(-1, other.start(m_port)); // in use
    m_server.stop();
    int again = m_server.start(0);
    ASSERT_GT(again, 0);
    Client client(again);
    client.send(Get("/"));
    m_inbox.next()->complete(200, {}, "back", false);
    EXPECT_EQ("back", client.response().body());
}

TEST(HttpServerNoHandler, AnswersEmpty200)
{
    // No handler is set, so the server answers each request itself with 200 and an empty body.
    HttpServer server;
    int port = server.start(0);
    Client client(port);
    client.send(Get("/"));
    auto response = client.response();
    EXPECT_EQ(200u, response.result_int());
    EXPECT_EQ("0", response[http::field::content_length]);
}

TEST(HttpServerHandOver, ClientsArrivingTogetherAreHandedOverInGroupsAndAllAnswered)
{
    // The requests of one group are answered from several threads at once, after the group.
    std::mutex mutex;
    std::vector<std::shared_ptr<AsyncHttpRequest>> group;
    std::vector<std::size_t> groupSizes;
    std::vector<std::thread> answerers;
    HttpServer server;
    // The second callback runs once a group of hand-overs has ended; it starts one thread per
    // request, so answers come from threads other than the server's.
    server.setRequestHandler(
        [&](const std::shared_ptr<AsyncHttpRequest>& request) {
            std::lock_guard<std::mutex> lock(mutex);
            group.push_back(request);
        },
        [&]() {
            std::lock_guard<std::mutex> lock(mutex);
            groupSizes.push_back(group.size());
            for (auto& request : group)
                answerers.emplace_back([request]() { request->complete(200, {}, request->path(), false); });
            group.clear();
        });
    int port = server.start(0);
    ASSERT_GT(port, 0);

    constexpr int kClients = 40;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::make_unique<Client>(port));
    // Each round writes on all 40 connections before reading any answer, so requests arrive
    // together and can be grouped.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < kClients; ++i)
            clients[i]->send(Get("/" + std::to_string(round) + "/" + std::to_string(i)));
        for (int i = 0; i < kClients; ++i)
            EXPECT_EQ("/" + std::to_string(round) + "/" + std::to_string(i), clients[i]->response().body());
    }
    // Every response has been read by now, so each answerer thread exists; stopping comes before
    // the joins.
    server.stop();
    for (auto& answerer : answerers)
        answerer.join();
    std::size_t handedOver = 0;
    for (std::size_t size : groupSizes) {
        EXPECT_GT(size, 0u); // a group is never announced empty
        handedOver += size;
    }
    // Three rounds of 40 make 120 hand-overs in all, however they were grouped.
    EXPECT_EQ(3u * kClients, handedOver);
}

TEST_F(HttpServerTest, AbortObserverSetAfterTheClientLeftRunsAtOnce)
{
    auto client = std::make_unique<Client>(m_port);
    client->send(Get("/gone"));
    auto request = m_inbox.next();
    client.reset();
    // The server notices the close asynchronously, so the test waits for aborted() before setting
    // the observer.
    ASSERT_TRUE(WaitUntil([&]() { return request->aborted(); }));
    bool observed = false;
    // An observer set on a request already aborted runs at once, inside setAbortObserver.
    request->setAbortObserver([&observed]() { observed = true; });
    EXPECT_TRUE(observed);
}

TEST(HttpServerLoop, DeferredWorkRunsInOrderAndNothingAfterDetach)
{
    boost::asio::io_context context;
    // The context is not running yet, so the first deferred work only queues.
    auto loop = std::make_shared<HttpServerLoop>(context);
    constexpr int kThreads = 3;
    constexpr int kEach = 2000;
    std::vector<std::vector<int>> seen(kThreads); // loop thread only
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t]() {
            for (int i = 0; i < kEach; ++i)
                EXPECT_TRUE(loop->defer([&seen, t, i]() { seen[t].push_back(i); }));
        });
    // The loop runs while the work comes in, so some of it finds the loop already awake.
    auto guard = boost::asio::make_work_guard(context);
    std::thread runner([&]() { context.run(); });
    for (auto& thread : threads)
        thread.join();
    // Queued after all 6000 items, since every producer was joined first, so run() returns only
    // once they all ran.
    EXPECT_TRUE(loop->defer([&]() { guard.reset(); }));
    runner.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(static_cast<std::size_t>(kEach), seen[t].size());
        // Each thread's items must arrive in the order deferred; interleaving between threads is
        // not checked.
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(i, seen[t][i]);
    }

    auto held = std::make_shared<int>(0);
    EXPECT_TRUE(loop->defer([held]() { ++*held; })); // queued, never run
    loop->detach();
    EXPECT_EQ(1, held.use_count()); // what the dropped work held is let go
    // After detach, defer refuses work and returns false.
    EXPECT_FALSE(loop->defer([held]() { ++*held; }));
    context.restart();
    // Running the context after detach shows that the dropped item never ran: held stays 0.
    context.run();
    EXPECT_EQ(0, *held);
}

class FileStreamingTest : public HttpServerTest {
protected:
    void SetUp() override
    {
        HttpServerTest::SetUp();
        // The pid in the name keeps concurrent test processes apart in the shared temporary
        // directory.
        m_path = ::testing::TempDir() + "/served-" + std::to_string(getpid()) + ".bin";
        // 5 MiB plus 123 bytes, which leaves 123 over a multiple of 1024.
        m_content.resize(5 * 1024 * 1024 + 123);
        // Fixed seed: the content is random but the same on every run.
        std::mt19937 random(7);
        for (auto& c : m_content)
            c = static_cast<char>(random());
        std::ofstream(m_path, std::ios::binary).write(m_content.data(), m_content.size());
    }
    void TearDown() override { std::remove(m_path.c_str()); }

    // Starts streaming; the returned flag turns true when the streamer has finished.
    std::shared_ptr<std::atomic<bool>> stream(const std::shared_ptr<AsyncHttpRequest>& request, const std::string& path)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        // The test keeps no reference to the streamer; the later checks on done expect it to stay
        // alive until it finishes.
        std::make_shared<HttpFileStreamer>(request, HttpHeaderList {{"X-File", "1"}}, path, [done]() {
            *done = true;
        })->start();
        return done;
    }

    std::string m_path;
    std::string m_content;
};

TEST_F(FileStreamingTest, FileIsServedByteIdenticalWithItsLength)
{
    Client client(m_port);
    client.send(Get("/file"));
    auto done = stream(m_inbox.next(), m_path);
    auto response = client.response();
    EXPECT_EQ(200u, response.result_int());
    // The answer carries the file's length and the generic binary content type.
    EXPECT_EQ(std::to_string(m_content.size()), response[http::field::content_length]);
    EXPECT_EQ("application/octet-stream", response[http::field::content_type]);
    EXPECT_EQ("1", response["X-File"]);
    EXPECT_TRUE(response.body() == m_content);
    EXPECT_TRUE(WaitUntil([&]() { return done->load(); }));
}

TEST_F(FileStreamingTest, RangeRequestGetsTheWholeFileFromTheStart)
{
    // File answers carry no ranges: a client asking for a part gets a plain 200 with every
    // byte from the first, never a body that starts at its offset under a 200.
    Client client(m_port);
    client.send("GET /part HTTP/1.1\r\nHost: x\r\nRange: bytes=1000-\r\n\r\n");
    auto done = stream(m_inbox.next(), m_path);
    auto response = client.response();
    EXPECT_EQ(200u, response.result_int());
    EXPECT_EQ(std::to_string(m_content.size()), response[http::field::content_length]);
    EXPECT_TRUE(response[http::field::content_range].empty());
    EXPECT_TRUE(response.body() == m_content);
    EXPECT_TRUE(WaitUntil([&]() { return done->load(); }));
}

TEST_F(FileStreamingTest, MissingFileIs404WithHtmlBody)
{
    Client client(m_port);
    client.send(Get("/file"));
    // Nothing is waited on here; the check is the 404 answer and its HTML body.
    stream(m_inbox.next(), m_path + ".missing");
    auto response = client.response();
    EXPECT_EQ(404u, response.result_int());
    EXPECT_EQ("Not Found", response.reason());
    EXPECT_EQ("text/html; charset=utf-8", response[http::field::content_type]);
    EXPECT_EQ("<b>404 Not Found</b>", response.body());
}

TEST_F(FileStreamingTest, ClientLeavingMidFileFreesTheStreamer)
{
    // Counted before the client connects, so getting back to this many shows the file and the
    // socket were closed.
    std::size_t descriptorsBefore = OpenDescriptors();
    std::weak_ptr<AsyncHttpRequest> weakRequest;
    std::shared_ptr<std::atomic<bool>> done;
    {
        Client client(m_port);
        client.send(Get("/file"));
        auto request = m_inbox.next();
        weakRequest = request;
        done = stream(request, m_path);
        char head[1024];
        // Reading something shows streaming began before the client is destroyed.
        client.socket().read_some(boost::asio::buffer(head)); // streaming has begun
    } // the client closes here, long before the end of the file
    // The streamer finishes, lets go of the request and closes the file.
    EXPECT_TRUE(WaitUntil([&]() { return done->load(); }));
    EXPECT_TRUE(WaitUntil([&]() { return weakRequest.expired(); }));
    EXPECT_TRUE(WaitUntil([&]() { return OpenDescriptors() <= descriptorsBefore; }));
    // And the server goes on serving.
    Client next(m_port);
    next.send(Get("/after"));
    m_inbox.next()->complete(200, {}, "still here", false);
    EXPECT_EQ("still here", next.response().body());
}

TEST_F(FileStreamingTest, SlowReaderDoesNotHoldUpAFullSpeedDownload)
{
    Client slow(m_port);
    slow.send(Get("/slow"));
    auto slowDone = stream(m_inbox.next(), m_path); // and it reads nothing for now

    Client fast(m_port);
    fast.send(Get("/fast"));
    auto fastDone = stream(m_inbox.next(), m_path);
    // The fast client reads the whole file while the slow one has read nothing, so one stalled
    // connection must not block streaming to another.
    EXPECT_TRUE(fast.response().body() == m_content);
    EXPECT_TRUE(WaitUntil([&]() { return fastDone->load(); }));
    EXPECT_FALSE(slowDone->load());

    // The slow one still gets every byte once it reads.
    EXPECT_TRUE(slow.response().body() == m_content);
    EXPECT_TRUE(WaitUntil([&]() { return slowDone->load(); }));
}

TEST_F(FileStreamingTest, FileTruncatedWhileSentEndsTheConnectionShort)
{
    // Big enough that most of it is still in the file when it shrinks.
    std::string big(64 * 1024 * 1024, '\0');
    std::mt19937 random(11);
    // Only every fourth byte is random and the rest stay zero, which fills 64 MiB quickly.
    for (std::size_t i = 0; i < big.size(); i += 4)
        big[i] = static_cast<char>(random());
    std::ofstream(m_path, std::ios::binary | std::ios::trunc).write(big.data(), big.size());

    Client client(m_port);
    client.send(Get("/shrinking"));
    auto done = stream(m_inbox.next(), m_path);
    char first[4096];
    // One read shows the answer has begun, its length already promised, before the file is cut to
    // 1 MiB.
    std::size_t got = client.socket().read_some(boost::asio::buffer(first));
    std::filesystem::resize_file(m_path, 1024 * 1024);
    std::string all = std::string(first, got) + client.rest();
    auto bodyStart = all.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, bodyStart);
    // The header still promises all 64 MiB, so the client learns of the cut only from the early
    // close.
    EXPECT_NE(std::string::npos, all.find("Content-Length: " + std::to_string(big.size())));
    std::string body = all.substr(bodyStart + 4);
    EXPECT_LT(body.size(), big.size()); // closed short of the promised length
    // What the file still holds arrives intact. (Bytes past the new end that were already
    // handed to the kernel may read as the shrunk file does; the short body tells the client.)
    std::size_t kept = std::min<std::size_t>(body.size(), 1024 * 1024);
    EXPECT_TRUE(body.compare(0, kept, big, 0, kept) == 0);
    EXPECT_TRUE(WaitUntil([&]() { return done->load(); }));

    Client next(m_port);
    next.send(Get("/after"));
    m_inbox.next()->complete(200, {}, "fine", false);
    EXPECT_EQ("fine", next.response().body());
}

TEST_F(FileStreamingTest, Http10AndPipelinedClientsGetWholeAnswers)
{
    // HTTP/1.0: the file with its length, then the server closes.
    {
        Client client(m_port);
        client.send("GET /old HTTP/1.0\r\n\r\n");
        // The HTTP/1.0 connection is not kept, so the server closes after the file and rest()
        // returns the complete answer.
        stream(m_inbox.next(), m_path);
        std::string all = client.rest();
        auto bodyStart = all.find("\r\n\r\n");
        ASSERT_NE(std::string::npos, bodyStart);
        EXPECT_NE(std::string::npos, all.find("Content-Length: " + std::to_string(m_content.size())));
        EXPECT_TRUE(all.substr(bodyStart + 4) == m_content);
    }
    // HTTP/1.0 with a streamed answer: raw bytes, ended by the close.
    {
        Client client(m_port);
        client.send("GET /old-stream HTTP/1.0\r\n\r\n");
        auto request = m_inbox.next();
        // HTTP/1.0 has no chunked encoding, so the streamed pieces go raw and the close marks
        // their end.
        request->complete(200, {}, "one,", true);
        request->sendData("two");
        request->sendData("");
        std::string all = client.rest();
        EXPECT_EQ(std::string::npos, all.find("chunked"));
        EXPECT_EQ("one,two", all.substr(all.find("\r\n\r\n") + 4));
    }
    // Pipelined: a file, a whole answer and a file again, in order and intact.
    Client client(m_port);
    // Three requests in one write; each answer must finish before the next request is handed over,
    // so the inbox yields them in order.
    client.send(Get("/a") + Get("/b") + Get("/c"));
    stream(m_inbox.next(), m_path);
    EXPECT_TRUE(client.response().body() == m_content);
    auto second = m_inbox.next();
    EXPECT_EQ("/b", second->path());
    second->complete(200, {}, "middle", false);
    EXPECT_EQ("middle", client.response().body());
    auto third = m_inbox.next();
    EXPECT_EQ("/c", third->path());
    stream(third, m_path);
    EXPECT_TRUE(client.response().body() == m_content);
}

TEST_F(HttpServerTest, ClientThatSendsRequestsAndNeverReadsHoldsNoAnswers)
{
    // Each answer is big; the client pipelines many requests and reads nothing. The
    // server takes up the next request only as answers leave, so few are ever asked for.
    Client client(m_port);
    std::string requests;
    // 200 requests with 1 MiB answers, about 200 MiB if all were taken in.
    for (int i = 0; i < 200; ++i)
        requests += Get("/big");
    client.send(requests);
    std::string body(1024 * 1024, 'x');
    int answered = 0;
    for (;;) {
        // Answers until half a second passes with no new request, taken as the server having
        // stopped reading from this client.
        auto request = m_inbox.nextFor(std::chrono::milliseconds(500));
        if (!request)
            break;
        request->complete(200, {}, body, false);
        ++answered;
    }
    EXPECT_LT(answered, 40); // bounded by the socket buffers, not by the 200 asked for
    // Others are still served.
    Client other(m_port);
    other.send(Get("/other"));
    auto request = m_inbox.next();
    EXPECT_EQ("/other", request->path());
    request->complete(200, {}, "served", false);
    EXPECT_EQ("served", other.response().body());
}

} // namespace
