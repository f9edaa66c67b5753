/*
 * Passes one script request id to the shared network request manager's cancel when the worker
 * executes.
 */
#include "binding/NetworkCancelWorker.h"

#include "net/NetworkRequestManager.h"

NetworkCancelWorker::NetworkCancelWorker(v8::Local<v8::Value> callback, int id)
    : AudioAsyncWorker(callback)
    , m_id(id)
{
}

void NetworkCancelWorker::Execute()
{
    NetworkRequestManager::GetShared()->cancel(m_id);
}
