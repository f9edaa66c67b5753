#include "player/AudioPlayer.h"

#include "audio/AudioDeviceManager.h"
#include "cache/DiskCacheManager.h"
#include "net/NetworkRequest.h"
#include "util/Logger.h"
#include "visualizer/FrequencySampler.h"
#include "visualizer/VisualizerHost.h"
#include "util/Singleton.h"
#include "util/Utils.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

constexpr auto kStatePollInterval = std::chrono::milliseconds(200);

int MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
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

std::shared_ptr<AudioPlayer> AudioPlayer::CreateSingletonStatic()
{
    return std::shared_ptr<AudioPlayer>(new AudioPlayer());
}

AudioPlayer::AudioPlayer()
    : m_settings(std::make_shared<Settings>())
    , m_deviceManager(std::make_shared<AudioDeviceManager>(m_settings))
{
    Logger::Log(LogDebug, "BASS: Starting up.");
    // The cache's adoption rules read the prefer-downloaded mode and the network type.
    DiskCacheManager::GetShared()->setSettings(m_settings);
    std::string pluginPath = g_pluginPath;
    if (!pluginPath.empty() && !Utils::EndsWith(pluginPath, "/"))
        pluginPath += "/";
    if (!pluginPath.empty())
        Logger::Log(LogDebug, "BASS: Using plugin path '%s'.", pluginPath);
    Logger::Log(LogInfo, "BASS: Thread pool library is version %s", "v3.0.0 (2022-05-30)");
    Logger::Log(LogDebug, "BASS: No audio output in this build; items are queued but not played.");
}

bool AudioPlayer::initialize(bool startPaused)
{
    std::lock_guard<std::mutex> lock(m_initLock);
    if (m_initialized)
        return false;
    (void)startPaused; // the output pipeline takes it once there is one
    std::thread([this] { stateObserverThread(); }).detach();
    // Hands the visualizer silence until the mixer becomes its frequency source.
    FrequencySampler::GetShared()->start();
    m_initialized = true;
    return true;
}

void AudioPlayer::enqueue(const std::shared_ptr<MediaItem>& item, bool paused)
{
    if (!item)
        return;
    initialize(paused);
    {
        std::lock_guard<std::recursive_mutex> lock(m_streamsLock);
        // The new item overlaps the one now at the end of the list.
        const bool first = m_queuedItems.empty();
        if (!first)
            MediaItem::ComputeOverlap(m_queuedItems.back(), item, item->overlapDuration, item->rampInDuration);
        if (first && paused)
            m_paused = true;
        m_queuedItems.push_back(item);
        Logger::Log(LogInfo,
            "BASS: Queueing stream (%zu total, %d handles) with identifier %s, gain %.1f dB, overlap duration %d ms, "
            "start offset %d ms (paused: %d).",
            m_queuedItems.size(), 0, item->identifier, static_cast<double>(item->gain), item->overlapDuration,
            item->startOffset + item->displayOffset, first ? static_cast<int>(paused) : 1);
        Logger::Log(LogDebug, "BASS: Stream %s is queued; nothing plays without audio output.", item->identifier);
    }
    notifyStateObserver(false);
}

void AudioPlayer::remove(const std::string& identifier, bool kickOffNext, bool fade)
{
    const auto start = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::recursive_mutex> lock(m_streamsLock);
        Logger::Log(LogInfo,
            "BASS: Asked to remove stream with identifier %s with %zu existing streams (fade: %d, kickOffNext: %d).",
            identifier, m_queuedItems.size(), static_cast<int>(fade), static_cast<int>(kickOffNext));
        auto found = std::find_if(m_queuedItems.begin(), m_queuedItems.end(),
            [&](const std::shared_ptr<MediaItem>& queued) { return queued->identifier == identifier; });
        if (found != m_queuedItems.end()) {
            const int position = static_cast<int>(found - m_queuedItems.begin());
            m_queuedItems.erase(found);
            Logger::Log(LogInfo, "BASS: Removed stream %s from position %d, there are now %zu streams.", identifier,
                position, m_queuedItems.size());
        } else {
            Logger::Log(LogInfo, "BASS: Unable to find stream %s to remove.", identifier);
        }
    }
    notifyStateObserver(false);
    Logger::Log(LogDebug, "BASS: Removed stream %s in %d ms.", identifier, MillisecondsSince(start));
}

