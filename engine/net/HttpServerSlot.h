#pragma once

#include "net/HttpServer.h"
#include "util/RankedMutex.h"

#include <condition_variable>
#include <functional>
#include <memory>

// The place of a server that is made on demand: start makes one when there is none (through the
// factory, which sets its request handler) and starts it; stop takes it away and ends it. Starts and
// stops take turns: one that comes while another is under way waits for it on the calling thread, so
// a server is never started while the one before is still ending, and one server thread runs at a time.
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
    // A start's or a stop's turn: taken once no other is under way, given back when it ends. The
    // lock is held only to take and give back the turn, never while the server starts or stops.
    class Turn {
    public:
        explicit Turn(HttpServerSlot& slot);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        HttpServerSlot& m_slot;
    };

    RankedMutex m_mutex {LockRank::HttpServerSlot, "http.slot"};
    std::condition_variable_any m_turnFree;
    bool m_busy = false;
    Factory m_make;
    std::unique_ptr<HttpServer> m_server; // only the holder of the turn touches it
};
