// AudioPlayer, continued: the list of track streams, how each stream follows the one before it,
// the streams' notifications, and the state query.
#include "player/AudioPlayer.h"

#include "audio/AudioRenderer.h"
#include "audio/CachingAudioStream.h"
#include "audio/Mixer.h"
#include "player/IdleController.h"
#include "player/OutputRouter.h"
#include "player/PlayQueue.h"
#include "util/Logger.h"
#include "util/ThreadPool.h"
#include "util/Utils.h"

#include <cmath>

namespace {
// Unpaused in the mixer and past its first sample: the mixer started it where the stream before it ended.
bool IsPlayingInMixer(const AudioPlayer::StreamPtr& stream)
{
    return !stream->isMixerPaused() && stream->hasMixerChannelStarted();
}
}

// --- Stream list ----------------------------------------------------------------------------------

AudioPlayer::StreamPtr AudioPlayer::currentStream()
{
    // What the queries below read of streams and the renderer is published without waiting, so the
    // lock is held only for that.
    std::unique_lock<RankedRecursiveMutex> lock(m_streamsLock);
    // With no streams, nothing is current.
    if (m_streams.empty())
        return nullptr;
    StreamPtr current = m_streams.front();
    // A single stream is current whatever its position.
    if (m_streams.size() < 2)
        return current;
    StreamPtr second = m_streams[1];
    auto output = renderer();
    // When the renderer renders ahead of the mixer, the front stream can already be finished in
    // the mixer while it still leads the list. Its end offset is then compared with the renderer's
    // position.
    if (output->rendersAhead()) {
        const double rendererPosition = output->position();
        const double endTime = current->mixerEndOffset();
        Logger::Log(LogDebug, "BASS: Playing %s (is %.1f > %.1f).", current->identifier(), rendererPosition, endTime);
        // endTime stays 0 until onStreamGaveLastByte records it. Example: an end of 120.0 s with
        // the renderer at 121.5 s removes the front stream, and the second becomes the candidate.
        if (!current->isLooping() && endTime > 0 && endTime < rendererPosition) {
            Logger::Log(LogDebug, "BASS: Played past the end of %s (%.1f > %.1f).", current->identifier(),
                rendererPosition, endTime);
            // Removing closes the stream: done with the lock released.
            lock.unlock();
            // Removed without kicking off the next stream and without a fade; `second` is passed
            // as the hint.
            remove(current->identifier(), false, false, second);
            lock.lock();
            // The list may have changed while the lock was released. If `second` is no longer the
            // front, or it is alone, the front is returned without the overlap check below.
            if (m_streams.empty())
                return nullptr;
            if (m_streams.front() != second || m_streams.size() < 2)
                return m_streams.front();
            current = second;
            second = m_streams[1];
        }
    }
    // During an overlap, the next stream counts as current once the renderer passes duration minus
    // (overlap minus ramp-in). Example: a duration of 200 s, an overlap of 5000 ms and a ramp-in
    // of 2000 ms switch at 197 s. An unknown duration (0) or an overlap under 1 ms never switches.
    const double duration = current->duration();
    if (current->isStreamCompatible(second) && !current->isLooping() && second->overlapDuration() >= 1 && duration > 0
        && output->position(current) > duration - (second->overlapDuration() - second->rampInDuration()) / 1000.0)
        return second;
    return current;
}

AudioPlayer::StreamPtr AudioPlayer::nextStream()
{
    std::lock_guard<RankedRecursiveMutex> lock(m_streamsLock);
    // currentStream may remove the front stream. The streams lock is recursive, so it can be taken
    // again while it is held here.
    StreamPtr current = currentStream();
    if (!current)
        return nullptr;
    // If currentStream answered with the second stream, the next one is the third.
    if (current->identifier() != m_streams.front()->identifier())
        return m_streams.size() >= 3 ? m_streams[2] : nullptr;
    return m_streams.size() >= 2 ? m_streams[1] : nullptr;
}

