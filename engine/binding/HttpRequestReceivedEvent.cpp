/*
 * Hands one local HTTP request to the script's stored request function as a payload object. The
 * shared_ptr keeps the request alive while the event waits in the queue.
 */
#include "binding/HttpRequestReceivedEvent.h"

#include "binding/NodeHeaders.h"
#include "binding/NodeProperties.h"

HttpRequestReceivedEvent::HttpRequestReceivedEvent(std::shared_ptr<const AsyncHttpRequest> request)
    : m_request(std::move(request))
{
}

void HttpRequestReceivedEvent::process()
{
    const AsyncHttpRequest& request = *m_request;
    Deliver(ScriptCallback::HttpRequestReceived, "tolvar:httprequestreceived",
        [&request](v8::Local<v8::Object> payload) {
            // The id goes to the script as a number and is the key the script's answer uses to
            // find this request in HttpRequestTable.
            NodeProperties::SetNumber(payload, "id", static_cast<double>(request.id()));
            NodeProperties::SetString(payload, "method", request.method());
            NodeProperties::SetString(payload, "path", request.path());
            NodeProperties::SetString(payload, "query", request.query());
            NodeProperties::SetString(payload, "remoteAddress", request.remoteAddress());
            // The headers are converted to a script object by NodeHeaders.
            NodeProperties::SetValue(payload, "headers", NodeHeaders::ToObject(request.headers()));
        });
}
