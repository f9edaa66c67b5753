/*
 * Sends one chunk to a pending request found by id and reports whether it was sent. An unknown id
 * leaves m_sent false.
 */
#include "binding/SendDataHttpServerWorker.h"

#include "binding/HttpRequestTable.h"

SendDataHttpServerWorker::SendDataHttpServerWorker(v8::Local<v8::Value> callback, uint64_t id, std::string data)
    : AudioAsyncWorker(callback)
    , m_id(id)
    , m_data(std::move(data))
{
}

void SendDataHttpServerWorker::Execute()
{
    auto request = HttpRequestTable::Find(m_id);
    if (!request)
        return;
    // Read before the move below leaves m_data empty.
    bool ending = m_data.empty();
    m_sent = request->sendData(std::move(m_data));
    // A failed send or the empty ending chunk removes the request from the table.
    if (!m_sent || ending)
        HttpRequestTable::Remove(m_id);
}

void SendDataHttpServerWorker::HandleOKCallback()
{
    Nan::HandleScope scope;
    v8::Local<v8::Value> argv[] = { Nan::Null(), Nan::New(m_sent) };
    callBack(2, argv);
}
