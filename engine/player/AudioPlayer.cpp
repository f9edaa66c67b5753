#include "player/AudioPlayer.h"

#include "audio/AudioDeviceManager.h"
#include "audio/AudioRenderer.h"
#include "audio/CachingAudioStream.h"
#include "audio/LibraryCall.h"
#include "audio/Mixer.h"
#include "audio/OpusStreamPlugin.h"
#include "cache/BufferingNotifier.h"
#include "cache/DiskCacheManager.h"
#include "net/NetworkRequest.h"
#include "player/MixerFrequencySource.h"
#include "player/PlayQueue.h"
#include "player/PluginLoader.h"
#include "util/Logger.h"
#include "util/Singleton.h"
#include "util/ThreadPool.h"
#include "util/Utils.h"
#include "visualizer/FrequencySampler.h"
#include "visualizer/VisualizerHost.h"

#include <cmath>
#include <cstdlib>
#include <thread>

namespace {

constexpr int kResumeFadeMs = 300;
constexpr int kPauseFadeMs = 300;
constexpr int kKillFadeMs = 150;
constexpr auto kIdleDelay = std::chrono::seconds(3);
constexpr auto kSuspendAfter = std::chrono::nanoseconds(10999999999LL);

int MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}


template <typename Task>
void Post(Task&& task)
{
    ThreadPool::GetShared()->submit(std::forward<Task>(task));
}

} // namespace

std::string AudioPlayer::g_pluginPath;

void AudioPlayer::SetPluginPath(const std::string& path)
{
    g_pluginPath = path;
}

std::shared_ptr<AudioPlayer> AudioPlayer::GetShared()
{
    return ProcessSingleton(&CreateSingletonStatic);
}

std::atomic<bool> AudioPlayer::g_created {false};

std::shared_ptr<AudioPlayer> AudioPlayer::CreateSingletonStatic()
{
    auto player = std::shared_ptr<AudioPlayer>(new AudioPlayer());
    // Choosing the route may build the output pipeline, which hands the player out as shared.
    player->selectInitialRoute();
    g_created = true;
    return player;
}

void AudioPlayer::ShutdownIfCreated()
{
    if (g_created.load())
        GetShared()->shutdown();
}

AudioPlayer::AudioPlayer()
    : m_settings(std::make_shared<Settings>())
    , m_queue(std::make_shared<PlayQueue>(m_settings))
    , m_stateReporter([this](StateRecord& record) { state(record); },
          [this](const StateRecord& record) { onStateEmitted(record); })
{
    m_stateReporter.setMaxInterval(5);
    m_stateReporter.enable();

    Logger::Log(LogDebug, "BASS: Starting up.");
    BASS_SetConfig(BASS_CONFIG_DEV_DEFAULT, 1);

    m_renderer = CreateAudioRenderer(this, "", {});
    Logger::Log(LogDebug, "BASS: Created %s audio renderer.", m_renderer->name());

    m_deviceManager = std::make_shared<AudioDeviceManager>(m_settings);
    m_deviceManager->registerForDefaultDeviceChange(&AudioPlayer::OnDefaultAudioDeviceChanged, this);
    m_deviceManager->registerForAudioRouteChange(&AudioPlayer::OnAudioRouteChanged, this);

    m_mixer = std::make_shared<Mixer>(m_settings, m_deviceManager, &AudioPlayer::OnDeviceFailure, this);
    m_renderer->setMixer(m_mixer->mixer());

    loadPlugins();

    BASS_SetConfig(BASS_CONFIG_UNICODE, 1);
    BASS_SetConfig(BASS_CONFIG_DSD_GAIN, 0);
    PluginLoader::LogVersions();
    BASS_SetConfig(BASS_CONFIG_UPDATETHREADS, 3);
    BASS_SetConfig(BASS_CONFIG_ASYNCFILE_BUFFER, 0x40000);
    BASS_SetConfig(BASS_CONFIG_SESSION_OPTION, 0);

    // The cache's adoption rules read the prefer-downloaded mode and the network type.
    DiskCacheManager::GetShared()->setSettings(m_settings);

}

void AudioPlayer::selectInitialRoute()
{
    if (std::getenv("TESSARA_JACK"))
        setAudioRoute("JACK", "JACK", {});
    else {
        // The device is not in use yet, and the output is meant to be off: the first item that plays
        // leaves idle, which starts the output.
        m_suspended = true;
        m_idle = true;
    }
}

