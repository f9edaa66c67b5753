#pragma once

#include "binding/NodeEvent.h"

#include <nan.h>

// A script callback for work that was done at once on the main thread: it still runs
// later, from the event queue, as a worker's callback would. Made on the main thread.
class DeferredCallbackEvent : public NodeEvent {
public:
    // Queues callback(null), or callback(null, result); nothing when it is not a function.
    static void Post(v8::Local<v8::Value> callback);
    static void Post(v8::Local<v8::Value> callback, bool result);

    void process() override;

private:
    DeferredCallbackEvent(v8::Local<v8::Function> callback, bool hasResult, bool result);
    static void Post(v8::Local<v8::Value> callback, bool hasResult, bool result);

    Nan::Global<v8::Function> m_callback;
    bool m_hasResult;
    bool m_result;
};
