/*
 * Drives one queue item from part selection to the mixer and reports its life to a handler. open
 * runs openSource, which gets a caching reader from TrackSource and opens the decoder that
 * StreamEffects holds. It then runs attachToMixer, which wraps the decoder in a gapless stream and
 * warms the reader up. Opening, dying, looping, paused intent and the pending seek are shared
 * between threads under m_stateMutex. A seek asked for while opening is parked and later fetched
 * with takePendingSeek. Handler notices run on the shared thread pool with a weak handler, so a
 * handler that is already gone gets nothing.
 */
#include "audio/CachingAudioStream.h"

#include "audio/AudioStream.h"
#include "audio/CachingAudioStreamHandler.h"
#include "audio/GaplessStream.h"
#include "audio/LibraryCall.h"
#include "audio/Mixer.h"
#include "cache/CachingFileReader.h"
#include "model/MediaItem.h"
#include "model/Settings.h"
#include "util/ThreadPool.h"

#include <chrono>

namespace {
constexpr unsigned kWarmUpBytes = 16;
}

CachingAudioStream::CachingAudioStream(const std::shared_ptr<Settings>& settings,
    const std::shared_ptr<CachingAudioStreamHandler>& handler, const std::shared_ptr<MediaItem>& item)
    : m_settings(settings)
    , m_item(item)
    , m_handler(handler)
    , m_trackSource(settings, item)
    , m_effects(item)
    , m_peekReader(m_effects)
    , m_channel(OnChannelEnded, this)
{
}

CachingAudioStream::~CachingAudioStream()
{
    // Tracking stops first, so OnChannelEnded can no longer find this object while the rest is
    // torn down.
    stopTracking();
    m_effects.freeProcessing();
    m_trackSource.closeReaderAndSource();
    // A stream dropped without close() still gives its decoder channel back.
    m_effects.freeChannel();
}

const std::string& CachingAudioStream::identifier() const
{
    return m_item->identifier;
}

int CachingAudioStream::overlapDuration() const
{
    return m_item->overlapDuration;
}

int CachingAudioStream::rampInDuration() const
{
    return m_item->rampInDuration;
}

bool CachingAudioStream::localStream() const
{
    return m_trackSource.isLocal();
}

bool CachingAudioStream::open(const std::shared_ptr<Mixer>& mixer, const std::shared_ptr<StreamPlayQueue>& queue,
    bool paused, bool& alreadyOpen)
{
    return openSource(queue, paused, alreadyOpen) && attachToMixer(mixer);
}

bool CachingAudioStream::openSource(const std::shared_ptr<StreamPlayQueue>& queue, bool paused, bool& alreadyOpen)
{
    {
        std::lock_guard<RankedMutex> state(m_stateMutex);
        // Recorded before preparing, since createGaplessStream reads it to decide whether the
        // gapless stream starts paused.
        m_pausedIntent = paused;
    }
    std::shared_ptr<CachingFileReader> reader;
    const auto prepared = m_trackSource.prepareReader(queue, paused, shared_from_this(), shared_from_this(),
        m_effects.channel() != 0, m_dying, reader);
    // When already open, only alreadyOpen is set; m_opening and m_openFailed stay as they were.
    if (prepared == TrackSource::Preparation::AlreadyOpen) {
        alreadyOpen = true;
        return false;
    }
    if (prepared == TrackSource::Preparation::Removed) {
        // Removed while preparing: marked failed and no longer opening, and no decoder is tried.
        m_opening = false;
        m_openFailed = true;
        return false;
    }

    HSTREAM channel = 0;
    if (reader) {
        const auto started = std::chrono::steady_clock::now();
        channel = m_trackSource.openDecoder(reader);
        m_effects.setChannel(channel);
        // m_opening is still true here, so this is the pending seek or the item's start offset: a
        // start of 30000 ms and no seek gives 30.0.
        const double initial = position();
        // Keeps the mixer half of the pair and records the stream's starting position.
        setStartOffsets(startOffsets().mixer, initial);
        Logger::Log(LogDebug, "BASS: Initial mixer offset %.1f sec.", initial);

        if (channel) {
            const int measured = m_trackSource.settleOpened(reader);
            m_effects.configurePreamp(m_settings->preamp.load());
            const int elapsed = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                    .count());
            Logger::Log(LogInfo,
                "BASS: Opened stream %s in %d ms (paused: %d) with gain %.1f dB, max %d Kbps (picked %s, %d Kbps, "
                "actual %d Kbps/sec).",
                identifier().c_str(), elapsed, paused, m_effects.gain(),
                m_settings->getTranscodeBitrateThreshold(localStream()), codec().c_str(), bitrate(), measured);
            // The measured rate is kept only when the part gave none.
            if (bitrate() == 0 && measured > 0)
                m_trackSource.setBitrate(measured);
        }
    }
    // A dying stream that failed to open is logged as removed, not as an error; either way it
    // counts as failed.
    if (!channel) {
        if (m_dying)
            Logger::Log(LogInfo, "BASS: Stream %s was removed while it opened.", identifier().c_str());
        else
            Logger::Log(LogError, "BASS: Opening stream %s failed. Sad.", identifier().c_str());
        m_opening = false;
        m_openFailed = true;
        return false;
    }
    return true;
}

