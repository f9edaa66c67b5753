/*
 * Delays a callback for work already done: Post wraps the function and queues it, and process
 * calls it later from the event queue.
 */
#include "binding/DeferredCallbackEvent.h"

#include "binding/NodeEventQueue.h"

#include <memory>

DeferredCallbackEvent::DeferredCallbackEvent(v8::Local<v8::Function> callback, bool hasResult, bool result)
    : m_callback(callback)
    , m_hasResult(hasResult)
    , m_result(result)
{
}

void DeferredCallbackEvent::Post(v8::Local<v8::Value> callback)
{
    Post(callback, false, false);
}

void DeferredCallbackEvent::Post(v8::Local<v8::Value> callback, bool result)
{
    Post(callback, true, result);
}

void DeferredCallbackEvent::Post(v8::Local<v8::Value> callback, bool hasResult, bool result)
{
    // A callback that is not a function is dropped before anything is allocated.
    if (!callback->IsFunction())
        return;
    NodeEventQueue::Post(std::shared_ptr<DeferredCallbackEvent>(
        new DeferredCallbackEvent(callback.As<v8::Function>(), hasResult, result)));
}

void DeferredCallbackEvent::process()
{
    Nan::HandleScope scope;
    v8::Local<v8::Value> argv[] = {Nan::Null(), Nan::New(m_result)};
    // A plain call with the global object as receiver, as workers answer.
    Nan::Call(Nan::New(m_callback), Nan::GetCurrentContext()->Global(), m_hasResult ? 2 : 1, argv);
    // Releasing the global handle after the single call lets the function be collected.
    m_callback.Reset();
}
