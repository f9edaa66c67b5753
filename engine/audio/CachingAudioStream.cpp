#include "audio/CachingAudioStream.h"

#include "audio/BassStream.h"
#include "audio/CachingAudioStreamHandler.h"
#include "audio/GaplessStream.h"
#include "audio/LibraryCall.h"
#include "audio/Mixer.h"
#include "audio/OpusStream.h"
#include "audio/StreamPlayQueue.h"
#include "cache/CachingFileReader.h"
#include "model/MediaItem.h"
#include "model/NetworkType.h"
#include "model/Settings.h"
#include "util/ThreadPool.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <vector>

namespace {
constexpr unsigned kWarmUpBytes = 16;
constexpr int kTranscodedBitrate = 150;
}

CachingAudioStream::CachingAudioStream(const std::shared_ptr<Settings>& settings,
    const std::shared_ptr<CachingAudioStreamHandler>& handler, const std::shared_ptr<MediaItem>& item)
    : m_settings(settings)
    , m_item(item)
    , m_handler(handler)
    , m_effects(item)
    , m_peekReader(m_effects)
{
}

CachingAudioStream::~CachingAudioStream()
{
    stopTracking();
    m_effects.freeProcessing();
    closeReaderAndSource();
    // A stream dropped without close() still gives its decoder channel back.
    m_effects.freeChannel();
}

const std::string& CachingAudioStream::identifier() const
{
    return m_item->identifier;
}

std::shared_ptr<MediaPart> CachingAudioStream::part() const
{
    std::lock_guard<RankedRecursiveMutex> lock(m_openMutex);
    return m_part;
}

std::shared_ptr<CachingFileReader> CachingAudioStream::reader() const
{
    std::lock_guard<RankedRecursiveMutex> lock(m_openMutex);
    return m_reader;
}

std::shared_ptr<AudioStream> CachingAudioStream::source() const
{
    // Taken under the lock, asked without it: a source answers its queries at once.
    std::lock_guard<RankedRecursiveMutex> lock(m_openMutex);
    return m_source;
}

std::shared_ptr<GaplessStream> CachingAudioStream::gaplessStream() const
{
    std::lock_guard<RankedRecursiveMutex> lock(m_gaplessMutex);
    return m_gapless;
}

HSTREAM CachingAudioStream::channel() const
{
    const auto gapless = gaplessStream();
    return gapless ? gapless->stream() : 0;
}

std::string CachingAudioStream::container() const
{
    std::lock_guard<RankedMutex> lock(m_detailsMutex);
    return m_container;
}

std::string CachingAudioStream::codec() const
{
    std::lock_guard<RankedMutex> lock(m_detailsMutex);
    return m_codec;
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
    if (m_networkType == NetworkTypeCellular)
        return false;
    const auto source = m_item->source;
    return source && !source->connections.empty() && source->connections.front()->isLocal();
}

bool CachingAudioStream::hasSourceToFetchFrom() const
{
    // A server path needs a connection; a local file or a whole URL does not. Without one the reader
    // would wait for bytes that never come, holding the open for ever.
    const std::string& endpoint = m_part->endpoint;
    if (endpoint.rfind("/", 0) != 0)
        return true;
    return m_item->source && !m_item->source->connections.empty();
}

void CachingAudioStream::selectMediaPart()
{
    if (m_part)
        return;
    if (m_item->parts.empty()) {
        // Nothing to play or to ask the server for: fail the open now rather than wait on a transcode.
        Logger::Log(LogError, "BASS: Item %s has no parts to play.", identifier());
        return;
    }
    bool transcoded = false;
    m_part = m_item->selectPart(*m_settings, m_settings->getTranscodeBitrateThreshold(localStream()), true, transcoded);
    m_transcoded = transcoded;
    if (!m_part)
        return;
    m_bitrate = m_part->bitrate;
    std::lock_guard<RankedMutex> lock(m_detailsMutex);
    m_codec = m_part->codec;
    m_container = m_part->container;
}

