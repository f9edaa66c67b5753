#pragma once

#include "audio/AudioDevice.h"
#include "model/MediaItem.h"
#include "model/MediaSource.h"
#include "model/Settings.h"
#include "player/StateRecord.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AudioDeviceManager;

// The engine: one process-wide object that owns the settings and the queue of items and reports its
// state. This build has no audio output yet: the queue is kept as a list of item identifiers, the
// state is always "stopped", and operations that need audio only log.
class AudioPlayer {
public:
    using StateChangeCallback = void (*)(void* context, const StateRecord& record);
    using AudioDeviceChangeCallback = void (*)(void* context, const std::string& name, const std::string& type);
    using NetworkCostChangeCallback = void (*)(void* context, bool constrained, bool expensive);

    // Directory of the decoder plug-ins, read once when the engine is constructed.
    static std::string g_pluginPath;
    static void SetPluginPath(const std::string& path);

    static std::shared_ptr<AudioPlayer> GetShared();

    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    const std::shared_ptr<Settings>& settings() const { return m_settings; }

    // Starts the player threads once; true only on the call that did it.
    bool initialize(bool startPaused);

    // Queue.
    void enqueue(const std::shared_ptr<MediaItem>& item, bool paused);
    void remove(const std::string& identifier, bool kickOffNext, bool fade);
    std::vector<std::string> queue();
    void setPlayQueue(const std::shared_ptr<MediaSource>& source, const std::string& path);

    // Transport.
    void play();
    void pause(bool immediate);
    bool playPause();
    void stop();
    void seekTime(int ms);
    void seekRelative(int ms);

    // Sound options.
    void setVolume(float volume);
    float volume() const { return m_volume.load(); }
    void setRate(float rate);
    void setLooping(bool looping);
    void setDynamicBoost(bool enabled);
    void setLimiter(bool enabled);
    void setSilenceCompression(bool enabled);
    bool setEqualizerValues(const std::vector<int>& frequencies, const std::vector<float>& gains);
    void setEqualizerPreampGain(float gain);
    void setDsdGain(int gain);
    void setSampleRateQuality(int quality);

    // Settings that do more than store.
    void setCachingLimitWiFi(int count);
    void setCachingLimitCellular(int count);
    void setPrecacheNetworkSpeed(int mbits);
    void onNetworkSwitch(int networkType);

    // Devices.
    std::vector<std::shared_ptr<AudioDevice>> getAudioDevices();
    void setAudioDevice(const std::string& uuid);
    void setAudioDeviceChangeCallback(AudioDeviceChangeCallback callback, void* context);

    void setNetworkCostChangeCallback(NetworkCostChangeCallback callback, void* context);

    // State reporting.
    std::string state();
    void state(StateRecord& record);
    void setStateChangeCallback(StateChangeCallback callback, void* context);
    void setStateChangeMaxInterval(int seconds) { m_maxStateInterval.store(seconds); }
    void enableStateChanges();
    void disableStateChanges();
    void notifyStateObserver(bool force);

private:
    AudioPlayer();
    static std::shared_ptr<AudioPlayer> CreateSingletonStatic();

    void stateObserverThread();
    void notifyStateObserver(const StateRecord& record);
    void reportAudioDevice(bool force);

    const std::shared_ptr<Settings> m_settings;
    const std::shared_ptr<AudioDeviceManager> m_deviceManager;

    std::mutex m_initLock;
    bool m_initialized = false;

    // Stands in for the list of track streams until there is audio output: items in queue order.
    std::recursive_mutex m_streamsLock;
    std::vector<std::shared_ptr<MediaItem>> m_queuedItems;
    std::shared_ptr<MediaSource> m_playQueueSource;
    std::string m_playQueuePath;

    std::atomic<bool> m_paused {false};
    std::atomic<float> m_volume {100.0f}; // the mixer volume, 0 to 100
    std::atomic<int> m_dsdGain {0};
    std::atomic<int> m_sampleRateQuality {0};

    // State reporting.
    std::atomic<StateChangeCallback> m_stateCallback {nullptr};
    std::atomic<void*> m_stateContext {nullptr};
    std::mutex m_callbackLock;
    bool m_stateChangesEnabled = true;
    std::atomic<bool> m_stateThreadRunning {true};
    std::mutex m_notifyLock;
    std::condition_variable m_notifyCondition;
    bool m_pendingRequest = false;
    std::atomic<int> m_maxStateInterval {5};

    // Device and network cost reports.
    std::mutex m_reportLock;
    AudioDeviceChangeCallback m_deviceCallback = nullptr;
    void* m_deviceContext = nullptr;
    bool m_deviceReported = false;
    std::string m_lastReportedDevice;
    bool m_networkConstrained = false;
    bool m_networkExpensive = false;
};
