// Mixer streams and their sources.
#include "Channel.h"
#include "ErrorState.h"
#include "MixerStream.h"
#include "StreamFactory.h"
#include "audiolib/audiolib.h"

using namespace audiolib;

namespace {

// Gives nullptr both for unknown handles and for live channels that are not mixers. Only the
// second case sets BASS_ERROR_HANDLE here.
std::shared_ptr<MixerStream> LookupMixer(DWORD handle)
{
    auto mixer = std::dynamic_pointer_cast<MixerStream>(LookupChannel(handle));
    if (!mixer)
        ErrorState::Set(BASS_ERROR_HANDLE);
    return mixer;
}

// Always stores the looked-up channel in *channel. Returns nullptr with BASS_ERROR_NOTAVAIL when
// the channel is in no mixer.
std::shared_ptr<MixerStream> OwnerOf(DWORD handle, std::shared_ptr<Channel>* channel)
{
    *channel = LookupChannel(handle);
    if (!*channel)
        return nullptr;
    auto mixer = (*channel)->owner();
    if (!mixer)
        ErrorState::Set(BASS_ERROR_NOTAVAIL);
    return mixer;
}

} // namespace

HSTREAM BASS_Mixer_StreamCreate(DWORD freq, DWORD chans, DWORD flags)
{
    // Uses the same 1 to 32 channel limit as BASS_StreamCreate.
    if (freq < 1 || chans < 1 || chans > 32)
        return Fail(BASS_ERROR_ILLPARAM, HSTREAM(0));
    return RegisterChannel(std::make_shared<MixerStream>(freq, chans, flags));
}

BOOL BASS_Mixer_StreamAddChannel(HSTREAM handle, DWORD channel, DWORD flags)
{
    return BASS_Mixer_StreamAddChannelEx(handle, channel, flags, 0, 0);
}

// The unnamed length argument is ignored. The start is given in mixer bytes and floored to mixer
// frames: for example, 8000 bytes with 8-byte frames give frame 1000.
BOOL BASS_Mixer_StreamAddChannelEx(HSTREAM handle, DWORD channel, DWORD flags, QWORD start, QWORD)
{
    auto mixer = LookupMixer(handle);
    if (!mixer)
        return FALSE;
    auto source = LookupChannel(channel);
    if (!source)
        return FALSE;
    if (!source->isDecoding())
        return Fail(BASS_ERROR_DECODE, FALSE);
    // A mixer cannot feed itself.
    if (source == mixer)
        return Fail(BASS_ERROR_ILLPARAM, FALSE);
    // A source owned by another mixer is refused. Re-adding a source to its own mixer is left to
    // addSource.
    if (auto other = source->owner(); other && other != mixer)
        return Fail(BASS_ERROR_ALREADY, FALSE);
    if (!mixer->addSource(source, flags, int64_t(start / mixer->frameBytes())))
        return FALSE;
    return Succeed(TRUE);
}

DWORD BASS_Mixer_StreamGetChannels(HSTREAM handle, DWORD* channels, DWORD count)
{
    auto mixer = LookupMixer(handle);
    if (!mixer)
        return DWORD(-1);
    auto handles = mixer->sourceHandles();
    // With no array, only the number of sources is returned.
    if (!channels)
        return Succeed(DWORD(handles.size()));
    DWORD n = 0;
    // Copies at most count handles and returns how many were copied.
    for (; n < count && n < handles.size(); ++n)
        channels[n] = handles[n];
    return Succeed(n);
}

HSTREAM BASS_Mixer_ChannelGetMixer(DWORD handle)
{
    std::shared_ptr<Channel> channel;
    auto mixer = OwnerOf(handle, &channel);
    if (!mixer)
        return 0;
    return Succeed(mixer->handle());
}

DWORD BASS_Mixer_ChannelFlags(DWORD handle, DWORD flags, DWORD mask)
{
    std::shared_ptr<Channel> channel;
    auto mixer = OwnerOf(handle, &channel);
    if (!mixer)
        return DWORD(-1);
    DWORD result = 0;
    if (!mixer->sourceFlags(handle, flags, mask, &result))
        return Fail(BASS_ERROR_NOTAVAIL, DWORD(-1));
    return Succeed(result);
}

BOOL BASS_Mixer_ChannelRemove(DWORD handle)
{
    std::shared_ptr<Channel> channel;
    auto mixer = OwnerOf(handle, &channel);
    if (!mixer)
        return FALSE;
    mixer->removeSource(handle);
    return Succeed(TRUE);
}

// Syncs on a mixer source are set like those on any channel.
HSYNC BASS_Mixer_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC* proc, void* user)
{
    return BASS_ChannelSetSync(handle, type, param, proc, user);
}

BOOL BASS_Mixer_ChannelRemoveSync(DWORD handle, HSYNC sync)
{
    return BASS_ChannelRemoveSync(handle, sync);
}

BOOL BASS_Mixer_ChannelSetNext(DWORD handle, DWORD next)
{
    std::shared_ptr<Channel> channel;
    auto mixer = OwnerOf(handle, &channel);
    if (!mixer)
        return FALSE;
    if (!mixer->setSuccessor(handle, next))
        return FALSE;
    return Succeed(TRUE);
}
