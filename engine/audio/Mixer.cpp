/*
 * Wraps the one library mixer stream. initializeAudioPipeline opens the output device (unless
 * soft) and creates the mixer with its stall and device-failure syncs, silent stream, volume
 * effect, equalizer and preamp. A format or device change goes through resetDevice: suspendDevice
 * takes every source channel out with its flags and frees the mixer, then resumeDevice rebuilds
 * the pipeline and adds the channels back. The recursive m_mutex guards setup and teardown, while
 * playback calls read the atomic handle without it. In decode-only mode, volume changes go through
 * a volume effect and fades end on a timer instead of a sync.
 */
#include "audio/Mixer.h"

#include "audio/AudioDeviceManager.h"
#include "audio/GaplessTrack.h"
#include "audio/LibraryCall.h"
#include "audio/SilentStream.h"
#include "model/Settings.h"

#include <cmath>
#include <string>

namespace {
constexpr int kNoSoundDevice = 0;
constexpr int kDefaultDevice = -1;

// True while the library runs on device 0, the one decode-only mode initializes.
bool IsNoSoundDevice()
{
    return BASS_GetDevice() == static_cast<DWORD>(kNoSoundDevice);
}
}

Mixer::Mixer(const std::shared_ptr<Settings>& settings, const std::shared_ptr<AudioDeviceManager>& deviceManager,
    SYNCPROC* deviceFailureProc, void* deviceFailureUser)
    : m_settings(settings)
    , m_deviceManager(deviceManager)
    , m_deviceFailureProc(deviceFailureProc)
    , m_deviceFailureUser(deviceFailureUser)
{
}

Mixer::~Mixer()
{
    std::lock_guard<RankedRecursiveMutex> lock(m_mutex);
    m_silentStream.reset();
    if (m_mixer)
        BASS_StreamFree(m_mixer);
}

void Mixer::initializeAudioPipeline(int sampleRate, int channels, bool soft, int& latency, bool decodeOnly)
{
    // Downmixing forces 2 channels for both the device and the mixer.
    if (m_settings->mixdownToStereo)
        channels = 2;
    Logger::Log(LogDebug, "Mixer: Initializing audio pipeline with sample rate: %d channels:%d soft: %d.", sampleRate,
        channels, soft);
    // Soft leaves the device as it is and rebuilds only the mixer and its effects. Otherwise,
    // decode-only opens device 0, and playback opens the device whose uuid is stored, or the
    // default (-1) when the lookup answers a negative index.
    if (!soft) {
        int device = kNoSoundDevice;
        if (!decodeOnly) {
            std::string uuid;
            m_settings->getAudioDevice(uuid);
            device = m_deviceManager->findDeviceByUuid(uuid);
            if (device < 0)
                device = kDefaultDevice;
        }
        int actualRate = 0;
        m_deviceManager->initializeDevice(device, sampleRate, channels, latency, actualRate, "", 0,
            m_settings->sourceMatchingMode != 0, false);
    }
    BASS_SetConfig(BASS_CONFIG_MIXER_BUFFER, 200);

    // Taken only after the device is set up, and held while the mixer and its effects are created.
    std::lock_guard<RankedRecursiveMutex> lock(m_mutex);
    Logger::Log(LogDebug, "BASS: Creating a mixer with sample rate %d and %d channels (decode: %d).", sampleRate,
        channels, decodeOnly);
    // Float samples. NONSTOP keeps the mixer producing output when no source has data. DECODE
    // means a renderer pulls the mixer instead of the device playing it.
    const DWORD flags = BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP | (decodeOnly ? BASS_STREAM_DECODE : 0);
    m_mixer = LIBRARY_CHECK(BASS_Mixer_StreamCreate(sampleRate, channels, flags));
    LIBRARY_CHECK(BASS_ChannelSetSync(m_mixer, BASS_SYNC_STALL, 0, OnMixerUnderflow, this));
    if (m_deviceFailureProc)
        LIBRARY_CHECK(BASS_ChannelSetSync(m_mixer, BASS_SYNC_DEV_FAIL, 0, m_deviceFailureProc, m_deviceFailureUser));
    m_decodeOnly = decodeOnly;
    // An existing silent stream is kept. If it was in the old mixer, resumeDevice adds its channel
    // back with the others.
    if (!m_silentStream || !m_silentStream->stream())
        createSilentStream();
    // Only decode-only mode gets the volume effect. slideVolume and fadeIn use it there in place
    // of the mixer's volume attribute.
    m_volumeFx = decodeOnly ? LIBRARY_CHECK(BASS_ChannelSetFX(m_mixer, BASS_FX_VOLUME, 5)) : 0;
    // Puts the stored volume on the new mixer. It does nothing while the library output is not
    // started.
    setVolume(m_volume);
    configureEqualizer();
    configurePreamp();
}

