#pragma once

#include <nan.h>

// The script's "AudioPlayer" class. Every object is only a handle on the one engine; it holds no
// engine state of its own. Methods check their argument counts, convert their arguments and then
// call the engine directly, queue a background worker, or store a function for events.
class AudioPlayerNode : public Nan::ObjectWrap {
public:
    static NAN_MODULE_INIT(Init);

private:
    static Nan::Persistent<v8::Function>& Constructor();
    static void OnEnvironmentCleanup(void* arg);

    static NAN_METHOD(New);

    static NAN_METHOD(Destroy);
    static NAN_METHOD(SetPlayerInfo);
    static NAN_METHOD(SetCertPath);
    static NAN_METHOD(SetPluginPath);
    static NAN_METHOD(SetStateChangeCallback);
    static NAN_METHOD(SetStateChangeMaxInterval);
    static NAN_METHOD(EnableStateChanges);
    static NAN_METHOD(DisableStateChanges);
    static NAN_METHOD(SetLoggerCallback);
    static NAN_METHOD(AssimilateOfflineMediaFile);
    static NAN_METHOD(SetAudioDeviceChangeCallback);
    static NAN_METHOD(Enqueue);
    static NAN_METHOD(Remove);
    static NAN_METHOD(SetPlayQueue);
    static NAN_METHOD(SeekTime);
    static NAN_METHOD(SeekRelative);
    static NAN_METHOD(Pause);
    static NAN_METHOD(Resume);
    static NAN_METHOD(PlayPause);
    static NAN_METHOD(Stop);
    static NAN_METHOD(SetEqualizerValues);
    static NAN_METHOD(SetDynamicBoost);
    static NAN_METHOD(SetSilenceCompression);
    static NAN_METHOD(SetRate);
    static NAN_METHOD(SetLooping);
    static NAN_METHOD(GetState);
    static NAN_METHOD(GetQueue);
    static NAN_METHOD(SetVolume);
    static NAN_METHOD(AnalyzeImage);
    static NAN_METHOD(AnalyzeImageCircularGradient);
    static NAN_METHOD(SetTranscodeBitrateThresholdWiFi);
    static NAN_METHOD(SetTranscodeBitrateThresholdCellular);
    static NAN_METHOD(SetCachingLimitWiFi);
    static NAN_METHOD(SetCachingLimitCellular);
    static NAN_METHOD(ClearCache);
    static NAN_METHOD(SetCacheMaxSize);
    static NAN_METHOD(SetPreamp);
    static NAN_METHOD(SetDsdGain);
    static NAN_METHOD(SetSampleRateQuality);
    static NAN_METHOD(SetEqualizerPreamp);
    static NAN_METHOD(SetLimiter);
    static NAN_METHOD(SetConversionBitrate);
    static NAN_METHOD(SetConversionMixdownToStereo);
    static NAN_METHOD(SetMixdownToStereo);
    static NAN_METHOD(SetPrecacheNetworkSpeed);
    static NAN_METHOD(SetOfflineMediaPaths);
    static NAN_METHOD(SetPreferDownloadedMedia);
    static NAN_METHOD(SetHighQualityVisualizers);
    static NAN_METHOD(OnNetworkChanged);
    static NAN_METHOD(SetVisualizer);
    static NAN_METHOD(TickVisualizer);
    static NAN_METHOD(SendVisualizerLoudness);
    static NAN_METHOD(SendVisualizerPalette);
    static NAN_METHOD(InitializeFileLogging);
    static NAN_METHOD(SendLog);
    static NAN_METHOD(NetworkInitialize);
    static NAN_METHOD(NetworkSetRequestCallbacks);
    static NAN_METHOD(NetworkSetCostChangeCallback);
    static NAN_METHOD(NetworkFetch);
    static NAN_METHOD(NetworkCancel);
    static NAN_METHOD(GetAudioDevices);
    static NAN_METHOD(SetAudioDevice);
    static NAN_METHOD(SetAudioStreamRecording);
    static NAN_METHOD(SetSourceMatchingMode);
    static NAN_METHOD(HttpStart);
    static NAN_METHOD(HttpStop);
    static NAN_METHOD(HttpCompleteRequest);
    static NAN_METHOD(HttpSendData);
    static NAN_METHOD(HttpSendFile);
    static NAN_METHOD(HttpSetRequestReceivedCallback);
};
