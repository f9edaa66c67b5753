/*
 * Keeps, under one recursive lock, the gapless stream a track plays on, that stream's mixer and
 * the end sync handle set on it. Every query copies the stream pointer under the lock and calls
 * the audio library after the lock is let go. create builds a new gapless stream with its syncs.
 * In a hand-over, leave gives the stream up to another track and join takes one in. release ends
 * this for good, after which join refuses.
 */
#include "audio/GaplessChannel.h"

#include "audio/GaplessStream.h"
#include "audio/GaplessTrack.h"
#include "audio/LibraryCall.h"
#include "audio/Mixer.h"

namespace {
// The end sync's call as logged when it fails.
constexpr const char* kSetEndSyncCall =
    "BASS_ChannelSetSync(gapless->stream(), BASS_SYNC_END, 0, OnChannelEnded, this)";
}

GaplessChannel::GaplessChannel(SYNCPROC* endProc, void* user)
    : m_endProc(endProc)
    , m_endUser(user)
{
}

std::shared_ptr<GaplessStream> GaplessChannel::stream() const
{
    std::lock_guard<RankedRecursiveMutex> lock(m_gaplessMutex);
    return m_gapless;
}

std::shared_ptr<Mixer> GaplessChannel::mixer() const
{
    std::lock_guard<RankedRecursiveMutex> lock(m_gaplessMutex);
    return m_mixer;
}

HSTREAM GaplessChannel::channel() const
{
    const auto gapless = stream();
    return gapless ? gapless->stream() : 0;
}

std::shared_ptr<GaplessStream> GaplessChannel::create(const std::shared_ptr<Mixer>& mixer,
    const std::shared_ptr<GaplessTrack>& track, bool paused, bool looping)
{
    std::lock_guard<RankedRecursiveMutex> lock(m_gaplessMutex);
    m_gapless = GaplessStream::Create(mixer, track, paused);
    m_mixer = mixer;
    m_gapless->setLooping(looping);
    // The underflow sync goes through the mixer with no user pointer, so OnChannelUnderflow only
    // logs the channel handle it is given.
    mixer->setChannelSync(m_gapless->stream(), BASS_SYNC_MIXTIME | BASS_SYNC_STALL, 0, OnChannelUnderflow, nullptr);
    m_endSync = BASS_ChannelSetSync(m_gapless->stream(), BASS_SYNC_END, 0, m_endProc, m_endUser);
    if (!m_endSync)
        LogLibraryError(kSetEndSyncCall);
    return m_gapless;
}

// Only copies under the lock and takes the end sync off outside it; m_gapless stays set until a
// join or release replaces it.
std::shared_ptr<GaplessStream> GaplessChannel::leave(std::shared_ptr<Mixer>& mixer)
{
    std::shared_ptr<GaplessStream> gapless;
    HSYNC endSync = 0;
    {
        std::lock_guard<RankedRecursiveMutex> lock(m_gaplessMutex);
        gapless = m_gapless;
        mixer = m_mixer;
        endSync = m_endSync;
    }
    // The mixer out-parameter has already been given m_mixer's copy, even when null is returned.
    if (!gapless || !mixer)
        return nullptr;
    if (!BASS_ChannelRemoveSync(gapless->stream(), endSync))
        LogLibraryError("BASS_ChannelRemoveSync(otherGaplessStream->stream(), stream->m_endSync)");
    return gapless;
}

bool GaplessChannel::join(const std::shared_ptr<GaplessStream>& gapless, const std::shared_ptr<Mixer>& mixer)
{
    // The stream replaced may go with its last reference: never under the lock.
    std::shared_ptr<GaplessStream> replaced;
    // `replaced` is declared before the guard, so it is destroyed after the guard unlocks.
    std::lock_guard<RankedRecursiveMutex> lock(m_gaplessMutex);
    if (m_released)
        return false;
    replaced = m_gapless;
    m_gapless = gapless;
    m_mixer = mixer;
    m_endSync = BASS_ChannelSetSync(gapless->stream(), BASS_SYNC_END, 0, m_endProc, m_endUser);
    if (!m_endSync)
        LogLibraryError(kSetEndSyncCall);
    return true;
}

