/*
 * Applies a feed-forward compressor to interleaved float frames. For each frame it measures the
 * peak across all channels, computes a gain reduction in dB, and smooths it with separate attack
 * and release coefficients into `m_envelopeDb`. That envelope persists across blocks until
 * `reset`.
 */
#include "CompressorEffect.h"

#include <cmath>

namespace audiolib {

bool CompressorEffect::setParameters(const void* params)
{
    const auto* p = static_cast<const BASS_BFX_COMPRESSOR2*>(params);
    // A ratio below 1 would make the slope negative and expand instead of compress.
    if (!p || p->fRatio < 1.0f || p->fAttack < 0 || p->fRelease < 0)
        return false;
    m_params = *p;
    return true;
}

bool CompressorEffect::getParameters(void* params) const
{
    auto* p = static_cast<BASS_BFX_COMPRESSOR2*>(params);
    if (!p)
        return false;
    *p = m_params;
    return true;
}

void CompressorEffect::process(float* samples, int64_t frames, int channels, int rate)
{
    // Turns milliseconds into a one-pole coefficient. For example, 10 ms at 44100 Hz gives
    // exp(-1/441) ≈ 0.9977. The 0.01 ms floor keeps the divisor nonzero.
    const double attack = std::exp(-1.0 / (std::fmax(m_params.fAttack, 0.01) * 0.001 * rate));
    const double release = std::exp(-1.0 / (std::fmax(m_params.fRelease, 0.01) * 0.001 * rate));
    // Makeup gain in dB becomes linear, so 6 dB gives about 2.0.
    const double makeup = std::pow(10.0, m_params.fGain / 20.0);
    const double slope = 1.0 - 1.0 / m_params.fRatio;
    for (int64_t f = 0; f < frames; ++f) {
        float* frame = samples + f * channels;
        float peak = 0;
        for (int c = 0; c < channels; ++c)
            peak = std::fmax(peak, std::fabs(frame[c]));
        // Silence is treated as -180 dB, which avoids log10(0).
        double levelDb = peak > 1e-9f ? 20.0 * std::log10(peak) : -180.0;
        double over = levelDb - m_params.fThreshold;
        // For example, with threshold -15 dB, ratio 3 and a peak at -5 dB: over = 10, so wantedDb
        // = -10 × 0.667 ≈ -6.7 dB.
        double wantedDb = over > 0 ? -over * slope : 0.0;
        // Moving toward more reduction uses the attack coefficient; recovering uses release.
        double coeff = wantedDb < m_envelopeDb ? attack : release;
        m_envelopeDb = wantedDb + coeff * (m_envelopeDb - wantedDb);
        double gain = makeup * std::pow(10.0, m_envelopeDb / 20.0);
        for (int c = 0; c < channels; ++c) {
            // lChannel is a bitmask of channels to change. The detector above still uses every
            // channel.
            if (m_params.lChannel != BASS_BFX_CHANALL && !(m_params.lChannel & (1 << c)))
                continue;
            frame[c] = float(frame[c] * gain);
        }
    }
}

} // namespace audiolib
