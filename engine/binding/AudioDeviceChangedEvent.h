#pragma once

#include "binding/NodeEvent.h"

#include <string>

// The output device changed (or is reported for the first time).
class AudioDeviceChangedEvent : public NodeEvent {
public:
    AudioDeviceChangedEvent(const std::string& name, const std::string& type)
        : m_name(name)
        , m_type(type)
    {
    }

    void process() override;

    // The player's device-change callback.
    static void Forward(void* context, const std::string& name, const std::string& type);

private:
    std::string m_name;
    std::string m_type;
};
