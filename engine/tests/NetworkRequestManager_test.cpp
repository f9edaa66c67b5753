// Script requests through the network manager, against the engine's own HTTP server on loopback.
#include "net/AsyncHttpRequest.h"
#include "net/HttpServer.h"
#include "net/NetworkRequestManager.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

using boost::asio::ip::tcp;

namespace {

// One completion report, copied out of the manager's completion callback so a test can read it
// after the wait returns.
struct Completion {
    int status = 0;
    std::string statusText;
    std::string body;
    uint64_t bytes = 0;
    NetworkRequestContext::ResponseHeaders headers;
};

// Collects what the manager reports, by request id.
class Reports {
public:
    // Installs three callbacks on the shared manager: progress, completion, and EventSource
    // messages, in that order. Each callback takes the mutex, records what it got under the
    // request id, and wakes every waiter, so any wait below can be satisfied by any of them.
    Reports()
    {
        NetworkRequestManager::GetShared()->setEventCallbacks(
            [this](int id, uint64_t, uint64_t) {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Only a count is kept, because waitForProgress needs just a nonzero value.
                ++m_progress[id];
                m_changed.notify_all();
            },
            [this](int id, const NetworkRequestContext::ResponseHeaders& headers, int status,
                const std::string& statusText, std::string body, uint64_t bytes, const std::string&) {
                std::lock_guard<std::mutex> lock(m_mutex);
                // A second completion for the same id overwrites the first.
                m_completions[id] = Completion {status, statusText, std::move(body), bytes, headers};
                m_changed.notify_all();
            },
            [this](int id, const std::string& event, const std::string& data) {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Stored as "event=data", so a comment line reported with an empty event name and
                // data reads "ping=" when the event is "ping".
                m_messages[id].push_back(event + "=" + data);
                m_changed.notify_all();
            });
    }

    // Blocks with no timeout until that id has a completion, then returns a copy. A request that
    // never completes hangs the test here.
    Completion waitForCompletion(int id)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate also covers a completion that arrived before the wait began.
        m_changed.wait(lock, [&]() { return m_completions.count(id) > 0; });
        return m_completions[id];
    }

    void waitForProgress(int id)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // operator[] inserts a zero count for an unseen id, which is harmless under the lock.
        m_changed.wait(lock, [&]() { return m_progress[id] > 0; });
    }

    // Returns every message collected so far for the id, which may be more than count.
    std::vector<std::string> waitForMessages(int id, std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&]() { return m_messages[id].size() >= count; });
        return m_messages[id];
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<int, Completion> m_completions;
    std::map<int, int> m_progress;
    std::map<int, std::vector<std::string>> m_messages;
};

// Each test gets a fresh loopback HttpServer on its own port and a fresh Reports, whose
// constructor has already set the manager's callbacks by the time SetUp runs.
class NetworkRequestManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_server.setRequestHandler([this](const std::shared_ptr<AsyncHttpRequest>& request) { answer(request); });
        // Port 0 lets the system choose a free port; start returns the port actually bound.
        m_port = m_server.start(0);
        ASSERT_GT(m_port, 0);
    }

    // Routes by path. "/events" and "/endless" pass true and keep the request in m_held, so a test
    // can push more bytes through it later; every other path passes false.
    void answer(const std::shared_ptr<AsyncHttpRequest>& request)
    {
        const std::string& path = request->path();
        if (path == "/missing") {
            request->complete(404, {{"X-Why", "gone"}}, "not here", false);
        } else if (path == "/events") {
            // The rest follows once the comment has been seen on its own.
            request->complete(200, {{"Content-Type", "text/event-stream"}}, ": hello\n", true);
            // Held so the test can send events after it has seen the ping.
            m_held = request;
        } else if (path == "/endless") {
            // Some bytes, then nothing more until the client gives up.
            request->complete(200, {}, std::string(100000, 'x'), true);
            m_held = request;
        } else {
            // The method comes back as "get", so "/ok" and "/file" answer "hello get", which is 6
            // + 3 = 9 bytes.
            request->complete(200, {{"Content-Type", "text/plain"}}, "hello " + request->method(), false);
        }
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    // Only builds a GET context with no headers and the given id; callers hand it to the manager
    // themselves.
    std::shared_ptr<NetworkRequestContext> fetch(int id, const std::string& path)
    {
        auto context =
            std::make_shared<NetworkRequestContext>(id, "GET", url(path), NetworkRequest::Headers {}, 0, "", 30000, "");
        return context;
    }

    Reports m_reports;
    HttpServer m_server;
    int m_port = -1;
    std::shared_ptr<AsyncHttpRequest> m_held;
};

