/*
 * Removes the identified item from the shared player on the worker's thread, with both flags true.
 */
#include "binding/RemoveWorker.h"

#include "player/AudioPlayer.h"

RemoveWorker::RemoveWorker(const std::string& identifier, v8::Local<v8::Value> callback)
    : AudioAsyncWorker(callback)
    , m_identifier(identifier)
{
}

void RemoveWorker::Execute()
{
    AudioPlayer::GetShared()->remove(m_identifier, true, true);
}
