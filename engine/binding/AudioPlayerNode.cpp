#include "binding/AudioPlayerNode.h"

#include "audio/StreamRecorder.h"
#include "binding/AnalyzeImageCircularGradientWorker.h"
#include "binding/AnalyzeImageWorker.h"
#include "binding/AudioDeviceChangedEvent.h"
#include "binding/ClearCacheWorker.h"
#include "binding/DeferredCallbackEvent.h"
#include "binding/EnqueueWorker.h"
#include "binding/GetAudioDevicesWorker.h"
#include "binding/GetQueueWorker.h"
#include "binding/GetStateWorker.h"
#include "binding/LocalHttpServer.h"
#include "binding/LogNodeEvent.h"
#include "binding/NetworkCancelWorker.h"
#include "binding/NetworkCostChangeEvent.h"
#include "binding/NetworkFetchWorker.h"
#include "binding/NetworkInitializeWorker.h"
#include "binding/NodeArguments.h"
#include "binding/NodeCallbacks.h"
#include "binding/NodeEventQueue.h"
#include "binding/NodeHeaders.h"
#include "binding/NodeProperties.h"
#include "binding/PauseWorker.h"
#include "binding/RemoveWorker.h"
#include "binding/ResumeWorker.h"
#include "binding/SetAudioDeviceWorker.h"
#include "binding/StartHttpServerWorker.h"
#include "binding/StateNodeEvent.h"
#include "binding/StopHttpServerWorker.h"
#include "binding/StopWorker.h"
#include "cache/DiskCacheManager.h"
#include "net/NetworkRequest.h"
#include "player/AudioPlayer.h"
#include "util/Logger.h"
#include "visualizer/VisualizerHost.h"

#include <node.h>
#include <node_buffer.h>

#include <algorithm>
#include <cmath>

