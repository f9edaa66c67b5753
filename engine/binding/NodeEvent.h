#pragma once

#include "binding/ScriptCallback.h"

#include <nan.h>

#include <functional>

// An engine notification on its way to a script function. Made on any thread, posted to the
// NodeEventQueue, processed on the main thread.
class NodeEvent {
public:
    virtual ~NodeEvent() = default;
    virtual void process() = 0;

protected:
    using PayloadFiller = std::function<void(v8::Local<v8::Object> payload)>;

    // Calls the function stored for `kind` (read now, not when the event was posted) with one payload
    // object, through the host's callback entry under `resourceName`. Dropped when none is stored.
    static void Deliver(ScriptCallback kind, const char* resourceName, const PayloadFiller& fill);
};
