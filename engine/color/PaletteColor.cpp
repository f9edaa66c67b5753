/*
 * Holds a colour as RGB in 0 ... 1 and derives hue in degrees and saturation and lightness in
 * percent on demand. Each HSL getter and setLightness first computes HSL from RGB once and marks
 * it valid. setLightness then rebuilds RGB from the cached hue and saturation, so toRgb reflects
 * the change.
 */
#include "color/PaletteColor.h"

#include <algorithm>

namespace {

// Wraps t once into 0 ... 1 and reads the channel off the piecewise HSL ramp between p and q.
float HueToChannel(float p, float q, float t)
{
    if (t < 0.0f)
        t += 1.0f;
    if (t > 1.0f)
        t -= 1.0f;
    if (t < 1.0f / 6.0f)
        return p + (q - p) * 6.0f * t;
    if (t < 1.0f / 2.0f)
        return q;
    if (t < 2.0f / 3.0f)
        return p + (q - p) * (2.0f / 3.0f - t) * 6.0f;
    return p;
}

} // namespace

PaletteColor::PaletteColor(float red, float green, float blue)
    : m_red(red)
    , m_green(green)
    , m_blue(blue)
{
}

float PaletteColor::hue()
{
    updateHSLfromRGB();
    return m_hue;
}

float PaletteColor::saturation()
{
    updateHSLfromRGB();
    return m_saturation;
}

float PaletteColor::lightness()
{
    updateHSLfromRGB();
    return m_lightness;
}

void PaletteColor::setLightness(float lightness)
{
    updateHSLfromRGB();
    // Replaces only the cached lightness; hue and saturation stay as computed and updateRGBfromHSL
    // turns all three back into RGB.
    m_lightness = lightness;
    updateRGBfromHSL();
}

int PaletteColor::toRgb() const
{
    return static_cast<int>(m_red * 255.0f) << 16 | static_cast<int>(m_green * 255.0f) << 8
        | static_cast<int>(m_blue * 255.0f);
}

void PaletteColor::updateHSLfromRGB()
{
    if (m_hslValid)
        return;
    const float max = std::max({m_red, m_green, m_blue});
    const float min = std::min({m_red, m_green, m_blue});
    const float l = (max + min) / 2.0f;
    float h = 0.0f;
    float s = 0.0f;
    if (max != min) {
        const float d = max - min;
        // Red (1, 0, 0) gives l 0.5, s = 1 / (1 + 0) = 1 and hue 0; green gives (0 - 0) / 1 + 2 =
        // 2, that is 120 degrees.
        s = l > 0.5f ? d / (2.0f - max - min) : d / (max + min);
        if (max == m_red)
            h = (m_green - m_blue) / d + (m_green < m_blue ? 6.0f : 0.0f);
        else if (max == m_green)
            h = (m_blue - m_red) / d + 2.0f;
        else
            h = (m_red - m_green) / d + 4.0f;
        h = h / 6.0f * 360.0f;
    }
    m_hue = h;
    m_saturation = s * 100.0f;
    m_lightness = l * 100.0f;
    m_hslValid = true;
}

void PaletteColor::updateRGBfromHSL()
{
    const float s = m_saturation / 100.0f;
    const float l = m_lightness / 100.0f;
    // With saturation 0 every channel equals the lightness, a grey.
    if (s == 0.0f) {
        m_red = m_green = m_blue = l;
        return;
    }
    // Hue 0, saturation 100 and lightness 24 give q 0.48 and p 0, so red becomes 0.48 and green
    // and blue become 0.
    const float q = l < 0.5f ? l * (1.0f + s) : l + s - l * s;
    const float p = 2.0f * l - q;
    const float h = m_hue / 360.0f;
    m_red = HueToChannel(p, q, h + 1.0f / 3.0f);
    m_green = HueToChannel(p, q, h);
    m_blue = HueToChannel(p, q, h - 1.0f / 3.0f);
}
