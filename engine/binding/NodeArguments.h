#pragma once

#include "model/NetworkConnection.h"

#include <nan.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Conversions of script values into engine values. They never throw: a conversion the script makes
// throw gives 0, NaN, false or "".
class NodeArguments {
public:
    static int32_t ToInt(v8::Local<v8::Value> value);
    // The script's 32-bit integer conversion of a number already converted (0 for NaN and the infinities).
    static int32_t ToInt(double number);
    static double ToDouble(v8::Local<v8::Value> value);
    static bool ToBool(v8::Local<v8::Value> value);
    // null and undefined give "".
    static std::string ToString(v8::Local<v8::Value> value);

    // Properties: only own properties count; otherwise "", the default, or false.
    static bool HasOwn(v8::Local<v8::Object> object, const char* key);
    static std::string StringProperty(v8::Local<v8::Object> object, const char* key);
    static int32_t IntProperty(v8::Local<v8::Object> object, const char* key, int32_t defaultValue);
    static double NumberProperty(v8::Local<v8::Object> object, const char* key, double defaultValue);
    static bool BoolProperty(v8::Local<v8::Object> object, const char* key);
    // False when the property is absent or not an array.
    static bool ArrayProperty(v8::Local<v8::Object> object, const char* key, v8::Local<v8::Array>& array);

    // Each element of `array`, read as an object (a non-object reads as one without properties).
    static v8::Local<v8::Object> ObjectAt(v8::Local<v8::Array> array, uint32_t index);

    // An array of { uri, local, relay }; false (nothing read) when `value` is not an array.
    static bool ReadConnections(v8::Local<v8::Value> value, std::vector<std::shared_ptr<NetworkConnection>>& out);
    static bool ReadStrings(v8::Local<v8::Value> value, std::vector<std::string>& out);
    static bool ReadInts(v8::Local<v8::Value> value, std::vector<int>& out);
    static bool ReadFloats(v8::Local<v8::Value> value, std::vector<float>& out);
    static bool ReadNumbers(v8::Local<v8::Value> value, std::vector<double>& out);
};
