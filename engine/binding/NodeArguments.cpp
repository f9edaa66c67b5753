/*
 * Reads script values into engine values without letting a script exception escape: each
 * conversion that can run script code sits under a Nan::TryCatch, which swallows the exception so
 * the caller gets a fallback instead. The property readers first check HasOwn, then fetch with
 * Property, then convert, so an inherited or missing key gives the default. The array readers
 * build a whole new vector and assign it to out only when the value is an array.
 */
#include "binding/NodeArguments.h"

#include <cmath>
#include <limits>

namespace {

// A getter that throws is swallowed here and reads as undefined, which each converter then maps to
// its fallback.
v8::Local<v8::Value> Property(v8::Local<v8::Object> object, const char* key)
{
    Nan::TryCatch tryCatch;
    v8::Local<v8::Value> value;
    if (!Nan::Get(object, Nan::New(key).ToLocalChecked()).ToLocal(&value))
        return Nan::Undefined();
    return value;
}

template <typename T, typename Read>
bool ReadArray(v8::Local<v8::Value> value, std::vector<T>& out, Read read)
{
    if (!value->IsArray())
        return false;
    v8::Local<v8::Array> array = value.As<v8::Array>();
    std::vector<T> result;
    // Length is read again on each pass, so an element getter that shrinks or grows the array
    // changes how many elements are read.
    result.reserve(array->Length());
    for (uint32_t i = 0; i < array->Length(); ++i) {
        Nan::TryCatch tryCatch;
        v8::Local<v8::Value> element;
        if (!Nan::Get(array, i).ToLocal(&element))
            element = Nan::Undefined();
        result.push_back(read(element));
    }
    // Only now is out replaced, so the caller's vector keeps its old contents until the whole
    // array has been read.
    out = std::move(result);
    return true;
}

} // namespace

int32_t NodeArguments::ToInt(v8::Local<v8::Value> value)
{
    Nan::TryCatch tryCatch;
    // Non-numbers go through the script's number then 32-bit conversion: "12.9" gives 12, 2^32 + 5
    // gives 5, and a throwing valueOf gives 0.
    return Nan::To<int32_t>(value).FromMaybe(0);
}

int32_t NodeArguments::ToInt(double number)
{
    // A number converts without running script code, so nothing can throw here.
    return Nan::To<int32_t>(Nan::New<v8::Number>(number)).FromMaybe(0);
}

double NodeArguments::ToDouble(v8::Local<v8::Value> value)
{
    Nan::TryCatch tryCatch;
    // A throwing conversion gives NaN, the same as a non-numeric string; NumberProperty's default
    // applies only to an absent key, never to NaN.
    return Nan::To<double>(value).FromMaybe(std::numeric_limits<double>::quiet_NaN());
}

bool NodeArguments::ToBool(v8::Local<v8::Value> value)
{
    // Truthiness runs no script code, so no TryCatch is needed: 0, "", NaN, null and undefined are
    // false, and any object is true.
    return value->BooleanValue(v8::Isolate::GetCurrent());
}

std::string NodeArguments::ToString(v8::Local<v8::Value> value)
{
    // null and undefined are checked first because the script's String conversion would turn them
    // into "null" and "undefined".
    if (value->IsNullOrUndefined())
        return std::string();
    Nan::TryCatch tryCatch;
    v8::Local<v8::String> text;
    if (!Nan::To<v8::String>(value).ToLocal(&text))
        return std::string();
    Nan::Utf8String utf8(text);
    // Building from pointer and length keeps embedded NUL characters that a C-string copy would
    // cut off.
    return std::string(*utf8 ? *utf8 : "", utf8.length());
}

bool NodeArguments::HasOwn(v8::Local<v8::Object> object, const char* key)
{
    Nan::TryCatch tryCatch;
    // A failed or throwing check, such as from a Proxy trap, counts as absent, so the property
    // readers fall back to their defaults.
    return Nan::HasOwnProperty(object, Nan::New(key).ToLocalChecked()).FromMaybe(false);
}

