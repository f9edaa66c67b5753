#pragma once

#include "net/HttpServer.h"
#include "net/HttpServerSlot.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class NodeEvent;

// The process's one local HTTP server: made by the first start, released by stop.
// Requests reach the script as events while it has a request function stored; the
// script's answers are handed to the server loop at once, from the calling thread.
class LocalHttpServer {
public:
    // Requests that may wait for the script at once; beyond, clients get 503 at once.
    static constexpr std::size_t kMaxWaitingRequests = 256;

    // The port listened on, or -1.
    static int Start(int port);
    static void Stop();

    // Answers for requests by id; an unknown id (answered, client gone, server stopped) does nothing.
    static void Complete(uint64_t id, int status, HttpHeaderList headers, std::string body, bool keepOpen);
    // False when the id is unknown or its client has gone.
    static bool SendData(uint64_t id, std::string data);
    static void SendFile(uint64_t id, HttpHeaderList headers, std::string path);

private:
    using Events = std::vector<std::shared_ptr<NodeEvent>>;

    static void OnRequest(const std::shared_ptr<AsyncHttpRequest>& request, Events& arrived);
    static void OnRequestsHandedOver(Events& arrived);

    static HttpServerSlot& Slot();
};