void CachingAudioStream::createFileReader(const std::shared_ptr<StreamPlayQueue>& queue, bool paused)
{
    static RankedRecursiveMutex noQueue {LockRank::PlayQueue, "stream.noQueue"};
    std::lock_guard<RankedRecursiveMutex> queueLock(queue ? queue->queueMutex() : noQueue);
    const int transcodeStart = m_item->startOffset + m_item->displayOffset;
    if (queue && (!m_transcoded || transcodeStart == 0))
        m_reader = queue->attachToStream(shared_from_this(), m_item->uuid);
    if (!m_reader) {
        const auto source = m_item->source;
        const auto connections = source ? source->connections : std::vector<std::shared_ptr<NetworkConnection>>();
        const bool podcast = source && source->isPodcastProvider();
        m_reader = std::make_shared<CachingFileReader>(weak_from_this(), m_item->uuid, m_part, connections, podcast);
        if (m_transcoded)
            m_reader->setTranscodeOffset(transcodeStart);
        m_reader->setSpeedLimit(m_settings->precacheNetworkSpeed, paused);
    }
    if (queue && m_reader->isFullyCached())
        queue->setItemActive(identifier(), false);
    m_reader->setObserver(shared_from_this(), identifier());
    m_reader->setNetworkType(m_networkType);
}

bool CachingAudioStream::open(const std::shared_ptr<Mixer>& mixer, const std::shared_ptr<StreamPlayQueue>& queue,
    bool paused, bool& alreadyOpen)
{
    return openSource(queue, paused, alreadyOpen) && attachToMixer(mixer);
}

bool CachingAudioStream::openSource(const std::shared_ptr<StreamPlayQueue>& queue, bool paused, bool& alreadyOpen)
{
    std::shared_ptr<CachingFileReader> reader;
    {
        std::lock_guard<RankedRecursiveMutex> lock(m_openMutex);
        {
            std::lock_guard<RankedMutex> state(m_stateMutex);
            m_pausedIntent = paused;
        }
        if (m_effects.channel() || m_reader) {
            alreadyOpen = true;
            return false;
        }
        if (m_dying || m_closed) {
            // Removed before its turn came: nothing to fetch, and nobody would close a reader made now.
            Logger::Log(LogInfo, "BASS: Stream %s was removed before it opened; not opening it.", identifier());
            m_opening = false;
            m_openFailed = true;
            return false;
        }
        selectMediaPart();
        if (m_part && !hasSourceToFetchFrom())
            Logger::Log(LogError, "BASS: Item %s has no connection to fetch %s from.", identifier(), m_part->endpoint);
        else if (m_part)
            createFileReader(queue, paused);
        reader = m_reader;
    }

    HSTREAM channel = 0;
    if (reader) {
        const double durationHint = m_item->duration / 1000.0;
        std::shared_ptr<AudioStream> source;
        if (m_transcoded && !reader->isFullyCached())
            source = std::make_shared<OpusStream>(reader, durationHint, m_settings->conversionBitrate.load());
        else
            source = std::make_shared<BassStream>(reader, durationHint);
        {
            std::lock_guard<RankedRecursiveMutex> lock(m_openMutex);
            m_source = source;
            // A close that came meanwhile found the reader: its reads end, so this open fails at once.
        }
        const auto started = std::chrono::steady_clock::now();
        const int start = m_item->displayOffset + m_item->startOffset;
        const int end = m_item->endOffset < 1 ? 0 : m_item->endOffset + m_item->displayOffset;
        channel = source->open(start, end);
        m_effects.setChannel(channel);
        m_streamStartOffset = position();
        Logger::Log(LogDebug, "BASS: Initial mixer offset %.1f sec.", m_streamStartOffset.load());

        if (channel) {
            const std::string realContainer = source->container();
            const std::string realCodec = source->codec();
            if (reader->isFullyCached() && !realContainer.empty() && !realCodec.empty()
                && (realContainer != container() || realCodec != codec())) {
                Logger::Log(LogDebug, "BASS: Overriding media details (%s / %s) with real file values (%s / %s).",
                    container().c_str(), codec().c_str(), realContainer.c_str(), realCodec.c_str());
                std::lock_guard<RankedMutex> lock(m_detailsMutex);
                m_container = realContainer;
                m_codec = realCodec;
                m_bitrate = source->bitrate();
            }
            m_effects.configurePreamp(m_settings->preamp.load());
            const int measured = m_transcoded ? kTranscodedBitrate : source->bitrate();
            reader->setBitrate(measured);
            const int elapsed = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                    .count());
            Logger::Log(LogInfo,
                "BASS: Opened stream %s in %d ms (paused: %d) with gain %.1f dB, max %d Kbps (picked %s, %d Kbps, "
                "actual %d Kbps/sec).",
                identifier().c_str(), elapsed, paused, m_effects.gain(),
                m_settings->getTranscodeBitrateThreshold(localStream()), codec().c_str(), m_bitrate.load(), measured);
            if (m_bitrate == 0 && measured > 0)
                m_bitrate = measured;
        }
    }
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
    m_opening = false;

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
        paused = m_pausedIntent || m_buffering;
        looping = m_pendingLooping;
    }
    std::shared_ptr<GaplessStream> gapless;
    {
        std::lock_guard<RankedRecursiveMutex> lock(m_gaplessMutex);
        m_gapless = GaplessStream::Create(mixer, shared_from_this(), paused);
        m_mixer = mixer;
        gapless = m_gapless;
        gapless->setLooping(looping);
        mixer->setChannelSync(gapless->stream(), BASS_SYNC_MIXTIME | BASS_SYNC_STALL, 0, OnChannelUnderflow, nullptr);
        m_endSync = LIBRARY_CHECK(BASS_ChannelSetSync(gapless->stream(), BASS_SYNC_END, 0, OnChannelEnded, this));
    }
    const auto reader = this->reader();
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
    if (m_effects.hasOwnStreams())
        return false;
    std::lock_guard<RankedRecursiveMutex> lock(m_openMutex);
    return m_source && m_source->readsByPath();
}

