#pragma once

// A colour with lazily derived HSL fields. Changing the lightness recomputes the RGB channels.
class PaletteColor {
public:
    PaletteColor() = default;
    PaletteColor(float red, float green, float blue);

    float red() const { return m_red; }
    float green() const { return m_green; }
    float blue() const { return m_blue; }

    // Degrees 0 ... 360 and percent 0 ... 100.
    float hue();
    float saturation();
    float lightness();
    void setLightness(float lightness);

    // 0xRRGGBB from the channels scaled to 0 ... 255 and truncated.
    int toRgb() const;

private:
    void updateHSLfromRGB();
    void updateRGBfromHSL();

    float m_red = 0.0f;
    float m_green = 0.0f;
    float m_blue = 0.0f;
    float m_hue = 0.0f;
    float m_saturation = 0.0f;
    float m_lightness = 0.0f;
    bool m_hslValid = false;
};
