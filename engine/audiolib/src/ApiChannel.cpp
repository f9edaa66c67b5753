// Streams, channels, syncs, effects and tempo.
#include "Channel.h"
#include "Config.h"
#include "DeviceList.h"
#include "ErrorState.h"
#include "FftMagnitudes.h"
#include "FileSource.h"
#include "OutputDevice.h"
#include "PluginManager.h"
#include "ProcStream.h"
#include "Registry.h"
#include "StreamFactory.h"
#include "TempoStream.h"
#include "audiolib/audiolib.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

using namespace audiolib;

namespace {

// Frames taken for one spectrum, and the most frames a played channel's history can return from
// BASS_ChannelGetData. The spectrum keeps half of them as magnitudes: 512 / 2 = 256 floats.
constexpr DWORD kFftFrames = 512;

// Only the bits under BASS_SYNC_TYPE_MASK are checked, so flag bits above them pass through. Any
// kind other than these five makes BASS_ChannelSetSync fail with BASS_ERROR_ILLTYPE before the
// channel is asked.
bool ValidSyncType(DWORD type)
{
    switch (type & BASS_SYNC_TYPE_MASK) {
    case BASS_SYNC_END:
    case BASS_SYNC_SLIDE:
    case BASS_SYNC_STALL:
    case BASS_SYNC_DEV_FAIL:
    case BASS_SYNC_FREE:
        return true;
    default:
        return false;
    }
}

DWORD SpectrumData(const std::shared_ptr<Channel>& channel, float* out, DWORD length)
{
    // Only the low four bits must match BASS_DATA_FFT512, so any other FFT size is refused. Higher
    // flags such as BASS_DATA_FFT_REMOVEDC do not affect this test and are passed on to
    // Compute512.
    if ((length & 0x0f) != (BASS_DATA_FFT512 & 0x0f))
        return Fail(BASS_ERROR_ILLPARAM, DWORD(-1));
    const DWORD chans = channel->chans();
    // The buffer starts zeroed, so any frames that copyHistory or pull leave unwritten count as
    // silence in the spectrum.
    std::vector<float> frames(size_t(kFftFrames) * chans, 0.0f);
    // Mixers and played channels are read from what they last gave, so that taking a
    // spectrum never steals audio from whoever pulls them.
    if (channel->isMixer() || !channel->isDecoding()) {
        channel->copyHistory(frames.data(), int(kFftFrames));
    } else if (channel->pull(frames.data(), kFftFrames) < 0) {
        return Fail(BASS_ERROR_ENDED, DWORD(-1));
    }
    std::vector<float> mono(kFftFrames);
    // Each frame is averaged over its channels to get mono. For example, stereo samples 0.5 and
    // -0.1 give 0.2.
    for (DWORD f = 0; f < kFftFrames; ++f) {
        float sum = 0;
        for (DWORD c = 0; c < chans; ++c)
            sum += frames[size_t(f) * chans + c];
        mono[f] = sum / float(chans);
    }
    FftMagnitudes::Compute512(mono.data(), out, length & BASS_DATA_FFT_REMOVEDC);
    // The result is a byte count: 256 floats of 4 bytes each give 1024.
    return Succeed(DWORD(kFftFrames / 2 * sizeof(float)));
}

// The channels this thread has locked through BASS_ChannelLock, oldest first. Each entry's
// shared_ptr keeps its channel alive while its mutex is held. The int is always 1 and is never
// read here.
thread_local std::vector<std::pair<std::shared_ptr<Channel>, int>> t_locks;

// The asynchronous file buffer option, and at least one second of the stream's audio.
size_t ReadAheadBytes(const Channel& stream)
{
    // For example, at 44100 Hz with 8-byte frames one second is 352800 bytes. This value applies
    // whenever the configured option is smaller.
    size_t second = size_t(stream.freq()) * stream.frameBytes();
    return std::max<size_t>(Config::Get(BASS_CONFIG_ASYNCFILE_BUFFER), second);
}

} // namespace