std::vector<std::string> AudioPlayer::queue()
{
    std::lock_guard<std::recursive_mutex> lock(m_streamsLock);
    // The current item and the one after it.
    std::vector<std::string> identifiers;
    for (size_t i = 0; i < m_queuedItems.size() && i < 2; ++i)
        identifiers.push_back(m_queuedItems[i]->identifier);
    return identifiers;
}

void AudioPlayer::setPlayQueue(const std::shared_ptr<MediaSource>& source, const std::string& path)
{
    std::lock_guard<std::recursive_mutex> lock(m_streamsLock);
    m_playQueueSource = source;
    m_playQueuePath = path;
    Logger::Log(LogDebug, "BASS: Play queue set to %s; it is not fetched without the play queue service.", path);
}

void AudioPlayer::play()
{
    const auto start = std::chrono::steady_clock::now();
    Logger::Log(LogInfo, "BASS: Resume.");
    // Without audio output there is never a current stream.
    Logger::Log(LogWarning, "BASS: Can't resume, no current stream.");
    notifyStateObserver(false);
    Logger::Log(LogDebug, "BASS: Resumed in %d ms.", MillisecondsSince(start));
}

void AudioPlayer::pause(bool immediate)
{
    Logger::Log(LogInfo, "BASS: Pause.");
    Logger::Log(LogDebug, "BASS: Nothing is playing, nothing to pause (immediate: %d).", static_cast<int>(immediate));
    notifyStateObserver(false); // the script hears about a pause at once, whatever it changed
}

bool AudioPlayer::playPause()
{
    return false; // no current stream
}

void AudioPlayer::stop()
{
    const auto start = std::chrono::steady_clock::now();
    Logger::Log(LogInfo, "BASS: Stop.");
    {
        std::lock_guard<std::recursive_mutex> lock(m_streamsLock);
        m_queuedItems.clear();
    }
    VisualizerHost::GetShared()->reset();
    m_paused = false;
    notifyStateObserver(false);
    Logger::Log(LogDebug, "BASS: Stopped in %d ms.", MillisecondsSince(start));
}

void AudioPlayer::seekTime(int ms)
{
    Logger::Log(LogDebug, "BASS: Nothing is playing, not seeking to %d ms.", ms);
}

void AudioPlayer::seekRelative(int ms)
{
    Logger::Log(LogDebug, "BASS: Nothing is playing, not seeking by %d ms.", ms);
}

void AudioPlayer::setVolume(float volume)
{
    m_volume = volume;
}

void AudioPlayer::setRate(float rate)
{
    m_settings->rate = rate;
}

void AudioPlayer::setLooping(bool looping)
{
    // Looping belongs to the current stream only and is not kept for later ones.
    Logger::Log(LogDebug, "BASS: Set looping to %d.", static_cast<int>(looping));
}

void AudioPlayer::setDynamicBoost(bool enabled)
{
    m_settings->dynamicBoost = enabled;
}

void AudioPlayer::setLimiter(bool enabled)
{
    m_settings->limiter = enabled;
}

void AudioPlayer::setSilenceCompression(bool enabled)
{
    m_settings->silenceCompression = enabled;
}

bool AudioPlayer::setEqualizerValues(const std::vector<int>& frequencies, const std::vector<float>& gains)
{
    return m_settings->setEqualizerValues(frequencies, gains);
}

void AudioPlayer::setEqualizerPreampGain(float gain)
{
    m_settings->equalizerPreampGain = gain;
}

void AudioPlayer::setDsdGain(int gain)
{
    // Kept for the audio library, which takes it as an option once there is one.
    m_dsdGain = gain;
    Logger::Log(LogDebug, "BASS: No audio library yet, DSD gain %d is only kept.", gain);
}

void AudioPlayer::setSampleRateQuality(int quality)
{
    m_sampleRateQuality = quality;
    Logger::Log(LogDebug, "BASS: No audio library yet, sample rate quality %d is only kept.", quality);
}

void AudioPlayer::setCachingLimitWiFi(int count)
{
    m_settings->cachingLimitWiFi = count;
}

void AudioPlayer::setCachingLimitCellular(int count)
{
    m_settings->cachingLimitCellular = count;
}

void AudioPlayer::setPrecacheNetworkSpeed(int mbits)
{
    m_settings->precacheNetworkSpeed = mbits;
}

