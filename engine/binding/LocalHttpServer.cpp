#include "binding/LocalHttpServer.h"

#include "binding/HttpRequestReceivedEvent.h"
#include "binding/HttpRequestTable.h"
#include "binding/NodeCallbacks.h"
#include "binding/NodeEventQueue.h"
#include "net/HttpFileStreamer.h"
#include "util/Logger.h"

#include <memory>
#include <vector>

HttpServerSlot& LocalHttpServer::Slot()
{
    // Never freed: a worker may still start or stop the server while the process exits.
    static auto* slot = new HttpServerSlot([]() {
        // Events of the requests being handed over: the server's own, as only its thread touches them.
        auto arrived = std::make_shared<Events>();
        auto server = std::make_unique<HttpServer>();
        server->setRequestHandler(
            [arrived](const std::shared_ptr<AsyncHttpRequest>& request) { OnRequest(request, *arrived); },
            [arrived]() { OnRequestsHandedOver(*arrived); });
        return server;
    });
    return *slot;
}

int LocalHttpServer::Start(int port)
{
    return Slot().start(port);
}

void LocalHttpServer::Stop()
{
    // Stopping closes every connection, which drops their requests from the table.
    Slot().stop();
}

void LocalHttpServer::OnRequest(const std::shared_ptr<AsyncHttpRequest>& request, Events& arrived)
{
    if (!NodeCallbacks::IsStored(ScriptCallback::HttpRequestReceived)) {
        request->complete(500, {}, "", false);
        return;
    }
    if (!HttpRequestTable::Insert(request, kMaxWaitingRequests)) {
        // The script is behind: new clients hear so at once instead of piling up.
        request->complete(503, {{"Retry-After", "1"}}, "", false);
        return;
    }
    // A client that goes away takes its request with it.
    uint64_t id = request->id();
    request->setAbortObserver([id]() { HttpRequestTable::Remove(id); });
    arrived.push_back(std::make_shared<HttpRequestReceivedEvent>(request));
}

void LocalHttpServer::OnRequestsHandedOver(Events& arrived)
{
    // The requests that arrived together reach the script's queue together: one wake-up, one lock.
    NodeEventQueue::PostAll(std::move(arrived));
    arrived.clear();
}

void LocalHttpServer::Complete(uint64_t id, int status, HttpHeaderList headers, std::string body, bool keepOpen)
{
    if (auto request = HttpRequestTable::Find(id))
        request->complete(status, std::move(headers), std::move(body), keepOpen);
    if (!keepOpen)
        HttpRequestTable::Remove(id);
}

bool LocalHttpServer::SendData(uint64_t id, std::string data)
{
    auto request = HttpRequestTable::Find(id);
    if (!request)
        return false;
    bool ending = data.empty();
    bool sent = request->sendData(std::move(data));
    if (!sent || ending)
        HttpRequestTable::Remove(id);
    return sent;
}

void LocalHttpServer::SendFile(uint64_t id, HttpHeaderList headers, std::string path)
{
    auto request = HttpRequestTable::Find(id);
    if (!request)
        return;
    auto streamer = std::make_shared<HttpFileStreamer>(request, std::move(headers), std::move(path), [id]() {
        Logger::Log(LogDebug, "Http: Streaming file %d is complete.", (int64_t)id);
        HttpRequestTable::Remove(id);
    });
    streamer->start();
}