AudioPlayer::~AudioPlayer()
{
    shutdown();
}

void AudioPlayer::loadPlugins()
{
    const std::string directory = PluginLoader::NormalizeDirectory(g_pluginPath);
    if (!directory.empty())
        Logger::Log(LogDebug, "BASS: Using plugin path '%s'.", directory);
    PluginLoader::ReloadForSymbolVisibility();
    PluginLoader::LoadAll(directory, &OpusStreamPlugin::BASSOpusplugin);
}

bool AudioPlayer::initialize(bool startPaused)
{
    std::lock_guard<std::mutex> lock(m_initLock);
    if (m_initialized)
        return false;
    int rate = 0;
    int channels = 0;
    getCurrentStreamSampleRateAndChannels(rate, channels);
    auto output = renderer();
    output->adjustSampleRateAndChannels(rate, channels);
    if (!startPaused)
        startPaused = output->isVirtual();
    int latency = 0;
    m_mixer->initializeAudioPipeline(rate, channels, false, latency, startPaused);
    output->setMixer(m_mixer->mixer());
    if (!BASS_Pause())
        LogLibraryError("BASS_Pause()");

    auto sampler = FrequencySampler::GetShared();
    std::weak_ptr<AudioPlayer> weakSelf = shared_from_this();
    sampler->setSource(std::make_shared<MixerFrequencySource>(m_mixer, [weakSelf] {
        auto self = weakSelf.lock();
        return self ? self->currentStream() : nullptr;
    }));
    sampler->start();
    m_stateReporter.start();
    m_initialized = true;
    return true;
}

void AudioPlayer::shutdown()
{
    m_stateReporter.stop();
    FrequencySampler::GetShared()->stop();
    BufferingNotifier::Shared().stop();
}

std::shared_ptr<AudioRenderer> AudioPlayer::renderer()
{
    std::lock_guard<std::mutex> lock(m_rendererLock);
    return m_renderer;
}

bool AudioPlayer::outputInitialized()
{
    return m_deviceManager->hasInitializedDevice();
}

// --- Queue ----------------------------------------------------------------------------------------

void AudioPlayer::enqueue(const std::shared_ptr<MediaItem>& item, bool paused)
{
    if (!item)
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(m_streamsLock);
        playSilence(false);
        const bool wasEmpty = m_streams.empty();

        auto stream = std::make_shared<CachingAudioStream>(m_settings, shared_from_this(), item);
        stream->onNetworkSwitch(m_settings->networkType.load());
        m_queue->setItemActive(item->identifier, true);
        m_streams.push_back(stream);

        bool previousOpenedNext = false;
        if (StreamPtr previous = streamBefore(stream, true)) {
            previousOpenedNext = previous->nextOpened();
            MediaItem::ComputeOverlap(previous->item(), item, item->overlapDuration, item->rampInDuration);
        }

        Logger::Log(LogInfo,
            "BASS: Queueing stream (%zu total, %d handles) with identifier %s, gain %.1f dB, overlap duration %d ms, "
            "start offset %d ms (paused: %d).",
            m_streams.size(), static_cast<int>(BASS_GetConfig(BASS_CONFIG_HANDLES)), item->identifier,
            static_cast<double>(item->gain), item->overlapDuration, item->startOffset + item->displayOffset,
            static_cast<int>(wasEmpty ? paused : true));

        if (wasEmpty) {
            initialize(paused);
            if (m_suspended)
                leaveIdleSlightly();
            if (paused)
                m_paused = true;
            else
                setIdle(false, true, false, true);
            asyncOpenStream(stream, paused);
        } else if (previousOpenedNext) {
            asyncOpenStream(stream, true);
        }
    }
    notifyStateObserver(false);
}