bool CachingAudioStream::attachToMixer(const std::shared_ptr<Mixer>& mixer)
{
    const HSTREAM channel = m_effects.channel();
    bool dying = false;
    {
        std::lock_guard<RankedMutex> state(m_stateMutex);
        dying = m_dying;
    }
    if (dying)
        Logger::Log(LogInfo, "BASS: Dying stream %s (channel: 0x%x) was opened, but we don't care about it.",
            identifier().c_str(), channel);
    else if (channel)
        createGaplessStream(mixer);
    // Cleared whatever happened, so seekTime stops parking seeks; a seek already parked stays for
    // takePendingSeek.
    m_opening = false;

    // A dying stream fails even when it has a channel, and it was given no gapless stream.
    if (dying || !channel) {
        m_openFailed = true;
        return false;
    }
    return true;
}

void CachingAudioStream::createGaplessStream(const std::shared_ptr<Mixer>& mixer)
{
    bool paused = false;
    bool looping = false;
    {
        std::lock_guard<RankedMutex> state(m_stateMutex);
        // A stream that is still buffering starts paused even when playback was asked for.
        paused = m_pausedIntent || m_buffering;
        looping = m_pendingLooping;
    }
    const auto gapless = m_channel.create(mixer, shared_from_this(), paused, looping);
    const auto reader = this->reader();
    // Skipped for a fully cached reader; peekData leaves the 16 bytes to be read again through
    // readData.
    if (reader && !reader->isFullyCached()) {
        Logger::Log(LogInfo, "BASS: Reading first bytes to ensure stream %s is warmed up.", identifier().c_str());
        uint8_t first[kWarmUpBytes];
        if (peekData(first, sizeof(first)) == -1)
            Logger::Log(LogError, "BASS: Error reading first byte in stream %s: %d", identifier().c_str(),
                BASS_ErrorGetCode());
    }
    gapless->markSprangToLife();
}

void CachingAudioStream::setDynamicBoost(bool on)
{
    m_effects.setDynamicBoost(on);
}

void CachingAudioStream::setLimiter(bool on)
{
    m_effects.setLimiter(on);
}

void CachingAudioStream::setSilenceCompression(bool on)
{
    m_effects.setSilenceCompression(on);
}

bool CachingAudioStream::silenceCompression() const
{
    return m_effects.silenceCompression();
}

void CachingAudioStream::setRate(float rate)
{
    m_effects.setRate(rate);
}

float CachingAudioStream::rate() const
{
    return m_effects.rate();
}

void CachingAudioStream::setLooping(bool looping)
{
    std::lock_guard<RankedMutex> state(m_stateMutex);
    // Before the gapless stream exists, the wish is kept and applied when createGaplessStream
    // makes it.
    if (auto gapless = gaplessStream())
        gapless->setLooping(looping);
    else
        m_pendingLooping = looping;
}

bool CachingAudioStream::isLooping() const
{
    const auto gapless = gaplessStream();
    return gapless && gapless->isLooping();
}

bool CachingAudioStream::rewindsWithoutWaiting() const
{
    return !m_effects.hasOwnStreams() && m_trackSource.readsByPath();
}

void CachingAudioStream::setPlaybackIntent(bool playing)
{
    std::lock_guard<RankedMutex> state(m_stateMutex);
    // Acts only while opening; afterwards the intent is not recorded here.
    if (m_opening)
        m_pausedIntent = !playing;
}

void CachingAudioStream::setSpeedLimit(int mbps, bool limitInitialBuffer)
{
    m_trackSource.setSpeedLimit(mbps, limitInitialBuffer);
}

void CachingAudioStream::onNetworkSwitch(int networkType)
{
    m_trackSource.setNetworkType(networkType);
}

int CachingAudioStream::readData(void* buffer, unsigned length)
{
    return m_peekReader.read(buffer, length);
}

int CachingAudioStream::peekData(void* buffer, unsigned length)
{
    const int n = m_peekReader.peek(buffer, length);
    // readData does not log, so failures gathered by the reader are logged here, at close and at
    // the last byte.
    m_peekReader.logReadFailures();
    return n;
}