AudioPlayer::StreamPtr AudioPlayer::streamAfter(const StreamPtr& stream)
{
    std::lock_guard<RankedRecursiveMutex> lock(m_streamsLock);
    // A null stream, or one without a channel, has nothing after it.
    const DWORD channel = stream ? stream->channel() : 0;
    if (!channel)
        return nullptr;
    bool found = false;
    // Streams without a channel are skipped, both as the match and as the answer. Example: in
    // A(channel 5), B(channel 0), C(channel 7), the stream after A is C.
    for (const StreamPtr& candidate : m_streams) {
        if (!candidate->channel())
            continue;
        if (found)
            return candidate;
        found = candidate->channel() == channel;
    }
    return nullptr;
}

AudioPlayer::StreamPtr AudioPlayer::streamBefore(const StreamPtr& stream, bool byIdentifier)
{
    std::lock_guard<RankedRecursiveMutex> lock(m_streamsLock);
    StreamPtr previous;
    const DWORD channel = stream->channel();
    for (const StreamPtr& candidate : m_streams) {
        // The match is by channel when the stream has one, and also by identifier when
        // byIdentifier is set. A match at the front gives null. With no match, the loop ends
        // holding the last stream in the list, and that stream is returned.
        const bool sameChannel = channel && candidate->channel() == channel;
        if (sameChannel || (byIdentifier && candidate->identifier() == stream->identifier()))
            return previous;
        previous = candidate;
    }
    return previous;
}

void AudioPlayer::currentStreamFormat(int& rate, int& channels)
{
    // 44100 Hz stereo is reported when there is no current stream or part, or when a field of the
    // part is below 1.
    rate = 44100;
    channels = 2;
    StreamPtr current = currentStream();
    if (!current || !current->part())
        return;
    if (current->part()->sampleRate >= 1)
        rate = current->part()->sampleRate;
    if (current->part()->channels >= 1)
        channels = current->part()->channels;
}

void AudioPlayer::resetOtherMixerOffsets(const StreamPtr& stream)
{
    std::lock_guard<RankedRecursiveMutex> lock(m_streamsLock);
    for (const StreamPtr& other : m_streams) {
        // Every stream but the given one gets its mixer offsets reset to 0.
        if (other != stream)
            other->resetMixerOffsets(0);
    }
}

void AudioPlayer::dumpStreamTimes()
{
    std::lock_guard<RankedRecursiveMutex> lock(m_streamsLock);
    Logger::Log(LogDebug, "BASS: STREAM TIMES");
    for (const StreamPtr& stream : m_streams) {
        Logger::Log(LogDebug, "BASS:  - Stream %s (channel 0x%08lx) start: %.1f end %.1f (offset %.1f).",
            stream->identifier(), static_cast<unsigned long>(stream->channel()), stream->startOffsets().mixer,
            stream->mixerEndOffset(), stream->startOffsets().stream);
    }
}

// --- Opening and scheduling -----------------------------------------------------------------------

void AudioPlayer::asyncOpenStream(const StreamPtr& stream, bool paused)
{
    // The shared pointer keeps the player alive until the open finishes on the pool.
    // shared_from_this needs the player to be owned by a shared_ptr.
    auto self = shared_from_this();
    ThreadPool::GetShared()->submit([self, stream, paused] { self->openStream(stream, paused); });
}

