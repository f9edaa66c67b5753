/*
 * Keeps the player's queue of streams and drives the mixer, output router and idle controller
 * around it. Queue and transport calls (enqueue, remove, play, pause, stop) run on the caller's
 * thread, while seeks and output resumes go through a one-thread command pool in submission order.
 * m_streams is guarded by a recursive lock. Stream closing, output start-up and marking items
 * active happen outside that lock. Fades run in the mixer, whose end-of-fade sync posts
 * onChannelPaused to the shared thread pool; that handler disposes of streams parked in
 * m_dyingStreams by channel, or finishes a pause.
 */
#include "player/AudioPlayer.h"

#include "audio/AudioDeviceManager.h"
#include "audio/AudioRenderer.h"
#include "audio/AudioSystem.h"
#include "audio/CachingAudioStream.h"
#include "audio/GaplessEvents.h"
#include "audio/LibraryMessages.h"
#include "audio/Mixer.h"
#include "audio/OpusStreamPlugin.h"
#include "audio/PluginLoader.h"
#include "cache/BufferingNotifier.h"
#include "cache/DiskCacheManager.h"
#include "player/IdleController.h"
#include "player/MixerFrequencySource.h"
#include "player/OutputRouter.h"
#include "player/PlayQueue.h"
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

// Fade lengths in milliseconds: pause and resume use 300, and removing a stream uses the shorter
// 150.
constexpr int kResumeFadeMs = 300;
constexpr int kPauseFadeMs = 300;
constexpr int kKillFadeMs = 150;

// Whole milliseconds since start, used only in the timing logs.
int MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

template <typename Task>
void Post(Task&& task)
{
    // Used to move work off the mixer's sync callback onto the shared thread pool.
    ThreadPool::GetShared()->submit(std::forward<Task>(task));
}

} // namespace

// Read by the constructor's loadPlugins, so it must be set before the first GetShared().
std::string AudioPlayer::g_pluginPath;

void AudioPlayer::SetPluginPath(const std::string& path)
{
    g_pluginPath = path;
}

std::shared_ptr<AudioPlayer> AudioPlayer::GetShared()
{
    return ProcessSingleton(&CreateSingletonStatic);
}

// Set only after creation has finished, so ShutdownIfCreated never creates a player just to shut
// it down.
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
    , m_commands(std::make_unique<ThreadPool>(1))
{
    m_stateReporter.setMaxInterval(5);
    m_stateReporter.enable();

    LibraryMessages::RouteToLogger();
    Logger::Log(LogDebug, "BASS: Starting up.");
    AudioSystem::ConfigureDefaults();

    m_deviceManager = std::make_shared<AudioDeviceManager>(m_settings);
    m_mixer = std::make_shared<Mixer>(m_settings, m_deviceManager, &AudioPlayer::OnDeviceFailure, this);
    m_output = std::make_unique<OutputRouter>(m_settings, m_mixer, m_deviceManager, this, *this);
    m_idle = std::make_shared<IdleController>(m_settings, m_mixer, *m_output, *this);

    loadPlugins();

    AudioSystem::ConfigureAfterPlugins();
    PluginLoader::LogVersions();

    // The cache's adoption rules read the prefer-downloaded mode and the network type.
    DiskCacheManager::GetShared()->setSettings(m_settings);
}

void AudioPlayer::selectInitialRoute()
{
    // Any value of the variable routes output to JACK at once; otherwise the idle controller
    // starts suspended.
    if (std::getenv("TESSARA_JACK"))
        setAudioRoute("JACK", "JACK", {});
    else
        m_idle->startSuspended();
}

AudioPlayer::~AudioPlayer()
{
    shutdown();
}

void AudioPlayer::loadPlugins()
{
    const std::string directory = PluginLoader::NormalizeDirectory(g_pluginPath);
    // An empty directory is only not logged; LoadAll still gets it.
    if (!directory.empty())
        Logger::Log(LogDebug, "BASS: Using plugin path '%s'.", directory);
    PluginLoader::ReloadForSymbolVisibility();
    PluginLoader::LoadAll(directory, &OpusStreamPlugin::BASSOpusplugin);
}

