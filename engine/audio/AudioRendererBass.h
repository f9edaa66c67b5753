#pragma once

#include "audio/AudioRenderer.h"

// The library renderer: the audio library plays the mixer to the device itself, so the transport
// calls do nothing here (the player drives the library and the mixer directly).
//
//     auto renderer = CreateAudioRenderer(observer, "", {});  // name() == "bass", isVirtual() false
//     renderer->adjustSampleRateAndChannels(rate, channels);  // rate becomes at least 44100
class AudioRendererBass : public AudioRenderer {
public:
    explicit AudioRendererBass(AudioRendererObserver* observer);

    void setMixer(unsigned mixer) override;
    void pause() override;
    void resume() override;
    void stop(bool seeking, bool switching) override;
    std::string state() override;
    void adjustSampleRateAndChannels(int& rate, int& channels) override;
    bool isVirtual() override;
    std::string name() override;
};