namespace {

using Info = Nan::FunctionCallbackInfo<v8::Value>;

std::shared_ptr<AudioPlayer> Player()
{
    return AudioPlayer::GetShared();
}

// Argument-count errors are the only exceptions the script ever sees from the engine.
bool ExpectCount(const Info& info, int count, const char* message)
{
    if (info.Length() == count)
        return true;
    Nan::ThrowError(message);
    return false;
}

bool ExpectAtLeast(const Info& info, int count, const char* message)
{
    if (info.Length() >= count)
        return true;
    Nan::ThrowError(message);
    return false;
}

// Registration methods take functions only; anything else is refused and changes nothing.
bool StoreFunction(v8::Local<v8::Value> value, ScriptCallback kind, const char* method)
{
    if (!value->IsFunction()) {
        Nan::ThrowError((std::string("AudioPlayerNode::") + method + " - expected a function").c_str());
        return false;
    }
    NodeCallbacks::Store(kind, value.As<v8::Function>());
    return true;
}

// Request ids of the local HTTP server count up from 1 and may pass 32 bits.
uint64_t RequestId(v8::Local<v8::Value> value)
{
    double id = NodeArguments::ToDouble(value);
    return std::isfinite(id) && id > 0 ? static_cast<uint64_t>(id) : 0;
}

void ThrowNotArray(const char* method, const char* what)
{
    Nan::ThrowError((std::string("AudioPlayerNode::") + method + " - " + what + " must be an array").c_str());
}

std::shared_ptr<MediaPart> ReadPart(v8::Local<v8::Object> object)
{
    auto part = std::make_shared<MediaPart>();
    part->endpoint = NodeArguments::StringProperty(object, "endpoint");
    part->bitrate = NodeArguments::IntProperty(object, "bitrate", 0);
    part->container = NodeArguments::StringProperty(object, "container");
    part->codec = NodeArguments::StringProperty(object, "codec");
    part->sampleRate = NodeArguments::IntProperty(object, "sampleRate", 0);
    part->channels = NodeArguments::IntProperty(object, "channels", 0);
    return part;
}

// Builds the engine's item from the script's item object; empty (with an exception thrown) when the
// object lacks its connection or part list.
std::shared_ptr<MediaItem> ReadItem(v8::Local<v8::Value> value, bool& paused)
{
    v8::Local<v8::Object> object = value->IsObject() ? value.As<v8::Object>() : Nan::New<v8::Object>();
    // Keys are read in the documented order (getters may see it); nothing is queued before both lists passed.
    v8::Local<v8::Array> connectionList;
    if (!NodeArguments::ArrayProperty(object, "connections", connectionList)) {
        ThrowNotArray("enqueue", "item.connections");
        return nullptr;
    }
    std::vector<std::shared_ptr<NetworkConnection>> connections;
    NodeArguments::ReadConnections(connectionList, connections);
    v8::Local<v8::Array> partList;
    if (!NodeArguments::ArrayProperty(object, "parts", partList)) {
        ThrowNotArray("enqueue", "item.parts");
        return nullptr;
    }
    std::vector<std::shared_ptr<MediaPart>> parts;
    for (uint32_t i = 0; i < partList->Length(); ++i)
        parts.push_back(ReadPart(NodeArguments::ObjectAt(partList, i)));

    const std::string sourceName = NodeArguments::StringProperty(object, "source");
    const std::string token = NodeArguments::StringProperty(object, "token");
    const std::string sourceVersion = NodeArguments::StringProperty(object, "sourceVersion");
    auto source = std::make_shared<MediaSource>(sourceName, token, sourceVersion, std::move(connections));

    // One statement per key, so that getters run in the documented key order.
    const double gain = NodeArguments::NumberProperty(object, "gain", 0.0);
    const int startOffset = NodeArguments::IntProperty(object, "startOffset", 0);
    const int endOffset = NodeArguments::IntProperty(object, "endOffset", -1);
    const int displayOffset = NodeArguments::IntProperty(object, "displayOffset", 0);
    const std::string identifier = NodeArguments::StringProperty(object, "identifier");
    const std::string key = NodeArguments::StringProperty(object, "key");
    const std::string ratingKey = NodeArguments::StringProperty(object, "ratingKey");
    auto item = std::make_shared<MediaItem>(source, std::move(parts), identifier, key, ratingKey, startOffset,
        endOffset, displayOffset);
    // Below -1000 dB means "no gain information".
    item->gain = gain < -1000.0 ? NAN : static_cast<float>(gain);
    item->duration = NodeArguments::IntProperty(object, "duration", 0);
    item->startRamp = NodeArguments::StringProperty(object, "startRamp");
    item->endRamp = NodeArguments::StringProperty(object, "endRamp");
    item->longFormAudio = NodeArguments::BoolProperty(object, "longFormAudio");
    paused = NodeArguments::BoolProperty(object, "paused");
    return item;
}

} // namespace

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
    tpl->InstanceTemplate()->SetInternalFieldCount(1);

    static const struct {
        const char* name;
        Nan::FunctionCallback method;
    } methods[] = {
        {"Destroy", Destroy},
        {"setPlayerInfo", SetPlayerInfo},
        {"setCertPath", SetCertPath},
        {"setPluginPath", SetPluginPath},
        {"setStateChangeCallback", SetStateChangeCallback},
        {"setStateChangeMaxInterval", SetStateChangeMaxInterval},
        {"enableStateChanges", EnableStateChanges},
        {"disableStateChanges", DisableStateChanges},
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
        {"playPause", PlayPause},
        {"stop", Stop},
        {"setEqualizerValues", SetEqualizerValues},
        {"setDynamicBoost", SetDynamicBoost},
        {"setSilenceCompression", SetSilenceCompression},
        {"setRate", SetRate},
        {"setLooping", SetLooping},
        {"getState", GetState},
        {"getQueue", GetQueue},
        {"setVolume", SetVolume},
        {"analyzeImage", AnalyzeImage},
        {"analyzeImageCircularGradient", AnalyzeImageCircularGradient},
        {"setTranscodeBitrateThresholdWiFi", SetTranscodeBitrateThresholdWiFi},
        {"setTranscodeBitrateThresholdCellular", SetTranscodeBitrateThresholdCellular},
        {"setCachingLimitWiFi", SetCachingLimitWiFi},
        {"setCachingLimitCellular", SetCachingLimitCellular},
        {"clearCache", ClearCache},
        {"setCacheMaxSize", SetCacheMaxSize},
        {"setPreamp", SetPreamp},
        {"setDsdGain", SetDsdGain},
        {"setSampleRateQuality", SetSampleRateQuality},
        {"setEqualizerPreamp", SetEqualizerPreamp},
        {"setLimiter", SetLimiter},
        {"setConversionBitrate", SetConversionBitrate},
        {"setConversionMixdownToStereo", SetConversionMixdownToStereo},
        {"setMixdownToStereo", SetMixdownToStereo},
        {"setPrecacheNetworkSpeed", SetPrecacheNetworkSpeed},
        {"setOfflineMediaPaths", SetOfflineMediaPaths},
        {"setPreferDownloadedMedia", SetPreferDownloadedMedia},
        {"setHighQualityVisualizers", SetHighQualityVisualizers},
        {"onNetworkChanged", OnNetworkChanged},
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
        {"setSourceMatchingMode", SetSourceMatchingMode},
        {"httpStart", HttpStart},
        {"httpStop", HttpStop},
        {"httpCompleteRequest", HttpCompleteRequest},
        {"httpSendData", HttpSendData},
        {"httpSendFile", HttpSendFile},
        {"httpSetRequestReceivedCallback", HttpSetRequestReceivedCallback},
    };
    for (const auto& entry : methods)
        Nan::SetPrototypeMethod(tpl, entry.name, entry.method);

    v8::Local<v8::Function> constructor = Nan::GetFunction(tpl).ToLocalChecked();
    Constructor().Reset(constructor);
    if (!Nan::Set(target, Nan::New("AudioPlayer").ToLocalChecked(), constructor).FromMaybe(false))
        Logger::Log(LogError, "Node: Couldn't set target.");

    NodeEventQueue::Initialize();
    node::AddEnvironmentCleanupHook(v8::Isolate::GetCurrent(), &AudioPlayerNode::OnEnvironmentCleanup, nullptr);
}

