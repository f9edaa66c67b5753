#pragma once

#include "util/RankedMutex.h"

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>

// The server thread's event loop as seen from other threads. Work for the loop is
// deferred through here; once the server has stopped, deferred work is dropped
// instead of reaching a loop that no longer runs.
class HttpServerLoop {
public:
    explicit HttpServerLoop(boost::asio::io_context& context);

    // Queues fn on the loop and wakes it; false when the server is gone.
    bool defer(std::function<void()> fn);

    // Called by the server when it stops: nothing is deferred after this.
    void detach();

private:
    RankedMutex m_mutex {LockRank::HttpServerLoop, "http.loop"};
    boost::asio::io_context* m_context;
};