void AudioPlayer::openStream(const StreamPtr& stream, bool paused)
{
    Utils::SetThreadName("Opening Thread");
    Logger::Log(LogInfo, "BASS: Opening stream %s.", stream->identifier());
    // openSource sets this when the source was already open, for example a stream that was
    // pre-cached.
    bool alreadyOpen = false;
    // The decoder's probe may wait for the network; only joining the mixer excludes a rebuild.
    bool opened = stream->openSource(m_queue, paused, alreadyOpen);
    if (opened) {
        // The mixer lock is held only while the stream joins the mixer, not during the open
        // itself.
        auto mixerLock = m_output->lockMixer();
        opened = stream->attachToMixer(m_mixer);
    }
    // The stored sound options are applied once the stream is in the mixer. The limiter is set
    // only when the item's gain is a number: a NaN gain leaves it alone.
    if (opened) {
        stream->setSilenceCompression(m_settings->silenceCompression.load());
        stream->setDynamicBoost(m_settings->dynamicBoost.load());
        stream->setRate(m_settings->rate.load());
        if (!std::isnan(stream->item()->gain))
            stream->setLimiter(m_settings->limiter.load());
        // The stream before this one is rescheduled because its follower now has a channel. This
        // stream is then scheduled against whatever follows it.
        if (StreamPtr previous = streamBefore(stream, false))
            scheduleNextStream(previous);
        if (streamAfter(stream))
            scheduleNextStream(stream);
        // A seek asked for before the open finished is kept in seconds; a negative value means
        // none. It is applied only to the current stream. Example: 12.3456 s becomes 12346 ms.
        const double pendingSeek = stream->takePendingSeek();
        if (pendingSeek >= 0 && stream == currentStream())
            actuallySeekTime(static_cast<int>(std::lround(pendingSeek * 1000.0)), true);
    } else if (alreadyOpen && !paused) {
        // A pre-cached stream that is now wanted starts playing.
        stream->setMixerState(true);
    } else if (!alreadyOpen) {
        // A failed open shows as "error" at once.
        notifyStateObserver(false);
    }
}

void AudioPlayer::scheduleNextStream(const StreamPtr& current)
{
    // Nothing that has a channel follows the current stream, so there is nothing to schedule.
    StreamPtr next = streamAfter(current);
    if (!next)
        return;
    const bool looping = current->isLooping();
    const bool buffering = current->isBuffering();
    const bool silence = m_idle->isPlayingSilence();
    // Playing silence holds the next stream paused in every case. A looping or buffering current
    // stream holds it paused only when it would overlap.
    if (silence || ((looping || buffering) && next->overlapDuration() > 0)) {
        Logger::Log(LogInfo,
            "BASS: Pausing next stream, current stream %s is looping: %d or buffering: %d or playing silence: %d.",
            current->identifier(), static_cast<int>(looping), static_cast<int>(buffering), static_cast<int>(silence));
        m_mixer->playStream(next, true, 0);
        return;
    }
    // A current stream without a channel has no timing to schedule against.
    if (!current->channel())
        return;
    // The overlap start is (duration − overlap − position) / rate, clamped at 0. Example: 180 s,
    // 6000 ms, 150 s and rate 1.5 give (180 − 6 − 150) / 1.5 = 16 s. A rate of 0 or less is read
    // as 1.
    if (next->channel() && next->overlapDuration() > 0 && current->isStreamCompatible(next)) {
        double delay;
        {
            std::lock_guard<RankedRecursiveMutex> lock(m_streamsLock);
            const double rate = m_settings->rate.load() > 0 ? m_settings->rate.load() : 1.0;
            delay =
                std::max(current->duration() - next->overlapDuration() / 1000.0 - current->position(false), 0.0) / rate;
        }
        Logger::Log(LogInfo, "BASS: We're overlapping stream %s (0x%x) by %d ms which is in %.1f sec.",
            next->identifier(), next->channel(), next->overlapDuration(), delay);
        m_mixer->playStream(next, false, delay);
        // After it is scheduled, the next stream's offsets are cleared and its channels are
        // rewound.
        next->resetMixerOffsets(0);
        next->rewindChannels(true);
        return;
    }
    // The gapless and paused paths below both need the next stream's channel.
    if (!next->channel())
        return;
    bool startAfterCurrent = false;
    // When gapless, the next stream follows inside the current one and is not paused in the mixer.
    if (current->connectGaplessly(next)) {
        Logger::Log(LogInfo, "BASS: We're gaplessly connecting the two streams %s -> %s.", current->identifier(),
            next->identifier());
    } else if (IsPlayingInMixer(next)) {
        return; // pausing it again would cut it off
    } else {
        Logger::Log(LogInfo, "BASS: Couldn't gaplessly connect streams %s -> %s, pausing in mixer.",
            current->identifier(), next->identifier());
        m_mixer->playStream(next, true, 0);
        // Another rate or channel count: the mixer, which converts both, starts it where current ends.
        // Unless the device is to follow each stream's format, which needs a reset between them.
        startAfterCurrent = current->isStreamCompatible(next);
    }
    // With a renderer that renders ahead, the current stream is kept running in the mixer while
    // the next one is paused and moved to its item's start. Example: a start offset of 2000 ms
    // plus a display offset of 500 ms seeks to 2.5 s.
    if (renderer()->rendersAhead()) {
        m_mixer->playStream(current, false, 0);
        next->setMixerState(false);
        next->seekTime((next->item()->startOffset + next->item()->displayOffset) / 1000.0);
        next->resetMixerOffsets(0);
    }
    // Set only by the non-gapless path, and only for compatible streams.
    if (startAfterCurrent) {
        m_mixer->playAfter(current, next);
        Logger::Log(LogInfo, "BASS: Stream %s starts in the mixer where %s ends.", next->identifier(),
            current->identifier());
    }
}