void Mixer::saveChannels()
{
    // A null buffer asks only for the count; DWORD(-1) means the call failed.
    const DWORD count = BASS_Mixer_StreamGetChannels(m_mixer, nullptr, 0);
    if (count == DWORD(-1)) {
        Logger::Log(LogError, "BASS: Error fetching mixer channels - %d", BASS_ErrorGetCode());
        return;
    }
    std::vector<DWORD> handles(count);
    const DWORD got = count ? BASS_Mixer_StreamGetChannels(m_mixer, handles.data(), count) : 0;
    if (got == DWORD(-1)) {
        Logger::Log(LogError, "BASS: Error fetching mixer channels - %d", BASS_ErrorGetCode());
        return;
    }
    // The second call may return fewer handles than the first.
    handles.resize(got);
    Logger::Log(LogDebug, "BASS: Suspending %d currently active channels.", static_cast<int>(got));
    for (DWORD handle : handles) {
        m_savedChannels.push_back(handle);
        // A mask of 0 only reads the flags, keeping pause and downmix as they were for
        // resumeDevice. Entries are appended to any left from an earlier suspend.
        m_savedFlags[handle] = BASS_Mixer_ChannelFlags(handle, 0, 0);
        LIBRARY_CHECK(BASS_Mixer_ChannelRemove(handle));
    }
}

bool Mixer::suspendDevice(int sampleRate, int channels, bool soft, bool decodeOnly, bool force)
{
    std::lock_guard<RankedRecursiveMutex> lock(m_mutex);
    Logger::Log(LogDebug,
        "BASS: Suspending device (sample rate: %d, num channels: %d, soft: %d, decode only: %d, force: %d)", sampleRate,
        channels, soft, decodeOnly, force);
    BASS_CHANNELINFO info {};
    if (m_mixer)
        BASS_ChannelGetInfo(m_mixer, &info);
    // With no mixer, info stays zeroed, so the format matches only a request of 0 Hz and 0
    // channels.
    const bool sameFormat = static_cast<int>(info.freq) == sampleRate && static_cast<int>(info.chans) == channels;
    // Nothing to do when the format and the device kind (no-sound for decode-only) already match.
    // For example, a mixer at 44100/2 on a real device, asked for 44100/2 for playback, answers
    // false and resetDevice resumes nothing.
    if (!force && sameFormat && IsNoSoundDevice() == decodeOnly)
        return false;
    if (!sameFormat && sampleRate && channels)
        Logger::Log(LogDebug, "BASS: Changing mixer from %d/%d to %d/%d.", static_cast<int>(info.freq),
            static_cast<int>(info.chans), sampleRate, channels);

    if (m_mixer) {
        saveChannels();
        LIBRARY_CHECK(BASS_StreamFree(m_mixer));
        m_mixer = 0;
    }
    // These effect handles died with the old mixer; zeroing them makes configureEqualizer and
    // configurePreamp create new ones.
    m_equalizer = 0;
    m_preamp = 0;
    m_volumeFx = 0;
    if (soft)
        return true;

    // BASS_GetDevice answers -1 on error. Unless that error is "not initialized" (or the mode is
    // decode-only), the stored device is looked up instead.
    int device = static_cast<int>(BASS_GetDevice());
    if (device == -1 && BASS_ErrorGetCode() != BASS_ERROR_INIT && !decodeOnly) {
        std::string uuid;
        m_settings->getAudioDevice(uuid);
        device = m_deviceManager->findDeviceByUuid(uuid);
    }
    // Only a specific device with a known rate is reinitialized in place. Any other case, or a
    // failed reinitialization, frees the whole output, and resumeDevice's initializeAudioPipeline
    // opens it again.
    if (sampleRate > 0 && device != kNoSoundDevice && device != kDefaultDevice) {
        Logger::Log(LogDebug, "BASS: Attempting reinitialization on device %d with sample rate %d.", device,
            sampleRate);
        if (m_deviceManager->reinitializeDevice(device, sampleRate, channels, "",
                m_settings->sourceMatchingMode != 0)) {
            LIBRARY_CHECK(BASS_Start());
            Logger::Log(LogDebug, "BASS: Successfully reinitialized device.");
            return true;
        }
    }
    Logger::Log(LogDebug, "BASS: Tearing down audio stack.");
    BASS_Stop();
    BASS_Free();
    // True tells resetDevice the mixer is gone and must be resumed.
    return true;
}

