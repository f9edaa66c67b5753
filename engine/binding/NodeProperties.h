#pragma once

#include <nan.h>

#include <string>

// Fills result and event objects. A property the host refuses is logged and skipped.
// Keys given as const char* must be string literals (they are cached by address).
class NodeProperties {
public:
    // For names that come from outside (header names).
    static void SetNamedString(v8::Local<v8::Object> object, const std::string& name, const std::string& value);
    static void SetBool(v8::Local<v8::Object> object, const char* key, bool value);
    static void SetNumber(v8::Local<v8::Object> object, const char* key, double value);
    static void SetString(v8::Local<v8::Object> object, const char* key, const std::string& value);
    // For arrays and nested objects.
    static void SetValue(v8::Local<v8::Object> object, const char* key, v8::Local<v8::Value> value);
};