void AudioPlayer::playStreamImmediately(const StreamPtr& stream)
{
    // With an overlap, an unstarted stream is added to the mixer again to start it. Without one,
    // its channels are rewound and it is unpaused through the mixer flags.
    renderer()->prepStreamForImmediatePlayback(m_mixer, stream);
    if (stream->overlapDuration() != 0) {
        if (stream->hasMixerChannelStarted()) {
            Logger::Log(LogDebug, "BASS: Stream is already playing, no need to do anything.");
        } else {
            Logger::Log(LogDebug, "BASS: Playing stream immediately by removing and added.");
            m_mixer->playStream(stream, false, 0);
        }
    } else if (IsPlayingInMixer(stream)) {
        Logger::Log(LogDebug, "BASS: Stream is already playing, no need to do anything.");
    } else {
        Logger::Log(LogDebug, "BASS: Playing stream immediately by tweaking mixer flags.");
        stream->rewindChannels(false);
        stream->setMixerState(true);
    }
    // Whichever path was taken, the stream stops looping and takes the stored pre-cache speed as
    // its limit.
    stream->setLooping(false);
    stream->setSpeedLimit(m_settings->precacheNetworkSpeed.load(), false);
}

void AudioPlayer::getRidOfStream(const StreamPtr& stream)
{
    Logger::Log(LogInfo, "BASS: Getting rid of stream %s.", stream->identifier());
    // The stream leaves the dying map before it closes, so nothing later finds a closed stream
    // there. Its queue item is marked inactive last.
    getAndClearDyingStream(stream->channel());
    stream->close();
    m_queue->setItemActive(stream->identifier(), false);
}

void AudioPlayer::killDyingStreams()
{
    // takeDyingStreams hands back the work of killing them, and it runs here at once.
    takeDyingStreams()();
}

void AudioPlayer::killStreams(const std::map<DWORD, StreamPtr>& dying)
{
    Logger::Log(LogDebug, "BASS: We have %d dying streams which we're going to kill immediately.",
        static_cast<int>(dying.size()));
    // getRidOfStream takes the dying lock for each stream, so this loop must run with that lock
    // released.
    for (const auto& entry : dying)
        getRidOfStream(entry.second);
}

AudioPlayer::StreamPtr AudioPlayer::getAndClearDyingStream(DWORD channel)
{
    std::lock_guard<RankedMutex> lock(m_dyingLock);
    // An unknown channel gives null and leaves the map unchanged.
    auto found = m_dyingStreams.find(channel);
    if (found == m_dyingStreams.end())
        return nullptr;
    StreamPtr stream = found->second;
    m_dyingStreams.erase(found);
    Logger::Log(LogDebug, "BASS: Deleting dying stream, %d left.", static_cast<int>(m_dyingStreams.size()));
    return stream;
}

// --- Notifications --------------------------------------------------------------------------------

