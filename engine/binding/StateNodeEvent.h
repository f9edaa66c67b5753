#pragma once

#include "binding/NodeEvent.h"
#include "player/StateRecord.h"

// A state record of the player, delivered to the state change function.
class StateNodeEvent : public NodeEvent {
public:
    explicit StateNodeEvent(const StateRecord& record)
        : m_record(record)
    {
    }

    void process() override;

    // The player's state callback: copies the record into an event and posts it.
    static void Forward(void* context, const StateRecord& record);

private:
    StateRecord m_record;
};
