#include "binding/AudioPlayerNode.h"

#include "audio/StreamRecorder.h"
#include "binding/NodeArguments.h"
#include "binding/NodeChecks.h"
#include "player/AudioPlayer.h"

#include <string>
#include <vector>

// Settings that take more than one value; the one-line setters are in NodeSetters.

NAN_METHOD(AudioPlayerNode::SetPlayerInfo)
{
    if (info.Length() != 1 || !info[0]->IsObject()) {
        Nan::ThrowError("AudioPlayerNode::setPlayerInfo - expected one arg (map)");
        return;
    }
    v8::Local<v8::Object> object = info[0].As<v8::Object>();
    const auto& playerInfo = AudioPlayer::GetShared()->settings()->playerInfo();
    const auto& names = PlayerInfo::FieldNames();
    for (size_t field = 0; field < names.size(); ++field) {
        if (NodeArguments::HasOwn(object, names[field]))
            playerInfo->set(static_cast<PlayerInfo::Field>(field), NodeArguments::StringProperty(object, names[field]));
    }
}

NAN_METHOD(AudioPlayerNode::SetEqualizerValues)
{
    std::vector<int> frequencies;
    std::vector<float> gains;
    if (!NodeArguments::ReadInts(info[0], frequencies)) {
        NodeChecks::ThrowNotArray("setEqualizerValues", "frequencies");
        return;
    }
    if (!NodeArguments::ReadFloats(info[1], gains)) {
        NodeChecks::ThrowNotArray("setEqualizerValues", "gains");
        return;
    }
    if (frequencies.size() != gains.size()) {
        Nan::ThrowError("AudioPlayerNode::setEqualizerValues - frequencies and gains must have the same length");
        return;
    }
    AudioPlayer::GetShared()->setEqualizerValues(frequencies, gains);
}

NAN_METHOD(AudioPlayerNode::SetAudioStreamRecording)
{
    if (!NodeChecks::ExpectCount(info, 1, "AudioPlayerNode::setAudioStreamRecording - expected 1 args"))
        return;
    StreamRecorder::g_recordStreams = NodeArguments::ToBool(info[0]);
}
