#include "binding/AudioDeviceChangedEvent.h"

#include "binding/NodeEventQueue.h"
#include "binding/NodeProperties.h"

void AudioDeviceChangedEvent::process()
{
    // Scripts know this event under the same resource name as a completed network request.
    Deliver(ScriptCallback::AudioDeviceChange, "tolvar:networkrequestcompleted", [this](v8::Local<v8::Object> payload) {
        NodeProperties::SetString(payload, "name", m_name);
        NodeProperties::SetString(payload, "type", m_type);
    });
}

void AudioDeviceChangedEvent::Forward(void*, const std::string& name, const std::string& type)
{
    NodeEventQueue::Post(std::make_shared<AudioDeviceChangedEvent>(name, type));
}
