#pragma once

#include "binding/ScriptCallback.h"

#include <nan.h>

// The argument errors the script may see from the engine: counts, lists that are not arrays and
// registrations that are not functions. Each throws a script Error and answers false.
class NodeChecks {
public:
    using Info = Nan::FunctionCallbackInfo<v8::Value>;

    static bool ExpectCount(const Info& info, int count, const char* message);
    static bool ExpectAtLeast(const Info& info, int count, const char* message);
    // "AudioPlayerNode::<method> - <what> must be an array"
    static void ThrowNotArray(const char* method, const char* what);
    // Stores value as the callback of kind; anything but a function is refused and changes nothing.
    static bool StoreFunction(v8::Local<v8::Value> value, ScriptCallback kind, const char* method);

    // NaN and the infinities never reach the engine: the call is ignored with a warning instead
    // (not an Error: the conversions of other wrong values do not throw either).
    static bool Finite(double value, const char* method);
};
