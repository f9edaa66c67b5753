#include "binding/LocalHttpServer.h"

#include "binding/HttpRequestReceivedEvent.h"
#include "binding/HttpRequestTable.h"
#include "binding/NodeCallbacks.h"
#include "binding/NodeEventQueue.h"

std::mutex LocalHttpServer::s_mutex;
std::unique_ptr<HttpServer> LocalHttpServer::s_server;

int LocalHttpServer::Start(int port)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_server) {
        s_server = std::make_unique<HttpServer>();
        s_server->setRequestHandler(&LocalHttpServer::OnRequest);
    }
    return s_server->start(port);
}

void LocalHttpServer::Stop()
{
    std::unique_ptr<HttpServer> server;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        server = std::move(s_server);
    }
    if (server)
        server->stop();
}

void LocalHttpServer::OnRequest(const std::shared_ptr<AsyncHttpRequest>& request)
{
    if (!NodeCallbacks::IsStored(ScriptCallback::HttpRequestReceived)) {
        request->complete(500, {}, "", false);
        return;
    }
    HttpRequestTable::Insert(request);
    NodeEventQueue::Post(std::make_shared<HttpRequestReceivedEvent>(*request));
}