void GaplessChannel::release()
{
    std::lock_guard<RankedRecursiveMutex> lock(m_gaplessMutex);
    // Set first, so a join that waited on this lock sees it and returns false.
    m_released = true;
    if (m_gapless && m_endSync)
        BASS_ChannelRemoveSync(m_gapless->stream(), m_endSync);
    m_endSync = 0;
    m_gapless.reset();
}

bool GaplessChannel::connect(const std::shared_ptr<GaplessTrack>& next)
{
    const auto gapless = stream();
    if (!gapless || !next || !gapless->isCompatible(next))
        return false;
    gapless->setNextStream(next);
    return true;
}

void GaplessChannel::disconnect(const std::shared_ptr<GaplessTrack>& next)
{
    if (const auto gapless = stream())
        gapless->clearNextStream(next);
}

void GaplessChannel::setMixerState(bool playing)
{
    const HSTREAM gaplessChannel = channel();
    if (!gaplessChannel)
        return;
    if (playing) {
        // Mask PAUSE with no flags clears the pause flag, and PAUSE with PAUSE sets it; DWORD(-1)
        // is the library's failure return.
        if (BASS_Mixer_ChannelFlags(gaplessChannel, 0, BASS_MIXER_PAUSE) == DWORD(-1))
            LogLibraryError("BASS_Mixer_ChannelFlags(channel(), 0, BASS_MIXER_PAUSE)");
    } else if (BASS_Mixer_ChannelFlags(gaplessChannel, BASS_MIXER_PAUSE, BASS_MIXER_PAUSE) == DWORD(-1)) {
        LogLibraryError("BASS_Mixer_ChannelFlags(channel(), BASS_MIXER_PAUSE, BASS_MIXER_PAUSE)");
    }
}

bool GaplessChannel::isActiveInMixer() const
{
    const HSTREAM gaplessChannel = channel();
    if (!gaplessChannel || BASS_ChannelIsActive(gaplessChannel) == BASS_ACTIVE_STOPPED)
        return false;
    const DWORD flags = BASS_Mixer_ChannelFlags(gaplessChannel, 0, 0);
    // When the flag query fails (DWORD(-1)), the channel counts as active.
    return flags == DWORD(-1) || !(flags & BASS_MIXER_PAUSE);
}

bool GaplessChannel::isMixerPaused() const
{
    const HSTREAM gaplessChannel = channel();
    // A failed query gives DWORD(-1), whose pause bit is set, so it reads as paused here.
    return gaplessChannel && (BASS_Mixer_ChannelFlags(gaplessChannel, 0, 0) & BASS_MIXER_PAUSE);
}

bool GaplessChannel::hasStarted() const
{
    const HSTREAM gaplessChannel = channel();
    // Any byte position other than 0 counts as started, so after rewind() this is false again
    // until the mixer pulls more.
    return gaplessChannel && BASS_ChannelGetPosition(gaplessChannel, BASS_POS_BYTE) != 0;
}

void GaplessChannel::rewind()
{
    if (!BASS_ChannelSetPosition(channel(), 0, BASS_POS_BYTE))
        LogLibraryError("BASS_ChannelSetPosition(channel(), 0, BASS_POS_BYTE)");
}

void GaplessChannel::OnChannelUnderflow(HSYNC, DWORD channel, DWORD data, void*)
{
    // For a stall sync, data 1 means the channel is playing again and 0 means it stalled for lack
    // of data.
    if (data == 1)
        Logger::Log(LogInfo, "BASS: Mixer stream for channel 0x%08lx underflow ended.", (unsigned long)channel);
    else
        Logger::Log(LogWarning, "BASS: Mixer stream for channel 0x%08lx underflowed.", (unsigned long)channel);
}