bool CachingAudioStream::seekTime(double seconds, bool fromPull)
{
    const std::shared_ptr<AudioStream> source = m_trackSource.source();
    if (!fromPull)
        Logger::Log(LogInfo, "BASS: Asking to seek stream %s to %.1f sec (duration: %.1f sec), media time: %.1f.",
            identifier().c_str(), seconds, duration(), seconds + m_item->displayOffset / 1000.0);
    if (!fromPull) {
        // The decoder is still being opened: a seek now would abort its first reads, so it waits for the open.
        std::lock_guard<RankedMutex> state(m_stateMutex);
        if (m_opening) {
            m_pendingSeek = seconds;
            Logger::Log(LogInfo, "BASS: Stream %s is still opening; it seeks once open.", identifier().c_str());
            return false;
        }
    }
    if (!source)
        return false;
    // The source works in its own time, which starts at the display offset: 10 s with a 2500 ms
    // display offset seeks the source to 12.5 s.
    const bool done = source->seek(seconds + m_item->displayOffset / 1000.0);
    if (!done)
        return false;
    // Bytes peeked before the seek belong to the old position and are dropped.
    m_peekReader.clear();
    // Inside the pull of the gapless stream that plays this track (a loop): that stream brings itself back.
    // Its lock is not taken here: the pull holds the library's channel locks, which a thread holding it may
    // be waiting for.
    const std::shared_ptr<GaplessStream> gapless = fromPull ? nullptr : gaplessStream();
    // Inside the pull the track counts as revived; otherwise only a gapless stream that
    // resuscitates does.
    const bool revived = fromPull || (gapless && gapless->resuscitate());
    const float rateSetting = m_settings->rate;
    // Setting 1 and then the setting makes the rate apply afresh to the revived stream, though the
    // value is unchanged.
    if (revived && rateSetting != 1.0f) {
        Logger::Log(LogDebug, "BASS: Restoring speed after resuscitation.");
        setRate(1.0f);
        setRate(rateSetting);
    }
    m_effects.flushSilenceCompressor();
    // True only after a successful source seek; a missing source, a failed seek or a stream still
    // opening gives false.
    return done;
}

double CachingAudioStream::takePendingSeek()
{
    std::lock_guard<RankedMutex> state(m_stateMutex);
    const double seconds = m_pendingSeek;
    // Taking the value resets it to -1, so each parked seek is handed out once.
    m_pendingSeek = -1.0;
    return seconds;
}

double CachingAudioStream::position(bool) const
{
    if (m_opening) {
        const double pending = m_pendingSeek;
        return pending >= 0 ? pending : m_item->startOffset / 1000.0;
    }
    return m_trackSource.position();
}

double CachingAudioStream::progress() const
{
    const double total = duration();
    // A percentage: 30 s into a 120 s track gives 25; an unknown duration gives 0.
    return total > 0 ? position() / total * 100.0 : 0.0;
}

void CachingAudioStream::rewindChannels(bool source)
{
    if (source && !BASS_ChannelSetPosition(sourceChannel(), 0, BASS_POS_BYTE))
        LogLibraryError("BASS_ChannelSetPosition(sourceChannel(), 0, BASS_POS_BYTE)");
    m_channel.rewind();
}

bool CachingAudioStream::isSourcePaused() const
{
    const HSTREAM source = sourceChannel();
    // With no decoder channel yet the handle is 0, which counts as not paused.
    return source && BASS_ChannelIsActive(source) == BASS_ACTIVE_PAUSED;
}

bool CachingAudioStream::isSourceMp3() const
{
    BASS_CHANNELINFO info {};
    return BASS_ChannelGetInfo(sourceChannel(), &info) && info.ctype == BASS_CTYPE_STREAM_MP3;
}

CachingAudioStream::StartOffsets CachingAudioStream::startOffsets() const
{
    std::lock_guard<RankedMutex> lock(m_offsetsMutex);
    return m_startOffsets;
}

void CachingAudioStream::setStartOffsets(double mixer, double stream)
{
    std::lock_guard<RankedMutex> lock(m_offsetsMutex);
    m_startOffsets = {mixer, stream};
}

void CachingAudioStream::setMixerStartOffset(double mixerSeconds)
{
    // Pairs the mixer time with the stream's current position, so both halves are stored together.
    const double streamSeconds = position();
    setStartOffsets(mixerSeconds, streamSeconds);
    Logger::Log(LogDebug, "BASS: Setting start offsets to be %.1f sec (mixer) and %.1f sec (stream).", mixerSeconds,
        streamSeconds);
}

void CachingAudioStream::resetMixerOffsets(double position)
{
    // -1 is the unset mixer offset, as in the StartOffsets default; the end offset is cleared the
    // same way.
    setStartOffsets(-1.0, position);
    m_mixerEndOffset = -1.0;
    if (auto gapless = gaplessStream())
        gapless->markSprangToLife();
}