void AudioPlayer::remove(const std::string& identifier, bool kickOffNext, bool fade, StreamPtr hint)
{
    const auto start = std::chrono::steady_clock::now();
    StreamPtr removed;
    StreamPtr successor;
    {
        std::lock_guard<std::recursive_mutex> lock(m_streamsLock);
        Logger::Log(LogInfo,
            "BASS: Asked to remove stream with identifier %s with %zu existing streams (fade: %d, kickOffNext: %d).",
            identifier, m_streams.size(), static_cast<int>(fade), static_cast<int>(kickOffNext));
        StreamPtr target = hint ? hint : currentStream();
        if (target && !m_streams.empty() && m_streams.front()->identifier() != target->identifier()
            && target->identifier() == identifier) {
            Logger::Log(LogInfo,
                "BASS: Nice timing, we were in a crossfade; gonna have to remove the outro side of the crossfade "
                "too.");
            remove(m_streams.front()->identifier(), false, true);
        }
        for (auto it = m_streams.begin(); it != m_streams.end(); ++it) {
            if ((*it)->identifier() != identifier)
                continue;
            removed = *it;
            const int position = static_cast<int>(it - m_streams.begin());
            auto next = m_streams.erase(it);
            if (next != m_streams.end())
                successor = *next;
            m_queue->setItemActive(identifier, false);
            Logger::Log(LogInfo, "BASS: Removed stream %s from position %d, there are now %zu streams.", identifier,
                position, m_streams.size());
            break;
        }
        if (!removed)
            Logger::Log(LogInfo, "BASS: Unable to find stream %s to remove.", identifier);
    }

    if (removed) {
        removed->setDying(true);
        if (renderer()->useSoftFades() && fade && removed->channel())
            pauseWithFade(removed, true);
        else
            getRidOfStream(removed);
    }
    if (kickOffNext && successor) {
        Logger::Log(LogInfo, "BASS: Ensuring next stream %s is playing.", successor->identifier());
        if (successor->channel())
            playStreamImmediately(successor);
        else
            Logger::Log(LogWarning, "BASS: Stream didn't have a channel.");
        asyncOpenStream(successor, false);
    }
    notifyStateObserver(false);
    Logger::Log(LogDebug, "BASS: Removed stream %s in %d ms.", identifier, MillisecondsSince(start));
}

std::vector<std::string> AudioPlayer::queue()
{
    std::lock_guard<std::recursive_mutex> lock(m_streamsLock);
    std::vector<std::string> identifiers;
    if (StreamPtr current = currentStream()) {
        identifiers.push_back(current->identifier());
        if (StreamPtr next = nextStream())
            identifiers.push_back(next->identifier());
    }
    return identifiers;
}

void AudioPlayer::setPlayQueue(const std::shared_ptr<MediaSource>& source, const std::string& path)
{
    m_queue->set(source, path);
    m_queue->asyncRefresh();
}

// --- Transport ------------------------------------------------------------------------------------

void AudioPlayer::play()
{
    const auto start = std::chrono::steady_clock::now();
    Logger::Log(LogInfo, "BASS: Resume.");
    bool faded = false;
    if (StreamPtr stream = currentStream()) {
        m_paused = false;
        stream->setPlaybackIntent(true);
        playSilence(false);
        Logger::Log(LogDebug, "BASS: Ensuring we're not idle.");
        setIdle(false, true, false, true);
        auto output = renderer();
        output->resume();
        if (output->useSoftFades() && (stream->isPausedByPlayer() || m_mixer->startIfPaused())) {
            Logger::Log(LogDebug, "BASS: Fading in stream.");
            resumeWithFade();
            faded = true;
        }
        if (stream->channel()) {
            Logger::Log(LogDebug, "BASS: Taking mixer pause flag off channel.");
            stream->setMixerState(true);
        }
        stream->setPausedByPlayer(false);
        notifyStateObserver(false);
    } else {
        Logger::Log(LogWarning, "BASS: Can't resume, no current stream.");
    }
    if (!faded)
        m_mixer->setVolume(m_mixer->volume());
    Logger::Log(LogDebug, "BASS: Resumed in %d ms.", MillisecondsSince(start));
}

void AudioPlayer::setMixerPauseFlag(const StreamPtr& stream)
{
    if (BASS_Mixer_ChannelFlags(stream->channel(), BASS_MIXER_PAUSE, BASS_MIXER_PAUSE) == static_cast<DWORD>(-1))
        LogLibraryError("BASS_Mixer_ChannelFlags(stream->channel(), BASS_MIXER_PAUSE, BASS_MIXER_PAUSE)");
}

