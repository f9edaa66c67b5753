#pragma once

#include "Effect.h"
#include "audiolib/audiolib.h"

namespace audiolib {

// Feed-forward compressor on the loudest channel's peak, with attack and release.
class CompressorEffect : public Effect {
public:
    bool setParameters(const void* params) override;
    bool getParameters(void* params) const override;
    void process(float* samples, int64_t frames, int channels, int rate) override;
    void reset() override { m_envelopeDb = 0; }

private:
    BASS_BFX_COMPRESSOR2 m_params {5.0f, -15.0f, 3.0f, 10.0f, 200.0f, BASS_BFX_CHANALL};
    double m_envelopeDb = 0; // gain reduction in dB, <= 0
};

} // namespace audiolib
