#include "binding/NodeProperties.h"

#include "util/Logger.h"

namespace {

bool Set(v8::Local<v8::Object> object, const char* key, v8::Local<v8::Value> value)
{
    Nan::TryCatch tryCatch; // a throwing setter counts as a refusal
    return Nan::Set(object, Nan::New(key).ToLocalChecked(), value).FromMaybe(false);
}

} // namespace

void NodeProperties::SetBool(v8::Local<v8::Object> object, const char* key, bool value)
{
    if (!Set(object, key, Nan::New(value)))
        Logger::Log(LogError, "Node: Unable to set %s to %d.", key, static_cast<int>(value));
}

void NodeProperties::SetNumber(v8::Local<v8::Object> object, const char* key, double value)
{
    if (!Set(object, key, Nan::New(value)))
        Logger::Log(LogError, "Node: Unable to set %s to %f.", key, value);
}

void NodeProperties::SetString(v8::Local<v8::Object> object, const char* key, const std::string& value)
{
    v8::Local<v8::String> text;
    if (!Nan::New(value).ToLocal(&text) || !Set(object, key, text))
        Logger::Log(LogError, "Node: Unable to set %s to %s.", key, value);
}

void NodeProperties::SetValue(v8::Local<v8::Object> object, const char* key, v8::Local<v8::Value> value)
{
    if (!Set(object, key, value))
        Logger::Log(LogError, "Node: Unable to set %s.", key);
}
