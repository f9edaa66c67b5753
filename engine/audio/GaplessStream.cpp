#include "audio/GaplessStream.h"

#include "audio/CachingAudioStream.h"
#include "audio/CachingAudioStreamHandler.h"
#include "audio/LibraryCall.h"
#include "audio/LoopRewinder.h"
#include "audio/Mixer.h"
#include "audio/StreamRecorder.h"
#include "util/ThreadPool.h"

namespace {
// A chain of tracks that give nothing must not keep one pull busy for ever.
constexpr int kMaxSwitchesPerPull = 16;
}

GaplessStream::GaplessStream(const std::shared_ptr<Mixer>& mixer, const std::shared_ptr<CachingAudioStream>& stream,
    const std::weak_ptr<CachingAudioStreamHandler>& handler)
    : m_mixer(mixer)
    , m_recorder(std::make_shared<StreamRecorder>())
    , m_currentStream(stream)
    , m_handler(handler)
{
    if (StreamRecorder::g_recordStreams)
        m_recorder->start("Gapless");
}

GaplessStream::~GaplessStream()
{
    {
        std::lock_guard<std::mutex> lock(m_rewinderMutex);
        m_rewinder.reset();
    }
    if (!m_stream)
        return;
    Logger::Log(LogInfo, "BASS: Deleting gapless stream 0x%08lx.", (unsigned long)m_stream);
    if (!BASS_Mixer_ChannelRemove(m_stream) && BASS_ErrorGetCode() != BASS_ERROR_HANDLE)
        LogLibraryError("BASS_Mixer_ChannelRemove(m_stream)");
    LIBRARY_CHECK(BASS_StreamFree(m_stream));
}

void GaplessStream::initialize(bool paused)
{
    BASS_CHANNELINFO info {};
    if (!BASS_ChannelGetInfo(m_currentStream->sourceChannel(), &info))
        LogLibraryError("BASS_ChannelGetInfo(m_currentStream->sourceChannel(), &info)");
    m_sampleRate = static_cast<int>(info.freq);
    m_channels = static_cast<int>(info.chans);

    auto* self = new std::weak_ptr<GaplessStream>(shared_from_this());
    m_stream = LIBRARY_CHECK(BASS_StreamCreate(m_sampleRate, m_channels, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, StreamProc, self));
    Logger::Log(LogInfo,
        "BASS: Created a gapless source stream for %s (channel: 0x%08lx) with sample rate of %d and %d channels (paused: %d)",
        m_currentStream->identifier().c_str(), (unsigned long)m_stream, m_sampleRate, m_channels, paused);
    if (!m_stream) {
        delete self;
        return;
    }
    m_mixer->addStream(m_stream, paused);
    LIBRARY_CHECK(BASS_ChannelSetDevice(m_stream, BASS_NODEVICE));
    // Without the free sync the pointer stays allocated: the procedure may still be called with it.
    LIBRARY_CHECK(BASS_ChannelSetSync(m_stream, BASS_SYNC_FREE, 0, OnStreamFreed, self));
}

bool GaplessStream::isCompatible(const std::shared_ptr<CachingAudioStream>& stream) const
{
    BASS_CHANNELINFO info {};
    if (!BASS_ChannelGetInfo(stream->sourceChannel(), &info))
        LogLibraryError("BASS_ChannelGetInfo(stream->sourceChannel(), &info)");
    return static_cast<int>(info.freq) == m_sampleRate && static_cast<int>(info.chans) == m_channels;
}

void GaplessStream::setLooping(bool looping)
{
    if (looping) {
        std::lock_guard<std::mutex> lock(m_rewinderMutex);
        if (!m_rewinder)
            m_rewinder = std::make_unique<LoopRewinder>([this] { rewindLoopingTrack(); });
    }
    m_looping = looping;
}

void GaplessStream::rewindLoopingTrack()
{
    std::shared_ptr<CachingAudioStream> current = currentStream();
    if (current)
        current->seekTime(0);
    m_rewindPending = false;
    // `current` may own the last reference to this stream: nothing of it is touched after this point.
}

bool GaplessStream::resuscitate()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_lastByteGiven)
            return false;
        Logger::Log(LogDebug, "BASS: The gapless stream was brought back to life.");
        m_lastByteGiven = false;
        m_sprangToLife = true;
    }
    // A looping track seeks from inside this stream's own pull or on its rewinder, and the pull goes on
    // by itself; the channel is repositioned without the mutex, which that pull may be waiting for.
    if (m_pullingThread.load() == std::this_thread::get_id() || m_rewindPending)
        return true;
    LIBRARY_CHECK(BASS_ChannelSetPosition(m_stream, 0, BASS_POS_BYTE));
    if (BASS_Mixer_ChannelFlags(m_stream, 0, BASS_MIXER_PAUSE) == DWORD(-1))
        LogLibraryError("BASS_Mixer_ChannelFlags(m_stream, 0, BASS_MIXER_PAUSE)");
    return true;
}