void AudioPlayer::pause(bool immediate)
{
    Logger::Log(LogInfo, "BASS: Pause.");
    StreamPtr stream = currentStream();
    if (!stream) {
        notifyStateObserver(false); // the script hears about a pause at once, whatever it changed
        return;
    }
    m_paused = true;
    stream->setPlaybackIntent(false);
    auto output = renderer();
    if (!output->useSoftFades()) {
        setMixerPauseFlag(stream);
        output->pause();
        notifyStateObserver(false);
        return;
    }
    if (immediate || BASS_ChannelIsActive(stream->sourceChannel()) == BASS_ACTIVE_PAUSED) {
        setMixerPauseFlag(stream);
        stream->setPausedByPlayer(true);
        setIdle(true, true, false, false);
    } else {
        pauseWithFade(stream, false);
    }
    notifyStateObserver(false);
}

bool AudioPlayer::playPause()
{
    if (!currentStream())
        return false;
    if (m_paused) {
        play();
        return true;
    }
    pause(false);
    return false;
}

void AudioPlayer::resumeWithFade()
{
    Logger::Log(LogInfo, "BASS: Resuming with fade.");
    setIdle(false, false, false, true);
    m_mixer->slideVolume(m_mixer->volume(), kResumeFadeMs);
}

void AudioPlayer::pauseWithFade(const StreamPtr& stream, bool kill)
{
    stream->setPausedByPlayer(true);
    if (kill)
        stream->setDying(true);
    const DWORD channel = stream->channel();
    if (!channel) {
        Logger::Log(LogInfo, "BASS: There was no channel yet for stream %s, processing manually.",
            stream->identifier());
        // A stream paused before it opened enters the mixer paused: it stays paused for the state too,
        // until a resume, instead of reporting the renderer's "playing".
        if (stream->isDying()) {
            stream->setPausedByPlayer(false);
            remove(stream->identifier(), false, true);
        }
        return;
    }
    if (kill) {
        {
            std::lock_guard<std::mutex> lock(m_dyingLock);
            m_dyingStreams[channel] = stream;
        }
        if (BASS_Mixer_ChannelFlags(channel, 0, 0) & BASS_MIXER_PAUSE) {
            Logger::Log(LogInfo, "BASS: Pausing dormant stream %s (channel: 0x%x) to kill.", stream->identifier(),
                channel);
            onChannelPaused(channel);
            return;
        }
    }
    Logger::Log(LogInfo, "BASS: Pausing stream %s with fade, kill: %d", stream->identifier(), static_cast<int>(kill));
    m_mixer->fadeOutStream(stream, kill ? kKillFadeMs : kPauseFadeMs, kill, &AudioPlayer::AsyncOnChannelPaused, this);
}

void AudioPlayer::AsyncOnChannelPaused(HSYNC /*handle*/, DWORD channel, DWORD /*data*/, void* user)
{
    auto* player = static_cast<AudioPlayer*>(user);
    Post([player, channel] { player->onChannelPaused(channel); });
}

void AudioPlayer::onChannelPaused(DWORD channel)
{
    if (StreamPtr dying = getAndClearDyingStream(channel)) {
        Logger::Log(LogInfo, "BASS: Stream %s has been faded out and now we'll kill it.", dying->identifier());
        getRidOfStream(dying);
    } else if (StreamPtr current = currentStream(); current && current->isPausedByPlayer()) {
        Logger::Log(LogInfo, "BASS: Stream %s is paused.", current->identifier());
        setMixerPauseFlag(current);
        BASS_CHANNELINFO info {};
        const bool mpeg = BASS_ChannelGetInfo(current->sourceChannel(), &info) && info.ctype == BASS_CTYPE_STREAM_MP3;
        if (current->item()->longFormAudio && !mpeg)
            current->seekTime(std::max(0.0, current->position(true) - 0.9));
    }
    if (m_paused || !currentStream()) {
        renderer()->pause();
        setIdle(true, true, false, true);
    }
}

