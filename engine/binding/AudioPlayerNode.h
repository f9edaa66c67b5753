#pragma once

#include <nan.h>

// The script's "AudioPlayer" class. Every object is only a handle on the one engine; it holds no
// engine state of its own. Methods check their argument counts, convert their arguments and then
// call the engine directly, queue a background worker, or store a function for events. The
// one-line setters are not declared here: NodeSetters makes them from its table.
class AudioPlayerNode : public Nan::ObjectWrap {
public:
    static NAN_MODULE_INIT(Init);

private:
    static Nan::Persistent<v8::Function>& Constructor();
    static void OnEnvironmentCleanup(void* arg);

    static NAN_METHOD(New);

    // Lifecycle, state and log events (AudioPlayerNode.cpp)
    static NAN_METHOD(Destroy);
    static NAN_METHOD(SetStateChangeCallback);
    static NAN_METHOD(SetLoggerCallback);
    static NAN_METHOD(InitializeFileLogging);
    static NAN_METHOD(SendLog);

    // Queue and transport (AudioPlayerNodeTransport.cpp)
    static NAN_METHOD(Enqueue);
    static NAN_METHOD(Remove);
    static NAN_METHOD(SetPlayQueue);
    static NAN_METHOD(SeekTime);
    static NAN_METHOD(SeekRelative);
    static NAN_METHOD(Pause);
    static NAN_METHOD(Resume);
    static NAN_METHOD(Stop);
    static NAN_METHOD(GetState);
    static NAN_METHOD(GetQueue);

    // Settings of more than one value (AudioPlayerNodeSettings.cpp)
    static NAN_METHOD(SetPlayerInfo);
    static NAN_METHOD(SetEqualizerValues);
    static NAN_METHOD(SetAudioStreamRecording);

    // Output devices (AudioPlayerNodeDevices.cpp)
    static NAN_METHOD(SetAudioDeviceChangeCallback);
    static NAN_METHOD(GetAudioDevices);
    static NAN_METHOD(SetAudioDevice);

    // Disk cache (AudioPlayerNodeCache.cpp)
    static NAN_METHOD(AssimilateOfflineMediaFile);
    static NAN_METHOD(ClearCache);
    static NAN_METHOD(SetOfflineMediaPaths);

    // Artwork colours and visualizer (AudioPlayerNodeVisualizer.cpp)
    static NAN_METHOD(AnalyzeImage);
    static NAN_METHOD(AnalyzeImageCircularGradient);
    static NAN_METHOD(SetVisualizer);
    static NAN_METHOD(TickVisualizer);
    static NAN_METHOD(SendVisualizerLoudness);
    static NAN_METHOD(SendVisualizerPalette);

    // Network requests and the local HTTP server (AudioPlayerNodeNetwork.cpp)
    static NAN_METHOD(NetworkInitialize);
    static NAN_METHOD(NetworkSetRequestCallbacks);
    static NAN_METHOD(NetworkSetCostChangeCallback);
    static NAN_METHOD(NetworkFetch);
    static NAN_METHOD(NetworkCancel);
    static NAN_METHOD(HttpStart);
    static NAN_METHOD(HttpStop);
    static NAN_METHOD(HttpCompleteRequest);
    static NAN_METHOD(HttpSendData);
    static NAN_METHOD(HttpSendFile);
    static NAN_METHOD(HttpSetRequestReceivedCallback);
};
