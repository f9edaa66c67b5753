/*
 * Delivers one EventSource message to the script as a payload holding the request id, the event
 * name and its data, the last two passed as strings.
 */
#include "binding/NetworkRequestEventSourceMessageEvent.h"

#include "binding/NodeProperties.h"

void NetworkRequestEventSourceMessageEvent::process()
{
    Deliver(ScriptCallback::NetworkRequestEventSourceMessage, "tolvar:networkrequesteventsourcemesages",
        [this](v8::Local<v8::Object> payload) {
            NodeProperties::SetNumber(payload, "id", m_id);
            NodeProperties::SetString(payload, "event", m_event);
            NodeProperties::SetString(payload, "data", m_data);
        });
}