TEST_F(NetworkRequestManagerTest, AnswersAndErrorsComplete)
{
    auto manager = NetworkRequestManager::GetShared();
    manager->request(fetch(1, "/ok"));
    manager->request(fetch(2, "/missing"));
    auto ok = m_reports.waitForCompletion(1);
    EXPECT_EQ(200, ok.status);
    EXPECT_EQ("hello get", ok.body);
    // The server sent "Content-Type" and "X-Why", yet the lookups use lowercase, so reported
    // header names are lowercased.
    EXPECT_EQ("text/plain", ok.headers["content-type"]);
    auto missing = m_reports.waitForCompletion(2);
    EXPECT_EQ(404, missing.status);
    EXPECT_EQ("not here", missing.body);
    EXPECT_EQ("gone", missing.headers["x-why"]);

    // The port is saved before stop so the request below goes to a port with no listener. The
    // refusal is reported as the negated curl code, which keeps it apart from HTTP statuses.
    int closedPort = m_port;
    m_server.stop();
    manager->request(std::make_shared<NetworkRequestContext>(3, "GET",
        "http://127.0.0.1:" + std::to_string(closedPort) + "/", NetworkRequest::Headers {}, 0, "", 30000, ""));
    auto refused = m_reports.waitForCompletion(3);
    EXPECT_EQ(-CURLE_COULDNT_CONNECT, refused.status);
    EXPECT_FALSE(refused.statusText.empty());
}

TEST_F(NetworkRequestManagerTest, EventSourceMessagesStartWithPing)
{
    auto context = fetch(10, "/events");
    context->setEventSourceCallbacks(true);
    NetworkRequestManager::GetShared()->request(context);
    // Waits for the ": hello" comment, reported as a ping, before sending events, so the two
    // arrive in separate chunks.
    m_reports.waitForMessages(10, 1);
    m_held->sendData("event: tick\ndata: one\n\n");
    m_held->sendData("event: tock\ndata: two\n\n");
    // An empty send ends the open response, which lets the 200 completion awaited below arrive.
    m_held->sendData("");
    auto messages = m_reports.waitForMessages(10, 3);
    std::vector<std::string> expected {"ping=", "tick=one", "tock=two"};
    EXPECT_EQ(expected, messages);
    EXPECT_EQ(200, m_reports.waitForCompletion(10).status);
}

TEST_F(NetworkRequestManagerTest, CancelledDownloadLeavesNoFile)
{
    // The pid in the folder name keeps parallel test processes apart. "sub" does not exist
    // beforehand, yet the partial file appears inside it.
    auto directory = std::filesystem::path(::testing::TempDir()) / ("downloads-" + std::to_string(getpid()));
    std::string target = (directory / "sub" / "file.bin").string();
    auto context = fetch(20, "/endless");
    ASSERT_TRUE(context->setOutputFile(target));
    context->setProgressCallbacks(true);
    auto manager = NetworkRequestManager::GetShared();
    manager->request(context);
    m_reports.waitForProgress(20);
    // While the transfer runs, data goes to the target name plus "-downloading-" and the id, not
    // to the target itself.
    EXPECT_TRUE(std::filesystem::exists(target + "-downloading-20"));
    manager->cancel(20);
    auto cancelled = m_reports.waitForCompletion(20);
    EXPECT_EQ(NetworkRequestContext::kStatusCancelled, cancelled.status);
    // A cancelled download reports 0 bytes, and neither the partial file nor the target is left
    // behind.
    EXPECT_EQ(0u, cancelled.bytes);
    EXPECT_FALSE(std::filesystem::exists(target + "-downloading-20"));
    EXPECT_FALSE(std::filesystem::exists(target));

    // Request 21 is not waited for; it runs alongside 22.
    manager->request(fetch(21, "/ok"));
    auto context22 = fetch(22, "/file");
    context22->setOutputFile(target);
    manager->request(context22);
    auto written = m_reports.waitForCompletion(22);
    EXPECT_EQ(200, written.status);
    // 9 is the length of "hello get".
    EXPECT_EQ(9u, written.bytes);
    EXPECT_TRUE(std::filesystem::exists(target));
    std::filesystem::remove_all(directory);
}