bool AudioPlayer::initialize(bool startPaused)
{
    // If the pipeline fails, neither the sampler nor the state reporter starts.
    if (!m_output->initializePipeline(startPaused))
        return false;
    auto sampler = FrequencySampler::GetShared();
    // The sampler's source holds only a weak pointer; once the player is gone it yields no stream.
    std::weak_ptr<AudioPlayer> weakSelf = shared_from_this();
    sampler->setSource(std::make_shared<MixerFrequencySource>(m_mixer, [weakSelf] {
        auto self = weakSelf.lock();
        return self ? self->currentStream() : nullptr;
    }));
    sampler->start();
    m_stateReporter.start();
    return true;
}

void AudioPlayer::shutdown()
{
    // The pool is taken out under the lock but destroyed outside it. command() then sees null and
    // drops new work, and a running command that calls command() cannot block on the lock while
    // reset() joins it.
    std::unique_ptr<ThreadPool> commands;
    {
        std::lock_guard<RankedMutex> lock(m_commandsLock);
        commands = std::move(m_commands);
    }
    commands.reset(); // runs what was asked already, then joins
    m_stateReporter.stop();
    FrequencySampler::GetShared()->stop();
    BufferingNotifier::Shared().stop();
    GaplessEvents::Shared().stop();
}

void AudioPlayer::command(std::function<void(AudioPlayer&)> call)
{
    // The command holds the player alive until it has run.
    auto self = shared_from_this();
    std::lock_guard<RankedMutex> lock(m_commandsLock);
    if (!m_commands)
        return;
    m_commands->submit([self, call = std::move(call)] {
        Utils::SetThreadName("Player Commands");
        call(*self);
    });
}

std::shared_ptr<AudioRenderer> AudioPlayer::renderer()
{
    return m_output->renderer();
}

// --- Queue ----------------------------------------------------------------------------------------

void AudioPlayer::enqueue(const std::shared_ptr<MediaItem>& item, bool paused)
{
    if (!item)
        return;
    m_idle->playSilence(false);
    // The new stream starts with the current network type.
    auto stream = std::make_shared<CachingAudioStream>(m_settings, shared_from_this(), item);
    stream->onNetworkSwitch(m_settings->networkType.load());
    bool wasEmpty = false;
    bool previousOpenedNext = false;
    {
        std::lock_guard<RankedRecursiveMutex> lock(m_streamsLock);
        wasEmpty = m_streams.empty();
        m_streams.push_back(stream);
        if (StreamPtr previous = streamBefore(stream, true)) {
            // Read under the lock: it decides below whether the new stream opens now.
            previousOpenedNext = previous->nextOpened();
            // The previous and new items are passed together with the new item's overlap and
            // ramp-in fields.
            MediaItem::ComputeOverlap(previous->item(), item, item->overlapDuration, item->rampInDuration);
        }
        Logger::Log(LogInfo,
            "BASS: Queueing stream (%zu total, %d handles) with identifier %s, gain %.1f dB, overlap duration %d ms, "
            "start offset %d ms (paused: %d).",
            m_streams.size(), AudioSystem::HandleCount(), item->identifier, static_cast<double>(item->gain),
            item->overlapDuration, item->startOffset + item->displayOffset, static_cast<int>(wasEmpty ? paused : true));
    }
    // Marking the item active stops a pre-cache download, which joins its thread: no lock is held.
    m_queue->setItemActive(item->identifier, true);
    // The output is brought up without the streams lock: a rebuild takes it inside the mixer lock.
    if (wasEmpty) {
        initialize(paused);
        if (m_idle->isSuspended())
            m_idle->leaveIdleSlightly();
        if (paused)
            m_paused = true;
        else
            m_idle->setIdle(false, true, false, true);
        asyncOpenStream(stream, paused);
    } else if (previousOpenedNext) {
        asyncOpenStream(stream, true);
    }
    notifyStateObserver(false);
}

