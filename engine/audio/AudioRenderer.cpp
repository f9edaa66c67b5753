/*
 * Gives default behaviour to renderers that override only the required calls. Seeking, priming and
 * suspending do nothing, position without a stream is 0, soft fades are on, and rendering ahead
 * follows isVirtual.
 */
#include "audio/AudioRenderer.h"

#include "audio/CachingAudioStream.h"

AudioRenderer::AudioRenderer(AudioRendererObserver* observer)
    : m_observer(observer)
{
}

AudioRenderer::~AudioRenderer() = default;

void AudioRenderer::fastSeek(double, std::function<void(bool)>)
{
}

double AudioRenderer::position(const std::shared_ptr<CachingAudioStream>& stream)
{
    return stream ? stream->position(true) : 0.0;
}

double AudioRenderer::position()
{
    return 0.0;
}

void AudioRenderer::prepStreamForImmediatePlayback(const std::shared_ptr<Mixer>&,
    const std::shared_ptr<CachingAudioStream>&)
{
}

bool AudioRenderer::rendersAhead()
{
    return isVirtual();
}

bool AudioRenderer::useSoftFades()
{
    return true;
}

void AudioRenderer::suspendDevice()
{
}