void CachingAudioStream::setPlaybackIntent(bool playing)
{
    std::lock_guard<RankedMutex> state(m_stateMutex);
    if (m_opening)
        m_pausedIntent = !playing;
}

void CachingAudioStream::setSpeedLimit(int mbps, bool limitInitialBuffer)
{
    std::lock_guard<RankedRecursiveMutex> lock(m_openMutex);
    if (m_reader)
        m_reader->setSpeedLimit(mbps, limitInitialBuffer);
}

void CachingAudioStream::onNetworkSwitch(int networkType)
{
    std::lock_guard<RankedRecursiveMutex> lock(m_openMutex);
    m_networkType = networkType;
    if (m_reader)
        m_reader->setNetworkType(networkType);
}

int CachingAudioStream::readData(void* buffer, unsigned length)
{
    return m_peekReader.read(buffer, length);
}

int CachingAudioStream::peekData(void* buffer, unsigned length)
{
    return m_peekReader.peek(buffer, length);
}

bool CachingAudioStream::seekTime(double seconds, bool fromPull)
{
    const std::shared_ptr<AudioStream> source = this->source();
    if (!fromPull)
        Logger::Log(LogInfo, "BASS: Asking to seek stream %s to %.1f sec (duration: %.1f sec), media time: %.1f.",
            identifier().c_str(), seconds, duration(), seconds + m_item->displayOffset / 1000.0);
    if (!source)
        return false;
    const bool done = source->seek(seconds + m_item->displayOffset / 1000.0);
    if (!done)
        return false;
    m_peekReader.clear();
    const std::shared_ptr<GaplessStream> gapless = gaplessStream();
    const bool revived = gapless && gapless->resuscitate();
    const float rateSetting = m_settings->rate;
    if (revived && rateSetting != 1.0f) {
        Logger::Log(LogDebug, "BASS: Restoring speed after resuscitation.");
        setRate(1.0f);
        setRate(rateSetting);
    }
    m_effects.flushSilenceCompressor();
    return done;
}

double CachingAudioStream::position(bool) const
{
    if (m_opening)
        return m_item->startOffset / 1000.0;
    const std::shared_ptr<AudioStream> source = this->source();
    if (!source)
        return -1.0;
    return std::max(0.0, source->position() - m_item->displayOffset / 1000.0);
}

double CachingAudioStream::duration() const
{
    if (m_item->duration > 0)
        return m_item->duration / 1000.0;
    // The source answers without waiting: 0 until its open has finished.
    const std::shared_ptr<AudioStream> source = this->source();
    return source ? std::max(0.0, source->duration()) : 0.0;
}

double CachingAudioStream::progress() const
{
    const double total = duration();
    return total > 0 ? position() / total * 100.0 : 0.0;
}