void Mixer::resumeDevice(int sampleRate, int channels, bool soft, bool decodeOnly, bool force)
{
    std::lock_guard<RankedRecursiveMutex> lock(m_mutex);
    Logger::Log(LogDebug,
        "BASS: Resuming device (sample rate: %d, num channels: %d, soft: %d, decode only: %d, force: %d)", sampleRate,
        channels, soft, decodeOnly, force);
    // A zero rate or channel count skips the rebuild, and the channels are added to whatever mixer
    // handle is current.
    if (sampleRate > 0 && channels > 0) {
        int latency = 0;
        initializeAudioPipeline(sampleRate, channels, soft, latency, decodeOnly);
    }
    std::string added;
    for (HSTREAM handle : m_savedChannels) {
        const DWORD flags = m_savedFlags[handle];
        LIBRARY_CHECK(BASS_Mixer_StreamAddChannel(m_mixer, handle, flags));
        char entry[64];
        snprintf(entry, sizeof(entry), "0x%08lx (flags: %08lx) ", (unsigned long)handle, (unsigned long)flags);
        added += entry;
    }
    Logger::Log(LogDebug, "BASS: Adding back %d streams after recreating mixer — %s",
        static_cast<int>(m_savedChannels.size()), added.c_str());
    // The saved channels are forgotten even when adding one failed, so a later reset starts with a
    // fresh suspend.
    m_savedChannels.clear();
    m_savedFlags.clear();
}

void Mixer::resetDevice(int sampleRate, int channels, bool soft, bool decodeOnly, bool force)
{
    std::lock_guard<RankedRecursiveMutex> lock(m_mutex);
    // Leaving decode-only forces a full rebuild. An output that cannot be started forces a
    // non-soft rebuild that reinitializes the device.
    if (!force) {
        if (IsNoSoundDevice() && !decodeOnly) {
            Logger::Log(LogDebug, "BASS: Moving from decode only to real playback.");
            force = true;
        } else if (!BASS_IsStarted() && !BASS_Start()) {
            Logger::Log(LogWarning, "BASS: Couldn't start, so we're not doing a soft configure.");
            force = true;
            soft = false;
        }
    }
    // Channels still saved from a suspend without a resume are only resumed. Otherwise a resume
    // follows only when suspendDevice actually tore the mixer down.
    if (!m_savedChannels.empty())
        resumeDevice(sampleRate, channels, soft, decodeOnly, force);
    else if (suspendDevice(sampleRate, channels, soft, decodeOnly, force))
        resumeDevice(sampleRate, channels, soft, decodeOnly, force);
}

void Mixer::createSilentStream()
{
    std::lock_guard<RankedRecursiveMutex> lock(m_mutex);
    m_silentStream = std::make_shared<SilentStream>(m_mixer);
}

void Mixer::addStream(HSTREAM channel, bool paused)
{
    // No mixer lock: a gapless switch adds a channel from the mixing thread, and a thread holding
    // the lock may be waiting for that very pull (a flush, a rebuild).
    DWORD flags = BASS_MIXER_NORAMPIN;
    if (paused)
        flags |= BASS_MIXER_PAUSE;
    if (m_settings->mixdownToStereo)
        flags |= BASS_MIXER_DOWNMIX;
    LIBRARY_CHECK(BASS_Mixer_StreamAddChannel(m_mixer, channel, flags));
}

