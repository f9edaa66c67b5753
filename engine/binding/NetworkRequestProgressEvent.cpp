/*
 * Reports a request's downloaded and total byte counts to the script's progress callback; both
 * 64-bit counts become doubles, which are exact up to 2^53.
 */
#include "binding/NetworkRequestProgressEvent.h"

#include "binding/NodeProperties.h"

void NetworkRequestProgressEvent::process()
{
    Deliver(ScriptCallback::NetworkRequestProgress, "tolvar:networkrequestprogress",
        [this](v8::Local<v8::Object> payload) {
            NodeProperties::SetNumber(payload, "id", m_id);
            NodeProperties::SetNumber(payload, "downloaded", static_cast<double>(m_downloaded));
            NodeProperties::SetNumber(payload, "total", static_cast<double>(m_total));
        });
}