void AudioPlayer::remove(const std::string& identifier, bool kickOffNext, bool fade, StreamPtr hint)
{
    const auto start = std::chrono::steady_clock::now();
    std::string outro;
    {
        std::lock_guard<RankedRecursiveMutex> lock(m_streamsLock);
        Logger::Log(LogInfo,
            "BASS: Asked to remove stream with identifier %s with %zu existing streams (fade: %d, kickOffNext: %d).",
            identifier, m_streams.size(), static_cast<int>(fade), static_cast<int>(kickOffNext));
        // Crossfade check: the target is the hint or the current stream. If the queue front is
        // another stream and the target is the one being removed, the front is the outro still
        // fading. Example: queue [A, B] with B current in a crossfade; remove(B) first removes A.
        StreamPtr target = hint ? hint : currentStream();
        if (target && !m_streams.empty() && m_streams.front()->identifier() != target->identifier()
            && target->identifier() == identifier)
            outro = m_streams.front()->identifier();
    }
    if (!outro.empty()) {
        Logger::Log(LogInfo,
            "BASS: Nice timing, we were in a crossfade; gonna have to remove the outro side of the crossfade too.");
        // This recursive call runs outside the lock and with kickOffNext false, so it does not
        // start B early.
        remove(outro, false, true);
    }
    StreamPtr removed;
    StreamPtr successor;
    StreamPtr predecessor;
    {
        std::lock_guard<RankedRecursiveMutex> lock(m_streamsLock);
        for (auto it = m_streams.begin(); it != m_streams.end(); ++it) {
            if ((*it)->identifier() != identifier)
                continue;
            removed = *it;
            // Predecessor and successor are taken around erase, whose returned iterator points at
            // the stream after the removed one.
            if (it != m_streams.begin())
                predecessor = *(it - 1);
            const int position = static_cast<int>(it - m_streams.begin());
            auto next = m_streams.erase(it);
            if (next != m_streams.end())
                successor = *next;
            Logger::Log(LogInfo, "BASS: Removed stream %s from position %d, there are now %zu streams.", identifier,
                position, m_streams.size());
            break;
        }
        if (!removed)
            Logger::Log(LogInfo, "BASS: Unable to find stream %s to remove.", identifier);
    }
    if (removed)
        m_queue->setItemActive(identifier, false);

    // Closing ends the stream's reads and joins its reader's thread: never under a player lock.
    if (removed) {
        // Its channel runs dry when it closes: that must not start the stream linked behind it. Nor may the
        // stream before it hand its channel over to it later.
        m_mixer->playAfter(removed, nullptr);
        if (predecessor)
            predecessor->disconnectGaplessly(removed);
        removed->setDying(true);
        // A fade needs soft fades, a fade request and an open channel; otherwise the stream is
        // disposed of at once.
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
        // The successor is opened whether or not it already had a channel.
        asyncOpenStream(successor, false);
    }
    notifyStateObserver(false);
    Logger::Log(LogDebug, "BASS: Removed stream %s in %d ms.", identifier, MillisecondsSince(start));
}

