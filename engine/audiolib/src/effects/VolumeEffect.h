#pragma once

#include "../AttributeSlide.h"
#include "Effect.h"
#include "audiolib/audiolib.h"

namespace audiolib {

// Gain with an optional timed fade to a target.
class VolumeEffect : public Effect {
public:
    bool setParameters(const void* params) override;
    bool getParameters(void* params) const override;
    void process(float* samples, int64_t frames, int channels, int rate) override;

private:
    BASS_FX_VOLUME_PARAM m_params {1.0f, 1.0f, 0.0f, 0};
    AttributeSlide m_slide {1.0f};
};

} // namespace audiolib
