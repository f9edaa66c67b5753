/*
 * Pauses the shared player from the worker's thread, passing the immediate flag through.
 */
#include "binding/PauseWorker.h"

#include "player/AudioPlayer.h"

PauseWorker::PauseWorker(bool immediate, v8::Local<v8::Value> callback)
    : AudioAsyncWorker(callback)
    , m_immediate(immediate)
{
}

void PauseWorker::Execute()
{
    AudioPlayer::GetShared()->pause(m_immediate);
}
