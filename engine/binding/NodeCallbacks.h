#pragma once

#include "binding/ScriptCallback.h"

#include <nan.h>

// The module-wide script functions registered for events, shared by every AudioPlayer object (the
// last registration wins). The handles are touched on the main thread only; IsStored may be asked
// from any thread.
class NodeCallbacks {
public:
    static void Store(ScriptCallback kind, v8::Local<v8::Function> function);
    // The stored function, or an empty handle. Call inside a handle scope.
    static v8::Local<v8::Function> Get(ScriptCallback kind);
    static bool IsStored(ScriptCallback kind);
    static void Reset(ScriptCallback kind);
    static void ResetAll();
};
