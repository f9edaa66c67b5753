#pragma once

#include "audio/AudioRendererObserver.h"
#include "audio/CachingAudioStreamHandler.h"
#include "audio/LibraryTypes.h"
#include "model/MediaItem.h"
#include "model/MediaSource.h"
#include "model/NetworkConnection.h"
#include "model/Settings.h"
#include "player/OutputHost.h"
#include "player/StateRecord.h"
#include "player/StateReporter.h"
#include "util/RankedMutex.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AudioDeviceManager;
struct AudioDevice;
class AudioRenderer;
class CachingAudioStream;
class IdleController;
class Mixer;
class OutputRouter;
class PlayQueue;

// The engine: one process-wide object that owns the settings, the play queue, the mixer, the output
// (OutputRouter: renderer, route, device; IdleController: idle, suspension, silence) and the ordered
// list of track streams (front: the stream that plays or played last). It opens, schedules and tears
// down streams, and reports its state.
//
// Locks, outermost first (see util/LockRank.h for the whole engine): the output's route, silence,
// transition and initialisation locks; the mixer lock (a rebuild against a stream joining the mixer);
// the streams lock; the dying-streams lock; the buffering lock. None is held across a stream's open,
// a seek, a close or a join: those run on the engine thread pool or the caller's thread with no player
// lock held, and queries read what the streams publish without waiting.
class ThreadPool;