void Mixer::playStream(const std::shared_ptr<GaplessTrack>& stream, bool paused, double delay)
{
    // Asked before the mixer lock: a stream that creates its gapless stream holds its own lock
    // while it sets syncs on the mixer.
    const HSTREAM channel = stream->channel();
    std::lock_guard<RankedRecursiveMutex> lock(m_mutex);
    // The delay is converted to mixer output bytes. For example, 0.5 s on a 44100 Hz stereo float
    // mixer is 0.5 × 44100 × 2 × 4 = 176400 bytes.
    const QWORD delayBytes = delay > 0 ? BASS_ChannelSeconds2Bytes(m_mixer, delay) : 0;
    Logger::Log(LogDebug, "BASS: Processing stream %s (pause: %d, delay: %.1f sec).", stream->identifier().c_str(),
        paused, delay);
    if (!channel)
        return;
    // Removing first lets a channel already in the mixer be added again with new flags and delay;
    // failure on a channel not in the mixer is not checked.
    BASS_Mixer_ChannelRemove(channel);
    DWORD flags = paused ? BASS_MIXER_PAUSE : 0;
    if (m_settings->mixdownToStereo)
        flags |= BASS_MIXER_DOWNMIX;
    LIBRARY_CHECK(BASS_Mixer_StreamAddChannelEx(m_mixer, channel, flags, delayBytes, 0));
}

void Mixer::playAfter(const std::shared_ptr<GaplessTrack>& stream, const std::shared_ptr<GaplessTrack>& next)
{
    const HSTREAM channel = stream->channel();
    // A null `next` (or one without a channel yet) passes 0, which takes the link away.
    const HSTREAM nextChannel = next ? next->channel() : 0;
    if (!channel)
        return;
    std::lock_guard<RankedRecursiveMutex> lock(m_mutex);
    // A channel that has left the mixer has no link to take away.
    if (!BASS_Mixer_ChannelSetNext(channel, nextChannel) && nextChannel)
        LogLibraryError("BASS_Mixer_ChannelSetNext(channel, nextChannel)");
}

HSYNC Mixer::setChannelSync(DWORD channel, DWORD type, QWORD param, SYNCPROC* proc, void* user)
{
    std::lock_guard<RankedRecursiveMutex> lock(m_mutex);
    return LIBRARY_CHECK(BASS_Mixer_ChannelSetSync(channel, type, param, proc, user));
}

void Mixer::fadeOutStream(const std::shared_ptr<GaplessTrack>& stream, int ms, bool perStream, SYNCPROC* proc,
    void* user)
{
    const DWORD channel = stream->channel();
    // Per stream, the channel's own volume slides to 0 and a one-time slide sync on that channel
    // calls proc. For the whole mix, the mixer's volume slides instead.
    if (perStream) {
        LIBRARY_CHECK(BASS_ChannelSlideAttribute(channel, BASS_ATTRIB_VOL | BASS_SLIDE_LOG, 0.0f, ms));
        LIBRARY_CHECK(BASS_ChannelSetSync(channel, BASS_SYNC_SLIDE | BASS_SYNC_ONETIME, 0, proc, user));
        return;
    }
    if (m_decodeOnly) {
        // Nothing in the library tells when an effect's fade is over; the timer does.
        slideVolume(0.0f, ms);
        // proc gets 0 as its sync handle, since no library sync exists here.
        m_fadeTimer.schedule(ms, [proc, channel, user] { proc(0, channel, 0, user); });
        return;
    }
    LIBRARY_CHECK(BASS_ChannelSlideAttribute(m_mixer, BASS_ATTRIB_VOL | BASS_SLIDE_LOG, 0.0f, ms));
    LIBRARY_CHECK(BASS_ChannelSetSync(m_mixer, BASS_SYNC_SLIDE | BASS_SYNC_ONETIME, 0, proc, user));
}

