#pragma once

#include "util/RankedMutex.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AudioDeviceManager;
struct AudioDevice;
class AudioRenderer;
class AudioRendererObserver;
class Mixer;
class OutputHost;
class Settings;

// Where the mix goes: the current renderer (ALSA through the audio library, or JACK), the route that
// chose it, the output device, and rebuilding the mixer when any of them changes. Also tells the script
// which device plays.
//
// Locks, outermost first: the route lock (a whole renderer switch), the initialisation lock, the mixer
// lock (a rebuild against a stream joining the mixer), the renderer pointer's and the report lock.
// The host is called with none of them held but the route lock.
class OutputRouter {
public:
    using AudioDeviceChangeCallback = void (*)(void* context, const std::string& name, const std::string& type);

    OutputRouter(const std::shared_ptr<Settings>& settings, const std::shared_ptr<Mixer>& mixer,
        const std::shared_ptr<AudioDeviceManager>& deviceManager, AudioRendererObserver* rendererObserver,
        OutputHost& host);
    OutputRouter(const OutputRouter&) = delete;
    OutputRouter& operator=(const OutputRouter&) = delete;

    std::shared_ptr<AudioRenderer> renderer();
    // Builds the mixer for the first time; true only on the call that did it.
    bool initializePipeline(bool startPaused);
    bool initialized();
    bool outputInitialized();
    // Held while a stream joins the mixer, so that no rebuild happens under it.
    std::unique_lock<RankedMutex> lockMixer();

    void resetDevice(bool soft, bool force);
    std::vector<std::shared_ptr<AudioDevice>> getAudioDevices();
    void setAudioDevice(const std::string& uuid);
    void setAudioDeviceChangeCallback(AudioDeviceChangeCallback callback, void* context);
    void setAudioRoute(const std::string& name, const std::string& type, const std::vector<std::string>& connections);
    void suspendDevice();

private:
    static void OnDefaultAudioDeviceChanged(void* user);
    static void OnAudioRouteChanged(const std::string& name, const std::string& type,
        const std::vector<std::string>& connections, void* user);
    void defaultAudioDeviceChanged();
    void onAudioRouteChanged(const std::string& name, const std::string& type,
        const std::vector<std::string>& connections);
    void reconfigureMixer(bool force, bool soft);
    void reportAudioDevice(bool force);

    const std::shared_ptr<Settings> m_settings;
    const std::shared_ptr<Mixer> m_mixer;
    const std::shared_ptr<AudioDeviceManager> m_deviceManager;
    AudioRendererObserver* const m_rendererObserver;
    OutputHost& m_host;

    RankedMutex m_routeLock {LockRank::PlayerRoute, "output.route"};
    std::string m_routeName;
    std::string m_routeType;

    RankedMutex m_initLock {LockRank::PlayerInit, "output.init"};
    bool m_initialized = false;

    RankedMutex m_mixerLock {LockRank::PlayerMixer, "output.mixer"};

    // the pointer only; renderers serialise their own work
    RankedMutex m_rendererLock {LockRank::PlayerRenderer, "output.renderer"};
    std::shared_ptr<AudioRenderer> m_renderer;

    RankedMutex m_reportLock {LockRank::PlayerReport, "output.deviceReport"};
    AudioDeviceChangeCallback m_deviceCallback = nullptr;
    void* m_deviceContext = nullptr;
    bool m_deviceReported = false;
    std::string m_lastReportedDevice;
};
