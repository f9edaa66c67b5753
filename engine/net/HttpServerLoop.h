#pragma once

#include "util/RankedMutex.h"

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <vector>

// The server thread's event loop as seen from other threads. Work for the loop is
// deferred through here; once the server has stopped, deferred work is dropped
// instead of reaching a loop that no longer runs.
class HttpServerLoop : public std::enable_shared_from_this<HttpServerLoop> {
public:
    explicit HttpServerLoop(boost::asio::io_context& context);

    // Queues fn on the loop and wakes it; false when the server is gone. Work deferred
    // while the loop has not yet taken up earlier work joins it, and costs no wake-up.
    bool defer(std::function<void()> fn);

    // Called by the server when it stops: nothing is deferred after this.
    void detach();

private:
    void runDeferred();

    RankedMutex m_mutex {LockRank::HttpServerLoop, "http.loop"};
    boost::asio::io_context* m_context;
    std::vector<std::function<void()>> m_deferred;
    bool m_runPosted = false; // the loop is about to take up m_deferred
    std::vector<std::function<void()>> m_running; // loop thread only
};
