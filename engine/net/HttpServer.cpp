#include "net/HttpServer.h"

#include "util/Logger.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/verb.hpp>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

std::atomic<uint64_t> HttpServer::s_requestCounter {0};

namespace {
constexpr std::chrono::milliseconds kAcceptRetryDelay(100);
}

HttpServer::HttpServer() = default;

HttpServer::~HttpServer()
{
    stop();
}

int HttpServer::start(int port)
{
    std::unique_lock<RankedMutex> lock(m_mutex);
    m_condition.wait(lock, [this]() { return settled(); });
    if (m_state == State::Listening)
        return m_port;
    m_state = State::Starting;
    m_listenDone = false;
    m_context = std::make_unique<boost::asio::io_context>(1);
    m_loop = std::make_shared<HttpServerLoop>(*m_context);
    try {
        m_thread = std::thread([this, port]() { run(port); });
    } catch (const std::system_error& error) {
        // No thread: nothing listens, and the next start tries again.
        Logger::Log(LogError, "HTTP: Failed to start the server thread (%s).", error.what());
        releaseLoop();
        m_state = State::Stopped;
        m_condition.notify_all();
        return -1;
    }
    m_condition.wait(lock, [this]() { return m_listenDone; });
    int listening = m_port;
    if (listening < 0)
        joinUnlocked(lock); // the thread ends by itself
    else
        m_state = State::Listening;
    m_condition.notify_all();
    return listening;
}

void HttpServer::stop()
{
    std::unique_lock<RankedMutex> lock(m_mutex);
    // A stop under way on another thread is waited out too: the thread has ended when this returns.
    m_condition.wait(lock, [this]() { return settled(); });
    if (m_state != State::Listening)
        return;
    m_state = State::Stopping;
    m_port = -1;
    // Open connections would keep the loop alive: close them too, so that stopping
    // never waits for a client.
    boost::asio::post(*m_context, [this]() {
        closeAll();
        m_context->stop();
    });
    joinUnlocked(lock);
    m_condition.notify_all();
}

void HttpServer::joinUnlocked(std::unique_lock<RankedMutex>& lock)
{
    // Without the lock: the thread may be in the request handler for a while, and port() answers meanwhile.
    // Until the state settles no other start or stop touches the thread or the loop.
    std::thread ending = std::move(m_thread);
    lock.unlock();
    ending.join();
    releaseLoop();
    lock.lock();
    m_state = State::Stopped;
}

void HttpServer::releaseLoop()
{
    // Answers that arrive from now on are dropped; whatever is still queued (and the
    // connections it holds) goes with the loop.
    m_loop->detach();
    m_loop.reset();
    m_context.reset();
}

int HttpServer::port() const
{
    std::lock_guard<RankedMutex> lock(m_mutex);
    return m_port;
}

void HttpServer::setRequestHandler(RequestHandler handler, std::function<void()> handedOver)
{
    std::lock_guard<RankedMutex> lock(m_handlerMutex);
    m_handler = std::move(handler);
    m_handedOver = std::move(handedOver);
}

void HttpServer::run(int port)
{
    pthread_setname_np(pthread_self(), "HTTP Server");
    bool listening = listen(port);
    {
        std::lock_guard<RankedMutex> lock(m_mutex);
        m_listenDone = true;
    }
    m_condition.notify_all();
    if (!listening)
        return;

    m_acceptRetry.emplace(*m_context);
    accept();
    m_context->run();
    // Drop whatever was still queued, sessions included, on this thread.
    m_acceptRetry.reset();
    m_acceptor.reset();
    m_sessions.clear();
    m_arrived.clear();
    Logger::Log(LogDebug, "HTTP: Done serving.");
}

