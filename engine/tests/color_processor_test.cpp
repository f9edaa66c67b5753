/*
 * Checks ColorProcessor's colour filtering and its four-colour circular-gradient pick, along with
 * PaletteColor's HSL conversions and hex formatting. Helpers build test pictures from filled
 * quarters and wrap them as ColorCubeImage. They also turn the analysis's "#RRGGBB" strings back
 * into numbers for comparison. The range tests pin inclusive saturation and brightness bounds and
 * the near-white cut, and the stage tests pin which filtering stage picks the first colour. The
 * gradient tests run from loose checks, where a channel may come back one step lower, to exact
 * strings, with edge cases for an all-white picture, a one-pixel-wide picture and images with no
 * pixels.
 */
#include "color/ColorCube.h"
#include "color/ColorProcessor.h"
#include "tests/ImageFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

ColorCubeImage ImageOf(const TestImage& picture)
{
    return ColorCubeImage(picture.data(), picture.width(), picture.height());
}

// A colour from its HSV saturation and brightness (percent), red being the largest channel.
PaletteColor Hsv(float saturation, float brightness)
{
    const float max = brightness / 100.0f;
    // Example: Hsv(50, 50) gives max 0.5 and min 0.5 × 0.5 = 0.25, so (0.5, 0.25, 0.25), whose HSV
    // saturation (max − min) / max is 50 % and brightness 50 %.
    const float min = max * (1.0f - saturation / 100.0f);
    return PaletteColor(max, min, min);
}

bool SameColor(const PaletteColor& a, const PaletteColor& b)
{
    // Exact float comparison, so the filters are expected to hand back the very colours they were
    // given, not recomputed ones.
    return a.red() == b.red() && a.green() == b.green() && a.blue() == b.blue();
}