double CachingAudioStream::buffered() const
{
    const std::shared_ptr<AudioStream> source = this->source();
    return source ? source->buffered() : 0.0;
}

void CachingAudioStream::setMixerState(bool playing)
{
    const HSTREAM gaplessChannel = channel();
    if (!gaplessChannel)
        return;
    if (playing) {
        if (BASS_Mixer_ChannelFlags(gaplessChannel, 0, BASS_MIXER_PAUSE) == DWORD(-1))
            LogLibraryError("BASS_Mixer_ChannelFlags(channel(), 0, BASS_MIXER_PAUSE)");
    } else if (BASS_Mixer_ChannelFlags(gaplessChannel, BASS_MIXER_PAUSE, BASS_MIXER_PAUSE) == DWORD(-1)) {
        LogLibraryError("BASS_Mixer_ChannelFlags(channel(), BASS_MIXER_PAUSE, BASS_MIXER_PAUSE)");
    }
}

bool CachingAudioStream::isActiveInMixer() const
{
    const HSTREAM gaplessChannel = channel();
    if (!gaplessChannel || BASS_ChannelIsActive(gaplessChannel) == BASS_ACTIVE_STOPPED)
        return false;
    const DWORD flags = BASS_Mixer_ChannelFlags(gaplessChannel, 0, 0);
    return flags == DWORD(-1) || !(flags & BASS_MIXER_PAUSE);
}

bool CachingAudioStream::isMixerPaused() const
{
    const HSTREAM gaplessChannel = channel();
    return gaplessChannel && (BASS_Mixer_ChannelFlags(gaplessChannel, 0, 0) & BASS_MIXER_PAUSE);
}

bool CachingAudioStream::hasMixerChannelStarted() const
{
    const HSTREAM gaplessChannel = channel();
    return gaplessChannel && BASS_ChannelGetPosition(gaplessChannel, BASS_POS_BYTE) != 0;
}

void CachingAudioStream::rewindChannels(bool source)
{
    if (source && !BASS_ChannelSetPosition(sourceChannel(), 0, BASS_POS_BYTE))
        LogLibraryError("BASS_ChannelSetPosition(sourceChannel(), 0, BASS_POS_BYTE)");
    if (!BASS_ChannelSetPosition(channel(), 0, BASS_POS_BYTE))
        LogLibraryError("BASS_ChannelSetPosition(channel(), 0, BASS_POS_BYTE)");
}

bool CachingAudioStream::isSourcePaused() const
{
    const HSTREAM source = sourceChannel();
    return source && BASS_ChannelIsActive(source) == BASS_ACTIVE_PAUSED;
}

bool CachingAudioStream::isSourceMp3() const
{
    BASS_CHANNELINFO info {};
    return BASS_ChannelGetInfo(sourceChannel(), &info) && info.ctype == BASS_CTYPE_STREAM_MP3;
}

void CachingAudioStream::setMixerStartOffset(double mixerSeconds)
{
    m_mixerStartOffset = mixerSeconds;
    m_streamStartOffset = position();
    Logger::Log(LogDebug, "BASS: Setting start offsets to be %.1f sec (mixer) and %.1f sec (stream).", mixerSeconds,
        m_streamStartOffset.load());
}

void CachingAudioStream::resetMixerOffsets(double position)
{
    m_mixerStartOffset = -1.0;
    m_mixerEndOffset = -1.0;
    m_streamStartOffset = position;
    if (auto gapless = gaplessStream())
        gapless->markSprangToLife();
}