void Mixer::slideVolume(float volume, int ms)
{
    // Volumes are in percent and the library takes 0 to 1, so 80 becomes 0.8. Nothing happens
    // while the output is not started.
    if (!BASS_IsStarted())
        return;
    bool done = false;
    if (m_decodeOnly) {
        // From the level the effect has now (-1): a fade that starts from the stored volume would jump
        // when the level is elsewhere (faded out, or half way through a fade).
        BASS_FX_VOLUME_PARAM param {volume / 100.0f, -1.0f, ms / 1000.0f, 1};
        done = LIBRARY_CHECK(BASS_FXSetParameters(m_volumeFx, &param));
    } else {
        done =
            LIBRARY_CHECK(BASS_ChannelSlideAttribute(m_mixer, BASS_ATTRIB_VOL | BASS_SLIDE_LOG, volume / 100.0f, ms));
    }
    if (done)
        Logger::Log(LogDebug, "BASS: Sliding volume to %.1f over %d ms.", volume, ms);
}

void Mixer::fadeIn(int ms, bool fromSilence)
{
    if (!BASS_IsStarted())
        return;
    const float target = m_volume / 100.0f;
    bool done = false;
    if (m_decodeOnly) {
        // Starts from 0 when fromSilence, else from the effect's current level (-1).
        BASS_FX_VOLUME_PARAM param {target, fromSilence ? 0.0f : -1.0f, ms / 1000.0f, 1};
        done = LIBRARY_CHECK(BASS_FXSetParameters(m_volumeFx, &param));
    } else {
        // Sets the attribute to 0 so the slide starts from silence.
        if (fromSilence)
            LIBRARY_CHECK(BASS_ChannelSetAttribute(m_mixer, BASS_ATTRIB_VOL, 0.0f));
        done = LIBRARY_CHECK(BASS_ChannelSlideAttribute(m_mixer, BASS_ATTRIB_VOL | BASS_SLIDE_LOG, target, ms));
    }
    if (done)
        Logger::Log(LogDebug, "BASS: Sliding volume to %.1f over %d ms.", m_volume.load(), ms);
}

void Mixer::setVolume(float volume)
{
    // A slide of 0 ms applies the volume at once. The value is stored even when the output is not
    // started, so the next initializeAudioPipeline applies it.
    slideVolume(volume, 0);
    m_volume = volume;
}

void Mixer::configureEqualizer()
{
    std::lock_guard<RankedRecursiveMutex> lock(m_mutex);
    if (!m_mixer)
        return;
    // One peak-EQ effect carries every band, indexed by position; the shorter of the two vectors
    // sets the band count.
    std::vector<int> frequencies;
    std::vector<float> gains;
    const bool active = m_settings->getEqualizerValues(frequencies, gains);
    if (!active) {
        // Turning the equalizer off removes its effect from the mixer.
        if (m_equalizer)
            LIBRARY_CHECK(BASS_ChannelRemoveFX(m_mixer, m_equalizer));
        m_equalizer = 0;
        return;
    }
    if (!m_equalizer) {
        m_equalizer = BASS_ChannelSetFX(m_mixer, BASS_FX_BFX_PEAKEQ, 1);
        if (!m_equalizer) {
            Logger::Log(LogError, "BASS: Unable to create equalizer: %d", BASS_ErrorGetCode());
            return;
        }
    }
    for (size_t i = 0; i < frequencies.size() && i < gains.size(); ++i) {
        BASS_BFX_PEAKEQ band {static_cast<int>(i), 0.0f, 1.41f, static_cast<float>(frequencies[i]), gains[i],
            BASS_BFX_CHANALL};
        LIBRARY_CHECK(BASS_FXSetParameters(m_equalizer, &band));
    }
}

void Mixer::configurePreamp()
{
    std::lock_guard<RankedRecursiveMutex> lock(m_mutex);
    if (!m_mixer)
        return;
    const float preamp = m_settings->equalizerPreampGain;
    if (preamp != 0.0f && m_settings->isEqualizerActive()) {
        if (!m_preamp)
            m_preamp = LIBRARY_CHECK(BASS_ChannelSetFX(m_mixer, BASS_FX_VOLUME, 2));
        // Decibels to linear gain as 10^(dB/20): +6 dB gives about 1.995, and -6 dB gives about
        // 0.501.
        BASS_FX_VOLUME_PARAM param {std::pow(10.0f, preamp / 20.0f), 1.0f, 0.0f, 0};
        if (m_preamp)
            LIBRARY_CHECK(BASS_FXSetParameters(m_preamp, &param));
        return;
    }
    // A zero gain or an inactive equalizer removes the preamp effect.
    if (m_preamp)
        LIBRARY_CHECK(BASS_ChannelRemoveFX(m_mixer, m_preamp));
    m_preamp = 0;
}

