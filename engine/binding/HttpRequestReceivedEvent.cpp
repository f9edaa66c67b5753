#include "binding/HttpRequestReceivedEvent.h"

#include "binding/NodeHeaders.h"
#include "binding/NodeProperties.h"

HttpRequestReceivedEvent::HttpRequestReceivedEvent(const AsyncHttpRequest& request)
    : m_id(request.id())
    , m_method(request.method())
    , m_path(request.path())
    , m_query(request.query())
    , m_remoteAddress(request.remoteAddress())
    , m_headers(request.headers())
{
}

void HttpRequestReceivedEvent::process()
{
    Deliver(ScriptCallback::HttpRequestReceived, "tolvar:httprequestreceived", [this](v8::Local<v8::Object> payload) {
        NodeProperties::SetNumber(payload, "id", static_cast<double>(m_id));
        NodeProperties::SetString(payload, "method", m_method);
        NodeProperties::SetString(payload, "path", m_path);
        NodeProperties::SetString(payload, "query", m_query);
        NodeProperties::SetString(payload, "remoteAddress", m_remoteAddress);
        NodeProperties::SetValue(payload, "headers", NodeHeaders::ToObject(m_headers));
    });
}
