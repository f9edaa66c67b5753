#pragma once

#include <nan.h>

// Base of every background worker: Execute runs on the host's thread pool, the completion on the main
// thread. The callback argument is kept whatever its type; the base completion calls it with
// (null, null) when it is a function and does nothing otherwise.
class AudioAsyncWorker : public Nan::AsyncWorker {
public:
    explicit AudioAsyncWorker(v8::Local<v8::Value> callback);

    // Hands the worker to the host's thread pool; the pool owns it from then on.
    static void Queue(AudioAsyncWorker* worker);

protected:
    void HandleOKCallback() override;
    void HandleErrorCallback() override;

    // Calls the stored callback with the global object as receiver, if it is a function.
    void callBack(int argc, v8::Local<v8::Value> argv[]);

private:
    Nan::Global<v8::Value> m_callback;
};
