/*
 * Script entry points for output devices. The list and the choice run as pool workers that answer
 * through callbacks. The change notice is a stored function that the engine reaches through
 * AudioDeviceChangedEvent.
 */
#include "binding/AudioPlayerNode.h"

#include "binding/AudioDeviceChangedEvent.h"
#include "binding/GetAudioDevicesWorker.h"
#include "binding/NodeArguments.h"
#include "binding/NodeChecks.h"
#include "binding/SetAudioDeviceWorker.h"
#include "player/AudioPlayer.h"

// Output devices: the list, the choice, and the change notice.

NAN_METHOD(AudioPlayerNode::SetAudioDeviceChangeCallback)
{
    if (NodeChecks::StoreFunction(info[0], ScriptCallback::AudioDeviceChange, "setAudioDeviceChangeCallback"))
        AudioPlayer::GetShared()->setAudioDeviceChangeCallback(&AudioDeviceChangedEvent::Forward, nullptr);
}

NAN_METHOD(AudioPlayerNode::GetAudioDevices)
{
    AudioAsyncWorker::Queue(new GetAudioDevicesWorker(info[0]));
}

NAN_METHOD(AudioPlayerNode::SetAudioDevice)
{
    // Without exactly two arguments nothing is queued, and the callback is never called.
    if (NodeChecks::ExpectCount(info, 2, "AudioPlayerNode::setAudioDevice - expected 2 args"))
        AudioAsyncWorker::Queue(new SetAudioDeviceWorker(NodeArguments::ToString(info[0]), info[1]));
}
