/*
 * Resumes the shared player by calling play on the worker's thread.
 */
#include "binding/ResumeWorker.h"

#include "player/AudioPlayer.h"

ResumeWorker::ResumeWorker(v8::Local<v8::Value> callback)
    : AudioAsyncWorker(callback)
{
}

void ResumeWorker::Execute()
{
    AudioPlayer::GetShared()->play();
}
