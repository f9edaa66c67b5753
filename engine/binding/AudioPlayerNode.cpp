/*
 * Registers the script's AudioPlayer class when the module loads, builds its prototype from a
 * table of named methods, and ties engine shutdown to the host environment's teardown. Each
 * instance is an empty wrapper. The state and log methods store a script function and then point
 * the shared engine or logger at a forwarder that posts events. Init starts the event queue those
 * events go through, and the cleanup hook stops the event producers before that queue.
 */
#include "binding/AudioPlayerNode.h"

#include "binding/LocalHttpServer.h"
#include "binding/LogNodeEvent.h"
#include "binding/NodeArguments.h"
#include "binding/NodeCallbacks.h"
#include "binding/NodeChecks.h"
#include "binding/NodeEventQueue.h"
#include "binding/NodeSetters.h"
#include "binding/StateNodeEvent.h"
#include "player/AudioPlayer.h"
#include "util/Logger.h"

#include <node.h>

#include <string>

// The class itself: its registration, construction and teardown, and the state and log events.
// The other methods live in AudioPlayerNode<Family>.cpp, the one-line setters in NodeSetters.

Nan::Persistent<v8::Function>& AudioPlayerNode::Constructor()
{
    // Never freed, like the other module-wide handles.
    static auto* constructor = new Nan::Persistent<v8::Function>();
    return *constructor;
}

NAN_MODULE_INIT(AudioPlayerNode::Init)
{
    v8::Local<v8::FunctionTemplate> tpl = Nan::New<v8::FunctionTemplate>(New);
    tpl->SetClassName(Nan::New("AudioPlayer").ToLocalChecked());
    // The single internal field holds the native pointer that Wrap stores in New.
    tpl->InstanceTemplate()->SetInternalFieldCount(1);

    // The prototype's methods in the script's order; a null method comes from the setters table.
    static const struct {
        const char* name;
        Nan::FunctionCallback method;
    } methods[] = {
        {"Destroy", Destroy},
        {"setPlayerInfo", SetPlayerInfo},
        {"setCertPath", nullptr},
        {"setPluginPath", nullptr},
        {"setStateChangeCallback", SetStateChangeCallback},
        {"setStateChangeMaxInterval", nullptr},
        {"enableStateChanges", nullptr},
        {"disableStateChanges", nullptr},
        {"setLoggerCallback", SetLoggerCallback},
        {"assimilateOfflineMediaFile", AssimilateOfflineMediaFile},
        {"setAudioDeviceChangeCallback", SetAudioDeviceChangeCallback},
        {"enqueue", Enqueue},
        {"remove", Remove},
        {"setPlayQueue", SetPlayQueue},
        {"seekTime", SeekTime},
        {"seekRelative", SeekRelative},
        {"pause", Pause},
        {"resume", Resume},
        {"playPause", nullptr},
        {"stop", Stop},
        {"setEqualizerValues", SetEqualizerValues},
        {"setDynamicBoost", nullptr},
        {"setSilenceCompression", nullptr},
        {"setRate", nullptr},
        {"setLooping", nullptr},
        {"getState", GetState},
        {"getQueue", GetQueue},
        {"setVolume", nullptr},
        {"analyzeImage", AnalyzeImage},
        {"analyzeImageCircularGradient", AnalyzeImageCircularGradient},
        {"setTranscodeBitrateThresholdWiFi", nullptr},
        {"setTranscodeBitrateThresholdCellular", nullptr},
        {"setCachingLimitWiFi", nullptr},
        {"setCachingLimitCellular", nullptr},
        {"clearCache", ClearCache},
        {"setCacheMaxSize", nullptr},
        {"setPreamp", nullptr},
        {"setDsdGain", nullptr},
        {"setSampleRateQuality", nullptr},
        {"setEqualizerPreamp", nullptr},
        {"setLimiter", nullptr},
        {"setConversionBitrate", nullptr},
        {"setConversionMixdownToStereo", nullptr},
        {"setMixdownToStereo", nullptr},
        {"setPrecacheNetworkSpeed", nullptr},
        {"setOfflineMediaPaths", SetOfflineMediaPaths},
        {"setPreferDownloadedMedia", nullptr},
        {"setHighQualityVisualizers", nullptr},
        {"onNetworkChanged", nullptr},
        {"setVisualizer", SetVisualizer},
        {"tickVisualizer", TickVisualizer},
        {"sendVisualizerLoudness", SendVisualizerLoudness},
        {"sendVisualizerPalette", SendVisualizerPalette},
        {"initializeFileLogging", InitializeFileLogging},
        {"sendLog", SendLog},
        {"networkInitialize", NetworkInitialize},
        {"networkSetRequestCallbacks", NetworkSetRequestCallbacks},
        {"networkSetCostChangeCallback", NetworkSetCostChangeCallback},
        {"networkFetch", NetworkFetch},
        {"networkCancel", NetworkCancel},
        {"getAudioDevices", GetAudioDevices},
        {"setAudioDevice", SetAudioDevice},
        {"setAudioStreamRecording", SetAudioStreamRecording},
        {"setSourceMatchingMode", nullptr},
        {"httpStart", HttpStart},
        {"httpStop", HttpStop},
        {"httpCompleteRequest", HttpCompleteRequest},
        {"httpSendData", HttpSendData},
        {"httpSendFile", HttpSendFile},
        {"httpSetRequestReceivedCallback", HttpSetRequestReceivedCallback},
    };
    // A null entry whose name NodeSetters doesn't know is only logged; the prototype then lacks
    // that method, and Init still finishes.
    for (const auto& entry : methods) {
        if (entry.method)
            Nan::SetPrototypeMethod(tpl, entry.name, entry.method);
        else if (!NodeSetters::Install(tpl, entry.name))
            Logger::Log(LogError, "Node: No setter named %s.", entry.name);
    }

    // Kept in a persistent handle so that the constructor outlives this init scope.
    v8::Local<v8::Function> constructor = Nan::GetFunction(tpl).ToLocalChecked();
    Constructor().Reset(constructor);
    // A failed export is logged, not thrown, and loading carries on.
    if (!Nan::Set(target, Nan::New("AudioPlayer").ToLocalChecked(), constructor).FromMaybe(false))
        Logger::Log(LogError, "Node: Couldn't set target.");

    // The queue starts here, once per module load, before any method can store a callback whose
    // events would be posted to it.
    NodeEventQueue::Initialize();
    // The hook is given a null argument, which OnEnvironmentCleanup ignores.
    node::AddEnvironmentCleanupHook(v8::Isolate::GetCurrent(), &AudioPlayerNode::OnEnvironmentCleanup, nullptr);
}

