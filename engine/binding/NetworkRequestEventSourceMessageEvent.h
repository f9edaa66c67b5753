#pragma once

#include "binding/NodeEvent.h"

#include <string>

// One message of an EventSource stream requested by the script.
class NetworkRequestEventSourceMessageEvent : public NodeEvent {
public:
    NetworkRequestEventSourceMessageEvent(int id, std::string event, std::string data)
        : m_id(id)
        , m_event(std::move(event))
        , m_data(std::move(data))
    {
    }

    void process() override;

private:
    int m_id;
    std::string m_event;
    std::string m_data;
};
