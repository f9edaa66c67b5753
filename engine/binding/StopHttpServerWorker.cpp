/*
 * Stops the local HTTP server off the script thread, then calls back with a single null argument.
 */
#include "binding/StopHttpServerWorker.h"

#include "binding/LocalHttpServer.h"

StopHttpServerWorker::StopHttpServerWorker(v8::Local<v8::Value> callback)
    : AudioAsyncWorker(callback)
{
}

void StopHttpServerWorker::Execute()
{
    LocalHttpServer::Stop();
}

void StopHttpServerWorker::HandleOKCallback()
{
    Nan::HandleScope scope;
    v8::Local<v8::Value> argv[] = {Nan::Null()};
    callBack(1, argv);
}
