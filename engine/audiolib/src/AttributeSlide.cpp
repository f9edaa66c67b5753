/*
 * Holds a gain that either stays fixed or glides to a target over some seconds, linearly or on a
 * log curve. start() records the origin and duration, advance() adds frame time and recomputes the
 * value through valueAt(), and apply() scales interleaved samples one frame at a time while a
 * slide runs.
 */
#include "AttributeSlide.h"

#include <cmath>

namespace audiolib {

namespace {
// Below this the dB curve is cut; -100 dB is inaudible and keeps the log finite.
constexpr float kLogFloor = 1e-5f;
} // namespace

void AttributeSlide::set(float value)
{
    m_value = m_target = value;
    m_active = false;
}

void AttributeSlide::start(float target, double seconds, bool logarithmic)
{
    // A zero or negative duration jumps straight to the target, so no slide is left active.
    if (seconds <= 0) {
        set(target);
        return;
    }
    m_from = m_value;
    m_target = target;
    m_duration = seconds;
    m_elapsed = 0;
    m_log = logarithmic;
    m_active = true;
}

float AttributeSlide::valueAt(double t) const
{
    if (t >= 1.0)
        return m_target;
    if (!m_log)
        return float(m_from + (m_target - m_from) * t);
    // Log mode interpolates the logarithms: from 0.01 to 1 at t = 0.5 gives 0.1 rather than 0.505,
    // and values below kLogFloor are raised to it first.
    double a = std::log(std::fmax(m_from, kLogFloor));
    double b = std::log(std::fmax(m_target, kLogFloor));
    return float(std::exp(a + (b - a) * t));
}

bool AttributeSlide::advance(int64_t frames, int rate)
{
    if (!m_active)
        return false;
    m_elapsed += double(frames) / rate;
    m_value = valueAt(m_elapsed / m_duration);
    if (m_elapsed >= m_duration - 1e-9) { // summed frame times round down
        m_value = m_target;
        m_active = false;
        return true;
    }
    return false;
}

bool AttributeSlide::apply(float* samples, int64_t frames, int channels, int rate)
{
    if (!m_active) {
        if (m_value != 1.0f) {
            int64_t count = frames * channels;
            for (int64_t i = 0; i < count; ++i)
                samples[i] *= m_value;
        }
        return false;
    }
    bool ended = false;
    for (int64_t f = 0; f < frames; ++f) {
        if (m_active)
            ended = advance(1, rate) || ended;
        float v = m_value;
        for (int c = 0; c < channels; ++c)
            samples[f * channels + c] *= v;
    }
    return ended;
}

} // namespace audiolib