PaletteColor Parse(const std::string& text)
{
    // Skips the leading '#' and reads base 16; "#993333" gives 0x993333, whose top byte 0x99 = 153
    // becomes 0.6.
    const int rgb = std::stoi(text.substr(1), nullptr, 16);
    return PaletteColor(((rgb >> 16) & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f);
}

// The colour the analysis should report for a corner painted in c: equal, or a step lower per channel.
void ExpectCorner(const std::string& text, Rgb c)
{
    // Ends this check when the text isn't '#' plus six digits, before the substring is parsed.
    ASSERT_EQ(text.size(), 7u);
    const int rgb = std::stoi(text.substr(1), nullptr, 16);
    const int got[3] = {(rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF};
    const int want[3] = {c.red, c.green, c.blue};
    // Each channel may be the painted value or one below, so a painted 153 accepts 152 or 153.
    for (int i = 0; i < 3; ++i) {
        EXPECT_LE(got[i], want[i]) << text;
        EXPECT_GE(got[i], want[i] - 1) << text;
    }
}

// A picture whose four quarters are painted in the corner colours.
TestImage FourCorners(int width, int height, Rgb topLeft, Rgb topRight, Rgb bottomRight, Rgb bottomLeft)
{
    // Quarters split at width / 2 and height / 2 with integer division, so 20 × 16 gives four 10 ×
    // 8 blocks, and the four rectangles meet at the same split lines.
    TestImage picture(width, height);
    picture.fillRect(0, 0, width / 2, height / 2, topLeft);
    picture.fillRect(width / 2, 0, width, height / 2, topRight);
    picture.fillRect(width / 2, height / 2, width, height, bottomRight);
    picture.fillRect(0, height / 2, width / 2, height, bottomLeft);
    return picture;
}

} // namespace

// Saturation bounds come first, then brightness, and both ends count: a colour at 50/50 fits
// bounds of exactly 50, while a minimum of 51 or a maximum of 49 excludes it.
TEST(ColorProcessorRange, HsvBoundsAreInclusiveAndNearWhiteIsNeverInRange)
{
    EXPECT_TRUE(ColorProcessor::colorInRange(Hsv(50, 50), 50, 50, 50, 50));
    EXPECT_FALSE(ColorProcessor::colorInRange(Hsv(50, 50), 51, 100, 0, 100));
    EXPECT_FALSE(ColorProcessor::colorInRange(Hsv(50, 50), 0, 100, 0, 49));
    EXPECT_TRUE(ColorProcessor::colorInRange(PaletteColor(0, 0, 0), 0, 0, 0, 0));
    EXPECT_FALSE(ColorProcessor::colorInRange(Hsv(95, 100), 0, 100, 0, 100)); // 195
    // Pure red scores 100 + 100 = 200 and is dropped even with the widest bounds; with 190 kept
    // and 195 dropped, the cut on saturation plus brightness lies above 190.
    EXPECT_FALSE(ColorProcessor::colorInRange(PaletteColor(1, 0, 0), 0, 100, 0, 100));
    EXPECT_TRUE(ColorProcessor::colorInRange(Hsv(90, 100), 0, 100, 0, 100)); // exactly 190

    // A saturation minimum of 20 removes the unsaturated Hsv(0, 50), and the survivors keep their
    // input order.
    auto kept = ColorProcessor::dropBoringColors({Hsv(50, 50), Hsv(0, 50), Hsv(30, 40)}, 20, 100, 0, 100);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_TRUE(SameColor(kept[0], Hsv(50, 50)));
    EXPECT_TRUE(SameColor(kept[1], Hsv(30, 40)));
}

TEST(ColorProcessorStages, FirstStageWithACandidateDecides)
{
    const PaletteColor black(0, 0, 0), white(1, 1, 1), red(1, 0, 0);
    struct Case {
        const char* stage;
        std::vector<PaletteColor> colors;
        PaletteColor expected;
    };
    // Each case is labelled with the stage expected to decide it; only the front of the result is
    // compared.
    const std::vector<Case> cases = {
        {"1: vivid first", {Hsv(50, 50), Hsv(60, 60), black}, Hsv(50, 50)},
        {"2: vivid second", {Hsv(0, 50), Hsv(20, 50), black}, Hsv(20, 50)},
        {"3: muted first", {Hsv(10, 50), Hsv(0, 50), black}, Hsv(10, 50)},
        {"4: light muted second", {black, Hsv(10, 80), black}, Hsv(10, 80)},
        {"5a: vivid later", {black, black, Hsv(20, 50), Hsv(50, 50)}, Hsv(50, 50)},
        {"5b: less vivid later", {black, black, Hsv(10, 50), Hsv(20, 50)}, Hsv(20, 50)},
        {"6: anything not extreme", {black, white, Hsv(10, 50), Hsv(3, 50)}, Hsv(10, 50)},
        {"7: first unfiltered", {red, black, white, black, white}, red},
        {"7: a pure hue after the first never wins", {black, red, white, red, black}, black},
    };
    for (const Case& c : cases) {
        auto result = ColorProcessor::dropBoringColorsInStages(c.colors);
        ASSERT_FALSE(result.empty()) << c.stage;
        EXPECT_TRUE(SameColor(result.front(), c.expected)) << c.stage;
    }
}

TEST(ColorProcessorColor, PercentDifferenceAndHsl)
{
    // Red against black differs fully in one of three channels, expected as 100 / 3 percent;
    // identical colours give 0.
    EXPECT_FLOAT_EQ(ColorProcessor::percentageDifferent(PaletteColor(1, 0, 0), PaletteColor(0, 0, 0)), 100.0f / 3.0f);
    EXPECT_FLOAT_EQ(ColorProcessor::percentageDifferent(PaletteColor(0.2f, 0.4f, 0.6f), PaletteColor(0.2f, 0.4f, 0.6f)),
        0.0f);

    struct Case {
        PaletteColor color;
        float hue, saturation, lightness;
    };
    // Hue is in degrees, saturation and lightness in percent: magenta (1, 0, 1) sits at 300, grey
    // has hue and saturation 0, and (1, 0.5, 0.5) has lightness (1 + 0.5) / 2 = 75 %.
    for (Case c : {Case {PaletteColor(1, 0, 0), 0, 100, 50}, Case {PaletteColor(0, 1, 0), 120, 100, 50},
             Case {PaletteColor(0, 0, 1), 240, 100, 50}, Case {PaletteColor(1, 0, 1), 300, 100, 50},
             Case {PaletteColor(0.5f, 0.5f, 0.5f), 0, 0, 50}, Case {PaletteColor(1, 0.5f, 0.5f), 0, 100, 75}}) {
        EXPECT_NEAR(c.color.hue(), c.hue, 1e-4f);
        EXPECT_NEAR(c.color.saturation(), c.saturation, 1e-4f);
        EXPECT_NEAR(c.color.lightness(), c.lightness, 1e-4f);
    }

    PaletteColor red(1, 0, 0);
    // Halving lightness from 50 to 25 keeps hue and saturation, so red's only channel drops from 1
    // to 0.5.
    red.setLightness(25);
    EXPECT_FLOAT_EQ(red.red(), 0.5f);
    EXPECT_NEAR(red.green(), 0.0f, 1e-6f);
    EXPECT_NEAR(red.blue(), 0.0f, 1e-6f);
    PaletteColor pink(1, 0.5f, 0.5f);
    // Pink at 75 % lightness brought to 50 % becomes pure red, its other channels reaching 0
    // within float error.
    pink.setLightness(50);
    EXPECT_NEAR(pink.red(), 1.0f, 1e-6f);
    EXPECT_NEAR(pink.green(), 0.0f, 1e-6f);
    PaletteColor grey(0.8f, 0.8f, 0.8f);
    // A grey stays grey: lightness 30 sets every channel to 0.3.
    grey.setLightness(30);
    EXPECT_FLOAT_EQ(grey.blue(), 0.3f);
}

TEST(ColorProcessorFormat, SixUpperCaseHexDigits)
{
    EXPECT_EQ(ColorProcessor::FormatColor(0x0a0b0c), "#0A0B0C");
    EXPECT_EQ(ColorProcessor::FormatColor(0), "#000000");
    // 1.0 becomes FF and 0.0 becomes 00; 0.5 × 255 = 127.5 is expected as 7F, so the fraction is
    // dropped rather than rounded up.
    EXPECT_EQ(ColorProcessor::FormatColor(ColorCubeColor(1.0f, 0.5f, 0.0f)), "#FF7F00");
}

TEST(CircularGradient, AllWhiteImage)
{
    TestImage white(40, 30, {255, 255, 255});
    // An all-white picture does not come back white: the expected list alternates two greys across
    // the four slots.
    EXPECT_EQ(ColorProcessor::pickBestCircularGradientColors(ImageOf(white), 96),
        (std::vector<std::string> {"#E5E5E5", "#4C4C4C", "#E5E5E5", "#4C4C4C"}));

    ColorCube cube;
    // The quadrant extraction itself still sees white, giving 20 entries (four quadrants times the
    // 5 requested) that all format as #FFFFFF, so the greys come from the choosing step.
    auto palette = cube.extractQuadrantColorsFromImage(ImageOf(white), 96, 5, 0.4f);
    ASSERT_EQ(palette.size(), 20u);
    for (const auto& c : palette)
        EXPECT_EQ(ColorProcessor::FormatColor(*c), "#FFFFFF");
}

TEST(CircularGradient, VividDistinctCornersComeBack)
{
    const Rgb topLeft {153, 51, 51}, topRight {51, 128, 51}, bottomRight {51, 51, 153}, bottomLeft {128, 102, 26};
    TestImage picture = FourCorners(20, 16, topLeft, topRight, bottomRight, bottomLeft);
    auto result = ColorProcessor::pickBestCircularGradientColors(ImageOf(picture), 96);
    ASSERT_EQ(result.size(), 4u);
    ExpectCorner(result[0], topLeft);
    ExpectCorner(result[1], topRight);
    ExpectCorner(result[2], bottomRight);
    ExpectCorner(result[3], bottomLeft);
}

TEST(CircularGradient, SimilarNeighboursDarkenTheLaterOfEachPair)
{
    const Rgb topLeft {153, 51, 51}, topRight {153, 64, 51}, bottomRight {51, 51, 153}, bottomLeft {51, 64, 160};
    TestImage picture = FourCorners(20, 20, topLeft, topRight, bottomRight, bottomLeft);
    auto result = ColorProcessor::pickBestCircularGradientColors(ImageOf(picture), 96);
    ASSERT_EQ(result.size(), 4u);
    ExpectCorner(result[0], topLeft);
    ExpectCorner(result[2], bottomRight);
    // Top right resembles top left and bottom left resembles bottom right, so the second of each
    // pair is checked for a darkened colour: lightness about 0.3 times the original, hue within 3
    // degrees.
    for (auto [index, original] : {std::pair {1, topRight}, std::pair {3, bottomLeft}}) {
        PaletteColor before(original.red / 255.0f, original.green / 255.0f, original.blue / 255.0f);
        PaletteColor after = Parse(result[index]);
        EXPECT_NEAR(after.lightness(), before.lightness() * 0.3f, 0.5f) << result[index];
        EXPECT_NEAR(after.hue(), before.hue(), 3.0f) << result[index];
    }
}

TEST(CircularGradient, PureHueOnlyAsTheCornersFirstColourAndLightOnesTonedDown)
{
    // Top left pure red; the others light and muted (lightness above 50 is multiplied by 0.9).
    TestImage picture(10, 10, {204, 230, 230});
    // Only the top-left quarter is pure red; with 10 × 10 the split lies at 5.
    picture.fillRect(0, 0, 5, 5, {255, 0, 0});
    auto result = ColorProcessor::pickBestCircularGradientColors(ImageOf(picture), 96);
    ASSERT_EQ(result.size(), 4u);
    // The pure hue comes back unchanged because it is the corner's first colour.
    EXPECT_EQ(result[0], "#FF0000");
    PaletteColor light(204 / 255.0f, 230 / 255.0f, 230 / 255.0f);
    // Bottom right's light colour is expected at 0.9 of its lightness, within half a percent.
    EXPECT_NEAR(Parse(result[2]).lightness(), light.lightness() * 0.9f, 0.5f);
}

TEST(CircularGradient, ExactColoursOfFourCornerPictures)
{
    // Exact answers under the analysis's rounding steps: 8-bit round trip in double, HSL and the
    // lightness changes in single precision, formatting in single precision.
    struct Case {
        const char* name;
        int width, height;
        Rgb corners[4]; // top left, top right, bottom right, bottom left
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"vivid and distinct", 20, 16, {{153, 51, 51}, {51, 128, 51}, {51, 51, 153}, {128, 102, 26}},
            {"#993333", "#338033", "#333399", "#80661A"}},
        {"similar pairs darken the later", 20, 20, {{153, 51, 51}, {153, 64, 51}, {51, 51, 153}, {51, 64, 160}},
            {"#993333", "#2D130F", "#333399", "#0F1330"}},
        {"light ones toned down", 10, 10, {{255, 0, 0}, {204, 230, 230}, {204, 230, 230}, {204, 230, 230}},
            {"#FF0000", "#AED7D7", "#AED7D7", "#2A5757"}},
        {"muted", 12, 12, {{120, 110, 100}, {200, 190, 180}, {90, 100, 120}, {60, 60, 70}},
            {"#786E64", "#B7AB9E", "#5A6478", "#3C3C46"}},
        {"light and vivid", 12, 12, {{250, 200, 150}, {150, 250, 200}, {200, 150, 250}, {250, 150, 200}},
            {"#F8B36F", "#6FF8B3", "#B46FF8", "#72053B"}},
    };
    // Every case compares all four strings exactly, in the order top left, top right, bottom
    // right, bottom left.
    for (const Case& c : cases) {
        TestImage picture = FourCorners(c.width, c.height, c.corners[0], c.corners[1], c.corners[2], c.corners[3]);
        EXPECT_EQ(ColorProcessor::pickBestCircularGradientColors(ImageOf(picture), 96), c.expected) << c.name;
    }
}

TEST(CircularGradient, OnePixelWideImageFillsWithGrey)
{
    TestImage tall(1, 10, {255, 0, 0});
    // The single column's lower half is blue; the expected answer takes red and blue for the first
    // two slots and fills the last two with greys.
    tall.fillRect(0, 5, 1, 10, {0, 0, 255});
    EXPECT_EQ(ColorProcessor::pickBestCircularGradientColors(ImageOf(tall), 96),
        (std::vector<std::string> {"#FF0000", "#0000FF", "#C6C6C6", "#424242"}));
}

TEST(CircularGradient, NoPixelsNoColours)
{
    TestImage picture(4, 4, {10, 200, 30});
    // Zero width, zero height and a null buffer each yield an empty list rather than four colours.
    EXPECT_TRUE(ColorProcessor::pickBestCircularGradientColors(ColorCubeImage(picture.data(), 0, 4), 96).empty());
    EXPECT_TRUE(ColorProcessor::pickBestCircularGradientColors(ColorCubeImage(picture.data(), 4, 0), 96).empty());
    EXPECT_TRUE(ColorProcessor::pickBestCircularGradientColors(ColorCubeImage(nullptr, 4, 4), 96).empty());
}