void AudioPlayerNode::OnEnvironmentCleanup(void* /*arg*/)
{
    // Engine threads that post to the script stop before the wake-up handle goes.
    AudioPlayer::ShutdownIfCreated();
    LocalHttpServer::Stop();
    NodeEventQueue::Shutdown();
}

NAN_METHOD(AudioPlayerNode::New)
{
    if (!info.IsConstructCall()) {
        Nan::ThrowError("AudioPlayer::New - called without new keyword");
        return;
    }
    auto* wrapper = new AudioPlayerNode();
    wrapper->Wrap(info.This());
    info.GetReturnValue().Set(info.This());
}

// --- Lifecycle and registration -------------------------------------------------------------------

NAN_METHOD(AudioPlayerNode::Destroy)
{
    NodeCallbacks::ResetAll();
    LocalHttpServer::Stop();
}

NAN_METHOD(AudioPlayerNode::SetPlayerInfo)
{
    if (info.Length() != 1 || !info[0]->IsObject()) {
        Nan::ThrowError("AudioPlayerNode::setPlayerInfo - expected one arg (map)");
        return;
    }
    v8::Local<v8::Object> object = info[0].As<v8::Object>();
    const auto& playerInfo = Player()->settings()->playerInfo();
    const auto& names = PlayerInfo::FieldNames();
    for (size_t field = 0; field < names.size(); ++field) {
        if (NodeArguments::HasOwn(object, names[field]))
            playerInfo->set(static_cast<PlayerInfo::Field>(field), NodeArguments::StringProperty(object, names[field]));
    }
}

NAN_METHOD(AudioPlayerNode::SetCertPath)
{
    NetworkRequest::setCertPath(NodeArguments::ToString(info[0]));
}

NAN_METHOD(AudioPlayerNode::SetPluginPath)
{
    AudioPlayer::SetPluginPath(NodeArguments::ToString(info[0]));
}

NAN_METHOD(AudioPlayerNode::SetStateChangeCallback)
{
    if (StoreFunction(info[0], ScriptCallback::StateChange, "setStateChangeCallback"))
        Player()->setStateChangeCallback(&StateNodeEvent::Forward, nullptr);
}

NAN_METHOD(AudioPlayerNode::SetStateChangeMaxInterval)
{
    Player()->setStateChangeMaxInterval(NodeArguments::ToInt(info[0]));
}

NAN_METHOD(AudioPlayerNode::EnableStateChanges)
{
    Player()->enableStateChanges();
}

NAN_METHOD(AudioPlayerNode::DisableStateChanges)
{
    Player()->disableStateChanges();
}

