/*
 * Script setters that carry several values: player identity fields, equalizer bands and the
 * stream-recording switch. Each one checks and converts its arguments on the main thread. Only the
 * equalizer change reaches the engine through command(); the others write shared state directly.
 */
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
    // Only own properties named in PlayerInfo::FieldNames are copied, and an absent field keeps
    // its previous value. The index into that list is cast to the Field value, so the two must
    // keep the same order.
    const auto& playerInfo = AudioPlayer::GetShared()->settings()->playerInfo();
    const auto& names = PlayerInfo::FieldNames();
    for (size_t field = 0; field < names.size(); ++field) {
        if (NodeArguments::HasOwn(object, names[field]))
            playerInfo->set(static_cast<PlayerInfo::Field>(field), NodeArguments::StringProperty(object, names[field]));
    }
}

NAN_METHOD(AudioPlayerNode::SetEqualizerValues)
{
    // Both read as numbers first, so that one check keeps NaN and the infinities out of the filters.
    std::vector<double> frequencyNumbers;
    std::vector<double> gainNumbers;
    if (!NodeArguments::ReadNumbers(info[0], frequencyNumbers)) {
        NodeChecks::ThrowNotArray("setEqualizerValues", "frequencies");
        return;
    }
    if (!NodeArguments::ReadNumbers(info[1], gainNumbers)) {
        NodeChecks::ThrowNotArray("setEqualizerValues", "gains");
        return;
    }
    // The lengths must match because each frequency is paired with the gain at the same index.
    if (frequencyNumbers.size() != gainNumbers.size()) {
        Nan::ThrowError("AudioPlayerNode::setEqualizerValues - frequencies and gains must have the same length");
        return;
    }
    std::vector<int> frequencies;
    std::vector<float> gains;
    for (size_t i = 0; i < frequencyNumbers.size(); ++i) {
        // A non-finite entry anywhere stops the whole call before any band is applied; for
        // example, [100, NaN] with [1, 2] changes nothing.
        if (!NodeChecks::Finite(frequencyNumbers[i], "setEqualizerValues")
            || !NodeChecks::Finite(gainNumbers[i], "setEqualizerValues"))
            return;
        frequencies.push_back(NodeArguments::ToInt(frequencyNumbers[i]));
        gains.push_back(static_cast<float>(gainNumbers[i]));
    }
    // The vectors are moved into the command, so it owns its data after this call returns.
    AudioPlayer::GetShared()->command([frequencies = std::move(frequencies), gains = std::move(gains)](
                                          AudioPlayer& player) { player.setEqualizerValues(frequencies, gains); });
}

NAN_METHOD(AudioPlayerNode::SetAudioStreamRecording)
{
    if (!NodeChecks::ExpectCount(info, 1, "AudioPlayerNode::setAudioStreamRecording - expected 1 args"))
        return;
    StreamRecorder::g_recordStreams = NodeArguments::ToBool(info[0]);
}