void AudioPlayerNode::OnEnvironmentCleanup(void* /*arg*/)
{
    // Engine threads that post to the script stop before the wake-up handle goes.
    AudioPlayer::ShutdownIfCreated();
    // The server also stops before the queue, since its incoming requests reach the script as
    // posted events.
    LocalHttpServer::Stop();
    NodeEventQueue::Shutdown();
}

NAN_METHOD(AudioPlayerNode::New)
{
    // A plain call has no fresh object to wrap, so it throws and returns nothing.
    if (!info.IsConstructCall()) {
        Nan::ThrowError("AudioPlayer::New - called without new keyword");
        return;
    }
    // After Wrap the script object owns the wrapper; Nan::ObjectWrap deletes it once that object
    // is garbage-collected.
    auto* wrapper = new AudioPlayerNode();
    wrapper->Wrap(info.This());
    info.GetReturnValue().Set(info.This());
}

NAN_METHOD(AudioPlayerNode::Destroy)
{
    // Drops every stored script callback and stops the local server; the shared engine is not shut
    // down here.
    NodeCallbacks::ResetAll();
    LocalHttpServer::Stop();
}

NAN_METHOD(AudioPlayerNode::SetStateChangeCallback)
{
    // The forwarder is installed only when StoreFunction accepts the argument; otherwise the
    // engine's callback is left as it was.
    if (NodeChecks::StoreFunction(info[0], ScriptCallback::StateChange, "setStateChangeCallback"))
        AudioPlayer::GetShared()->setStateChangeCallback(&StateNodeEvent::Forward, nullptr);
}

NAN_METHOD(AudioPlayerNode::SetLoggerCallback)
{
    // Same pattern: the logger forwards to LogNodeEvent only after a function has been stored.
    if (NodeChecks::StoreFunction(info[0], ScriptCallback::Log, "setLoggerCallback"))
        Logger::GetShared()->setCallback(&LogNodeEvent::Forward);
}

NAN_METHOD(AudioPlayerNode::InitializeFileLogging)
{
    // The one argument is converted to a string and passed to the logger as its file logging path.
    if (NodeChecks::ExpectCount(info, 1, "AudioPlayerNode::initializeFileLogging - expected 1 arg"))
        Logger::GetShared()->initializeFileLogging(NodeArguments::ToString(info[0]));
}

NAN_METHOD(AudioPlayerNode::SendLog)
{
    if (!NodeChecks::ExpectCount(info, 2, "AudioPlayerNode::sendLog - expected 2 arg"))
        return;
    // The integer is cast straight to LogLevel, so the script must use the engine's numeric
    // levels.
    const int32_t level = NodeArguments::ToInt(info[0]);
    const std::string message = NodeArguments::ToString(info[1]);
    // The script's text is the format: "%%" becomes "%", and a conversion without argument drops it.
    Logger::GetShared()->output(static_cast<LogLevel>(level), "Javascript", message.c_str());
}
