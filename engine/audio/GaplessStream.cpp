#include "audio/GaplessStream.h"

#include "audio/GaplessEvents.h"
#include "audio/GaplessTrack.h"
#include "audio/LibraryCall.h"
#include "audio/LoopRewinder.h"
#include "audio/Mixer.h"
#include "audio/StreamRecorder.h"

namespace {
// A chain of tracks that give nothing must not keep one pull busy for ever.
constexpr int kMaxSwitchesPerPull = 16;
}

std::shared_ptr<GaplessStream> GaplessStream::Create(const std::shared_ptr<Mixer>& mixer,
    const std::shared_ptr<GaplessTrack>& track, bool paused)
{
    auto gapless = std::make_shared<GaplessStream>(mixer, track);
    gapless->initialize(paused);
    return gapless;
}

GaplessStream::GaplessStream(const std::shared_ptr<Mixer>& mixer, const std::shared_ptr<GaplessTrack>& track)
    : m_mixer(mixer)
    , m_recorder(std::make_shared<StreamRecorder>())
    , m_currentStream(track)
{
    if (StreamRecorder::g_recordStreams)
        m_recorder->start("Gapless");
}

GaplessStream::~GaplessStream()
{
    {
        std::lock_guard<RankedMutex> lock(m_rewinderMutex);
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
    m_stream = LIBRARY_CHECK(
        BASS_StreamCreate(m_sampleRate, m_channels, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, StreamProc, self));
    Logger::Log(LogInfo,
        "BASS: Created a gapless source stream for %s (channel: 0x%08lx) with sample rate of %d and %d channels "
        "(paused: %d)",
        m_currentStream->identifier().c_str(), (unsigned long)m_stream, m_sampleRate, m_channels, paused);
    if (!m_stream) {
        delete self;
        return;
    }
    GaplessEvents::Shared().attach(shared_from_this());
    m_mixer->addStream(m_stream, paused);
    LIBRARY_CHECK(BASS_ChannelSetDevice(m_stream, BASS_NODEVICE));
    // Without the free sync the pointer stays allocated: the procedure may still be called with it.
    LIBRARY_CHECK(BASS_ChannelSetSync(m_stream, BASS_SYNC_FREE, 0, OnStreamFreed, self));
}

bool GaplessStream::isCompatible(const std::shared_ptr<GaplessTrack>& stream) const
{
    BASS_CHANNELINFO info {};
    if (!BASS_ChannelGetInfo(stream->sourceChannel(), &info))
        LogLibraryError("BASS_ChannelGetInfo(stream->sourceChannel(), &info)");
    return static_cast<int>(info.freq) == m_sampleRate && static_cast<int>(info.chans) == m_channels;
}

void GaplessStream::setLooping(bool looping)
{
    if (looping) {
        std::lock_guard<RankedMutex> lock(m_rewinderMutex);
        if (!m_rewinder)
            m_rewinder = std::make_unique<LoopRewinder>([this] { rewindLoopingTrack(); });
    }
    m_looping = looping;
}

void GaplessStream::rewindLoopingTrack()
{
    std::shared_ptr<GaplessTrack> current = currentStream();
    if (current)
        current->seekTime(0, false);
    m_rewindPending = false;
    // `current` may own the last reference to this stream: nothing of it is touched after this point.
}

bool GaplessStream::resuscitate()
{
    const bool inPull = m_pullingThread.load() == std::this_thread::get_id();
    {
        std::lock_guard<RankedMutex> lock(m_mutex);
        if (!m_lastByteGiven)
            return false;
        m_lastByteGiven = false;
        m_sprangToLife = true;
    }
    // A looping track seeks from inside this stream's own pull or on its rewinder, and the pull goes on
    // by itself; the channel is repositioned without the mutex, which that pull may be waiting for.
    if (inPull || m_rewindPending)
        return true;
    Logger::Log(LogDebug, "BASS: The gapless stream was brought back to life.");
    LIBRARY_CHECK(BASS_ChannelSetPosition(m_stream, 0, BASS_POS_BYTE));
    if (BASS_Mixer_ChannelFlags(m_stream, 0, BASS_MIXER_PAUSE) == DWORD(-1))
        LogLibraryError("BASS_Mixer_ChannelFlags(m_stream, 0, BASS_MIXER_PAUSE)");
    return true;
}

void GaplessStream::setNextStream(const std::shared_ptr<GaplessTrack>& next)
{
    // The stream replaced may go with its last reference: never under the lock.
    std::shared_ptr<GaplessTrack> replaced = next;
    std::lock_guard<RankedMutex> lock(m_mutex);
    m_nextStream.swap(replaced);
}

void GaplessStream::clearNextStream(const std::shared_ptr<GaplessTrack>& next)
{
    std::shared_ptr<GaplessTrack> cleared; // may be the last reference: let go of after the lock
    std::lock_guard<RankedMutex> lock(m_mutex);
    if (m_nextStream == next)
        cleared.swap(m_nextStream);
}

std::shared_ptr<GaplessTrack> GaplessStream::nextStream() const
{
    std::lock_guard<RankedMutex> lock(m_mutex);
    return m_nextStream;
}

std::shared_ptr<GaplessTrack> GaplessStream::currentStream() const
{
    std::lock_guard<RankedMutex> lock(m_mutex);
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
            post(Event::Kind::SprangToLife, current);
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
    // The mixing thread: what happens is left in the mailbox for the events thread to log and report.
    const auto current = currentStream();
    bool firstTime = false;
    {
        std::lock_guard<RankedMutex> lock(m_mutex);
        firstTime = !m_lastByteGiven;
        m_lastByteGiven = true;
    }
    if (firstTime)
        post(Event::Kind::GaveLastByte, current, nullptr, m_bytesOutput);

    if (m_looping) {
        if (m_bytesOutput < 1) {
            post(Event::Kind::NotLooping, current);
            return Exhausted::Ended;
        }
        post(Event::Kind::Looping, current);
        return loopCurrent(current);
    }

    // A next track that is being removed is no successor.
    const auto next = nextStream();
    if (!next || current->isDying() || next->isDying()) {
        post(Event::Kind::DyingNaturally, current, nullptr, m_bytesOutput);
        return Exhausted::Ended;
    }

    // The hand-over must reach the events thread: with the mailbox full the switch waits for the next pull.
    if (!mailboxHasRoom())
        return Exhausted::Waiting;
    // The pull goes on with the next track at once; the hand-over of the channel and its end sync, which
    // makes a library stream, is done by the events thread.
    m_sprangToLife = true;
    {
        std::lock_guard<RankedMutex> lock(m_mutex);
        m_lastByteGiven = false;
        m_currentStream = next;
        m_nextStream.reset();
    }
    post(Event::Kind::HandedOver, current, next);
    return Exhausted::Again;
}

GaplessStream::Exhausted GaplessStream::loopCurrent(const std::shared_ptr<GaplessTrack>& current)
{
    m_bytesOutput = 0;
    // A file read by path seeks at once; a source that reads through the network cache may have to wait
    // for bytes or restart its reader's thread, which the mixing thread must never do.
    if (current->rewindsWithoutWaiting()) {
        // The track does not touch its gapless stream from inside this pull: this stream comes back itself.
        if (current->seekTime(0, true))
            resuscitate();
        return Exhausted::Again;
    }
    std::unique_lock<RankedMutex> lock(m_rewinderMutex, std::try_to_lock);
    if (!lock.owns_lock() || !m_rewinder)
        return Exhausted::Waiting; // looked at again by the next pull
    m_rewindPending = true;
    m_rewinder->wake();
    return Exhausted::Waiting;
}

bool GaplessStream::mailboxHasRoom() const
{
    // Only the pull adds mail: room seen here is still there when it posts.
    return m_mailTail.load(std::memory_order_relaxed) - m_mailHead.load(std::memory_order_acquire) < kMailboxSize;
}

void GaplessStream::post(Event::Kind kind, const std::shared_ptr<GaplessTrack>& stream,
    const std::shared_ptr<GaplessTrack>& next, uint64_t bytes)
{
    const size_t tail = m_mailTail.load(std::memory_order_relaxed);
    if (tail - m_mailHead.load(std::memory_order_acquire) >= kMailboxSize) {
        m_mailDropped.fetch_add(1, std::memory_order_relaxed);
        GaplessEvents::Shared().wake();
        return;
    }
    Event& slot = m_mailbox[tail % kMailboxSize];
    slot.kind = kind;
    slot.stream = stream;
    slot.next = next;
    slot.bytes = bytes;
    m_mailTail.store(tail + 1, std::memory_order_release);
    GaplessEvents::Shared().wake();
}

void GaplessStream::deliverEvents()
{
    if (const unsigned dropped = m_mailDropped.exchange(0))
        Logger::Log(LogError, "BASS: Gapless 0x%08lx dropped %u events.", (unsigned long)m_stream, dropped);
    for (;;) {
        const size_t head = m_mailHead.load(std::memory_order_relaxed);
        if (head == m_mailTail.load(std::memory_order_acquire))
            return;
        Event event = std::move(m_mailbox[head % kMailboxSize]);
        m_mailHead.store(head + 1, std::memory_order_release);
        deliver(event);
    }
}

void GaplessStream::deliver(Event& event)
{
    const auto& stream = event.stream;
    switch (event.kind) {
    case Event::Kind::SprangToLife:
        Logger::Log(LogDebug, "BASS: Gapless 0x%08lx sprang to life as %s", (unsigned long)m_stream,
            stream->identifier().c_str());
        stream->onGaplessSprangToLife();
        break;
    case Event::Kind::GaveLastByte:
        Logger::Log(LogDebug, "BASS: Gapless 0x%08lx gave last byte (%d total) as %s", (unsigned long)m_stream,
            static_cast<int>(event.bytes), stream->identifier().c_str());
        stream->onGaplessGaveLastByte();
        break;
    case Event::Kind::Looping:
        Logger::Log(LogInfo, "BASS: Looping current stream.");
        break;
    case Event::Kind::NotLooping:
        Logger::Log(LogWarning, "BASS: Not looping because stream didn't generate any bytes.");
        break;
    case Event::Kind::DyingNaturally:
        Logger::Log(LogInfo, "BASS: The gapless stream for stream %s is dying a natural death after %d bytes.",
            stream->identifier().c_str(), static_cast<int>(event.bytes));
        break;
    case Event::Kind::HandedOver:
        HandOver(stream, event.next);
        Logger::Log(LogInfo, "BASS: Gaplessly transitioning to the next stream.");
        stream->onGaplessHandedOver();
        break;
    }
}

void GaplessStream::HandOver(const std::shared_ptr<GaplessTrack>& from, const std::shared_ptr<GaplessTrack>& to)
{
    // Never both streams' locks at once: they share a rank.
    std::shared_ptr<Mixer> mixer;
    const std::shared_ptr<GaplessStream> taken = from->leaveGaplessStream(mixer);
    if (!taken)
        return;
    // Either track may have closed since the pull switched: a closed one takes no gapless stream, which would
    // tie the two in a cycle that nothing breaks. What it refused goes when its last holder lets it go.
    const bool joined = to->joinGaplessStream(taken, mixer);
    // The stream that ended keeps a channel of its own, paused, that leads on to the same next stream.
    auto fresh = Create(mixer, from, true);
    if (joined)
        fresh->setNextStream(to);
    from->joinGaplessStream(fresh, mixer);
}
