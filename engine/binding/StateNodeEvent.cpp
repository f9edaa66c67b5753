/*
 * Forward copies a player state record into an event posted on the node event queue; process later
 * fills the delivered payload, rounding the buffered value.
 */
#include "binding/StateNodeEvent.h"

#include "binding/NodeEventQueue.h"
#include "binding/StateObject.h"

void StateNodeEvent::process()
{
    Deliver(ScriptCallback::StateChange, "tolvar:onstatechanged",
        [this](v8::Local<v8::Object> payload) { StateObject::Fill(payload, m_record, StateObject::RoundBuffered); });
}

void StateNodeEvent::Forward(void*, const StateRecord& record)
{
    NodeEventQueue::Post(std::make_shared<StateNodeEvent>(record));
}
