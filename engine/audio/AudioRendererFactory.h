#pragma once

#include "audio/AudioRenderer.h"

#include <memory>
#include <string>
#include <vector>

class AudioRendererObserver;

// An AudioRendererJACK when name is "JACK", else an AudioRendererBass. Route connections are taken
// for the route's sake; neither renderer uses them.
std::shared_ptr<AudioRenderer> CreateAudioRenderer(AudioRendererObserver* observer, const std::string& name,
    const std::vector<std::string>& connections);