NAN_METHOD(AudioPlayerNode::SetLoggerCallback)
{
    if (StoreFunction(info[0], ScriptCallback::Log, "setLoggerCallback"))
        Logger::GetShared()->setCallback(&LogNodeEvent::Forward);
}

NAN_METHOD(AudioPlayerNode::AssimilateOfflineMediaFile)
{
    if (!ExpectCount(info, 2, "AudioPlayerNode::assimilateOfflineMediaFile - expected 2 args"))
        return;
    const std::string key = NodeArguments::ToString(info[0]);
    const std::string destination = NodeArguments::ToString(info[1]);
    Player(); // the engine hands its settings to the cache manager when it starts
    auto manager = DiskCacheManager::GetShared();
    int bitrate = 0;
    info.GetReturnValue().Set(manager->assimilateOfflineMediaFile(key, destination, bitrate));
}

NAN_METHOD(AudioPlayerNode::SetAudioDeviceChangeCallback)
{
    if (StoreFunction(info[0], ScriptCallback::AudioDeviceChange, "setAudioDeviceChangeCallback"))
        Player()->setAudioDeviceChangeCallback(&AudioDeviceChangedEvent::Forward, nullptr);
}

// --- Queue and transport --------------------------------------------------------------------------

NAN_METHOD(AudioPlayerNode::Enqueue)
{
    if (!ExpectCount(info, 2, "AudioPlayerNode::enqueue - expected 2 args"))
        return;
    bool paused = false;
    std::shared_ptr<MediaItem> item = ReadItem(info[0], paused);
    if (!item)
        return;
    AudioAsyncWorker::Queue(new EnqueueWorker(item, paused, info[1]));
}

NAN_METHOD(AudioPlayerNode::Remove)
{
    if (!ExpectCount(info, 2, "AudioPlayerNode::remove - expected 2 args"))
        return;
    AudioAsyncWorker::Queue(new RemoveWorker(NodeArguments::ToString(info[0]), info[1]));
}

NAN_METHOD(AudioPlayerNode::SetPlayQueue)
{
    if (!ExpectCount(info, 5, "AudioPlayerNode::setPlayQueue - expected 5 args"))
        return;
    std::vector<std::shared_ptr<NetworkConnection>> connections;
    if (!NodeArguments::ReadConnections(info[4], connections)) {
        ThrowNotArray("setPlayQueue", "connections");
        return;
    }
    const std::string sourceName = NodeArguments::ToString(info[0]);
    const std::string sourceVersion = NodeArguments::ToString(info[1]);
    const std::string path = NodeArguments::ToString(info[2]);
    const std::string token = NodeArguments::ToString(info[3]);
    auto source = std::make_shared<MediaSource>(sourceName, token, sourceVersion, std::move(connections));
    Player()->setPlayQueue(source, path);
}

NAN_METHOD(AudioPlayerNode::SeekTime)
{
    if (ExpectCount(info, 1, "AudioPlayerNode::seekTime - expected 1 arg"))
        Player()->seekTime(NodeArguments::ToInt(info[0]));
}

NAN_METHOD(AudioPlayerNode::SeekRelative)
{
    if (ExpectCount(info, 1, "AudioPlayerNode::seekRelative - expected 1 arg"))
        Player()->seekRelative(NodeArguments::ToInt(info[0]));
}

NAN_METHOD(AudioPlayerNode::Pause)
{
    if (ExpectCount(info, 2, "AudioPlayerNode::pause - expected 2 arg"))
        AudioAsyncWorker::Queue(new PauseWorker(NodeArguments::ToBool(info[0]), info[1]));
}

NAN_METHOD(AudioPlayerNode::Resume)
{
    if (ExpectCount(info, 1, "AudioPlayerNode::resume - expected 1 arg"))
        AudioAsyncWorker::Queue(new ResumeWorker(info[0]));
}

NAN_METHOD(AudioPlayerNode::PlayPause)
{
    Player()->playPause();
}

NAN_METHOD(AudioPlayerNode::Stop)
{
    if (ExpectCount(info, 1, "AudioPlayerNode::stop - expected 1 arg"))
        AudioAsyncWorker::Queue(new StopWorker(info[0]));
}

