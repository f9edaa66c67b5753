/*
 * Calls stop on the shared player from the worker's thread.
 */
#include "binding/StopWorker.h"

#include "player/AudioPlayer.h"

StopWorker::StopWorker(v8::Local<v8::Value> callback)
    : AudioAsyncWorker(callback)
{
}

void StopWorker::Execute()
{
    AudioPlayer::GetShared()->stop();
}
