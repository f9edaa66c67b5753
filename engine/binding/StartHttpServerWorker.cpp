/*
 * Starts the local HTTP server off the script thread and answers with the port Start returned;
 * m_listeningPort stays -1 until Execute sets it.
 */
#include "binding/StartHttpServerWorker.h"

#include "binding/LocalHttpServer.h"

StartHttpServerWorker::StartHttpServerWorker(v8::Local<v8::Value> callback, int port)
    : AudioAsyncWorker(callback)
    , m_port(port)
{
}

void StartHttpServerWorker::Execute()
{
    m_listeningPort = LocalHttpServer::Start(m_port);
}

void StartHttpServerWorker::HandleOKCallback()
{
    Nan::HandleScope scope;
    v8::Local<v8::Value> argv[] = {Nan::Null(), Nan::New(m_listeningPort)};
    callBack(2, argv);
}
