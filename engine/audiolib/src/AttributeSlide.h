#pragma once

#include <cstdint>

namespace audiolib {

// A value that moves to a target over a span of audio, linearly or on a dB scale.
class AttributeSlide {
public:
    explicit AttributeSlide(float value = 1.0f)
        : m_value(value)
        , m_target(value)
    {
    }

    void set(float value);
    void start(float target, double seconds, bool logarithmic);
    bool active() const { return m_active; }
    float value() const { return m_value; }
    float target() const { return m_target; }

    // Multiplies frames of interleaved audio by the (moving) value; answers true when
    // a slide reached its target during these frames.
    bool apply(float* samples, int64_t frames, int channels, int rate);
    // Moves on without touching audio.
    bool advance(int64_t frames, int rate);

private:
    float valueAt(double t) const;

    float m_value;
    float m_from = 1.0f;
    float m_target;
    double m_duration = 0;
    double m_elapsed = 0;
    bool m_log = false;
    bool m_active = false;
};

} // namespace audiolib
