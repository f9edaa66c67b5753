#include "binding/NodeEvent.h"

#include "binding/NodeCallbacks.h"

void NodeEvent::Deliver(ScriptCallback kind, const char* resourceName, const PayloadFiller& fill)
{
    Nan::HandleScope scope;
    v8::Local<v8::Function> function = NodeCallbacks::Get(kind);
    if (function.IsEmpty())
        return;
    v8::Local<v8::Object> payload = Nan::New<v8::Object>();
    fill(payload);
    // A fresh async context per delivery, so async hooks and the task queues see a proper callback.
    Nan::AsyncResource context(resourceName);
    v8::Local<v8::Value> argv[] = {payload};
    context.runInAsyncScope(Nan::GetCurrentContext()->Global(), function, 1, argv);
}