void AudioPlayer::stop()
{
    const auto start = std::chrono::steady_clock::now();
    Logger::Log(LogInfo, "BASS: Stop.");
    m_queue->clear();
    if (StreamPtr next = nextStream())
        remove(next->identifier(), false, false);
    StreamPtr remembered;
    if (!m_paused) {
        remembered = currentStream();
        if (remembered)
            remove(remembered->identifier(), false, true);
    }
    auto output = renderer();
    if (output->isVirtual()) {
        output->stop(false, false);
        m_mixer->flushAndPause();
        // A paused mixer runs no fade: a fading stream would stay until the next item restarts the
        // mixer, and its fade-out would be heard before that item.
        killDyingStreams();
        remembered.reset();
    }
    if (remembered && remembered->isLooping())
        remembered->setLooping(false);

    std::deque<StreamPtr> remaining;
    {
        std::lock_guard<std::recursive_mutex> lock(m_streamsLock);
        remaining.swap(m_streams);
    }
    for (const StreamPtr& stream : remaining) {
        if (stream == remembered)
            Logger::Log(LogDebug, "BASS: Ignoring current stream %s", stream->identifier());
        else
            getRidOfStream(stream);
    }

    m_paused = false;
    playSilence(false);
    notifyStateObserver(false);
    VisualizerHost::GetShared()->reset();
    {
        std::unique_lock<std::mutex> lock(m_dyingLock);
        const bool nothingDying = m_dyingStreams.empty();
        lock.unlock();
        if (!remembered && nothingDying)
            setIdle(true, true, false, true);
    }
    Logger::Log(LogDebug, "BASS: Stopped in %d ms.", MillisecondsSince(start));
}

void AudioPlayer::seekTime(int ms)
{
    auto self = shared_from_this();
    Post([self, ms] { self->actuallySeekTime(ms, true); });
}

void AudioPlayer::seekRelative(int ms)
{
    if (StreamPtr stream = currentStream())
        seekTime(ms + static_cast<int>(stream->position(true) * 1000.0));
}

void AudioPlayer::actuallySeekTime(int ms, bool aroundRenderer)
{
    StreamPtr stream = currentStream();
    if (!stream)
        return;
    auto output = renderer();
    if (aroundRenderer)
        output->stop(true, false);
    const double seconds = std::max(0, ms) / 1000.0;
    if (stream->seekTime(seconds)) {
        m_mixer->flush();
        resetOtherMixerOffsets(stream);
        stream->resetMixerOffsets(seconds);
        scheduleNextStream(stream);
        notifyStateObserver(false);
    }
    if (aroundRenderer)
        output->resume();
}

// --- Sound options --------------------------------------------------------------------------------

void AudioPlayer::setVolume(float volume)
{
    m_mixer->setVolume(volume);
}

float AudioPlayer::volume() const
{
    return m_mixer->volume();
}

void AudioPlayer::slideVolume(float volume, int ms)
{
    m_mixer->slideVolume(volume, ms);
}

void AudioPlayer::setRate(float rate)
{
    if (StreamPtr current = currentStream()) {
        current->setRate(rate);
        m_settings->rate = rate; // the overlap point below divides by it
        scheduleNextStream(current);
    }
    if (StreamPtr next = nextStream())
        next->setRate(rate);
    m_settings->rate = rate;
}

void AudioPlayer::setLooping(bool looping)
{
    if (StreamPtr current = currentStream()) {
        Logger::Log(LogDebug, "BASS: Set looping to %d.", static_cast<int>(looping));
        current->setLooping(looping);
        scheduleNextStream(current);
    }
}

void AudioPlayer::setDynamicBoost(bool enabled)
{
    if (StreamPtr current = currentStream())
        current->setDynamicBoost(enabled);
    if (StreamPtr next = nextStream())
        next->setDynamicBoost(enabled);
    m_settings->dynamicBoost = enabled;
}

void AudioPlayer::setLimiter(bool enabled)
{
    if (StreamPtr current = currentStream())
        current->setLimiter(enabled);
    if (StreamPtr next = nextStream())
        next->setLimiter(enabled);
    m_settings->limiter = enabled;
}

void AudioPlayer::setSilenceCompression(bool enabled)
{
    if (StreamPtr current = currentStream())
        current->setSilenceCompression(enabled);
    if (StreamPtr next = nextStream())
        next->setSilenceCompression(enabled);
    m_settings->silenceCompression = enabled;
}

bool AudioPlayer::setEqualizerValues(const std::vector<int>& frequencies, const std::vector<float>& gains)
{
    const bool stored = m_settings->setEqualizerValues(frequencies, gains);
    m_mixer->configureEqualizer();
    m_mixer->configurePreamp();
    return stored;
}

