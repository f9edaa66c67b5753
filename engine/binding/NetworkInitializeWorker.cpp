/*
 * Runs the shared network manager's initialize inside an async worker whose callback the script
 * supplies.
 */
#include "binding/NetworkInitializeWorker.h"

#include "net/NetworkRequestManager.h"

NetworkInitializeWorker::NetworkInitializeWorker(v8::Local<v8::Value> callback)
    : AudioAsyncWorker(callback)
{
}

void NetworkInitializeWorker::Execute()
{
    NetworkRequestManager::GetShared()->initialize();
}