std::vector<std::string> AudioPlayer::queue()
{
    std::lock_guard<RankedRecursiveMutex> lock(m_streamsLock);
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
        m_idle->playSilence(false);
        auto output = renderer();
        const bool softFades = output->useSoftFades();
        const bool pausedByPlayer = stream->isPausedByPlayer();
        // A finished fade-out (or an immediate pause) left the stream silent: the fade-in starts from
        // silence, whatever level a rebuilt output comes back with.
        const bool silent = pausedByPlayer && stream->isMixerPaused();
        Logger::Log(LogDebug, "BASS: Ensuring we're not idle.");
        // The fade-in brings the volume back; restoring it here would jump to full level first.
        m_idle->setIdle(false, !(softFades && pausedByPlayer), false, true);
        output->resume();
        // A fade runs with soft fades when the player paused the stream, or when the mixer itself
        // was paused and has just been restarted.
        if (softFades && (pausedByPlayer || m_mixer->startIfPaused())) {
            Logger::Log(LogDebug, "BASS: Fading in stream.");
            // Example: a mixer-side pause (pausedByPlayer false, startIfPaused true) fades in from
            // silence.
            resumeWithFade(silent || !pausedByPlayer);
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
    // Without soft fades the pause is immediate: the stream's mixer flag plus a renderer pause.
    if (!output->useSoftFades()) {
        stream->setMixerState(false);
        output->pause();
        notifyStateObserver(false);
        return;
    }
    // An immediate pause, or a source already paused, skips the fade and goes idle now.
    if (immediate || stream->isSourcePaused()) {
        stream->setMixerState(false);
        stream->setPausedByPlayer(true);
        m_idle->setIdle(true, true, false, false);
    } else {
        // The mixer flag, renderer pause and idle come later in onChannelPaused, when the fade
        // ends.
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

void AudioPlayer::resumeWithFade(bool fromSilence)
{
    Logger::Log(LogInfo, "BASS: Resuming with fade.");
    m_idle->setIdle(false, false, false, true);
    m_mixer->fadeIn(kResumeFadeMs, fromSilence);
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
            // remove() finds no channel and disposes of the stream directly, so it does not come
            // back here.
            remove(stream->identifier(), false, true);
        }
        return;
    }
    if (kill) {
        {
            std::lock_guard<RankedMutex> lock(m_dyingLock);
            // Parked by channel before the fade starts, so onChannelPaused can find it.
            m_dyingStreams[channel] = stream;
        }
        // A stream already paused in the mixer runs no fade, so its end is handled at once.
        if (stream->isMixerPaused()) {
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
    // The sync fires on the mixer's thread; the handling is posted to the pool.
    Post([player, channel] { player->onChannelPaused(channel); });
}

void AudioPlayer::onChannelPaused(DWORD channel)
{
    // A dying stream on this channel is disposed of. Otherwise a current stream paused by the
    // player gets its mixer flag cleared.
    if (StreamPtr dying = getAndClearDyingStream(channel)) {
        Logger::Log(LogInfo, "BASS: Stream %s has been faded out and now we'll kill it.", dying->identifier());
        getRidOfStream(dying);
    } else if (StreamPtr current = currentStream(); current && current->isPausedByPlayer()) {
        Logger::Log(LogInfo, "BASS: Stream %s is paused.", current->identifier());
        current->setMixerState(false);
        const bool mpeg = current->isSourceMp3();
        if (current->item()->longFormAudio && !mpeg)
            current->seekTime(std::max(0.0, current->position(true) - 0.9));
    }
    // The renderer pauses only when the player is paused or the queue is empty, so a kill fade
    // during playback leaves the output running.
    if (m_paused || !currentStream()) {
        renderer()->pause();
        m_idle->setIdle(true, true, false, true);
    }
}

void AudioPlayer::stop()
{
    const auto start = std::chrono::steady_clock::now();
    Logger::Log(LogInfo, "BASS: Stop.");
    m_queue->clear();
    // The next stream goes without a fade; the current one fades only if it was playing.
    if (StreamPtr next = nextStream())
        remove(next->identifier(), false, false);
    StreamPtr remembered;
    if (!m_paused) {
        remembered = currentStream();
        if (remembered)
            remove(remembered->identifier(), false, true);
    }
    auto output = renderer();
    // The renderer pulls the mixer that runs the stop's fade: it stops when the fade has ended
    // (onChannelPaused), not before, which would cut the fade short.
    if (output->isVirtual() && !remembered) {
        output->stop(false, false);
        m_mixer->flushAndPause();
        // A paused mixer runs no fade: a fading stream would stay until the next item restarts the
        // mixer, and its fade-out would be heard before that item.
        killDyingStreams();
    }
    if (remembered && remembered->isLooping())
        remembered->setLooping(false);

    // The list is emptied under the lock, and the streams are disposed of outside it.
    std::deque<StreamPtr> remaining;
    {
        std::lock_guard<RankedRecursiveMutex> lock(m_streamsLock);
        remaining.swap(m_streams);
    }
    for (const StreamPtr& stream : remaining) {
        // The stream fading out is left to onChannelPaused, which disposes of it when the fade
        // ends.
        if (stream == remembered)
            Logger::Log(LogDebug, "BASS: Ignoring current stream %s", stream->identifier());
        else
            getRidOfStream(stream);
    }

    m_paused = false;
    m_idle->playSilence(false);
    notifyStateObserver(false);
    VisualizerHost::GetShared()->reset();
    {
        std::unique_lock<RankedMutex> lock(m_dyingLock);
        const bool nothingDying = m_dyingStreams.empty();
        // The lock is dropped before setIdle. Idle is entered only when no stream is fading out.
        lock.unlock();
        if (!remembered && nothingDying)
            m_idle->setIdle(true, true, false, true);
    }
    Logger::Log(LogDebug, "BASS: Stopped in %d ms.", MillisecondsSince(start));
}

void AudioPlayer::seekTime(int ms)
{
    // Seeks run on the command thread in submission order, off the caller's thread.
    command([ms](AudioPlayer& player) { player.actuallySeekTime(ms, true); });
}

void AudioPlayer::seekRelative(int ms)
{
    command([ms](AudioPlayer& player) {
        if (StreamPtr stream = player.currentStream())
            player.actuallySeekTime(ms + static_cast<int>(stream->position(true) * 1000.0), true);
    });
}

void AudioPlayer::actuallySeekTime(int ms, bool aroundRenderer)
{
    StreamPtr stream = currentStream();
    if (!stream)
        return;
    auto output = renderer();
    if (aroundRenderer)
        output->stop(true, false);
    // Negative targets clamp to zero: -500 becomes 0.0 s.
    const double seconds = std::max(0, ms) / 1000.0;
    // Only a successful seek flushes the mixer, resets offsets and reschedules the next stream.
    if (stream->seekTime(seconds)) {
        m_mixer->flush();
        resetOtherMixerOffsets(stream);
        stream->resetMixerOffsets(seconds);
        scheduleNextStream(stream);
        notifyStateObserver(false);
    }
    // A paused player's renderer stays stopped: the next resume starts it.
    if (aroundRenderer && !m_paused)
        output->resume();
}

// --- OutputHost -----------------------------------------------------------------------------------

void AudioPlayer::rescheduleCurrentStream()
{
    if (StreamPtr current = currentStream())
        scheduleNextStream(current);
}

std::function<void()> AudioPlayer::takeDyingStreams()
{
    std::map<DWORD, StreamPtr> dying;
    {
        std::lock_guard<RankedMutex> lock(m_dyingLock);
        // The map is copied under the lock and left as it is. The returned closure keeps the
        // player alive and kills those streams when called.
        dying = m_dyingStreams;
    }
    auto self = shared_from_this();
    return [self, dying] { self->killStreams(dying); };
}

bool AudioPlayer::anyStreamOpening()
{
    std::lock_guard<RankedRecursiveMutex> lock(m_streamsLock);
    for (const StreamPtr& stream : m_streams) {
        if (stream->isOpening())
            return true;
    }
    return false;
}

double AudioPlayer::currentStreamPosition()
{
    StreamPtr current = currentStream();
    // -1 means there is no current stream.
    return current ? current->position(true) : -1.0;
}

void AudioPlayer::seekCurrentStream(int ms)
{
    // Seeks without stopping and resuming the renderer.
    actuallySeekTime(ms, false);
}

void AudioPlayer::resumeOutput()
{
    // Building the pipeline waits for the new output's device (a JACK client connecting); at start-up that
    // would be on the script's thread.
    command([](AudioPlayer& player) { player.m_idle->leaveIdle(true); });
}

void AudioPlayer::setNetworkCostChangeCallback(NetworkCostChangeCallback callback, void* context)
{
    std::lock_guard<RankedMutex> lock(m_reportLock);
    Logger::Log(LogDebug, "Network Cost: Updated to %s, %s.", m_networkConstrained ? "constrained" : "unconstrained",
        m_networkExpensive ? "expensive" : "cheap");
    // The callback gets the current cost flags at once, still under m_reportLock, along with its
    // context; a null callback only logs.
    if (callback)
        callback(context, m_networkConstrained, m_networkExpensive);
}
