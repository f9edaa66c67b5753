/*
 * Keeps up to 64 peaking biquad bands, each with its own parameters, coefficients and per-channel
 * delay state. A band is redesigned lazily in `process` when its parameters change or the rate
 * differs from the one it was designed for. Bands with zero gain, and index gaps never set, cost
 * nothing.
 */
#include "PeakEqEffect.h"

#include <cmath>

namespace audiolib {

bool PeakEqEffect::setParameters(const void* params)
{
    const auto* p = static_cast<const BASS_BFX_PEAKEQ*>(params);
    // Band indices run from 0 to 63, and the centre frequency must be positive.
    if (!p || p->lBand < 0 || p->lBand > 63 || p->fCenter <= 0)
        return false;
    if (size_t(p->lBand) >= m_bands.size())
        m_bands.resize(size_t(p->lBand) + 1);
    Band& band = m_bands[size_t(p->lBand)];
    band.params = *p;
    band.set = true;
    // No real rate is 0, so the next `process` always redesigns this band.
    band.designedRate = 0; // redesign at the next block
    m_lastBand = p->lBand;
    return true;
}

bool PeakEqEffect::getParameters(void* params) const
{
    auto* p = static_cast<BASS_BFX_PEAKEQ*>(params);
    if (!p)
        return false;
    // An out-of-range or negative index falls back to the band set most recently.
    int index = p->lBand >= 0 && size_t(p->lBand) < m_bands.size() ? p->lBand : m_lastBand;
    if (size_t(index) >= m_bands.size())
        return false;
    *p = m_bands[size_t(index)].params;
    return true;
}

void PeakEqEffect::reset()
{
    for (Band& band : m_bands) {
        // Only the filter history is cleared; the coefficients stay.
        std::fill(band.z1.begin(), band.z1.end(), 0.0);
        std::fill(band.z2.begin(), band.z2.end(), 0.0);
    }
}

// Peaking filter of the usual audio-EQ design: gain at the centre, unity far from it.
void PeakEqEffect::design(Band& band, int rate)
{
    const BASS_BFX_PEAKEQ& p = band.params;
    // A is the square root of the linear gain; for example, 6 dB gives about 1.413.
    double A = std::pow(10.0, p.fGain / 40.0);
    // The centre is kept below Nyquist; for example, 30000 Hz at 44100 Hz becomes 21609 Hz.
    double w0 = 2.0 * M_PI * std::fmin(p.fCenter, rate * 0.49) / rate;
    double alpha;
    // A positive fBandwidth is taken in octaves; otherwise Q is used, defaulting to 1.
    if (p.fBandwidth > 0) {
        alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2.0 * p.fBandwidth * w0 / std::sin(w0));
    } else {
        double q = p.fQ > 0 ? p.fQ : 1.0;
        alpha = std::sin(w0) / (2.0 * q);
    }
    double a0 = 1.0 + alpha / A;
    band.b0 = (1.0 + alpha * A) / a0;
    band.b1 = (-2.0 * std::cos(w0)) / a0;
    band.b2 = (1.0 - alpha * A) / a0;
    band.a1 = (-2.0 * std::cos(w0)) / a0;
    band.a2 = (1.0 - alpha / A) / a0;
    band.designedRate = rate;
}

void PeakEqEffect::process(float* samples, int64_t frames, int channels, int rate)
{
    for (Band& band : m_bands) {
        // Zero gain is unity, so such a band is skipped.
        if (!band.set || band.params.fGain == 0.0f)
            continue;
        if (band.designedRate != rate)
            design(band, rate);
        // A change in channel count restarts every channel's history from zero.
        if (band.z1.size() != size_t(channels)) {
            band.z1.assign(size_t(channels), 0.0);
            band.z2.assign(size_t(channels), 0.0);
        }
        for (int c = 0; c < channels; ++c) {
            if (band.params.lChannel != BASS_BFX_CHANALL && !(band.params.lChannel & (1 << c)))
                continue;
            // Transposed direct form II: the two state values carry each channel from one block to
            // the next.
            double z1 = band.z1[size_t(c)], z2 = band.z2[size_t(c)];
            for (int64_t f = 0; f < frames; ++f) {
                float& s = samples[f * channels + c];
                double x = s;
                double y = band.b0 * x + z1;
                z1 = band.b1 * x - band.a1 * y + z2;
                z2 = band.b2 * x - band.a2 * y;
                s = float(y);
            }
            band.z1[size_t(c)] = z1;
            band.z2[size_t(c)] = z2;
        }
    }
}

} // namespace audiolib
