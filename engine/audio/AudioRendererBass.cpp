#include "audio/AudioRendererBass.h"

#include <algorithm>

namespace {

// Devices are opened at no less than this; lower rates are resampled by the mixer.
constexpr int kMinimumRate = 44100;

} // namespace

AudioRendererBass::AudioRendererBass(AudioRendererObserver* observer)
    : AudioRenderer(observer)
{
}

void AudioRendererBass::setMixer(unsigned)
{
}

void AudioRendererBass::pause()
{
}

void AudioRendererBass::resume()
{
}

void AudioRendererBass::stop(bool, bool)
{
}

std::string AudioRendererBass::state()
{
    return "stopped";
}

void AudioRendererBass::adjustSampleRateAndChannels(int& rate, int&)
{
    rate = std::max(rate, kMinimumRate);
}

bool AudioRendererBass::isVirtual()
{
    return false;
}

std::string AudioRendererBass::name()
{
    return "bass";
}