void AudioPlayer::onStreamSprangToLife(const StreamPtr& stream)
{
    // The mixer time at which the stream starts is stored as its start offset. onFlushRequested
    // uses it to turn mixer time into stream time.
    const double mixerSeconds = m_mixer->positionSeconds();
    stream->setMixerStartOffset(mixerSeconds);
    Logger::Log(LogDebug, "BASS: Stream %s sprang to life at mixer time %.1f sec stream position %.1f sec.",
        stream->identifier(), mixerSeconds, stream->position(false));
    dumpStreamTimes();
    // In source-matching mode 2, on a device that is not virtual, a stream the mixer's format
    // cannot take leads to a soft, unforced device reset.
    if (!renderer()->isVirtual() && m_settings->sourceMatchingMode.load() == 2
        && !stream->isMixerFormatCompatible(true)) {
        Logger::Log(LogDebug, "BASS: We need to switch the device's sample rate.");
        resetDevice(false, false);
    }
}

void AudioPlayer::onStreamGaveLastByte(const StreamPtr& stream)
{
    // The claim lets only one report through, because onStreamEnded can also make one.
    if (!stream->claimLastByteReport())
        return;
    const double mixerSeconds = m_mixer->positionSeconds();
    // This end offset is what currentStream compares with the renderer's position to drop a stream
    // that has played out.
    stream->setMixerEndOffset(mixerSeconds);
    Logger::Log(LogInfo, "BASS: Stream %s gave last byte at %.1f sec (mixer time %.1f sec).", stream->identifier(),
        stream->position(false), mixerSeconds);
    dumpStreamTimes();
}

void AudioPlayer::onStreamEnded(const StreamPtr& stream)
{
    // The end of a track that played out can overtake its last-byte notice; that is then reported here.
    if (!stream->isDying())
        onStreamGaveLastByte(stream);
    Logger::Log(LogInfo, "BASS: Stream %s ended (dying: %d).", stream->identifier(),
        static_cast<int>(stream->isDying()));
    // With a renderer that renders ahead, currentStream removes the stream once the renderer
    // passes its end; a dying stream is left to the dying-stream path.
    if (renderer()->rendersAhead() || stream->isDying())
        return;
    // Removed with the next stream kicked off, then closed.
    remove(stream->identifier(), true, false);
    getRidOfStream(stream);
}

void AudioPlayer::onStreamBuffering(const StreamPtr& stream, bool buffering)
{
    Logger::Log(LogInfo, "BASS: Stream %s (channel 0x%08lx) changed buffering state to %d.", stream->identifier(),
        static_cast<unsigned long>(stream->channel()), static_cast<int>(buffering));
    StreamPtr current = currentStream();
    if (!current) {
        Logger::Log(LogInfo, "BASS: There is no current stream, ignoring buffering notification for %s.",
            stream->identifier());
        return;
    }
    // Only the current stream's buffering changes the mixer; notices from other streams are
    // ignored.
    if (current->identifier() != stream->identifier()) {
        Logger::Log(LogWarning, "BASS: Ignoring buffering notification for %s as it's not for current channel.",
            stream->identifier());
        return;
    }
    if (current->channel()) {
        // Notices reach us through the thread pool, possibly out of order: the stream's state as it
        // is now decides, and the lock keeps two notices from applying theirs crosswise.
        std::lock_guard<RankedMutex> lock(m_bufferingLock);
        if (current->isBuffering())
            current->setMixerState(false);
        else if (m_paused)
            Logger::Log(LogInfo, "BASS: Not touching channel state because we're paused.");
        else
            current->setMixerState(true);
    }
    // The buffering state decides whether an overlapping next stream is held paused, so the next
    // stream is scheduled again.
    scheduleNextStream(stream);
    notifyStateObserver(false);
}

void AudioPlayer::onStreamCompletedCaching(const StreamPtr& stream)
{
    Logger::Log(LogInfo, "BASS: Stream %s completed caching.", stream->identifier());
    // Once fully cached, the item no longer counts as active in the queue.
    m_queue->setItemActive(stream->identifier(), false);
}

void AudioPlayer::onFlushRequested(double mixerSeconds)
{
    StreamPtr current = currentStream();
    if (!current)
        return;
    const auto offsets = current->startOffsets();
    // Mixer time becomes stream time through the start offsets. Example: mixer 130 s, start at
    // mixer 100 s, stream offset 20 s gives 50 s, so seekTime(50000). A result of 0 or less is
    // ignored.
    const double streamTime = mixerSeconds - offsets.mixer + offsets.stream;
    Logger::Log(LogDebug, "BASS: Requested flush to %.1f sec (stream time: %.1f sec)", mixerSeconds, streamTime);
    if (streamTime > 0)
        seekTime(static_cast<int>(streamTime * 1000.0));
}