std::string NodeArguments::StringProperty(v8::Local<v8::Object> object, const char* key)
{
    // HasOwn and Property are two lookups, so a present key whose getter throws still gives ""
    // through the undefined path.
    return HasOwn(object, key) ? ToString(Property(object, key)) : std::string();
}

int32_t NodeArguments::IntProperty(v8::Local<v8::Object> object, const char* key, int32_t defaultValue)
{
    return HasOwn(object, key) ? ToInt(Property(object, key)) : defaultValue;
}

double NodeArguments::NumberProperty(v8::Local<v8::Object> object, const char* key, double defaultValue)
{
    return HasOwn(object, key) ? ToDouble(Property(object, key)) : defaultValue;
}

bool NodeArguments::BoolProperty(v8::Local<v8::Object> object, const char* key)
{
    // The && skips the read when the key is absent, giving false without touching the value.
    return HasOwn(object, key) && ToBool(Property(object, key));
}

bool NodeArguments::ArrayProperty(v8::Local<v8::Object> object, const char* key, v8::Local<v8::Array>& array)
{
    if (!HasOwn(object, key))
        return false;
    v8::Local<v8::Value> value = Property(object, key);
    // A present key holding a non-array returns false and leaves array unchanged, just like an
    // absent key.
    if (!value->IsArray())
        return false;
    array = value.As<v8::Array>();
    return true;
}

v8::Local<v8::Object> NodeArguments::ObjectAt(v8::Local<v8::Array> array, uint32_t index)
{
    Nan::TryCatch tryCatch;
    v8::Local<v8::Value> element;
    // A failed read and a non-object element both give a fresh empty object, so property readers
    // on it give their defaults.
    if (Nan::Get(array, index).ToLocal(&element) && element->IsObject())
        return element.As<v8::Object>();
    return Nan::New<v8::Object>();
}

bool NodeArguments::ReadConnections(v8::Local<v8::Value> value, std::vector<std::shared_ptr<NetworkConnection>>& out)
{
    if (!value->IsArray())
        return false;
    v8::Local<v8::Array> array = value.As<v8::Array>();
    std::vector<std::shared_ptr<NetworkConnection>> connections;
    for (uint32_t i = 0; i < array->Length(); ++i) {
        v8::Local<v8::Object> connection = ObjectAt(array, i);
        // One statement per key: argument evaluation order is unspecified, and getters see the order.
        const std::string uri = StringProperty(connection, "uri");
        const bool local = BoolProperty(connection, "local");
        const bool relay = BoolProperty(connection, "relay");
        // A non-object element still yields a connection, with uri "" and both flags false.
        connections.push_back(std::make_shared<NetworkConnection>(uri, local, relay));
    }
    out = std::move(connections);
    return true;
}

bool NodeArguments::ReadStrings(v8::Local<v8::Value> value, std::vector<std::string>& out)
{
    // null and undefined elements become "", and numbers their script text.
    return ReadArray(value, out, [](v8::Local<v8::Value> element) { return ToString(element); });
}

bool NodeArguments::ReadInts(v8::Local<v8::Value> value, std::vector<int>& out)
{
    // NaN, non-numeric or throwing elements give 0; other values wrap to 32 bits as in ToInt.
    return ReadArray(value, out, [](v8::Local<v8::Value> element) { return static_cast<int>(ToInt(element)); });
}

bool NodeArguments::ReadFloats(v8::Local<v8::Value> value, std::vector<float>& out)
{
    // A failed conversion's NaN carries through as a float NaN.
    return ReadArray(value, out, [](v8::Local<v8::Value> element) { return static_cast<float>(ToDouble(element)); });
}

bool NodeArguments::ReadNumbers(v8::Local<v8::Value> value, std::vector<double>& out)
{
    return ReadArray(value, out, [](v8::Local<v8::Value> element) { return ToDouble(element); });
}
