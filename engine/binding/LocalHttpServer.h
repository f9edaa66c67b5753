#pragma once

#include "net/HttpServer.h"

#include <memory>
#include <mutex>

// The process's one local HTTP server: made by the first start, released by stop.
// Requests reach the script as events while it has a request function stored.
class LocalHttpServer {
public:
    // The port listened on, or -1.
    static int Start(int port);
    static void Stop();

private:
    static void OnRequest(const std::shared_ptr<AsyncHttpRequest>& request);

    static std::mutex s_mutex;
    static std::unique_ptr<HttpServer> s_server;
};