void AudioPlayer::onRendererFormatChanged()
{
    Logger::Log(LogDebug, "BASS: Renderer format changed, rebuilding the mixer.");
    // A format change forces a hard reset.
    resetDevice(false, true);
}

// --- State ----------------------------------------------------------------------------------------

std::string AudioPlayer::playState(const StreamPtr& stream)
{
    // A stream that could not be opened will never play: as much an error as a failed download.
    if (stream->isErrored() || stream->openFailed())
        return "error";
    // The checks run in order of precedence: paused by the player beats buffering, and buffering
    // beats a failed output.
    if (stream->isPausedByPlayer())
        return "paused";
    if (stream->isBuffering())
        return "buffering";
    // A failed device plays nothing until it is rebuilt, whatever the mixer's channels say.
    if (m_idle->isOutputFailed())
        return "paused";
    auto output = renderer();
    // A virtual renderer reports its own state.
    if (output->isVirtual())
        return output->state();
    // "playing" needs an initialised output, no silence, the stream active in the mixer and a
    // running mixer; anything else reads as paused.
    if (m_output->outputInitialized() && !m_idle->isPlayingSilence() && stream->isActiveInMixer()
        && m_mixer->isRunning())
        return "playing";
    return "paused";
}

std::string AudioPlayer::state()
{
    StreamPtr current = currentStream();
    // With no current stream, the state is "stopped".
    return current ? playState(current) : "stopped";
}

void AudioPlayer::state(StateRecord& record)
{
    record.volume = volume();
    if (StreamPtr current = currentStream()) {
        record.state = playState(current);
        record.identifier = current->identifier();
        record.time = renderer()->position(current);
        record.duration = current->duration();
        record.buffered = current->buffered();
        record.rate = current->rate();
        record.dynamicBoost = current->dynamicBoost();
        record.silenceCompression = current->silenceCompression();
        record.transcoding = current->isTranscoded();
        record.container = current->container();
        record.codec = current->codec();
        record.bitrate = current->bitrate();
        record.looping = current->isLooping();

        StreamPtr next = nextStream();
        // The next stream is pre-cached once the current one has finished caching. The nextOpened
        // flag makes this happen once per stream, and the 1 in the log follows from the condition.
        if (next && !current->nextOpened() && current->isCachingComplete()) {
            Logger::Log(LogInfo, "BASS: Pre-caching next stream %s (buffer is %.1f%%, caching complete: %d)",
                next->identifier(), current->buffered(), 1);
            current->setNextOpened(true);
            asyncOpenStream(next, true);
        }
    } else {
        record.state = "stopped";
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
        // With nothing to play, the output is marked idle.
        m_idle->setIdle(true, true, false, true);
    }
    m_idle->suspendQuiescentDevice();
    // A failed output is retried only while the script has not paused and a stream is current.
    m_idle->retryFailedOutput(!m_paused && record.state != "stopped");
}

void AudioPlayer::onStateEmitted(const StateRecord& record)
{
    // The queue learns the reported item only while a stream is current; it is given the record's
    // identifier and the current stream's source.
    if (StreamPtr current = currentStream())
        m_queue->setCurrentItem(record.identifier, current->item()->source);
}

void AudioPlayer::setStateChangeCallback(StateChangeCallback callback, void* context)
{
    m_stateReporter.setCallback(callback, context);
    // Setting a callback leads to an immediate, unforced report; clearing it does not.
    if (callback)
        notifyStateObserver(false);
}

void AudioPlayer::enableStateChanges()
{
    m_stateReporter.enable();
    // Enabling state changes forces a report, even one that matches the last.
    notifyStateObserver(true);
}

void AudioPlayer::disableStateChanges()
{
    m_stateReporter.disable();
}

void AudioPlayer::notifyStateObserver(bool force)
{
    m_stateReporter.request(force);
}