bool HttpServer::listen(int port)
{
    boost::system::error_code ec;
    m_acceptor.emplace(*m_context);
    // One dual-stack socket on all interfaces; IPv4 clients then arrive as IPv4-mapped addresses.
    auto bindTo = [this, port, &ec](const tcp::endpoint& endpoint) {
        ec.clear();
        m_acceptor->open(endpoint.protocol(), ec);
        if (!ec && endpoint.protocol() == tcp::v6())
            m_acceptor->set_option(boost::asio::ip::v6_only(false), ec);
        if (!ec)
            m_acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec)
            m_acceptor->bind(endpoint, ec);
        if (!ec)
            m_acceptor->listen(boost::asio::socket_base::max_listen_connections, ec);
        if (ec)
            m_acceptor->close();
        return !ec;
    };
    bool bound = port >= 0 && port <= 65535
        && (bindTo(tcp::endpoint(tcp::v6(), static_cast<unsigned short>(port)))
            || bindTo(tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port))));

    std::lock_guard<RankedMutex> lock(m_mutex);
    if (!bound) {
        m_acceptor.reset();
        m_port = -1;
        Logger::Log(LogError, "HTTP: Failed to setup listener on port %d.", port);
        return false;
    }
    m_port = m_acceptor->local_endpoint().port();
    Logger::Log(LogDebug, "HTTP: Serving on port %d.", m_port);
    return true;
}

void HttpServer::accept()
{
    m_acceptor->async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
        if (ec == boost::asio::error::operation_aborted || !m_acceptor->is_open())
            return;
        if (ec) {
            // Out of descriptors and the like: the waiting connection stays queued and would
            // fail again at once, so pause before the next attempt rather than spin the loop.
            m_acceptRetry->expires_after(kAcceptRetryDelay);
            m_acceptRetry->async_wait([this](const boost::system::error_code& ec) {
                if (!ec && m_acceptor->is_open())
                    accept();
            });
            return;
        }
        auto session = std::make_shared<HttpSession>(std::move(socket),
            [this](const std::shared_ptr<HttpSession>& session, HttpIncomingRequest&& request) {
                return routeRequest(session, std::move(request));
            });
        m_sessions.erase(std::remove_if(m_sessions.begin(), m_sessions.end(),
                             [](const std::weak_ptr<HttpSession>& weak) { return weak.expired(); }),
            m_sessions.end());
        m_sessions.push_back(session);
        session->start();
        accept();
    });
}

void HttpServer::closeAll()
{
    boost::system::error_code ignored;
    if (m_acceptRetry)
        m_acceptRetry->cancel();
    if (m_acceptor)
        m_acceptor->close(ignored);
    auto sessions = std::move(m_sessions);
    m_sessions.clear();
    for (auto& weak : sessions)
        if (auto session = weak.lock())
            session->close();
}

bool HttpServer::routeRequest(const std::shared_ptr<HttpSession>& session, HttpIncomingRequest&& request)
{
    switch (request.method()) {
    case http::verb::get:
    case http::verb::post:
    case http::verb::put:
    case http::verb::delete_:
    case http::verb::options:
        break;
    default:
        return false;
    }
    uint64_t id = ++s_requestCounter;
    processRequest(session, request, id);
    return true;
}

void HttpServer::processRequest(const std::shared_ptr<HttpSession>& session, const HttpIncomingRequest& request,
    uint64_t id)
{
    auto asyncRequest = std::make_shared<AsyncHttpRequest>(id, request, session, m_loop);
    std::weak_ptr<AsyncHttpRequest> weak = asyncRequest;
    session->setAbortHandler([weak]() {
        if (auto request = weak.lock())
            request->markAborted();
    });
    // The requests read in one turn of the loop reach the handler together, once the turn's
    // reads are done, so that the handler can pass them on in one go.
    m_arrived.push_back(std::move(asyncRequest));
    if (m_arrived.size() == 1)
        boost::asio::post(*m_context, [this]() { handOverArrived(); });
}

void HttpServer::handOverArrived()
{
    RequestHandler handler;
    std::function<void()> handedOver;
    {
        std::lock_guard<RankedMutex> lock(m_handlerMutex);
        handler = m_handler;
        handedOver = m_handedOver;
    }
    std::vector<std::shared_ptr<AsyncHttpRequest>> arrived;
    arrived.swap(m_arrived);
    for (const auto& request : arrived) {
        if (handler)
            handler(request);
        else
            request->complete(200, {}, "", false);
    }
    if (handler && handedOver)
        handedOver();
}
