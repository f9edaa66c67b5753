/*
 * Sets properties on payload objects for the event classes, logging an error instead of throwing
 * when a set fails. Fixed keys go through a cache keyed by the literal's address, while the names
 * in SetNamedString come from data and are made afresh each call.
 */
#include "binding/NodeProperties.h"

#include "util/Logger.h"

#include <unordered_map>

namespace {

// Keys are string literals: each is made an internalized V8 string once and kept, so
// filling an event costs no key conversions (main thread only).
v8::Local<v8::String> Key(const char* key)
{
    // Keyed by pointer, not text, so each key must be a string with static storage: a reused
    // address would find another string's key.
    static std::unordered_map<const char*, v8::Eternal<v8::String>> keys;
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    auto found = keys.find(key);
    if (found != keys.end())
        return found->second.Get(isolate);
    v8::Local<v8::String> name =
        v8::String::NewFromUtf8(isolate, key, v8::NewStringType::kInternalized).ToLocalChecked();
    keys.emplace(key, v8::Eternal<v8::String>(isolate, name));
    return name;
}

bool Set(v8::Local<v8::Object> object, const char* key, v8::Local<v8::Value> value)
{
    Nan::TryCatch tryCatch; // a throwing setter counts as a refusal
    return Nan::Set(object, Key(key), value).FromMaybe(false);
}

} // namespace

void NodeProperties::SetBool(v8::Local<v8::Object> object, const char* key, bool value)
{
    // A failure is only logged; the payload is still delivered without that property.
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
    // Nan::New fails for a string too long for V8; the property is then left unset and the failure
    // logged.
    if (!Nan::New(value).ToLocal(&text) || !Set(object, key, text))
        Logger::Log(LogError, "Node: Unable to set %s to %s.", key, value);
}

void NodeProperties::SetValue(v8::Local<v8::Object> object, const char* key, v8::Local<v8::Value> value)
{
    if (!Set(object, key, value))
        Logger::Log(LogError, "Node: Unable to set %s.", key);
}

void NodeProperties::SetNamedString(v8::Local<v8::Object> object, const std::string& name, const std::string& value)
{
    v8::Local<v8::String> key;
    v8::Local<v8::String> text;
    // Unlike Set, the key is made per call because header names vary; the TryCatch likewise turns
    // a throwing setter into a logged refusal.
    Nan::TryCatch tryCatch;
    if (!Nan::New(name).ToLocal(&key) || !Nan::New(value).ToLocal(&text)
        || !Nan::Set(object, key, text).FromMaybe(false))
        Logger::Log(LogError, "Node: Unable to set %s to %s.", name, value);
}
