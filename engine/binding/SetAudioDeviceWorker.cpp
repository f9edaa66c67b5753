/*
 * Switches the shared player to the output device with the given uuid on the worker's thread.
 */
#include "binding/SetAudioDeviceWorker.h"

#include "player/AudioPlayer.h"

SetAudioDeviceWorker::SetAudioDeviceWorker(const std::string& uuid, v8::Local<v8::Value> callback)
    : AudioAsyncWorker(callback)
    , m_uuid(uuid)
{
}

void SetAudioDeviceWorker::Execute()
{
    AudioPlayer::GetShared()->setAudioDevice(m_uuid);
}