// The messages a fresh EventSource request parses from chunks arriving one after another.
std::vector<std::string> ParseChunks(const std::vector<std::string>& chunks)
{
    // The context is never handed to the manager, so the URL is not contacted; only its parser is
    // used.
    NetworkRequestContext context(1, "GET", "http://127.0.0.1:1/", {}, 0, "", 1000, "");
    context.setEventSourceCallbacks(true);
    std::vector<std::string> found;
    std::string event;
    std::string data;
    // Feed through the public parser on a buffer filled the way the transfer fills it.
    for (const auto& chunk : chunks) {
        // Text is appended first, then every complete message is drained. A message without its
        // blank line stays buffered for the next chunk.
        context.appendEventSourceText(chunk);
        while (context.parseEventSourceMessage(event, data))
            found.push_back(event + "=" + data);
    }
    return found;
}

// A later data line replaces an earlier one ("=last"). Fields other than event and data still end
// a message, giving "=". A bare ":" comment is a ping too, and CR, LF and CRLF all end lines.
TEST(EventSourceParsing, MessagesAndComments)
{
    struct Case {
        std::string input;
        std::vector<std::string> messages; // event=data, as parsed one after another
    };
    const Case cases[] = {
        {": keep-alive\n", {"ping="}},
        {"event: a\ndata: 1\n\n", {"a=1"}},
        {"data: first\ndata: last\n\n", {"=last"}},
        {"event: a\ndata: 1\n\ndata: 2\n\n", {"a=1", "a=2"}}, // names carry over within one chunk
        {"id: 7\nretry: 5\n\n", {"="}},
        {"data: partial\n", {}},
        {":\n", {"ping="}},
        {"data:x\n\n", {"=x"}}, // no space after the colon: the value starts right there
        {"data:  two spaces\n\n", {"= two spaces"}},
        {"event: a\r\ndata: 1\r\n\r\n", {"a=1"}},
        {"event: a\rdata: 1\r\r", {"a=1"}},
        {"event: a\r\ndata: 1\n\r\n", {"a=1"}},
        {": keep-alive\r\n", {"ping="}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.messages, ParseChunks({c.input})) << c.input;
}

// Each case splits a CR from its LF, or a blank line from its message, across chunks to check that
// the parser neither loses nor doubles a line break.
TEST(EventSourceParsing, LineBreaksSplitAcrossChunks)
{
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        // A CR ending one chunk and the LF starting the next are one line break.
        {{"data: 1\r", "\n\r", "\n"}, {"=1"}},
        {{"data: 1\r\r", "\nevent: b\ndata: 2\n\n"}, {"=1", "b=2"}},
        {{"data: 1\r\n", "\r\n"}, {"=1"}},
        {{"data: 1\n", "\n"}, {"=1"}},
        {{": ping\r", "\n"}, {"ping="}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.messages, ParseChunks(c.chunks)) << c.chunks.front();
}

// A server that answers one request with a head and then the same bytes for ever,
// until the client hangs up.
class EndlessServer {
public:
    // m_context is declared before m_acceptor, so it exists when the acceptor binds to port 0. The
    // thread starts in the body, after every member is ready.
    EndlessServer(std::string head, std::string filler)
        : m_acceptor(m_context, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0))
        , m_head(std::move(head))
        , m_filler(std::move(filler))
    {
        m_thread = std::thread([this]() { serve(); });
    }
    // Closing the acceptor ends an accept that no client reached. After a client connects, serve
    // returns once a write fails because the client hung up, so join does not wait forever.
    ~EndlessServer()
    {
        boost::system::error_code ignored;
        m_acceptor.close(ignored);
        m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()) + "/"; }
    // Atomic because the serve thread adds to it while the test reads it.
    uint64_t sent() const { return m_sent; }

