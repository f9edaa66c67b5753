#pragma once

#include "visualizer/FrequencySource.h"

#include <functional>
#include <memory>

class CachingAudioStream;
class Mixer;

// Feeds the spectrum sampler from the mixer and the track that is heard. Lives in the player layer
// because the audio layer must not know the visualizer's interface.
class MixerFrequencySource : public FrequencySource {
public:
    using CurrentStream = std::function<std::shared_ptr<CachingAudioStream>()>;

    MixerFrequencySource(const std::shared_ptr<Mixer>& mixer, CurrentStream currentStream);

    int getFrequencyData(float* buffer) override;
    double currentProgress() override;

private:
    std::weak_ptr<Mixer> m_mixer;
    CurrentStream m_currentStream;
};