int Mixer::getFrequencyData(float* buffer)
{
    const HSTREAM mixer = m_mixer;
    float frequency = 0.0f;
    BASS_ChannelGetAttribute(mixer, BASS_ATTRIB_FREQ, &frequency);
    // FFT512 fills 256 floats. While the mix is not playing, the buffer is left untouched and only
    // the rate is answered.
    if (BASS_ChannelIsActive(mixer) == BASS_ACTIVE_PLAYING)
        BASS_ChannelGetData(mixer, buffer, BASS_DATA_FFT512 | BASS_DATA_FFT_REMOVEDC);
    return static_cast<int>(frequency);
}

void Mixer::flush()
{
    // Resetting the mixer's position discards the output it has buffered.
    LIBRARY_CHECK(BASS_ChannelSetPosition(m_mixer, 0, BASS_POS_BYTE));
}

void Mixer::flushAndPause()
{
    flush();
    if (!m_decodeOnly)
        LIBRARY_CHECK(BASS_ChannelPause(m_mixer));
}

bool Mixer::start()
{
    // Decode-only output is pulled by the renderer, so there is nothing to play.
    if (m_decodeOnly)
        return true;
    if (BASS_ChannelPlay(m_mixer, TRUE))
        return true;
    const int error = BASS_ErrorGetCode();
    Logger::Log(LogError, "BASS: Failed to start mixer, error %d.", error);
    // Only the "output not started" error is retried, by starting the output and playing again;
    // the outcome is read from the error code.
    if (error != BASS_ERROR_START)
        return false;
    BASS_Start();
    BASS_ChannelPlay(m_mixer, TRUE);
    return BASS_ErrorGetCode() == BASS_OK;
}

bool Mixer::startIfPaused()
{
    // Answers false without trying when the mixer is playing, stalled or stopped.
    return BASS_ChannelIsActive(m_mixer) == BASS_ACTIVE_PAUSED ? start() : false;
}

void Mixer::startAndStop()
{
    // While set, getState reports paused, so isRunning does not see the brief play between
    // ChannelPlay and ChannelPause.
    m_stopping = true;
    if (!m_decodeOnly) {
        BASS_ChannelPlay(m_mixer, TRUE);
        BASS_ChannelPause(m_mixer);
    }
    m_stopping = false;
}

DWORD Mixer::getState()
{
    return m_stopping ? BASS_ACTIVE_PAUSED : BASS_ChannelIsActive(m_mixer);
}

QWORD Mixer::getPosition()
{
    return BASS_ChannelGetPosition(m_mixer, BASS_POS_BYTE);
}

double Mixer::positionSeconds()
{
    return BASS_ChannelBytes2Seconds(m_mixer, getPosition());
}

bool Mixer::isRunning()
{
    const DWORD state = getState();
    return state == BASS_ACTIVE_PLAYING || state == BASS_ACTIVE_STALLED;
}

void Mixer::playSilence(bool on)
{
    std::lock_guard<RankedRecursiveMutex> lock(m_mutex);
    if (!m_silentStream || !m_silentStream->stream())
        return;
    // With PAUSE as the mask, only the pause flag changes; the silent channel's other flags stay
    // as they are.
    const DWORD result = BASS_Mixer_ChannelFlags(m_silentStream->stream(), on ? 0 : BASS_MIXER_PAUSE, BASS_MIXER_PAUSE);
    if (result == DWORD(-1))
        LogLibraryError(on ? "BASS_Mixer_ChannelFlags(m_silentStream->stream(), 0, BASS_MIXER_PAUSE)"
                           : "BASS_Mixer_ChannelFlags(m_silentStream->stream(), BASS_MIXER_PAUSE, BASS_MIXER_PAUSE)");
}

void Mixer::OnMixerUnderflow(HSYNC, DWORD, DWORD data, void*)
{
    // The stall sync passes 1 when the underflow ends and 0 when it begins.
    if (data == 1)
        Logger::Log(LogInfo, "BASS: Mixer underflow ended.");
    else
        Logger::Log(LogWarning, "BASS: Mixer underflowed.");
}