NAN_METHOD(AudioPlayerNode::GetState)
{
    if (ExpectCount(info, 1, "AudioPlayerNode::getState - expected 1 arg"))
        AudioAsyncWorker::Queue(new GetStateWorker(info[0]));
}

NAN_METHOD(AudioPlayerNode::GetQueue)
{
    if (ExpectCount(info, 1, "AudioPlayerNode::getQueue - expected 1 arg"))
        AudioAsyncWorker::Queue(new GetQueueWorker(info[0]));
}

// --- Sound options and settings -------------------------------------------------------------------

NAN_METHOD(AudioPlayerNode::SetEqualizerValues)
{
    std::vector<int> frequencies;
    std::vector<float> gains;
    if (!NodeArguments::ReadInts(info[0], frequencies)) {
        ThrowNotArray("setEqualizerValues", "frequencies");
        return;
    }
    if (!NodeArguments::ReadFloats(info[1], gains)) {
        ThrowNotArray("setEqualizerValues", "gains");
        return;
    }
    if (frequencies.size() != gains.size()) {
        Nan::ThrowError("AudioPlayerNode::setEqualizerValues - frequencies and gains must have the same length");
        return;
    }
    Player()->setEqualizerValues(frequencies, gains);
}

NAN_METHOD(AudioPlayerNode::SetDynamicBoost)
{
    Player()->setDynamicBoost(NodeArguments::ToBool(info[0]));
}

NAN_METHOD(AudioPlayerNode::SetSilenceCompression)
{
    Player()->setSilenceCompression(NodeArguments::ToBool(info[0]));
}

NAN_METHOD(AudioPlayerNode::SetRate)
{
    Player()->setRate(static_cast<float>(NodeArguments::ToDouble(info[0])));
}

NAN_METHOD(AudioPlayerNode::SetLooping)
{
    Player()->setLooping(NodeArguments::ToBool(info[0]));
}

NAN_METHOD(AudioPlayerNode::SetVolume)
{
    Player()->setVolume(static_cast<float>(NodeArguments::ToDouble(info[0])));
}

NAN_METHOD(AudioPlayerNode::SetTranscodeBitrateThresholdWiFi)
{
    Player()->settings()->transcodeBitrateThresholdWiFi = NodeArguments::ToInt(info[0]);
}

NAN_METHOD(AudioPlayerNode::SetTranscodeBitrateThresholdCellular)
{
    Player()->settings()->transcodeBitrateThresholdCellular = NodeArguments::ToInt(info[0]);
}

NAN_METHOD(AudioPlayerNode::SetCachingLimitWiFi)
{
    Player()->setCachingLimitWiFi(NodeArguments::ToInt(info[0]));
}

NAN_METHOD(AudioPlayerNode::SetCachingLimitCellular)
{
    Player()->setCachingLimitCellular(NodeArguments::ToInt(info[0]));
}

NAN_METHOD(AudioPlayerNode::SetPreamp)
{
    Player()->settings()->preamp = static_cast<float>(NodeArguments::ToDouble(info[0]));
}

NAN_METHOD(AudioPlayerNode::SetDsdGain)
{
    // Truncated toward zero; NaN and out-of-range values must not reach an integer cast.
    const double gain = std::trunc(NodeArguments::ToDouble(info[0]));
    Player()->setDsdGain(std::isfinite(gain) ? static_cast<int>(std::clamp(gain, -2147483648.0, 2147483647.0)) : 0);
}

NAN_METHOD(AudioPlayerNode::SetSampleRateQuality)
{
    Player()->setSampleRateQuality(NodeArguments::ToInt(info[0]));
}

NAN_METHOD(AudioPlayerNode::SetEqualizerPreamp)
{
    Player()->setEqualizerPreampGain(static_cast<float>(NodeArguments::ToDouble(info[0])));
}

NAN_METHOD(AudioPlayerNode::SetLimiter)
{
    Player()->setLimiter(NodeArguments::ToBool(info[0]));
}

NAN_METHOD(AudioPlayerNode::SetConversionBitrate)
{
    Player()->settings()->conversionBitrate = NodeArguments::ToInt(info[0]);
}

NAN_METHOD(AudioPlayerNode::SetConversionMixdownToStereo)
{
    Player()->settings()->conversionMixdownToStereo = NodeArguments::ToBool(info[0]);
}

