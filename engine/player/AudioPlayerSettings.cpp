// AudioPlayer, continued: sound options, settings that do more than store, devices and routes.
#include "player/AudioPlayer.h"

#include "audio/AudioSystem.h"
#include "audio/CachingAudioStream.h"
#include "audio/Mixer.h"
#include "net/NetworkRequest.h"
#include "player/IdleController.h"
#include "player/OutputRouter.h"
#include "player/PlayQueue.h"
#include "util/Logger.h"

#include <atomic>

namespace {

// A sound option reaches the playing stream, the one after it, and the settings later streams open with.
void ApplyToStreams(const AudioPlayer::StreamPtr& current, const AudioPlayer::StreamPtr& next,
    void (CachingAudioStream::*apply)(bool), bool enabled, std::atomic<bool>& setting)
{
    // Either stream may be null, with nothing playing or nothing after it; the setting is stored
    // anyway, and openStream reads it when it sets up each stream that opens later.
    if (current)
        (current.get()->*apply)(enabled);
    if (next)
        (next.get()->*apply)(enabled);
    setting = enabled;
}

}

// --- Sound options --------------------------------------------------------------------------------

void AudioPlayer::setVolume(float volume)
{
    m_mixer->setVolume(volume);
}

float AudioPlayer::volume() const
{
    return m_mixer->volume();
}

void AudioPlayer::slideVolume(float volume, int ms)
{
    m_mixer->slideVolume(volume, ms);
}

void AudioPlayer::setRate(float rate)
{
    // The next stream is rescheduled after the current one takes the new rate, because its overlap
    // delay is divided by the rate: 12 s of track left before the overlap at rate 1.5 gives a
    // start in 8 s.
    if (StreamPtr current = currentStream()) {
        current->setRate(rate);
        m_settings->rate = rate; // the overlap point below divides by it
        scheduleNextStream(current);
    }
    if (StreamPtr next = nextStream())
        next->setRate(rate);
    // Stored even when nothing plays, so that openStream gives the rate to streams that open
    // later.
    m_settings->rate = rate;
}

void AudioPlayer::setLooping(bool looping)
{
    // Looping is not stored in the settings and reaches only the current stream. Rescheduling then
    // keeps an overlapping next stream paused for as long as the current one loops.
    if (StreamPtr current = currentStream()) {
        Logger::Log(LogDebug, "BASS: Set looping to %d.", static_cast<int>(looping));
        current->setLooping(looping);
        scheduleNextStream(current);
    }
}

void AudioPlayer::setDynamicBoost(bool enabled)
{
    ApplyToStreams(currentStream(), nextStream(), &CachingAudioStream::setDynamicBoost, enabled,
        m_settings->dynamicBoost);
}

void AudioPlayer::setLimiter(bool enabled)
{
    ApplyToStreams(currentStream(), nextStream(), &CachingAudioStream::setLimiter, enabled, m_settings->limiter);
}

void AudioPlayer::setSilenceCompression(bool enabled)
{
    ApplyToStreams(currentStream(), nextStream(), &CachingAudioStream::setSilenceCompression, enabled,
        m_settings->silenceCompression);
}

bool AudioPlayer::setEqualizerValues(const std::vector<int>& frequencies, const std::vector<float>& gains)
{
    // The mixer's equalizer and preamp are reconfigured even when the settings did not store the
    // values; the caller learns of that only from the result.
    const bool stored = m_settings->setEqualizerValues(frequencies, gains);
    m_mixer->configureEqualizer();
    m_mixer->configurePreamp();
    return stored;
}

void AudioPlayer::setEqualizerPreampGain(float gain)
{
    m_settings->equalizerPreampGain = gain;
    m_mixer->configurePreamp();
}

void AudioPlayer::setDsdGain(int gain)
{
    AudioSystem::SetDsdGain(gain);
}

void AudioPlayer::setSampleRateQuality(int quality)
{
    AudioSystem::SetResamplingQuality(quality);
}

void AudioPlayer::setCachingLimitWiFi(int count)
{
    // The queue refreshes asynchronously, so the caller does not wait for the new caching limit to
    // take effect.
    m_settings->cachingLimitWiFi = count;
    m_queue->asyncRefresh();
}

void AudioPlayer::setCachingLimitCellular(int count)
{
    m_settings->cachingLimitCellular = count;
    m_queue->asyncRefresh();
}

void AudioPlayer::setPrecacheNetworkSpeed(int mbits)
{
    // Only stored: playStreamImmediately reads it as the speed limit of each stream it makes
    // current, so a stream that is already playing keeps its old limit.
    m_settings->precacheNetworkSpeed = mbits;
}

void AudioPlayer::onNetworkSwitch(int networkType)
{
    // A repeated report of the same type returns here, so the streams and the queue hear of each
    // change only once.
    if (m_settings->networkType.load() == networkType)
        return;
    Logger::Log(LogInfo, "BASS: Network switched to %d.", networkType);
    m_settings->networkType = networkType;
    // The script's own requests report the network type they ran on.
    NetworkRequest::networkType = networkType;
    {
        // Every stream in the list, whether playing or pre-cached, is told under the streams lock;
        // the queue is told after the lock is released.
        std::lock_guard<RankedRecursiveMutex> lock(m_streamsLock);
        for (const StreamPtr& stream : m_streams)
            stream->onNetworkSwitch(networkType);
    }
    m_queue->onNetworkSwitch();
}

void AudioPlayer::onCacheCleared()
{
    m_queue->asyncRefresh();
}

// --- Devices and routes ---------------------------------------------------------------------------

std::vector<std::shared_ptr<AudioDevice>> AudioPlayer::getAudioDevices()
{
    // Device and route calls pass straight to the output router, with no player lock held.
    return m_output->getAudioDevices();
}

void AudioPlayer::setAudioDevice(const std::string& uuid)
{
    m_output->setAudioDevice(uuid);
}

void AudioPlayer::setAudioDeviceChangeCallback(AudioDeviceChangeCallback callback, void* context)
{
    m_output->setAudioDeviceChangeCallback(callback, context);
}

void AudioPlayer::setAudioRoute(const std::string& name, const std::string& type,
    const std::vector<std::string>& connections)
{
    m_output->setAudioRoute(name, type, connections);
}

void AudioPlayer::resetDevice(bool soft, bool force)
{
    m_output->resetDevice(soft, force);
}

void AudioPlayer::OnDeviceFailure(HSYNC /*handle*/, DWORD /*channel*/, DWORD /*data*/, void* user)
{
    // `user` carries the player, so it is cast back without a check.
    auto* player = static_cast<AudioPlayer*>(user);
    Logger::Log(LogError, "BASS: Device died a painful death.");
    // Only a flag: this runs on the library's thread, which a device reset may be waiting for.
    player->m_idle->markDeviceFailed();
}
