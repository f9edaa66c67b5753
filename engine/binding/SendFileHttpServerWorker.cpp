/*
 * Answers a pending request with a local file. Execute finds the request by id and hands it, with
 * the headers and path, to an HttpFileStreamer that it starts; the streamer's completion callback
 * removes the request from the table. The script callback always receives true, even when no
 * request had that id.
 */
#include "binding/SendFileHttpServerWorker.h"

#include "binding/HttpRequestTable.h"
#include "net/HttpFileStreamer.h"
#include "util/Logger.h"

SendFileHttpServerWorker::SendFileHttpServerWorker(v8::Local<v8::Value> callback, uint64_t id,
    HttpHeaderList headers, std::string path)
    : AudioAsyncWorker(callback)
    , m_id(id)
    , m_headers(std::move(headers))
    , m_path(std::move(path))
{
}

void SendFileHttpServerWorker::Execute()
{
    auto request = HttpRequestTable::Find(m_id);
    if (!request)
        return;
    uint64_t id = m_id;
    // Captures a copy of the id rather than this, so the completion callback uses only the id and
    // the shared table.
    auto streamer = std::make_shared<HttpFileStreamer>(request, std::move(m_headers), std::move(m_path), [id]() {
        Logger::Log(LogDebug, "Http: Streaming file %d is complete.", (int64_t)id);
        HttpRequestTable::Remove(id);
    });
    streamer->start();
}

void SendFileHttpServerWorker::HandleOKCallback()
{
    Nan::HandleScope scope;
    v8::Local<v8::Value> argv[] = { Nan::Null(), Nan::True() };
    callBack(2, argv);
}
