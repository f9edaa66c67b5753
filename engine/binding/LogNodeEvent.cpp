/*
 * Carries one engine log message to the script's log function. Forward only queues it, and process
 * builds the payload later from the event queue.
 */
#include "binding/LogNodeEvent.h"

#include "binding/NodeEventQueue.h"
#include "binding/NodeProperties.h"

void LogNodeEvent::process()
{
    Deliver(ScriptCallback::Log, "tolvar:onlog", [this](v8::Local<v8::Object> payload) {
        // The level is stored as int32_t and reaches the script as a number.
        NodeProperties::SetNumber(payload, "level", m_level);
        NodeProperties::SetString(payload, "message", m_message);
    });
}

void LogNodeEvent::Forward(LogLevel level, const std::string& message)
{
    NodeEventQueue::Post(std::make_shared<LogNodeEvent>(level, message));
}