void AudioPlayer::setEqualizerPreampGain(float gain)
{
    m_settings->equalizerPreampGain = gain;
    m_mixer->configurePreamp();
}

void AudioPlayer::setDsdGain(int gain)
{
    BASS_SetConfig(BASS_CONFIG_DSD_GAIN, static_cast<DWORD>(gain));
}

void AudioPlayer::setSampleRateQuality(int quality)
{
    BASS_SetConfig(BASS_CONFIG_SRC, static_cast<DWORD>(quality));
}

void AudioPlayer::setCachingLimitWiFi(int count)
{
    m_settings->cachingLimitWiFi = count;
    m_queue->asyncRefresh();
}

void AudioPlayer::setCachingLimitCellular(int count)
{
    m_settings->cachingLimitCellular = count;
    m_queue->asyncRefresh();
}

void AudioPlayer::setPrecacheNetworkSpeed(int mbits)
{
    m_settings->precacheNetworkSpeed = mbits;
}

void AudioPlayer::onNetworkSwitch(int networkType)
{
    if (m_settings->networkType.load() == networkType)
        return;
    Logger::Log(LogInfo, "BASS: Network switched to %d.", networkType);
    m_settings->networkType = networkType;
    // The script's own requests report the network type they ran on.
    NetworkRequest::networkType = networkType;
    {
        std::lock_guard<std::recursive_mutex> lock(m_streamsLock);
        for (const StreamPtr& stream : m_streams)
            stream->onNetworkSwitch(networkType);
    }
    m_queue->onNetworkSwitch();
}

void AudioPlayer::onCacheCleared()
{
    m_queue->asyncRefresh();
}

// --- Idle and power saving ------------------------------------------------------------------------

void AudioPlayer::setIdle(bool idle, bool restoreVolume, bool force, bool afterDelay)
{
    std::unique_lock<std::mutex> lock(m_idleLock);
    if (!idle) {
        if (!m_idle)
            return;
        m_idle = false;
        leaveIdle(restoreVolume);
        lock.unlock();
        if (StreamPtr current = currentStream())
            scheduleNextStream(current);
        return;
    }
    if (m_idle)
        return;
    if (m_playingSilence && !force)
        return;
    m_idle = true;
    ++m_idleRequests; // a task already sleeping waits the full delay from this request
    if (!m_enteringIdle) {
        m_enteringIdle = true;
        auto self = shared_from_this();
        Post([self, afterDelay] { self->enterIdle(afterDelay); });
    }
}

void AudioPlayer::enterIdle(bool afterDelay)
{
    std::unique_lock<std::mutex> lock(m_idleLock);
    for (uint64_t seen = m_idleRequests - 1; afterDelay && m_idle && seen != m_idleRequests;) {
        seen = m_idleRequests;
        lock.unlock();
        std::this_thread::sleep_for(kIdleDelay);
        lock.lock();
    }
    if (m_idle) {
        m_mixer->flushAndPause();
        renderer()->pause();
        Logger::Log(LogInfo, "BASS: Pausing audio output (after delay: %d)", static_cast<int>(afterDelay));
        m_idleSince = std::chrono::steady_clock::now();
        m_quiescent = true;
    }
    m_enteringIdle = false;
}

void AudioPlayer::leaveIdle(bool restoreVolume)
{
    // Audio sessions have no meaning on this platform; activating one always succeeds.
    if (!outputInitialized())
        resetDevice(false, false);
    else if (!initialize(false) && m_quiescent)
        resetDevice(m_settings->sourceMatchingMode.load() == 0, false);

    Logger::Log(LogInfo, "BASS: Resuming audio output (started: %d)", static_cast<int>(BASS_IsStarted()));
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD started = BASS_IsStarted();
        if (started == BASS_ACTIVE_PAUSED || (!started && !BASS_Start())) {
            Logger::Log(LogError, "BASS: Error resuming, restarting entire system.");
            resetDevice(false, true);
        }
        if (m_mixer->start()) {
            if (!m_paused)
                renderer()->resume();
            if (BASS_IsStarted() == BASS_ACTIVE_PLAYING)
                break;
        }
    }
    if (restoreVolume)
        m_mixer->setVolume(m_mixer->volume());
    m_quiescent = false;
    m_suspended = false;
}

