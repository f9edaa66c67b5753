/*
 * Base worker that keeps the script's callback through the pool run and calls it back on the main
 * thread with an (error, result) pair.
 */
#include "binding/AudioAsyncWorker.h"

AudioAsyncWorker::AudioAsyncWorker(v8::Local<v8::Value> callback)
    : Nan::AsyncWorker(nullptr)
    , m_callback(callback)
{
}

void AudioAsyncWorker::Queue(AudioAsyncWorker* worker)
{
    Nan::AsyncQueueWorker(worker);
}

void AudioAsyncWorker::HandleOKCallback()
{
    Nan::HandleScope scope;
    v8::Local<v8::Value> argv[] = {Nan::Null(), Nan::Null()};
    callBack(2, argv);
}

void AudioAsyncWorker::HandleErrorCallback()
{
    Nan::HandleScope scope;
    v8::Local<v8::Value> argv[] = {Nan::New(ErrorMessage()).ToLocalChecked(), Nan::Null()};
    callBack(2, argv);
}

void AudioAsyncWorker::callBack(int argc, v8::Local<v8::Value> argv[])
{
    Nan::HandleScope scope;
    v8::Local<v8::Value> callback = Nan::New(m_callback);
    if (!callback->IsFunction())
        return;
    // A plain call: workers answer outside the host's async-context entry, unlike events.
    Nan::Call(callback.As<v8::Function>(), Nan::GetCurrentContext()->Global(), argc, argv);
}
