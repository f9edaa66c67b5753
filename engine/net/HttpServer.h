#pragma once

#include "net/AsyncHttpRequest.h"
#include "net/HttpServerLoop.h"
#include "net/HttpSession.h"
#include "util/RankedMutex.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

// The engine's local HTTP server: one thread running one event loop, serving
// get, post, put, delete and options on every path. Each request goes to the
// request handler, which answers it later through its AsyncHttpRequest.
class HttpServer {
public:
    using RequestHandler = std::function<void(const std::shared_ptr<AsyncHttpRequest>&)>;

    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on port (0 picks a free one); returns the port, or -1. A server that is
    // already listening keeps its port. A stop under way on another thread ends first.
    int start(int port);
    // Closes the listener and every open connection and ends the thread. The thread is
    // joined without the server's lock; a start meanwhile waits for the stop to end.
    void stop();
    // The port listened on; -1 when not listening, and from the moment a stop begins.
    int port() const;

    // handler gets each request; handedOver, if given, runs after each group of requests handed
    // over together (those read in one turn of the loop), so that they can be passed on at once.
    void setRequestHandler(RequestHandler handler, std::function<void()> handedOver = {});

private:
    void run(int port);
    bool listen(int port);
    void accept();
    void closeAll();
    void releaseLoop();
    bool routeRequest(const std::shared_ptr<HttpSession>& session, HttpIncomingRequest&& request);
    void processRequest(const std::shared_ptr<HttpSession>& session, const HttpIncomingRequest& request, uint64_t id);
    void handOverArrived();

    // Starting and Stopping last while their thread waits for the server thread without the lock;
    // other starts and stops wait them out, so one server thread runs at a time.
    enum class State { Stopped, Starting, Listening, Stopping };

    bool settled() const { return m_state == State::Stopped || m_state == State::Listening; }
    void joinUnlocked(std::unique_lock<RankedMutex>& lock);

    mutable RankedMutex m_mutex {LockRank::HttpServer, "http.server"};
    std::condition_variable_any m_condition;
    std::thread m_thread;
    State m_state = State::Stopped;
    int m_port = -1;
    bool m_listenDone = false;

    // A fresh loop per start, so nothing queued for a stopped server ever runs later.
    std::unique_ptr<boost::asio::io_context> m_context;
    std::shared_ptr<HttpServerLoop> m_loop;
    std::optional<boost::asio::ip::tcp::acceptor> m_acceptor;
    std::optional<boost::asio::steady_timer> m_acceptRetry;
    std::vector<std::weak_ptr<HttpSession>> m_sessions; // loop thread only
    std::vector<std::shared_ptr<AsyncHttpRequest>> m_arrived; // not yet handed over; loop thread only

    RankedMutex m_handlerMutex {LockRank::HttpServerHandler, "http.handler"};
    RequestHandler m_handler;
    std::function<void()> m_handedOver;

    static std::atomic<uint64_t> s_requestCounter;
};
