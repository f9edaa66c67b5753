/*
 * Applies the script's answer to a waiting HTTP request in a worker, then calls back with null.
 */
#include "binding/CompleteHttpRequestWorker.h"

#include "binding/HttpRequestTable.h"

CompleteHttpRequestWorker::CompleteHttpRequestWorker(v8::Local<v8::Value> callback, uint64_t id, int status,
    HttpHeaderList headers, std::string body, bool keepOpen)
    : AudioAsyncWorker(callback)
    , m_id(id)
    , m_status(status)
    , m_headers(std::move(headers))
    , m_body(std::move(body))
    , m_keepOpen(keepOpen)
{
}

void CompleteHttpRequestWorker::Execute()
{
    // An unknown id skips the answer but still runs the removal below. A keep-open request stays
    // in the table so later chunks can find it.
    if (auto request = HttpRequestTable::Find(m_id))
        request->complete(m_status, std::move(m_headers), std::move(m_body), m_keepOpen);
    if (!m_keepOpen)
        HttpRequestTable::Remove(m_id);
}

void CompleteHttpRequestWorker::HandleOKCallback()
{
    Nan::HandleScope scope;
    v8::Local<v8::Value> argv[] = { Nan::Null() };
    callBack(1, argv);
}
