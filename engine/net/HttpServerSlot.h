#pragma once

#include "net/HttpServer.h"
#include "util/RankedMutex.h"

#include <functional>
#include <memory>

// The place of a server that is made on demand: start makes one when there is none (through the
// factory, which sets its request handler) and starts it; stop takes it away and ends it.
class HttpServerSlot {
public:
    using Factory = std::function<std::unique_ptr<HttpServer>()>;

    explicit HttpServerSlot(Factory make);
    ~HttpServerSlot();
    HttpServerSlot(const HttpServerSlot&) = delete;
    HttpServerSlot& operator=(const HttpServerSlot&) = delete;

    // The port listened on, or -1.
    int start(int port);
    // Stops and releases the server, if there is one.
    void stop();

private:
    RankedMutex m_mutex {LockRank::HttpServerSlot, "http.slot"};
    Factory m_make;
    std::unique_ptr<HttpServer> m_server;
};