NAN_METHOD(AudioPlayerNode::SetMixdownToStereo)
{
    Player()->settings()->mixdownToStereo = NodeArguments::ToBool(info[0]);
}

NAN_METHOD(AudioPlayerNode::SetPrecacheNetworkSpeed)
{
    Player()->setPrecacheNetworkSpeed(NodeArguments::ToInt(info[0]));
}

NAN_METHOD(AudioPlayerNode::SetPreferDownloadedMedia)
{
    Player()->settings()->preferDownloadedMedia = NodeArguments::ToInt(info[0]);
}

NAN_METHOD(AudioPlayerNode::SetHighQualityVisualizers)
{
    Player()->settings()->highQualityVisualizers = NodeArguments::ToBool(info[0]);
}

NAN_METHOD(AudioPlayerNode::SetSourceMatchingMode)
{
    Player()->settings()->sourceMatchingMode = NodeArguments::ToInt(info[0]);
}

NAN_METHOD(AudioPlayerNode::OnNetworkChanged)
{
    Player()->onNetworkSwitch(NodeArguments::ToInt(info[0]));
}

NAN_METHOD(AudioPlayerNode::SetAudioStreamRecording)
{
    if (!ExpectCount(info, 1, "AudioPlayerNode::setAudioStreamRecording - expected 1 args"))
        return;
    StreamRecorder::g_recordStreams = NodeArguments::ToBool(info[0]);
}

// --- Disk cache -----------------------------------------------------------------------------------

NAN_METHOD(AudioPlayerNode::ClearCache)
{
    AudioAsyncWorker::Queue(new ClearCacheWorker(info[0]));
}

NAN_METHOD(AudioPlayerNode::SetCacheMaxSize)
{
    DiskCacheManager::GetShared()->setCacheMaxSize(NodeArguments::ToInt(info[0]));
}

NAN_METHOD(AudioPlayerNode::SetOfflineMediaPaths)
{
    std::vector<std::string> paths;
    if (!NodeArguments::ReadStrings(info[0], paths)) {
        ThrowNotArray("setOfflineMediaPaths", "paths");
        return;
    }
    DiskCacheManager::GetShared()->setOfflineMediaPaths(paths);
}

// --- Artwork colours and visualizer ---------------------------------------------------------------

NAN_METHOD(AudioPlayerNode::AnalyzeImage)
{
    if (!ExpectCount(info, 4, "AudioPlayerNode::analyzeImage - expected 4 args"))
        return;
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0;
    if (AnalyzeImageWorker::ReadImage(info, "analyzeImage", pixels, width, height))
        AudioAsyncWorker::Queue(new AnalyzeImageWorker(info[3], std::move(pixels), width, height));
}

NAN_METHOD(AudioPlayerNode::AnalyzeImageCircularGradient)
{
    if (!ExpectCount(info, 4, "AudioPlayerNode::analyzeImageCircularGradient - expected 4 args"))
        return;
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0;
    if (AnalyzeImageWorker::ReadImage(info, "analyzeImageCircularGradient", pixels, width, height))
        AudioAsyncWorker::Queue(new AnalyzeImageCircularGradientWorker(info[3], std::move(pixels), width, height));
}

NAN_METHOD(AudioPlayerNode::SetVisualizer)
{
    if (!ExpectCount(info, 4, "AudioPlayerNode::setVisualizer - expected 4 args"))
        return;
    auto visualizer = std::make_shared<Visualizer>();
    visualizer->history = NodeArguments::ToBool(info[0]);
    visualizer->keepFrequencies = NodeArguments::ToBool(info[1]);
    visualizer->peaks = NodeArguments::ToBool(info[2]);
    // NaN (undefined, text) means the default; a value that cannot become a number at all means 0.
    Nan::TryCatch tryCatch;
    const Nan::Maybe<double> smoothing = Nan::To<double>(info[3]);
    if (smoothing.IsNothing())
        visualizer->smoothing = 0.0f;
    else if (std::isnan(smoothing.FromJust()))
        visualizer->smoothing = 0.3f;
    else
        visualizer->smoothing = static_cast<float>(smoothing.FromJust());
    VisualizerHost::GetShared()->setVisualizer(visualizer);
}