bool CachingAudioStream::isMixerFormatCompatible(bool log) const
{
    const auto mixer = m_channel.mixer();
    // Only matching mode 2 checks formats; without a mixer there is nothing to match.
    if (!mixer || m_settings->sourceMatchingMode != 2)
        return true;
    const auto chosen = part();
    BASS_CHANNELINFO info {};
    BASS_ChannelGetInfo(mixer->mixer(), &info);
    const int rate = chosen ? chosen->sampleRate : 0;
    const int channels = chosen ? chosen->channels : 0;
    // A part with an unknown rate or channel count (below 1) matches any mixer; 44100 Hz stereo
    // against a 48000 Hz stereo mixer does not match.
    const bool rateMatches = rate < 1 || rate == static_cast<int>(info.freq);
    const bool channelsMatch = channels < 1 || channels == static_cast<int>(info.chans);
    if (rateMatches && channelsMatch)
        return true;
    if (log)
        Logger::Log(LogDebug, "BASS: Stream %s (%d/%d) mismatch with mixer (%d/%d).", identifier().c_str(), rate,
            channels, static_cast<int>(info.freq), static_cast<int>(info.chans));
    return false;
}

bool CachingAudioStream::isStreamCompatible(const std::shared_ptr<CachingAudioStream>& other) const
{
    if (m_settings->sourceMatchingMode != 2)
        return true;
    const auto gapless = gaplessStream();
    return !gapless || gapless->isCompatible(other);
}

void CachingAudioStream::onGaplessSprangToLife()
{
    // Each new run of the track can report its last byte once more through claimLastByteReport.
    m_lastByteReported = false;
    notify(&CachingAudioStreamHandler::onStreamSprangToLife);
}

void CachingAudioStream::onGaplessGaveLastByte()
{
    // A failed read ends the track: what failed is told here, away from the mixing thread.
    m_peekReader.logReadFailures();
    notify(&CachingAudioStreamHandler::onStreamGaveLastByte);
}

void CachingAudioStream::onGaplessHandedOver()
{
    notify(&CachingAudioStreamHandler::onStreamEnded);
}

void CachingAudioStream::onBuffering(bool buffering)
{
    // exchange drops repeated reports of the same state, so the handler hears only changes.
    if (m_buffering.exchange(buffering) == buffering)
        return;
    auto handler = m_handler;
    auto self = shared_from_this();
    ThreadPool::GetShared()->submit([handler, self, buffering] {
        if (auto target = handler.lock())
            target->onStreamBuffering(self, buffering);
    });
}

void CachingAudioStream::onCachingComplete(const std::string&)
{
    m_cachingComplete = true;
    notify(&CachingAudioStreamHandler::onStreamCompletedCaching);
}

void CachingAudioStream::notify(void (CachingAudioStreamHandler::*call)(const std::shared_ptr<CachingAudioStream>&))
{
    auto handler = m_handler;
    // weak_from_this yields nothing once the last owner is gone, as in the destructor, and then no
    // notice is sent.
    auto self = weak_from_this().lock();
    if (!self)
        return;
    ThreadPool::GetShared()->submit([handler, self, call] {
        if (auto target = handler.lock())
            (target.get()->*call)(self);
    });
}

void CachingAudioStream::OnChannelEnded(HSYNC, DWORD channel, DWORD, void* user)
{
    // The tracker is held only to take a reference: this may become the last one, and the stream must
    // not be destroyed under its own tracker's lock.
    std::shared_ptr<CachingAudioStream> stream;
    {
        auto locked = PointerTracker::Lock<CachingAudioStream>(user);
        if (locked)
            stream = locked->weak_from_this().lock();
    }
    // The channel is printed as the sync gave it, even when the stream is no longer tracked.
    Logger::Log(LogDebug, "BASS: Channel ended for %s stream (channel 0x%08x).", stream ? "valid" : "INVALID", channel);
    if (stream)
        stream->notify(&CachingAudioStreamHandler::onStreamEnded);
}

void CachingAudioStream::setDying(bool dying)
{
    {
        // Released before the reader is closed: that takes the open lock, which ranks below this one.
        std::lock_guard<RankedMutex> state(m_stateMutex);
        m_dying = dying;
    }
    // Clearing the flag only resets it; dying also closes the reader and source and turns looping
    // off so the track ends.
    if (!dying)
        return;
    m_trackSource.closeReaderAndSource();
    if (auto gapless = gaplessStream())
        gapless->setLooping(false);
}

void CachingAudioStream::close()
{
    // The close lock keeps concurrent close calls from interleaving.
    std::lock_guard<RankedMutex> lock(m_closeMutex);
    Logger::Log(LogInfo, "BASS: Closing stream %s.", identifier().c_str());
    m_peekReader.logReadFailures();
    m_trackSource.markClosed();
    m_trackSource.closeReaderAndSource();
    auto gapless = gaplessStream();
    if (gapless)
        gapless->setLooping(false);
    if (m_effects.channel() || !gapless)
        m_effects.close();
    m_channel.release();
}