HSTREAM BASS_StreamCreate(DWORD freq, DWORD chans, DWORD flags, STREAMPROC* proc, void* user)
{
    // Channel counts run from 1 to 32. BASS_SAMPLE_FLOAT is always added, so the callback must
    // supply float samples whatever flags the caller gave.
    if (!proc || freq < 1 || chans < 1 || chans > 32)
        return Fail(BASS_ERROR_ILLPARAM, HSTREAM(0));
    auto stream =
        std::make_shared<ProcStream>(freq, chans, flags | BASS_SAMPLE_FLOAT, BASS_CTYPE_STREAM, proc, user, nullptr);
    return RegisterChannel(stream);
}

HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags)
{
    // Only a file path is handled. Memory files and any offset or length window are refused as not
    // available.
    if (mem || offset || length)
        return Fail(BASS_ERROR_NOTAVAIL, HSTREAM(0));
    if (!file)
        return Fail(BASS_ERROR_FILEOPEN, HSTREAM(0));
    // A stream meant for playback needs a current device. A decoding stream can be made without
    // one.
    if (!(flags & BASS_STREAM_DECODE) && !DeviceList::Shared().hasCurrent())
        return Fail(BASS_ERROR_INIT, HSTREAM(0));
    FileSource* source = FileSource::OpenPath(static_cast<const char*>(file));
    if (!source)
        return Fail(BASS_ERROR_FILEOPEN, HSTREAM(0));
    return PluginManager::Shared().createStream(source, flags);
}

HSTREAM BASS_StreamCreateFileUser(DWORD system, DWORD flags, const BASS_FILEPROCS* procs, void* user)
{
    // Only the read and length callbacks are checked here.
    if (!procs || !procs->read || !procs->length)
        return Fail(BASS_ERROR_ILLPARAM, HSTREAM(0));
    if (!(flags & BASS_STREAM_DECODE) && !DeviceList::Shared().hasCurrent())
        return Fail(BASS_ERROR_INIT, HSTREAM(0));
    HSTREAM handle = PluginManager::Shared().createStream(FileSource::OpenUser(*procs, user, system), flags);
    // A user file may be slow (a network source): decode it ahead so that no pull waits for it.
    if (handle && (flags & BASS_ASYNCFILE)) {
        if (auto stream = std::dynamic_pointer_cast<ProcStream>(Registry::Shared().channel(handle)))
            stream->startReadAhead(ReadAheadBytes(*stream));
        // The error is reset after a successful create, so nothing set during the registry lookup
        // or read-ahead start is left as the call's error.
        ErrorState::Set(0);
    }
    return handle;
}

BOOL BASS_StreamFree(HSTREAM handle)
{
    return FreeChannel(handle);
}

BOOL BASS_ChannelPlay(DWORD handle, BOOL restart)
{
    auto channel = LookupChannel(handle);
    if (!channel)
        return FALSE;
    // Decoding channels are pulled by their user and can never be played.
    if (channel->isDecoding())
        return Fail(BASS_ERROR_DECODE, FALSE);
    auto output = DeviceList::Shared().device(channel->device);
    if (!output || !output->initialized())
        return Fail(BASS_ERROR_INIT, FALSE);
    // The device itself must be running (see BASS_Start), not just initialized.
    if (output->state() != BASS_ACTIVE_PLAYING)
        return Fail(BASS_ERROR_START, FALSE);
    // On restart a mixer only raises a flag, which is handled where it is processed. Any other
    // channel is rewound to frame 0.
    if (restart) {
        if (channel->isMixer())
            channel->flushRequested = true;
        else
            channel->setPosition(0);
    }
    channel->playState = PlayState::Playing;
    // Wakes the output so it notices the newly playing channel.
    output->wake();
    return Succeed(TRUE);
}

BOOL BASS_ChannelStop(DWORD handle)
{
    auto channel = LookupChannel(handle);
    if (!channel)
        return FALSE;
    if (channel->isDecoding())
        return Fail(BASS_ERROR_DECODE, FALSE);
    // Stop only changes the state. The position is kept, so a later play without restart resumes
    // from there.
    channel->playState = PlayState::Stopped;
    return Succeed(TRUE);
}

BOOL BASS_ChannelPause(DWORD handle)
{
    auto channel = LookupChannel(handle);
    if (!channel)
        return FALSE;
    if (channel->isDecoding())
        return Fail(BASS_ERROR_DECODE, FALSE);
    // Only a playing channel can be paused. A stopped or already paused channel gives
    // BASS_ERROR_NOPLAY.
    if (channel->playState != PlayState::Playing)
        return Fail(BASS_ERROR_NOPLAY, FALSE);
    channel->playState = PlayState::Paused;
    return Succeed(TRUE);
}

