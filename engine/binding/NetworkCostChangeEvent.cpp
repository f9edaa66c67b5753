/*
 * Carries the network's constrained and expensive flags from the player's callback to the script:
 * Forward posts a new event per change, and process later fills both flags into the payload as
 * booleans.
 */
#include "binding/NetworkCostChangeEvent.h"

#include "binding/NodeEventQueue.h"
#include "binding/NodeProperties.h"

void NetworkCostChangeEvent::process()
{
    Deliver(ScriptCallback::NetworkCostChange, "tolvar:networkcostupdate", [this](v8::Local<v8::Object> payload) {
        NodeProperties::SetBool(payload, "constrained", m_constrained);
        NodeProperties::SetBool(payload, "expensive", m_expensive);
    });
}

void NetworkCostChangeEvent::Forward(void*, bool constrained, bool expensive)
{
    NodeEventQueue::Post(std::make_shared<NetworkCostChangeEvent>(constrained, expensive));
}
