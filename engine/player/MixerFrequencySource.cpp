/*
 * Answers spectrum and progress queries from a weakly held mixer and a callback for the stream
 * being heard, returning zero once either is gone.
 */
#include "player/MixerFrequencySource.h"

#include "audio/CachingAudioStream.h"
#include "audio/Mixer.h"

MixerFrequencySource::MixerFrequencySource(const std::shared_ptr<Mixer>& mixer, CurrentStream currentStream)
    : m_mixer(mixer)
    , m_currentStream(std::move(currentStream))
{
}

int MixerFrequencySource::getFrequencyData(float* buffer)
{
    const auto mixer = m_mixer.lock();
    return mixer ? mixer->getFrequencyData(buffer) : 0;
}

double MixerFrequencySource::currentProgress()
{
    // An empty callback counts as no stream.
    const auto stream = m_currentStream ? m_currentStream() : nullptr;
    return stream ? stream->progress() : 0.0;
}