NAN_METHOD(AudioPlayerNode::TickVisualizer)
{
    if (!ExpectCount(info, 1, "AudioPlayerNode::tickVisualizer - expected 1 arg"))
        return;
    if (!info[0]->IsObject()) {
        Nan::ThrowError("AudioPlayerNode::tickVisualizer - target must be an object");
        return;
    }
    const v8::Local<v8::Object> target = info[0].As<v8::Object>();
    const std::shared_ptr<VisualizerHost> host = VisualizerHost::GetShared();
    const bool changed = host->tick();
    if (changed) {
        using Texture = VisualizerHost::Texture;
        static const std::pair<const char*, Texture> textures[] = {
            {"frequencies", Texture::Frequencies},
            {"frequencyHistory", Texture::FrequencyHistory},
            {"palette", Texture::Palette},
            {"loudness", Texture::Loudness},
        };
        for (const auto& [key, texture] : textures) {
            if (!host->isDirty(texture)) {
                NodeProperties::SetValue(target, key, Nan::Null());
                continue;
            }
            // Only the script's own Buffers are written, never past their end.
            v8::Local<v8::Value> buffer;
            if (Nan::Get(target, Nan::New(key).ToLocalChecked()).ToLocal(&buffer) && node::Buffer::HasInstance(buffer))
                host->copyTexture(texture, reinterpret_cast<uint8_t*>(node::Buffer::Data(buffer)),
                    node::Buffer::Length(buffer));
        }
        NodeProperties::SetNumber(target, "crossfade", host->crossfade());
        NodeProperties::SetNumber(target, "historyIndex", host->historyIndex());
        NodeProperties::SetNumber(target, "progress", host->progress());
    }
    host->tickComplete();
    info.GetReturnValue().Set(changed);
}

NAN_METHOD(AudioPlayerNode::SendVisualizerLoudness)
{
    std::vector<float> levels;
    if (!NodeArguments::ReadFloats(info[0], levels)) {
        ThrowNotArray("sendVisualizerLoudness", "levels");
        return;
    }
    VisualizerHost::GetShared()->updateLoudness(levels);
}

NAN_METHOD(AudioPlayerNode::SendVisualizerPalette)
{
    std::vector<int> colors;
    if (!NodeArguments::ReadInts(info[0], colors)) {
        ThrowNotArray("sendVisualizerPalette", "colors");
        return;
    }
    VisualizerHost::GetShared()->updatePalette(colors);
}

// --- Logging --------------------------------------------------------------------------------------

NAN_METHOD(AudioPlayerNode::InitializeFileLogging)
{
    if (ExpectCount(info, 1, "AudioPlayerNode::initializeFileLogging - expected 1 arg"))
        Logger::GetShared()->initializeFileLogging(NodeArguments::ToString(info[0]));
}

NAN_METHOD(AudioPlayerNode::SendLog)
{
    if (!ExpectCount(info, 2, "AudioPlayerNode::sendLog - expected 2 arg"))
        return;
    const int32_t level = NodeArguments::ToInt(info[0]);
    const std::string message = NodeArguments::ToString(info[1]);
    // The script's text is the format: "%%" becomes "%", and a conversion without argument drops it.
    Logger::GetShared()->output(static_cast<LogLevel>(level), "Javascript", message.c_str());
}

// --- Network requests -----------------------------------------------------------------------------

NAN_METHOD(AudioPlayerNode::NetworkInitialize)
{
    AudioAsyncWorker::Queue(new NetworkInitializeWorker(info[0]));
}

NAN_METHOD(AudioPlayerNode::NetworkSetRequestCallbacks)
{
    for (int i = 0; i < 3; ++i) {
        if (!info[i]->IsFunction()) {
            Nan::ThrowError("AudioPlayerNode::networkSetRequestCallbacks - expected three functions");
            return;
        }
    }
    NodeCallbacks::Store(ScriptCallback::NetworkRequestProgress, info[0].As<v8::Function>());
    NodeCallbacks::Store(ScriptCallback::NetworkRequestCompleted, info[1].As<v8::Function>());
    NodeCallbacks::Store(ScriptCallback::NetworkRequestEventSourceMessage, info[2].As<v8::Function>());
    NetworkFetchWorker::InstallEventForwarders();
}