void AudioPlayer::leaveIdleSlightly()
{
    if (!outputInitialized()) {
        resetDevice(false, false);
    } else if (initialize(false) || !m_quiescent) {
        Logger::Log(LogDebug, "BASS: No need to reset device (quiescent: %d, suspended: %d).",
            static_cast<int>(m_quiescent.load()), static_cast<int>(m_suspended.load()));
    } else {
        resetDevice(m_settings->sourceMatchingMode.load() == 0, false);
    }
    BASS_Start();
    m_mixer->startAndStop();
    BASS_Pause();
}

void AudioPlayer::playSilence(bool on)
{
    if (on)
        initialize(false);
    {
        std::lock_guard<std::mutex> lock(m_silenceLock);
        if (m_playingSilence == on)
            return;
        m_playingSilence = on;
        Logger::Log(LogDebug, "BASS: %s silence.", on ? "Playing" : "Stopping");
        m_mixer->playSilence(on);
        setIdle(!on, true, false, true);
    }
    if (StreamPtr current = currentStream())
        scheduleNextStream(current);
}

void AudioPlayer::suspendQuiescentDevice()
{
    if (!m_quiescent || m_suspended)
        return;
    {
        std::lock_guard<std::mutex> lock(m_idleLock);
        if (std::chrono::steady_clock::now() - m_idleSince <= kSuspendAfter)
            return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_streamsLock);
    for (const StreamPtr& stream : m_streams) {
        if (stream->isOpening())
            return;
    }
    if (!m_quiescent)
        return;
    Logger::Log(LogDebug, "BASS: Suspending quiescent device.");
    auto output = renderer();
    if (output->isVirtual())
        output->suspendDevice();
    else
        m_mixer->suspendDevice(0, 0, false, false, true);
    m_suspended = true;
}

// --- Devices and routes ---------------------------------------------------------------------------

std::vector<std::shared_ptr<AudioDevice>> AudioPlayer::getAudioDevices()
{
    return m_deviceManager->getDevices();
}

void AudioPlayer::setAudioDevice(const std::string& uuid)
{
    std::string stored;
    m_settings->getAudioDevice(stored);
    Logger::Log(LogDebug, "BASS: Setting audio interface: %s -> %s.", stored, uuid);
    if (stored != uuid) {
        m_settings->setAudioDevice(uuid);
        resetDevice(false, true);
    }
    reportAudioDevice(false);
}

void AudioPlayer::setAudioDeviceChangeCallback(AudioDeviceChangeCallback callback, void* context)
{
    {
        std::lock_guard<std::mutex> lock(m_reportLock);
        m_deviceCallback = callback;
        m_deviceContext = context;
    }
    reportAudioDevice(false);
}

void AudioPlayer::reportAudioDevice(bool force)
{
    std::string uuid;
    m_settings->getAudioDevice(uuid);
    const std::string name = m_deviceManager->deviceNameForUuid(uuid);
    std::lock_guard<std::mutex> lock(m_reportLock);
    if (!m_deviceCallback || name.empty())
        return;
    if (force || !m_deviceReported || name != m_lastReportedDevice) {
        m_deviceReported = true;
        m_lastReportedDevice = name;
        m_deviceCallback(m_deviceContext, name, "");
    }
}

void AudioPlayer::resetDevice(bool soft, bool force)
{
    bool initialized;
    {
        std::lock_guard<std::mutex> lock(m_initLock);
        initialized = m_initialized;
    }
    Logger::Log(LogDebug, "BASS: Resetting device (soft: %d, force: %d, initialized: %d).", static_cast<int>(soft),
        static_cast<int>(force), static_cast<int>(initialized));
    if (!initialized)
        return;
    reconfigureMixer(force, soft);
    if (StreamPtr current = currentStream())
        scheduleNextStream(current);
    if (!m_paused)
        m_mixer->start();
}