class AudioPlayer : public CachingAudioStreamHandler,
                    public AudioRendererObserver,
                    public OutputHost,
                    public std::enable_shared_from_this<AudioPlayer> {
public:
    using StreamPtr = std::shared_ptr<CachingAudioStream>;
    using StateChangeCallback = StateReporter::StateChangeCallback;
    using AudioDeviceChangeCallback = void (*)(void* context, const std::string& name, const std::string& type);
    using NetworkCostChangeCallback = void (*)(void* context, bool constrained, bool expensive);

    // Directory of the decoder plug-ins, read once when the engine is constructed.
    static std::string g_pluginPath;
    static void SetPluginPath(const std::string& path);

    static std::shared_ptr<AudioPlayer> GetShared();
    ~AudioPlayer() override;

    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    const std::shared_ptr<Settings>& settings() const { return m_settings; }

    // Builds the output pipeline and starts the player threads once; true only on the call that did it.
    bool initialize(bool startPaused);
    // Stops and joins the player's threads (process exit); does nothing when no player was made.
    static void ShutdownIfCreated();
    void shutdown();

    // Runs a synchronous call of the script on the player's own command thread, in the order the calls came,
    // so that the script's thread never waits for a device, a decoder or the network. Dropped after shutdown.
    void command(std::function<void(AudioPlayer&)> call);

    // Queue.
    void enqueue(const std::shared_ptr<MediaItem>& item, bool paused);
    void remove(const std::string& identifier, bool kickOffNext, bool fade, StreamPtr hint = nullptr);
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
    float volume() const;
    void slideVolume(float volume, int ms);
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
    void onCacheCleared();

    // Devices and routes.
    std::vector<std::shared_ptr<AudioDevice>> getAudioDevices();
    void setAudioDevice(const std::string& uuid);
    void setAudioDeviceChangeCallback(AudioDeviceChangeCallback callback, void* context);
    void setAudioRoute(const std::string& name, const std::string& type, const std::vector<std::string>& connections);
    void resetDevice(bool soft, bool force);

    void setNetworkCostChangeCallback(NetworkCostChangeCallback callback, void* context);

    // State reporting.
    std::string state();
    void state(StateRecord& record);
    void setStateChangeCallback(StateChangeCallback callback, void* context);
    void setStateChangeMaxInterval(int seconds) { m_stateReporter.setMaxInterval(seconds); }
    void enableStateChanges();
    void disableStateChanges();
    void notifyStateObserver(bool force);

    // Track-stream notifications (posted to the engine thread pool by the streams).
    void onStreamSprangToLife(const StreamPtr& stream) override;
    void onStreamGaveLastByte(const StreamPtr& stream) override;
    void onStreamEnded(const StreamPtr& stream) override;
    void onStreamBuffering(const StreamPtr& stream, bool buffering) override;
    void onStreamCompletedCaching(const StreamPtr& stream) override;
    void onFlushRequested(double mixerSeconds) override;
    void onRendererFormatChanged() override;

    // OutputHost.
    void currentStreamFormat(int& rate, int& channels) override;
    void rescheduleCurrentStream() override;
    std::function<void()> takeDyingStreams() override;
    bool isPausedByScript() const override { return m_paused; }
    bool anyStreamOpening() override;
    double currentStreamPosition() override;
    void seekCurrentStream(int ms) override;
    bool initializeOutput(bool startPaused) override { return initialize(startPaused); }
    void resumeOutput() override;

private:
    AudioPlayer();
    static std::shared_ptr<AudioPlayer> CreateSingletonStatic();
    static std::atomic<bool> g_created;
    void loadPlugins();
    void selectInitialRoute();

    // Audio-library callbacks; `user` is the player.
    static void OnDeviceFailure(HSYNC handle, DWORD channel, DWORD data, void* user);
    static void AsyncOnChannelPaused(HSYNC handle, DWORD channel, DWORD data, void* user);
    void onChannelPaused(DWORD channel);

    // Stream list (each takes the streams lock itself).
    StreamPtr currentStream();
    StreamPtr nextStream();
    StreamPtr streamAfter(const StreamPtr& stream);
    StreamPtr streamBefore(const StreamPtr& stream, bool byIdentifier);
    void resetOtherMixerOffsets(const StreamPtr& stream);
    void dumpStreamTimes();

    // Opening and scheduling.
    void asyncOpenStream(const StreamPtr& stream, bool paused);
    void openStream(const StreamPtr& stream, bool paused);
    void scheduleNextStream(const StreamPtr& current);
    void playStreamImmediately(const StreamPtr& stream);
    void getRidOfStream(const StreamPtr& stream);
    StreamPtr getAndClearDyingStream(DWORD channel);
    // Get rid of fading streams at once; never with the dying lock held.
    void killDyingStreams();
    void killStreams(const std::map<DWORD, StreamPtr>& dying);

    // Transport helpers.
    // Fades the mix in to the volume, from silence or from the level it has now.
    void resumeWithFade(bool fromSilence);
    void pauseWithFade(const StreamPtr& stream, bool kill);
    void actuallySeekTime(int ms, bool aroundRenderer);
    std::shared_ptr<AudioRenderer> renderer();

    std::string playState(const StreamPtr& stream);
    void onStateEmitted(const StateRecord& record);

    const std::shared_ptr<Settings> m_settings;
    std::shared_ptr<PlayQueue> m_queue;
    std::shared_ptr<AudioDeviceManager> m_deviceManager;
    std::shared_ptr<Mixer> m_mixer;
    std::unique_ptr<OutputRouter> m_output;
    std::shared_ptr<IdleController> m_idle;

    RankedRecursiveMutex m_streamsLock {LockRank::PlayerStreams, "player.streams"};
    std::deque<StreamPtr> m_streams;

    RankedMutex m_dyingLock {LockRank::PlayerDying, "player.dying"};
    std::map<DWORD, StreamPtr> m_dyingStreams;

    // applies buffering notices to the mixer one at a time
    RankedMutex m_bufferingLock {LockRank::PlayerBuffering, "player.buffering"};

    std::atomic<bool> m_paused {false};

    // Network cost reports.
    RankedMutex m_reportLock {LockRank::PlayerReport, "player.networkReport"};
    bool m_networkConstrained = false;
    bool m_networkExpensive = false;

    StateReporter m_stateReporter;

    // One thread: the script's synchronous calls take effect in the order they were made.
    RankedMutex m_commandsLock {LockRank::PlayerCommands, "player.commands"};
    std::unique_ptr<ThreadPool> m_commands;
};
