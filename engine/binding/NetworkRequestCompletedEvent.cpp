/*
 * Carries one finished request to the script's completion callback. The constructor takes over the
 * body and, for text responses, cleans it into valid UTF-8 at once on the posting thread. process
 * then builds a payload with id, status, status text, bytes written, data and headers.
 */
#include "binding/NetworkRequestCompletedEvent.h"

#include "binding/NodeProperties.h"
#include "util/Logger.h"
#include "util/Utils.h"

#include <cstring>

NetworkRequestCompletedEvent::NetworkRequestCompletedEvent(int id, NetworkRequestContext::ResponseHeaders headers,
    int status, std::string statusText, std::string body, uint64_t bytesWritten, bool binary)
    : m_id(id)
    , m_headers(std::move(headers))
    , m_status(status)
    , m_statusText(std::move(statusText))
    , m_body(std::move(body))
    , m_bytesWritten(bytesWritten)
    , m_binary(binary)
{
    // Binary bodies keep their bytes untouched; text is cleaned here so the main thread only
    // copies it.
    if (!m_binary)
        Utils::CleanUtf8String(m_body);
}

void NetworkRequestCompletedEvent::process()
{
    Deliver(ScriptCallback::NetworkRequestCompleted, "tolvar:networkrequestcompleted",
        [this](v8::Local<v8::Object> payload) {
            NodeProperties::SetNumber(payload, "id", m_id);
            NodeProperties::SetNumber(payload, "status", m_status);
            NodeProperties::SetString(payload, "statusText", m_statusText);
            // The count goes out as a double, which is exact up to 2^53 bytes.
            NodeProperties::SetNumber(payload, "bytesWritten", static_cast<double>(m_bytesWritten));
            if (!m_binary) {
                NodeProperties::SetString(payload, "data", m_body);
            } else if (m_body.size() > kMaxBinaryBytes) {
                Logger::Log(LogError, "Node: Unable to set %s to arraybuffer.", "data");
            } else {
                v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(v8::Isolate::GetCurrent(), m_body.size());
                // An empty body still yields a zero-length ArrayBuffer; the copy is skipped
                // because the store's data pointer may be null at size 0.
                if (!m_body.empty())
                    std::memcpy(buffer->GetBackingStore()->Data(), m_body.data(), m_body.size());
                NodeProperties::SetValue(payload, "data", buffer);
            }
            // Headers are set one at a time in list order, so a repeated name keeps only its last
            // value here, unlike NodeHeaders::ToObject.
            v8::Local<v8::Object> headers = Nan::New<v8::Object>();
            for (const auto& header : m_headers)
                NodeProperties::SetNamedString(headers, header.first, header.second);
            NodeProperties::SetValue(payload, "headers", headers);
        });
}