NAN_METHOD(AudioPlayerNode::NetworkSetCostChangeCallback)
{
    if (StoreFunction(info[0], ScriptCallback::NetworkCostChange, "networkSetCostChangeCallback"))
        Player()->setNetworkCostChangeCallback(&NetworkCostChangeEvent::Forward, nullptr);
}

NAN_METHOD(AudioPlayerNode::NetworkFetch)
{
    if (!ExpectCount(info, 5, "AudioPlayerNode::networkFetch - expected 5 args"))
        return;
    // One statement per argument: script conversions (toString, valueOf) run in argument order.
    const int id = NodeArguments::ToInt(info[0]);
    const std::string method = NodeArguments::ToString(info[1]);
    const std::string url = NodeArguments::ToString(info[2]);
    auto context = NetworkFetchWorker::BuildContext(id, method, url, info[3]);
    AudioAsyncWorker::Queue(new NetworkFetchWorker(info[4], context));
}

NAN_METHOD(AudioPlayerNode::NetworkCancel)
{
    AudioAsyncWorker::Queue(new NetworkCancelWorker(info[1], NodeArguments::ToInt(info[0])));
}

// --- Audio devices --------------------------------------------------------------------------------

NAN_METHOD(AudioPlayerNode::GetAudioDevices)
{
    AudioAsyncWorker::Queue(new GetAudioDevicesWorker(info[0]));
}

NAN_METHOD(AudioPlayerNode::SetAudioDevice)
{
    if (ExpectCount(info, 2, "AudioPlayerNode::setAudioDevice - expected 2 args"))
        AudioAsyncWorker::Queue(new SetAudioDeviceWorker(NodeArguments::ToString(info[0]), info[1]));
}

// --- Local HTTP server ----------------------------------------------------------------------------

NAN_METHOD(AudioPlayerNode::HttpStart)
{
    if (!ExpectCount(info, 2, "AudioPlayerNode::httpStart - expected 2 args"))
        return;
    AudioAsyncWorker::Queue(new StartHttpServerWorker(info[1], NodeArguments::ToInt(info[0])));
}

NAN_METHOD(AudioPlayerNode::HttpStop)
{
    if (!ExpectCount(info, 1, "AudioPlayerNode::httpStop - expected 1 arg"))
        return;
    AudioAsyncWorker::Queue(new StopHttpServerWorker(info[0]));
}

NAN_METHOD(AudioPlayerNode::HttpCompleteRequest)
{
    if (!ExpectAtLeast(info, 6, "AudioPlayerNode::httpCompleteRequest - expected at least 5 args"))
        return;
    const auto requestId = RequestId(info[0]);
    const int status = NodeArguments::ToInt(info[1]);
    auto headers = NodeHeaders::Read(info[2]);
    std::string body = NodeArguments::ToString(info[3]);
    const bool keepOpen = NodeArguments::ToBool(info[4]);
    // Answers go to the server loop straight from here; only the callback waits its turn.
    LocalHttpServer::Complete(requestId, status, std::move(headers), std::move(body), keepOpen);
    DeferredCallbackEvent::Post(info[info.Length() - 1]);
}

NAN_METHOD(AudioPlayerNode::HttpSendData)
{
    if (!ExpectCount(info, 3, "AudioPlayerNode::httpSendData - expected 3 args"))
        return;
    const auto requestId = RequestId(info[0]);
    std::string data = NodeArguments::ToString(info[1]);
    DeferredCallbackEvent::Post(info[2], LocalHttpServer::SendData(requestId, std::move(data)));
}

NAN_METHOD(AudioPlayerNode::HttpSendFile)
{
    if (!ExpectCount(info, 4, "AudioPlayerNode::httpSendFile - expected 3 args"))
        return;
    const auto requestId = RequestId(info[0]);
    auto headers = NodeHeaders::Read(info[1]);
    std::string path = NodeArguments::ToString(info[2]);
    LocalHttpServer::SendFile(requestId, std::move(headers), std::move(path));
    DeferredCallbackEvent::Post(info[3], true);
}

NAN_METHOD(AudioPlayerNode::HttpSetRequestReceivedCallback)
{
    // The server posts HttpRequestReceivedEvents only while this function is stored.
    StoreFunction(info[0], ScriptCallback::HttpRequestReceived, "httpSetRequestReceivedCallback");
}
