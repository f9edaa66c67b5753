/*
 * Implements the argument checks of the script-facing methods: the count, array and function
 * checks throw a script Error, and those that return a bool answer false so the caller can return
 * at once, while Finite only logs a warning.
 */
#include "binding/NodeChecks.h"

#include "binding/NodeCallbacks.h"
#include "util/Logger.h"

#include <cmath>
#include <string>

bool NodeChecks::ExpectCount(const Info& info, int count, const char* message)
{
    // Exactly count arguments are required, so one extra argument fails just as one missing does.
    if (info.Length() == count)
        return true;
    Nan::ThrowError(message);
    return false;
}

bool NodeChecks::ExpectAtLeast(const Info& info, int count, const char* message)
{
    if (info.Length() >= count)
        return true;
    Nan::ThrowError(message);
    return false;
}

void NodeChecks::ThrowNotArray(const char* method, const char* what)
{
    Nan::ThrowError((std::string("AudioPlayerNode::") + method + " - " + what + " must be an array").c_str());
}

bool NodeChecks::StoreFunction(v8::Local<v8::Value> value, ScriptCallback kind, const char* method)
{
    // A refused value leaves any function stored earlier for this kind in place.
    if (!value->IsFunction()) {
        Nan::ThrowError((std::string("AudioPlayerNode::") + method + " - expected a function").c_str());
        return false;
    }
    NodeCallbacks::Store(kind, value.As<v8::Function>());
    return true;
}

bool NodeChecks::Finite(double value, const char* method)
{
    if (std::isfinite(value))
        return true;
    // The bad value is named for the log; for example, -1/0 logs -Infinity.
    const char* text = std::isnan(value) ? "NaN" : value > 0 ? "Infinity" : "-Infinity";
    Logger::Log(LogWarning, "Ignoring %s: not a finite number (%s).", method, text);
    return false;
}