private:
    void serve()
    {
        boost::system::error_code ec;
        tcp::socket socket(m_context);
        // Only one connection is ever accepted.
        m_acceptor.accept(socket, ec);
        if (ec)
            return;
        char request[4096];
        // One read takes whatever part of the request has arrived; its contents are ignored.
        socket.read_some(boost::asio::buffer(request), ec);
        boost::asio::write(socket, boost::asio::buffer(m_head), ec);
        // The loop ends only when a write fails, that is, when the client has closed the
        // connection.
        while (!ec) {
            boost::asio::write(socket, boost::asio::buffer(m_filler), ec);
            m_sent += m_filler.size();
        }
    }

    boost::asio::io_context m_context;
    tcp::acceptor m_acceptor;
    std::string m_head;
    std::string m_filler;
    std::atomic<uint64_t> m_sent {0};
    std::thread m_thread;
};

// The most the kernel may hold in flight on one loopback connection: the largest receive buffer it
// grows a socket to plus the largest send buffer. 32 MB of receive buffer is common.
uint64_t SocketBuffersInFlight()
{
    // Reads the three numbers of the sysctl file (minimum, default, maximum) and returns the
    // maximum. An unreadable file gives the fallback, which is 64 MiB for receive and 16 MiB for
    // send, 80 MiB together.
    auto largest = [](const char* file, uint64_t fallback) {
        std::ifstream in(file);
        uint64_t low = 0, initial = 0, high = 0;
        return in >> low >> initial >> high ? high : fallback;
    };
    return largest("/proc/sys/net/ipv4/tcp_rmem", 64ull << 20) + largest("/proc/sys/net/ipv4/tcp_wmem", 16ull << 20);
}

TEST(HostileServer, EndlessAnswersFailClearlyWithinTheirLimits)
{
    struct Case {
        const char* what;
        std::string head;
        std::string filler;
        bool eventSource;
        uint64_t limit;
    };
    // The body never ends. The event line never ends, because the head stops after "data: " and
    // the filler has no newline. The headers never end, because no blank line ever comes.
    const Case cases[] = {
        {"body", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", std::string(65536, 'b'), false,
            NetworkRequestContext::kMaxBodyBytes},
        {"event line", "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: ", std::string(65536, 'e'),
            true, NetworkRequestContext::kMaxEventSourceBytes},
        {"headers", "HTTP/1.1 200 OK\r\n", "X-Filler: " + std::string(1000, 'h') + "\r\n", false,
            NetworkRequestContext::kMaxHeaderBytes},
    };
    // A plain TEST has no fixture, so it makes its own Reports for its callbacks.
    Reports reports;
    // The ids used are 101, 102 and 103.
    int id = 100;
    for (const auto& c : cases) {
        // Destroyed at the end of each iteration, once the manager has given up and closed the
        // connection.
        EndlessServer server(c.head, c.filler);
        auto context = std::make_shared<NetworkRequestContext>(++id, "GET", server.url(), NetworkRequest::Headers {}, 0,
            "", 30000, "");
        context->setEventSourceCallbacks(c.eventSource);
        NetworkRequestManager::GetShared()->request(context);
        auto completion = reports.waitForCompletion(id);
        // Each limit must end in the same status and text with an empty body, whichever part of
        // the response overflowed.
        EXPECT_EQ(NetworkRequestContext::kStatusResponseTooLarge, completion.status) << c.what;
        EXPECT_EQ("Response too large", completion.statusText) << c.what;
        EXPECT_TRUE(completion.body.empty()) << c.what;
        // It stopped soon after the limit, not at the end of anything: what the server got rid of beyond
        // it fits in the socket buffers and a few reads.
        EXPECT_LT(server.sent(), c.limit + SocketBuffersInFlight() + 16 * 1024 * 1024) << c.what;
    }
}

} // namespace
