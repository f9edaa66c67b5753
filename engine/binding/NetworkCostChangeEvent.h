#pragma once

#include "binding/NodeEvent.h"

// Whether the current network is constrained or expensive.
class NetworkCostChangeEvent : public NodeEvent {
public:
    NetworkCostChangeEvent(bool constrained, bool expensive)
        : m_constrained(constrained)
        , m_expensive(expensive)
    {
    }

    void process() override;

    // The player's network-cost callback.
    static void Forward(void* context, bool constrained, bool expensive);

private:
    bool m_constrained;
    bool m_expensive;
};