bool CachingAudioStream::isMixerFormatCompatible(bool log) const
{
    std::shared_ptr<Mixer> mixer;
    {
        std::lock_guard<RankedRecursiveMutex> lock(m_gaplessMutex);
        mixer = m_mixer;
    }
    if (!mixer || m_settings->sourceMatchingMode != 2)
        return true;
    const auto chosen = part();
    BASS_CHANNELINFO info {};
    BASS_ChannelGetInfo(mixer->mixer(), &info);
    const int rate = chosen ? chosen->sampleRate : 0;
    const int channels = chosen ? chosen->channels : 0;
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

bool CachingAudioStream::connectGaplessly(const std::shared_ptr<CachingAudioStream>& next)
{
    const auto gapless = gaplessStream();
    if (!gapless || !next || !gapless->isCompatible(next))
        return false;
    gapless->setNextStream(next);
    return true;
}

std::shared_ptr<GaplessStream> CachingAudioStream::leaveGaplessStream(std::shared_ptr<Mixer>& mixer)
{
    std::shared_ptr<GaplessStream> gapless;
    HSYNC endSync = 0;
    {
        std::lock_guard<RankedRecursiveMutex> lock(m_gaplessMutex);
        gapless = m_gapless;
        mixer = m_mixer;
        endSync = m_endSync;
    }
    if (!gapless || !mixer)
        return nullptr;
    if (!BASS_ChannelRemoveSync(gapless->stream(), endSync))
        LogLibraryError("BASS_ChannelRemoveSync(otherGaplessStream->stream(), stream->m_endSync)");
    return gapless;
}

void CachingAudioStream::joinGaplessStream(const std::shared_ptr<GaplessStream>& gapless,
    const std::shared_ptr<Mixer>& mixer)
{
    // The stream replaced may go with its last reference: never under the lock.
    std::shared_ptr<GaplessStream> replaced;
    std::lock_guard<RankedRecursiveMutex> lock(m_gaplessMutex);
    replaced = m_gapless;
    m_gapless = gapless;
    m_mixer = mixer;
    m_endSync = LIBRARY_CHECK(BASS_ChannelSetSync(gapless->stream(), BASS_SYNC_END, 0, OnChannelEnded, this));
}

void CachingAudioStream::onGaplessSprangToLife()
{
    notify(&CachingAudioStreamHandler::onStreamSprangToLife);
}

void CachingAudioStream::onGaplessGaveLastByte()
{
    notify(&CachingAudioStreamHandler::onStreamGaveLastByte);
}

void CachingAudioStream::onGaplessHandedOver()
{
    notify(&CachingAudioStreamHandler::onStreamEnded);
}

void CachingAudioStream::onBuffering(bool buffering)
{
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
    Logger::Log(LogDebug, "BASS: Channel ended for %s stream (channel 0x%08x).", stream ? "valid" : "INVALID", channel);
    if (stream)
        stream->notify(&CachingAudioStreamHandler::onStreamEnded);
}

void CachingAudioStream::OnChannelUnderflow(HSYNC, DWORD channel, DWORD data, void*)
{
    if (data == 1)
        Logger::Log(LogInfo, "BASS: Mixer stream for channel 0x%08lx underflow ended.", (unsigned long)channel);
    else
        Logger::Log(LogWarning, "BASS: Mixer stream for channel 0x%08lx underflowed.", (unsigned long)channel);
}

void CachingAudioStream::closeReaderAndSource()
{
    std::shared_ptr<CachingFileReader> reader;
    std::shared_ptr<AudioStream> source;
    {
        std::lock_guard<RankedRecursiveMutex> lock(m_openMutex);
        reader = m_reader;
        source = m_source;
    }
    if (reader)
        reader->close();
    if (source)
        source->close();
}

void CachingAudioStream::setDying(bool dying)
{
    {
        // Released before the reader is closed: open() takes the state lock inside the open lock.
        std::lock_guard<RankedMutex> state(m_stateMutex);
        m_dying = dying;
    }
    if (!dying)
        return;
    closeReaderAndSource();
    if (auto gapless = gaplessStream())
        gapless->setLooping(false);
}

void CachingAudioStream::close()
{
    std::lock_guard<RankedMutex> lock(m_closeMutex);
    Logger::Log(LogInfo, "BASS: Closing stream %s.", identifier().c_str());
    {
        // An open that has not made its reader yet will not make one now.
        std::lock_guard<RankedRecursiveMutex> openLock(m_openMutex);
        m_closed = true;
    }
    closeReaderAndSource();
    auto gapless = gaplessStream();
    if (gapless)
        gapless->setLooping(false);
    if (m_effects.channel() || !gapless)
        m_effects.close();
    std::lock_guard<RankedRecursiveMutex> gaplessLock(m_gaplessMutex);
    if (m_gapless && m_endSync)
        BASS_ChannelRemoveSync(m_gapless->stream(), m_endSync);
    m_endSync = 0;
    m_gapless.reset();
}
