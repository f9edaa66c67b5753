#pragma once

#include "binding/NodeEvent.h"
#include "util/LogLevel.h"

#include <cstdint>
#include <string>

// One engine log message, delivered to the script's log function.
class LogNodeEvent : public NodeEvent {
public:
    LogNodeEvent(int32_t level, const std::string& message)
        : m_level(level)
        , m_message(message)
    {
    }

    void process() override;

    // The logger's callback: posts the message; never calls script code itself.
    static void Forward(LogLevel level, const std::string& message);

private:
    int32_t m_level;
    std::string m_message;
};