void AudioPlayer::reconfigureMixer(bool force, bool soft)
{
    std::map<DWORD, StreamPtr> dying;
    {
        std::lock_guard<std::mutex> openLock(m_openLock);
        int rate = 0;
        int channels = 0;
        getCurrentStreamSampleRateAndChannels(rate, channels);
        auto output = renderer();
        output->adjustSampleRateAndChannels(rate, channels);
        m_mixer->resetDevice(rate, channels, soft, output->isVirtual(), force);
        output->setMixer(m_mixer->mixer());
        std::lock_guard<std::mutex> dyingLock(m_dyingLock);
        dying = m_dyingStreams;
    }
    killStreams(dying);
}

void AudioPlayer::killDyingStreams()
{
    std::map<DWORD, StreamPtr> dying;
    {
        std::lock_guard<std::mutex> dyingLock(m_dyingLock);
        dying = m_dyingStreams;
    }
    killStreams(dying);
}

void AudioPlayer::killStreams(const std::map<DWORD, StreamPtr>& dying)
{
    Logger::Log(LogDebug, "BASS: We have %d dying streams which we're going to kill immediately.",
        static_cast<int>(dying.size()));
    for (const auto& entry : dying)
        getRidOfStream(entry.second);
}

void AudioPlayer::OnDefaultAudioDeviceChanged(void* user)
{
    static_cast<AudioPlayer*>(user)->defaultAudioDeviceChanged();
}

void AudioPlayer::defaultAudioDeviceChanged()
{
    Logger::Log(LogDebug, "BASS: Default audio device changed.");
    m_deviceManager->printDevice(m_deviceManager->getDefaultOutputDevice());
    std::string uuid;
    m_settings->getAudioDevice(uuid);
    if (!uuid.empty())
        return;
    if (m_settings->sourceMatchingMode.load() != 0)
        resetDevice(false, false);
    reportAudioDevice(false);
}

void AudioPlayer::OnAudioRouteChanged(const std::string& name, const std::string& type,
    const std::vector<std::string>& connections, void* user)
{
    static_cast<AudioPlayer*>(user)->onAudioRouteChanged(name, type, connections);
}

void AudioPlayer::OnDeviceFailure(HSYNC /*handle*/, DWORD /*channel*/, DWORD /*data*/, void* user)
{
    auto* player = static_cast<AudioPlayer*>(user);
    Logger::Log(LogError, "BASS: Device died a painful death.");
    // Only the flag: this runs on the library's thread, which a device reset may be waiting for.
    player->m_idle = true;
}

void AudioPlayer::setAudioRoute(const std::string& name, const std::string& type,
    const std::vector<std::string>& connections)
{
    Logger::Log(LogDebug, "BASS: Setting audio route to %d (%s).", 0, name);
    onAudioRouteChanged(name, type, connections);
}

void AudioPlayer::onAudioRouteChanged(const std::string& name, const std::string& type,
    const std::vector<std::string>& connections)
{
    std::lock_guard<std::mutex> lock(m_routeLock);
    Logger::Log(LogDebug, "BASS: Audio route changed to %s (%s).", name, type);
    const bool change = (type == "JACK" && m_routeName != "JACK") || ((type == "DLNA") != (m_routeType == "DLNA"))
        || (type == "DLNA" && m_routeType == "DLNA" && name != m_routeName);
    if (change) {
        StreamPtr current = currentStream();
        const double position = current ? current->position(true) : -1.0;
        auto previous = renderer();
        previous->stop(false, true);
        auto next = CreateAudioRenderer(this, type, connections);
        {
            std::lock_guard<std::mutex> rendererLock(m_rendererLock);
            m_renderer = next;
        }
        Logger::Log(LogDebug,
            "BASS: Switching to audio renderer %s for route %s (current renderer: %s) at position %.1f sec.",
            next->name(), name, previous->name(), position);
        reconfigureMixer(true, false);
        if (position >= 0)
            actuallySeekTime(static_cast<int>(position * 1000.0), false);
        if (!m_paused)
            leaveIdle(true);
    }
    m_routeName = name;
    m_routeType = type;
}

void AudioPlayer::setNetworkCostChangeCallback(NetworkCostChangeCallback callback, void* context)
{
    std::lock_guard<std::mutex> lock(m_reportLock);
    Logger::Log(LogDebug, "Network Cost: Updated to %s, %s.", m_networkConstrained ? "constrained" : "unconstrained",
        m_networkExpensive ? "expensive" : "cheap");
    if (callback)
        callback(context, m_networkConstrained, m_networkExpensive);
}
