/*
 * Resets the shared disk cache in Execute, and the base class answers the callback.
 */
#include "binding/ClearCacheWorker.h"

#include "cache/DiskCacheManager.h"

ClearCacheWorker::ClearCacheWorker(v8::Local<v8::Value> callback)
    : AudioAsyncWorker(callback)
{
}

void ClearCacheWorker::Execute()
{
    DiskCacheManager::GetShared()->resetCache();
}
