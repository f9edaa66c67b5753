/*
 * Turns the corner colours of an image into four background colours for a circular gradient.
 * pickBestCircularGradientColors asks ColorCube for five colours per corner, rounds them to 8 bits
 * per channel, and lets dropBoringColorsInStages pick one per corner by saturation and brightness
 * ranges. The second colour of a neighbouring pair that differs too little is darkened, every
 * light result is toned down, and the four come back as hex strings.
 */
#include "color/ColorProcessor.h"

#include "color/ColorCube.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// A slice of the ranked corner candidates, with the saturation and brightness ranges, in percent,
// that its colours must meet.
struct Stage {
    size_t first; // first candidate
    size_t last; // one past the last candidate (0: to the end)
    int minSaturation, maxSaturation, minBrightness, maxBrightness;
};

// Most frequent colour if vivid, then the second, then muted ones, then any vivid one after the
// first, then anything not extreme.
constexpr Stage kStages[] = {
    {0, 1, 25, 100, 25, 100},
    {1, 2, 15, 100, 25, 100},
    {0, 1, 2, 40, 30, 95},
    {1, 2, 2, 40, 60, 95},
    {1, 0, 30, 100, 25, 100},
    {1, 0, 15, 100, 25, 100},
    {0, 0, 5, 90, 5, 90},
};

constexpr int kCornerCount = 4;
constexpr int kColorsPerCorner = 5;
constexpr float kCornerFraction = 0.4f;
constexpr int kFillerGrey = 0xDD;
// Percent difference below which neighbouring corners count as the same colour.
constexpr float kTooSimilar = 15.0f;

PaletteColor FromEightBit(int rgb)
{
    return PaletteColor(((rgb >> 16) & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f);
}

} // namespace

bool ColorProcessor::colorInRange(const PaletteColor& color, int minSaturation, int maxSaturation, int minBrightness,
    int maxBrightness)
{
    const float max = std::max({color.red(), color.green(), color.blue()});
    const float min = std::min({color.red(), color.green(), color.blue()});
    // Percent scales as in HSV: (0.8, 0.4, 0.4) has saturation 50 and brightness 80.
    const float saturation = max > 0.0f ? (max - min) / max * 100.0f : 0.0f;
    const float brightness = max * 100.0f;
    // Rejects colours that are both very vivid and very bright: pure red, with saturation 100 and
    // brightness 100, sums to 200 and fails every range.
    if (saturation + brightness > 190.0f)
        return false;
    return saturation >= minSaturation && saturation <= maxSaturation && brightness >= minBrightness
        && brightness <= maxBrightness;
}

std::vector<PaletteColor> ColorProcessor::dropBoringColors(const std::vector<PaletteColor>& colors, int minSaturation,
    int maxSaturation, int minBrightness, int maxBrightness)
{
    std::vector<PaletteColor> kept;
    for (const PaletteColor& c : colors)
        if (colorInRange(c, minSaturation, maxSaturation, minBrightness, maxBrightness))
            kept.push_back(c);
    return kept;
}

std::vector<PaletteColor> ColorProcessor::dropBoringColorsInStages(const std::vector<PaletteColor>& colors)
{
    // An empty input gives a single default colour, never an empty list.
    if (colors.empty())
        return {PaletteColor()};
    for (const Stage& stage : kStages) {
        // A last of 0 runs to the end; a slice that reaches past a short list is cut, and one that
        // starts past it is skipped.
        const size_t last = stage.last == 0 ? colors.size() : std::min(stage.last, colors.size());
        if (stage.first >= last)
            continue;
        std::vector<PaletteColor> candidates(colors.begin() + stage.first, colors.begin() + last);
        auto kept = dropBoringColors(candidates, stage.minSaturation, stage.maxSaturation, stage.minBrightness,
            stage.maxBrightness);
        if (!kept.empty())
            return kept;
    }
    // When no stage keeps anything, the most frequent candidate is used as is.
    return {colors.front()};
}

float ColorProcessor::percentageDifferent(const PaletteColor& a, const PaletteColor& b)
{
    // Mean absolute channel difference in percent: black against white gives 100, and (0.5, 0.5,
    // 0.5) against (0.6, 0.5, 0.5) gives about 3.3.
    const float sum = std::fabs(a.red() - b.red()) + std::fabs(a.green() - b.green()) + std::fabs(a.blue() - b.blue());
    return sum / 3.0f * 100.0f;
}

std::string ColorProcessor::FormatColor(int rgb)
{
    char text[16];
    // Only the low 24 bits are printed.
    std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(rgb) & 0xFFFFFFu);
    return text;
}

std::string ColorProcessor::FormatColor(const ColorCubeColor& color)
{
    char text[16];
    // Channel 1.0 becomes FF; a product outside 0 ... 255 keeps only its low 8 bits.
    std::snprintf(text, sizeof text, "#%02X%02X%02X",
        static_cast<unsigned>(static_cast<int>(color.red * 255.0f)) & 0xFFu,
        static_cast<unsigned>(static_cast<int>(color.green * 255.0f)) & 0xFFu,
        static_cast<unsigned>(static_cast<int>(color.blue * 255.0f)) & 0xFFu);
    return text;
}

std::vector<std::string> ColorProcessor::pickBestCircularGradientColors(const ColorCubeImage& image, int flags)
{
    ColorCube cube;
    const ColorCube::ColorList found =
        cube.extractQuadrantColorsFromImage(image, flags, kColorsPerCorner, kCornerFraction);
    // When no corner gives any colour, the result is empty rather than four greys.
    if (found.empty())
        return {};

    std::vector<PaletteColor> colors;
    colors.reserve(kCornerCount * kColorsPerCorner + 1);
    for (const auto& c : found) {
        // Through 8 bits per channel, as the script would see the colour.
        const int rgb = static_cast<int>(c->red * 255.0) << 16 | static_cast<int>(c->green * 255.0) << 8
            | static_cast<int>(c->blue * 255.0);
        colors.push_back(FromEightBit(rgb));
    }
    // Corners that gave nothing leave their slots to grey.
    if (colors.size() < kCornerCount * kColorsPerCorner)
        while (colors.size() < kCornerCount * kColorsPerCorner + 1)
            colors.push_back(FromEightBit(kFillerGrey << 16 | kFillerGrey << 8 | kFillerGrey));

    std::vector<PaletteColor> chosen;
    for (int q = 0; q < kCornerCount; ++q) {
        std::vector<PaletteColor> corner(colors.begin() + q * kColorsPerCorner,
            colors.begin() + (q + 1) * kColorsPerCorner);
        // Each corner slice holds five colours, so the stages return at least one and front is
        // defined.
        chosen.push_back(dropBoringColorsInStages(corner).front());
    }

    // Only the top pair and the bottom pair are compared; the second colour of a close pair keeps
    // 30 % of its lightness, 80 becoming 24.
    if (percentageDifferent(chosen[0], chosen[1]) < kTooSimilar)
        chosen[1].setLightness(chosen[1].lightness() * 0.3f);
    if (percentageDifferent(chosen[2], chosen[3]) < kTooSimilar)
        chosen[3].setLightness(chosen[3].lightness() * 0.3f);
    // Any colour with lightness above 50 loses a tenth of it: 60 becomes 54, while 24 stays.
    for (PaletteColor& c : chosen)
        if (c.lightness() > 50.0f)
            c.setLightness(c.lightness() * 0.9f);

    std::vector<std::string> result;
    for (const PaletteColor& c : chosen)
        result.push_back(FormatColor(c.toRgb()));
    return result;
}