DWORD BASS_ChannelIsActive(DWORD handle)
{
    auto channel = LookupChannel(handle);
    if (!channel)
        return BASS_ACTIVE_STOPPED;
    // The error is cleared first, so every state returned for a valid handle leaves error 0.
    ErrorState::Set(0);
    // An ended channel reports stopped even while its playState still says Playing.
    if (channel->ended())
        return BASS_ACTIVE_STOPPED;
    if (channel->isDecoding())
        return channel->stalled ? BASS_ACTIVE_STALLED : BASS_ACTIVE_PLAYING;
    switch (channel->playState.load()) {
    case PlayState::Playing:
        return channel->stalled ? BASS_ACTIVE_STALLED : BASS_ACTIVE_PLAYING;
    case PlayState::Paused:
        return BASS_ACTIVE_PAUSED;
    default:
        return BASS_ACTIVE_STOPPED;
    }
}

BOOL BASS_ChannelSetDevice(DWORD handle, DWORD device)
{
    auto channel = LookupChannel(handle);
    if (!channel)
        return FALSE;
    std::shared_ptr<OutputDevice> output;
    // BASS_NODEVICE is allowed only for decoding channels. A real device must exist, be
    // initialized, and take only a non-decoding channel.
    if (device == BASS_NODEVICE) {
        if (!channel->isDecoding())
            return Fail(BASS_ERROR_NOTAVAIL, FALSE);
    } else {
        output = DeviceList::Shared().device(device);
        if (!output)
            return Fail(BASS_ERROR_DEVICE, FALSE);
        if (!output->initialized())
            return Fail(BASS_ERROR_INIT, FALSE);
        if (channel->isDecoding())
            return Fail(BASS_ERROR_DECODE, FALSE);
    }
    // The play state is untouched, so a playing channel keeps playing on the new device.
    channel->device = device;
    if (output)
        output->wake(); // a playing channel moved here
    return Succeed(TRUE);
}

DWORD BASS_ChannelGetDevice(DWORD handle)
{
    auto channel = LookupChannel(handle);
    if (!channel)
        return DWORD(-1);
    return Succeed(channel->device.load());
}

BOOL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info)
{
    auto channel = LookupChannel(handle);
    if (!channel)
        return FALSE;
    if (!info)
        return Fail(BASS_ERROR_ILLPARAM, FALSE);
    channel->fillInfo(info);
    return Succeed(TRUE);
}

DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length)
{
    auto channel = LookupChannel(handle);
    if (!channel)
        return DWORD(-1);
    // This always reports 0 bytes available.
    if (length == BASS_DATA_AVAILABLE)
        return Succeed(DWORD(0));
    if (!buffer)
        return Fail(BASS_ERROR_ILLPARAM, DWORD(-1));
    // The top bit of length selects the spectrum path instead of sample data.
    if (length & 0x80000000)
        return SpectrumData(channel, static_cast<float*>(buffer), length);
    DWORD bytes = length & BASS_DATA_LENGTH_MASK;
    // Bytes are rounded down to whole frames. For example, 1000 bytes with 8-byte frames give 125
    // frames.
    DWORD frames = bytes / channel->frameBytes();
    // A played channel is read from its history, capped at kFftFrames, so its output loses
    // nothing.
    if (!channel->isDecoding()) {
        frames = std::min(frames, kFftFrames);
        channel->copyHistory(static_cast<float*>(buffer), int(frames));
        return Succeed(frames * channel->frameBytes());
    }
    // A decoding channel is consumed by this read, and n can be below the request near the end.
    int64_t n = channel->pull(static_cast<float*>(buffer), frames);
    if (n < 0)
        return Fail(BASS_ERROR_ENDED, DWORD(-1));
    return Succeed(DWORD(n) * channel->frameBytes());
}

QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode)
{
    auto channel = LookupChannel(handle);
    if (!channel)
        return QWORD(-1);
    if ((mode & BASS_POS_MODE_MASK) != BASS_POS_BYTE)
        return Fail(BASS_ERROR_NOTAVAIL, QWORD(-1));
    // The error is cleared so that a code set inside length() can be told apart from none. When
    // there is none, BASS_ERROR_NOTAVAIL is reported.
    ErrorState::Set(0);
    int64_t frames = channel->length();
    if (frames < 0)
        return Fail(ErrorState::Get() ? ErrorState::Get() : BASS_ERROR_NOTAVAIL, QWORD(-1));
    return Succeed(QWORD(frames) * channel->frameBytes());
}

QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode)
{
    auto channel = LookupChannel(handle);
    if (!channel)
        return QWORD(-1);
    switch (mode & BASS_POS_MODE_MASK) {
    case BASS_POS_BYTE:
        return Succeed(QWORD(channel->position()) * channel->frameBytes());
    case BASS_POS_END: {
        // This is the end set through BASS_POS_END in BASS_ChannelSetPosition. A negative value
        // means no end is set.
        int64_t end = channel->endFrame();
        if (end < 0)
            return Fail(BASS_ERROR_NOTAVAIL, QWORD(-1));
        return Succeed(QWORD(end) * channel->frameBytes());
    }
    default:
        return Fail(BASS_ERROR_NOTAVAIL, QWORD(-1));
    }
}

BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode)
{
    auto channel = LookupChannel(handle);
    if (!channel)
        return FALSE;
    // The byte position is floored to a frame. For example, 1001 bytes with 8-byte frames give
    // frame 125.
    int64_t frame = int64_t(pos / channel->frameBytes());
    switch (mode & BASS_POS_MODE_MASK) {
    case BASS_POS_BYTE:
        // Cleared so a specific code from setPosition survives. Only a silent failure becomes
        // BASS_ERROR_POSITION.
        ErrorState::Set(0);
        if (!channel->setPosition(frame)) {
            if (!ErrorState::Get())
                ErrorState::Set(BASS_ERROR_POSITION);
            return FALSE;
        }
        return Succeed(TRUE);
    case BASS_POS_END:
        // A position of 0 removes the end (-1). Any other value becomes the end frame.
        channel->setEnd(pos == 0 ? -1 : frame);
        return Succeed(TRUE);
    default:
        return Fail(BASS_ERROR_NOTAVAIL, FALSE);
    }
}

double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos)
{
    auto channel = LookupChannel(handle);
    if (!channel)
        return -1;
    // QWORD(-1) is the failure value of the position and length calls, and it is refused rather
    // than converted.
    if (pos == QWORD(-1))
        return Fail(BASS_ERROR_ILLPARAM, -1.0);
    // For example, 352800 bytes / 8 bytes per frame / 44100 Hz gives 1.0 second.
    return Succeed(double(pos) / double(channel->frameBytes()) / double(channel->freq()));
}

QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double pos)
{
    auto channel = LookupChannel(handle);
    if (!channel)
        return QWORD(-1);
    // Written this way so that NaN fails the test too.
    if (!(pos >= 0))
        return Fail(BASS_ERROR_ILLPARAM, QWORD(-1));
    // Rounds to the nearest frame. For example, 0.5 s at 44100 Hz gives 22050 frames, and with
    // 8-byte frames that is 176400 bytes.
    return Succeed(QWORD(std::llround(pos * channel->freq())) * channel->frameBytes());
}

BOOL BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value)
{
    auto channel = LookupChannel(handle);
    if (!channel)
        return FALSE;
    if (!value)
        return Fail(BASS_ERROR_ILLPARAM, FALSE);
    // On failure the channel's own result is returned, and no error code is set here.
    if (!channel->getAttribute(attrib, value))
        return FALSE;
    return Succeed(TRUE);
}

BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value)
{
    auto channel = LookupChannel(handle);
    if (!channel)
        return FALSE;
    if (!channel->setAttribute(attrib, value))
        return FALSE;
    return Succeed(TRUE);
}

BOOL BASS_ChannelSlideAttribute(DWORD handle, DWORD attrib, float value, DWORD time)
{
    auto channel = LookupChannel(handle);
    if (!channel)
        return FALSE;
    if (!channel->slideAttribute(attrib, value, time))
        return FALSE;
    return Succeed(TRUE);
}

BOOL BASS_ChannelIsSliding(DWORD handle, DWORD attrib)
{
    auto channel = LookupChannel(handle);
    if (!channel)
        return FALSE;
    return Succeed(BOOL(channel->isSliding(attrib)));
}

HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC* proc, void* user)
{
    auto channel = LookupChannel(handle);
    if (!channel)
        return 0;
    // A missing callback and an unknown type both give BASS_ERROR_ILLTYPE.
    if (!proc || !ValidSyncType(type))
        return Fail(BASS_ERROR_ILLTYPE, HSYNC(0));
    return Succeed(channel->addSync(type, param, proc, user));
}

BOOL BASS_ChannelRemoveSync(DWORD handle, HSYNC sync)
{
    auto channel = LookupChannel(handle);
    if (!channel)
        return FALSE;
    if (!channel->removeSync(sync))
        return Fail(BASS_ERROR_HANDLE, FALSE);
    return Succeed(TRUE);
}

HFX BASS_ChannelSetFX(DWORD handle, DWORD type, int priority)
{
    auto channel = LookupChannel(handle);
    if (!channel)
        return 0;
    HFX fx = channel->addEffect(type, priority);
    if (!fx)
        return 0;
    // The registry maps the effect handle back to its channel, which BASS_FXSetParameters and
    // BASS_FXGetParameters need to find the owner.
    Registry::Shared().addEffect(fx, channel);
    return Succeed(fx);
}

BOOL BASS_ChannelRemoveFX(DWORD handle, HFX fx)
{
    auto channel = LookupChannel(handle);
    if (!channel)
        return FALSE;
    if (!channel->removeEffect(fx))
        return Fail(BASS_ERROR_HANDLE, FALSE);
    // The effect leaves the registry only after its channel has dropped it.
    Registry::Shared().removeEffect(fx);
    return Succeed(TRUE);
}

BOOL BASS_FXSetParameters(HFX handle, const void* params)
{
    auto owner = Registry::Shared().effectOwner(handle);
    if (!owner)
        return Fail(BASS_ERROR_HANDLE, FALSE);
    if (!params)
        return Fail(BASS_ERROR_ILLPARAM, FALSE);
    if (!owner->setEffectParameters(handle, params))
        return FALSE;
    return Succeed(TRUE);
}

BOOL BASS_FXGetParameters(HFX handle, void* params)
{
    auto owner = Registry::Shared().effectOwner(handle);
    if (!owner)
        return Fail(BASS_ERROR_HANDLE, FALSE);
    if (!params)
        return Fail(BASS_ERROR_ILLPARAM, FALSE);
    if (!owner->getEffectParameters(handle, params))
        return FALSE;
    return Succeed(TRUE);
}

BOOL BASS_ChannelLock(DWORD handle, BOOL lock)
{
    auto channel = LookupChannel(handle);
    if (!channel)
        return FALSE;
    // Only what this thread locked can be unlocked by it.
    if (lock) {
        // The mutex stays held after this call returns, until this same thread calls again with
        // lock FALSE.
        channel->mutex().lock();
        t_locks.emplace_back(channel, 1);
        return Succeed(TRUE);
    }
    // The search runs newest first, so nested locks on one channel are released one level per
    // call, in reverse order.
    for (auto it = t_locks.rbegin(); it != t_locks.rend(); ++it) {
        if (it->first == channel) {
            channel->mutex().unlock();
            // std::next(it).base() is the forward iterator for the element that the reverse
            // iterator it refers to.
            t_locks.erase(std::next(it).base());
            return Succeed(TRUE);
        }
    }
    // Unlocking a channel this thread never locked does nothing and still reports success.
    return Succeed(TRUE);
}

HSTREAM BASS_FX_TempoCreate(DWORD chan, DWORD flags)
{
    auto source = LookupChannel(chan);
    if (!source)
        return 0;
    // Only a decoding channel can feed a tempo stream, since the tempo stream pulls from it.
    if (!source->isDecoding())
        return Fail(BASS_ERROR_DECODE, HSTREAM(0));
    auto tempo = std::make_shared<TempoStream>(source, flags);
    return RegisterChannel(tempo);
}

DWORD BASS_FX_TempoGetSource(HSTREAM chan)
{
    auto tempo = std::dynamic_pointer_cast<TempoStream>(LookupChannel(chan));
    if (!tempo)
        return Fail(BASS_ERROR_HANDLE, DWORD(0));
    return Succeed(tempo->sourceHandle());
}