void AudioPlayer::onNetworkSwitch(int networkType)
{
    if (m_settings->networkType.exchange(networkType) == networkType)
        return;
    Logger::Log(LogInfo, "BASS: Network switched to %d.", networkType);
    // The script's own requests report the network type they ran on.
    NetworkRequest::networkType = networkType;
}

std::vector<std::shared_ptr<AudioDevice>> AudioPlayer::getAudioDevices()
{
    return m_deviceManager->getDevices();
}

void AudioPlayer::setAudioDevice(const std::string& uuid)
{
    std::string stored;
    m_settings->getAudioDevice(stored);
    Logger::Log(LogDebug, "BASS: Setting audio interface: %s -> %s.", stored, uuid);
    if (stored != uuid)
        m_settings->setAudioDevice(uuid);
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

void AudioPlayer::setNetworkCostChangeCallback(NetworkCostChangeCallback callback, void* context)
{
    std::lock_guard<std::mutex> lock(m_reportLock);
    Logger::Log(LogDebug, "Network Cost: Updated to %s, %s.", m_networkConstrained ? "constrained" : "unconstrained",
        m_networkExpensive ? "expensive" : "cheap");
    if (callback)
        callback(context, m_networkConstrained, m_networkExpensive);
}

std::string AudioPlayer::state()
{
    return "stopped";
}

void AudioPlayer::state(StateRecord& record)
{
    record.volume = volume();
    record.state = state();
    record.time = -1.0;
    record.duration = 0.0;
    record.rate = 0.0;
    record.buffered = 0.0;
    record.dynamicBoost = false;
    record.silenceCompression = false;
    record.transcoding = false;
    record.bitrate = 0;
    record.container.clear();
    record.codec.clear();
}

void AudioPlayer::setStateChangeCallback(StateChangeCallback callback, void* context)
{
    m_stateContext = context;
    m_stateCallback = callback;
    if (callback)
        notifyStateObserver(false);
}

void AudioPlayer::enableStateChanges()
{
    {
        std::lock_guard<std::mutex> lock(m_callbackLock);
        m_stateChangesEnabled = true;
    }
    notifyStateObserver(true);
}

void AudioPlayer::disableStateChanges()
{
    std::lock_guard<std::mutex> lock(m_callbackLock);
    m_stateChangesEnabled = false;
}

void AudioPlayer::notifyStateObserver(bool force)
{
    {
        std::lock_guard<std::mutex> lock(m_notifyLock);
        m_pendingRequest = force;
    }
    m_notifyCondition.notify_one();
}

void AudioPlayer::notifyStateObserver(const StateRecord& record)
{
    if (StateChangeCallback callback = m_stateCallback.load()) {
        std::lock_guard<std::mutex> lock(m_callbackLock);
        if (m_stateChangesEnabled)
            callback(m_stateContext.load(), record);
    }
}

void AudioPlayer::stateObserverThread()
{
    Utils::SetThreadName("Player State Thread");
    StateRecord last;
    auto lastEmission = std::chrono::steady_clock::now();
    double latestTime = 0.0;
    while (m_stateThreadRunning) {
        bool notified = false;
        {
            std::unique_lock<std::mutex> lock(m_notifyLock);
            if (m_pendingRequest)
                notified = true;
            else
                notified = m_notifyCondition.wait_for(lock, kStatePollInterval) == std::cv_status::no_timeout;
            m_pendingRequest = false;
        }

        StateRecord record;
        state(record);

        // Close the previous item with its last known position before reporting the next one.
        if (record.identifier != last.identifier && !last.identifier.empty()) {
            StateRecord closing = last;
            closing.time = latestTime;
            notifyStateObserver(closing);
        }

        const int interval = m_maxStateInterval.load();
        const bool changed = notified || record.identifier != last.identifier || record.state != last.state
            || record.duration != last.duration || record.volume != last.volume
            || std::fabs(record.time - last.time) > interval || std::fabs(record.buffered - last.buffered) > 2.0;
        const auto now = std::chrono::steady_clock::now();
        const auto sinceEmission = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastEmission).count();
        const bool emit = sinceEmission > static_cast<int64_t>(interval) * 1000
            || record.dynamicBoost != last.dynamicBoost || record.silenceCompression != last.silenceCompression
            || changed;
        latestTime = record.time;
        if (emit) {
            last = record;
            lastEmission = now;
            notifyStateObserver(record);
        }
    }
}
