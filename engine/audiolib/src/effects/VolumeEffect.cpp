/*
 * Adapts an `AttributeSlide` to the effect interface. Parameters set its start level and its fade
 * to the target, and `process` applies the current gain to each block.
 */
#include "VolumeEffect.h"

namespace audiolib {

bool VolumeEffect::setParameters(const void* params)
{
    const auto* p = static_cast<const BASS_FX_VOLUME_PARAM*>(params);
    // Target and fade time must not be negative.
    if (!p || p->fTarget < 0 || p->fTime < 0)
        return false;
    m_params = *p;
    // A negative fCurrent keeps the level the fade is at now.
    if (p->fCurrent >= 0)
        m_slide.set(p->fCurrent);
    m_slide.start(p->fTarget, p->fTime, p->lCurve != 0);
    return true;
}

bool VolumeEffect::getParameters(void* params) const
{
    auto* p = static_cast<BASS_FX_VOLUME_PARAM*>(params);
    if (!p)
        return false;
    *p = m_params;
    // fCurrent reports the live level, not the value last set.
    p->fCurrent = m_slide.value();
    return true;
}

void VolumeEffect::process(float* samples, int64_t frames, int channels, int rate)
{
    m_slide.apply(samples, frames, channels, rate);
}

} // namespace audiolib