void GaplessStream::setNextStream(const std::shared_ptr<CachingAudioStream>& next)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nextStream = next;
}

std::shared_ptr<CachingAudioStream> GaplessStream::nextStream() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nextStream;
}

std::shared_ptr<CachingAudioStream> GaplessStream::currentStream() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_currentStream;
}

DWORD GaplessStream::StreamProc(HSTREAM, void* buffer, DWORD length, void* user)
{
    auto self = static_cast<std::weak_ptr<GaplessStream>*>(user)->lock();
    if (!self)
        return BASS_STREAMPROC_END;
    self->m_pullingThread = std::this_thread::get_id();
    const DWORD answer = self->fill(static_cast<uint8_t*>(buffer), length);
    self->m_pullingThread = std::thread::id();
    return answer;
}

void GaplessStream::OnStreamFreed(HSYNC, DWORD, DWORD, void* user)
{
    delete static_cast<std::weak_ptr<GaplessStream>*>(user);
}

DWORD GaplessStream::fill(uint8_t* buffer, DWORD length)
{
    // The track is being rewound elsewhere: this channel stalls alone, the mix goes on.
    if (m_rewindPending)
        return 0;
    for (int attempt = 0; attempt < kMaxSwitchesPerPull; ++attempt) {
        const auto current = currentStream();
        if (!current)
            return BASS_STREAMPROC_END;
        if (m_sprangToLife.exchange(false)) {
            Logger::Log(LogDebug, "BASS: Gapless 0x%08lx sprang to life as %s", (unsigned long)m_stream,
                current->identifier().c_str());
            notify(&CachingAudioStreamHandler::onStreamSprangToLife, current);
            m_bytesOutput = 0;
        }
        const int n = current->readData(buffer, length);
        if (n >= 0) {
            if (n > 0)
                m_recorder->write(buffer, n);
            m_bytesOutput += static_cast<uint64_t>(n);
            return static_cast<DWORD>(n);
        }
        const Exhausted exhausted = onCurrentExhausted();
        if (exhausted == Exhausted::Ended)
            return BASS_STREAMPROC_END;
        if (exhausted == Exhausted::Waiting)
            return 0;
    }
    return 0;
}

GaplessStream::Exhausted GaplessStream::onCurrentExhausted()
{
    const auto current = currentStream();
    bool firstTime = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        firstTime = !m_lastByteGiven;
        m_lastByteGiven = true;
    }
    if (firstTime) {
        Logger::Log(LogDebug, "BASS: Gapless 0x%08lx gave last byte (%d total) as %s", (unsigned long)m_stream,
            static_cast<int>(m_bytesOutput), current->identifier().c_str());
        notify(&CachingAudioStreamHandler::onStreamGaveLastByte, current);
    }

    if (m_looping) {
        if (m_bytesOutput < 1) {
            Logger::Log(LogWarning, "BASS: Not looping because stream didn't generate any bytes.");
            return Exhausted::Ended;
        }
        Logger::Log(LogInfo, "BASS: Looping current stream.");
        return loopCurrent(current);
    }

    const auto next = nextStream();
    if (!next || current->isDying()) {
        Logger::Log(LogInfo, "BASS: The gapless stream for stream %s is dying a natural death after %d bytes.",
            current->identifier().c_str(), static_cast<int>(m_bytesOutput));
        return Exhausted::Ended;
    }

    m_sprangToLife = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastByteGiven = false;
    }
    next->stealGaplessStream(current);
    Logger::Log(LogInfo, "BASS: Gaplessly transitioning to the next stream.");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_currentStream = next;
        m_nextStream.reset();
    }
    notify(&CachingAudioStreamHandler::onStreamEnded, current);
    return Exhausted::Again;
}

GaplessStream::Exhausted GaplessStream::loopCurrent(const std::shared_ptr<CachingAudioStream>& current)
{
    m_bytesOutput = 0;
    // A file read by path seeks at once; a source that reads through the network cache may have to wait
    // for bytes or restart its reader's thread, which the mixing thread must never do.
    if (current->rewindsWithoutWaiting()) {
        current->seekTime(0);
        return Exhausted::Again;
    }
    std::unique_lock<std::mutex> lock(m_rewinderMutex, std::try_to_lock);
    if (!lock.owns_lock() || !m_rewinder)
        return Exhausted::Waiting; // looked at again by the next pull
    m_rewindPending = true;
    m_rewinder->wake();
    return Exhausted::Waiting;
}

void GaplessStream::notify(void (CachingAudioStreamHandler::*call)(const std::shared_ptr<CachingAudioStream>&),
    const std::shared_ptr<CachingAudioStream>& stream)
{
    auto handler = m_handler;
    ThreadPool::GetShared()->submit([handler, call, stream] {
        if (auto target = handler.lock())
            (target.get()->*call)(stream);
    });
}
