#pragma once

#include "Effect.h"
#include "audiolib/audiolib.h"

#include <vector>

namespace audiolib {

// Peaking equalizer: one biquad per band, bands addressed by index.
class PeakEqEffect : public Effect {
public:
    bool setParameters(const void* params) override;
    bool getParameters(void* params) const override;
    void process(float* samples, int64_t frames, int channels, int rate) override;
    void reset() override;

private:
    struct Band {
        BASS_BFX_PEAKEQ params {};
        bool set = false;
        int designedRate = 0;
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        std::vector<double> z1, z2; // per channel state
    };
    void design(Band& band, int rate);

    std::vector<Band> m_bands;
    int m_lastBand = 0;
};

} // namespace audiolib
