/*
 * Tests the colour cube. An image or a region of it is binned into a 30-step-per-channel grid,
 * local maxima are picked, and the maxima are filtered by brightness, distance and adaptive
 * thinning. The results become colour lists, quadrant palettes and interpolated ramps. Test images
 * come from TestImage, wrapped by ImageOf. Maximum builds maxima by hand, so the filter tests run
 * without any histogram. Every expected count follows from the fills of a small picture.
 */
#include "color/ColorCube.h"
#include "tests/ImageFixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Wraps the fixture's pixel buffer and size; no region is set here, so callers add one when
// needed.
ColorCubeImage ImageOf(const TestImage& picture)
{
    return ColorCubeImage(picture.data(), picture.width(), picture.height());
}

// Builds a maximum directly. Its brightness uses the Rec. 709 luma weights, which sum to 1, so
// white gives 1.
std::shared_ptr<ColorCubeLocalMaximum> Maximum(double r, double g, double b, uint32_t hits = 1)
{
    auto m = std::make_shared<ColorCubeLocalMaximum>();
    m->red = r;
    m->green = g;
    m->blue = b;
    m->hitCount = hits;
    m->brightness = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return m;
}

// EXPECT_FLOAT_EQ allows a difference of 4 units in the last place, so exact fractions such as
// 200/255.0f must match almost bit for bit.
void ExpectColor(const ColorCubeColor& c, float r, float g, float b)
{
    EXPECT_FLOAT_EQ(c.red, r);
    EXPECT_FLOAT_EQ(c.green, g);
    EXPECT_FLOAT_EQ(c.blue, b);
}

} // namespace

TEST(ColorCubeHistogram, ChannelBytesMapToGridStepsByTruncation)
{
    // Index is red + 30·green + 900·blue, each step being byte·29/255 truncated: 255 → 29, and 254
    // → 28.89 → 28.
    EXPECT_EQ(ColorCube::CellIndexOf(255, 0, 0), 29);
    EXPECT_EQ(ColorCube::CellIndexOf(254, 0, 0), 28);
    EXPECT_EQ(ColorCube::CellIndexOf(0, 255, 0), 29 * 30);
    EXPECT_EQ(ColorCube::CellIndexOf(0, 0, 255), 29 * 900);
    EXPECT_EQ(ColorCube::CellIndexOf(9, 8, 0), 1); // 9/255*29 = 1.02, 8/255*29 = 0.91
}

TEST(ColorCubeHistogram, OneColourImageGivesOneMaximumWithItsAverage)
{
    TestImage picture(7, 5, {200, 100, 50});
    ColorCube cube;
    auto maxima = cube.findLocalMaximaInImage(ImageOf(picture), 0);
    ASSERT_EQ(maxima.size(), 1u);
    // 7 × 5 = 35 pixels, all in one cell.
    EXPECT_EQ(maxima[0]->hitCount, 35u);
    EXPECT_EQ(maxima[0]->cellIndex, ColorCube::CellIndexOf(200, 100, 50));
    EXPECT_NEAR(maxima[0]->red, 200 / 255.0, 1e-12);
    EXPECT_NEAR(maxima[0]->green, 100 / 255.0, 1e-12);
    EXPECT_NEAR(maxima[0]->blue, 50 / 255.0, 1e-12);

    ColorCube::ColorList out;
    // Asking for 5 colours from a one-colour image still yields 5, every one that colour.
    cube.extractColorsFromRegion(out, ImageOf(picture), 0, 5);
    ASSERT_EQ(out.size(), 5u);
    for (const auto& c : out)
        ExpectColor(*c, 200 / 255.0f, 100 / 255.0f, 50 / 255.0f);
}

TEST(ColorCubeHistogram, PlateausAreMaximaAndSmallerNeighboursAreNot)
{
    // Cells of red 0 and 9 are neighbours (steps 0 and 1); red 255 is far away.
    TestImage picture(8, 1);
    picture.fillRect(0, 0, 3, 1, {0, 0, 0});
    picture.fillRect(3, 0, 6, 1, {9, 0, 0});
    picture.fillRect(6, 0, 8, 1, {255, 0, 0});
    ColorCube cube;
    auto maxima = cube.findAndSortMaximaInImage(ImageOf(picture), 0);
    // Black (cell 0) and red 9 (cell 1) both hold 3 hits; as a plateau both count as maxima, and
    // red 255 adds a third with 2.
    ASSERT_EQ(maxima.size(), 3u);
    EXPECT_EQ(maxima[0]->hitCount, 3u);
    EXPECT_EQ(maxima[1]->hitCount, 3u);
    EXPECT_EQ(maxima[2]->hitCount, 2u);

    picture.set(0, 0, {9, 0, 0}); // now 2 against 4: the smaller neighbour is no maximum
    maxima = cube.findAndSortMaximaInImage(ImageOf(picture), 0);
    ASSERT_EQ(maxima.size(), 2u);
    EXPECT_EQ(maxima[0]->cellIndex, ColorCube::CellIndexOf(9, 0, 0));
    EXPECT_EQ(maxima[0]->hitCount, 4u);
    // Cell 29 is the red 255 group. Black, with 2 hits, now sits beside cell 1 with 4 and is no
    // longer a maximum.
    EXPECT_EQ(maxima[1]->cellIndex, 29);
}

TEST(ColorCubeHistogram, BrightnessFlagsSkipPixelsAndOrderFlagsSort)
{
    TestImage picture(10, 1);
    picture.fillRect(0, 0, 5, 1, {255, 255, 255}); // brightness 1
    picture.fillRect(5, 0, 8, 1, {128, 128, 128}); // 0.5
    picture.fillRect(8, 0, 10, 1, {20, 20, 20}); // 0.08
    ColorCube cube;
    struct Case {
        int flags;
        std::vector<uint32_t> hits;
    };
    // Each skip flag drops one group: white is bright and 20/255 ≈ 0.08 is dark, while grey at 0.5
    // survives both. Darkness order reverses the hit order, and with both order flags the result
    // matches the default. The avoid flags drop the same groups here.
    for (const Case& c :
        {Case {0, {5, 3, 2}}, Case {ColorCubeSkipBrightPixels, {3, 2}}, Case {ColorCubeSkipDarkPixels, {5, 3}},
            Case {ColorCubeSkipBrightPixels | ColorCubeSkipDarkPixels, {3}}, Case {ColorCubeOrderByDarkness, {2, 3, 5}},
            Case {ColorCubeOrderByBrightness | ColorCubeOrderByDarkness, {5, 3, 2}}, Case {ColorCubeAvoidWhite, {3, 2}},
            Case {ColorCubeAvoidBlack, {5, 3}}, Case {ColorCubeAvoidWhite | ColorCubeAvoidBlack, {3}}}) {
        std::vector<uint32_t> hits;
        for (const auto& m : cube.extractAndFilterMaximaFromImage(ImageOf(picture), c.flags))
            hits.push_back(m->hitCount);
        EXPECT_EQ(hits, c.hits) << "flags " << c.flags;
    }
}

TEST(ColorCubeHistogram, BrightnessLimitsAreExact)
{
    // Pixels whose brightness, rounded to single precision, is exactly 0.6f or 0.4f: 0.6f lies
    // above 0.6 (skipped as bright), 0.4f lies above 0.4 (not dark).
    struct Case {
        Rgb pixel;
        int flags;
        bool counted;
    };
    for (const Case& c :
        {Case {{6, 197, 150}, ColorCubeSkipBrightPixels, false}, Case {{37, 200, 29}, ColorCubeSkipBrightPixels, false},
            Case {{6, 197, 150}, ColorCubeSkipDarkPixels, true}, Case {{3, 139, 27}, ColorCubeSkipDarkPixels, true},
            Case {{20, 129, 76}, ColorCubeSkipDarkPixels, true},
            Case {{3, 139, 27}, ColorCubeSkipBrightPixels | ColorCubeSkipDarkPixels, true},
            Case {{6, 197, 150}, ColorCubeSkipBrightPixels | ColorCubeSkipDarkPixels, false}}) {
        // A 2×2 picture of one colour, so a counted pixel means exactly one maximum.
        TestImage picture(2, 2, c.pixel);
        ColorCube cube;
        EXPECT_EQ(cube.findLocalMaximaInImage(ImageOf(picture), c.flags).size(), c.counted ? 1u : 0u)
            << int(c.pixel.red) << "," << int(c.pixel.green) << "," << int(c.pixel.blue) << " flags " << c.flags;
    }
}

TEST(ColorCubeHistogram, RegionLimitsThePixelsAndNoDataGivesNothing)
{
    TestImage picture(4, 4, {0, 0, 255});
    picture.fillRect(1, 1, 3, 3, {255, 0, 0});
    ColorCubeImage image = ImageOf(picture);
    // The region runs from (1,1) to (3,3) with the end exclusive, covering just the four red
    // pixels, which fall in cell 29.
    image.region = std::make_shared<ColorCubeImageRegion>(1, 1, 3, 3);
    ColorCube cube;
    auto maxima = cube.findLocalMaximaInImage(image, 0);
    ASSERT_EQ(maxima.size(), 1u);
    EXPECT_EQ(maxima[0]->hitCount, 4u);
    EXPECT_EQ(maxima[0]->cellIndex, 29);

    // A region reaching outside the image reads only what is inside.
    image.region = std::make_shared<ColorCubeImageRegion>(-5, 2, 100, 100);
    // Clipped to rows 2 and 3 across the full width: 8 pixels, 2 red and 6 blue.
    maxima = cube.findAndSortMaximaInImage(image, 0);
    ASSERT_EQ(maxima.size(), 2u);
    EXPECT_EQ(maxima[0]->hitCount + maxima[1]->hitCount, 8u);

    EXPECT_TRUE(cube.findLocalMaximaInImage(ColorCubeImage(nullptr, 4, 4), 0).empty());
    // A zero-width region, x from 2 to 2, reads no pixels.
    image.region = std::make_shared<ColorCubeImageRegion>(2, 2, 2, 4);
    EXPECT_TRUE(cube.findLocalMaximaInImage(image, 0).empty());
}

TEST(ColorCubeFilters, DistinctFilterComparesWithDroppedEntriesToo)
{
    auto a = Maximum(0.0, 0.0, 0.0);
    auto b = Maximum(0.08, 0.0, 0.0);
    auto c = Maximum(0.16, 0.0, 0.0);
    // Maxima step 0.08 apart in red with threshold 0.1. b falls near a, and c, though 0.16 from a,
    // is only 0.08 from the dropped b, so it goes too.
    auto kept = ColorCube::filterDistinctMaxima({a, b, c}, 0.1f);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], a);

    auto d = Maximum(0.5, 0.0, 0.0);
    // Order matters: d is far from a and kept, then b falls near a.
    kept = ColorCube::filterDistinctMaxima({a, d, b}, 0.1f);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], a);
    EXPECT_EQ(kept[1], d);
}

TEST(ColorCubeFilters, FilterMaximaDropsColoursNearTheGivenOne)
{
    auto nearBlack = Maximum(0.1, 0.1, 0.1); // 0.173 from black
    auto edge = Maximum(0.25, 0.0, 0.0); // exactly 0.25: kept
    auto far = Maximum(0.5, 0.5, 0.5);
    // Distances below 0.25 from black are dropped. The edge maximum at exactly 0.25 stays, so the
    // bound is strict.
    auto kept = ColorCube::filterMaxima({nearBlack, edge, far}, ColorCubeColor(0, 0, 0));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], edge);
    EXPECT_EQ(kept[1], far);
}

TEST(ColorCubeFilters, AdaptiveThinningKeepsTheLastPassWithMoreThanCount)
{
    // Twelve maxima: four far apart, each followed by two close companions (0.05 away).
    ColorCube::MaximumList twelve;
    for (int group = 0; group < 4; ++group) {
        const double base = group * 0.3;
        twelve.push_back(Maximum(base, 0, 0));
        twelve.push_back(Maximum(base, 0.05, 0));
        twelve.push_back(Maximum(base, 0, 0.05));
    }
    // One distinct pass at 0.1 leaves 4, fewer than 5, so the adaptive result is the unthinned
    // list cut to its first 5.
    ASSERT_EQ(ColorCube::filterDistinctMaxima(twelve, 0.1f).size(), 4u);
    auto five = ColorCube::performAdaptiveDistinctFilteringForMaxima(twelve, 5);
    ASSERT_EQ(five.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(five[i], twelve[i]);

    // When a pass still leaves more than count, the thinned list is cut.
    ColorCube::MaximumList spread;
    for (int i = 0; i < 8; ++i) {
        spread.push_back(Maximum(i * 0.2, 0, 0));
        spread.push_back(Maximum(i * 0.2, 0.01, 0));
    }
    // Pairs 0.01 apart in groups 0.2 apart. Thinning keeps the 8 even-index entries, still more
    // than 5, so the first five of those come back.
    auto thinned = ColorCube::performAdaptiveDistinctFilteringForMaxima(spread, 5);
    ASSERT_EQ(thinned.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(thinned[i], spread[2 * i]);

    // Two maxima, fewer than the count, come back without any being dropped.
    auto few = ColorCube::performAdaptiveDistinctFilteringForMaxima({twelve[0], twelve[1]}, 5);
    EXPECT_EQ(few.size(), 2u);
}

TEST(ColorCubeExtraction, AvoidingBlackAndWhiteFallsBackToAllColours)
{
    TestImage picture(4, 2, {0, 0, 0});
    picture.fillRect(0, 0, 4, 1, {255, 255, 255});
    // Five white pixels (the top row plus the first of the bottom) against three black.
    picture.set(0, 1, {255, 255, 255});
    ColorCube cube;
    // With the flags of this test both groups are excluded, so extractColorsFromImage returns
    // nothing.
    EXPECT_TRUE(cube.extractColorsFromImage(ImageOf(picture), 96, 5).empty());

    ColorCube::ColorList out;
    // The region variant falls back to all colours: white (5 hits), then black, then white again
    // for the remaining three places.
    cube.extractColorsFromRegion(out, ImageOf(picture), 96, 5);
    ASSERT_EQ(out.size(), 5u);
    ExpectColor(*out[0], 1, 1, 1);
    ExpectColor(*out[1], 0, 0, 0);
    for (size_t i = 2; i < 5; ++i)
        ExpectColor(*out[i], 1, 1, 1);
}

TEST(ColorCubeExtraction, QuadrantsInCornerOrder)
{
    TestImage picture(10, 10);
    picture.fillRect(0, 0, 5, 5, {255, 0, 0});
    picture.fillRect(5, 0, 10, 5, {0, 255, 0});
    picture.fillRect(5, 5, 10, 10, {0, 0, 255});
    // Top-left red, top-right green, bottom-right blue, bottom-left yellow. The 20 colours come as
    // 5 per quadrant in that clockwise order.
    picture.fillRect(0, 5, 5, 10, {255, 255, 0});
    ColorCube cube;
    auto colors = cube.extractQuadrantColorsFromImage(ImageOf(picture), 96, 5, 0.4f);
    ASSERT_EQ(colors.size(), 20u);
    const float expected[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
    for (size_t i = 0; i < 20; ++i)
        ExpectColor(*colors[i], expected[i / 5][0], expected[i / 5][1], expected[i / 5][2]);
}

TEST(ColorCubeExtraction, OnePixelWideImageUsesOnlyTheRightCorners)
{
    TestImage tall(1, 10, {255, 0, 0});
    tall.fillRect(0, 5, 1, 10, {0, 0, 255});
    ColorCube cube;
    // A one-pixel-wide image has pixels only in the right quadrants: 5 red from the top, then 5
    // blue from the bottom.
    auto colors = cube.extractQuadrantColorsFromImage(ImageOf(tall), 96, 5, 0.4f);
    ASSERT_EQ(colors.size(), 10u);
    ExpectColor(*colors[0], 1, 0, 0);
    ExpectColor(*colors[9], 0, 0, 1);

    TestImage shortImage(1, 2, {255, 0, 0});
    colors = cube.extractQuadrantColorsFromImage(ImageOf(shortImage), 96, 5, 0.4f);
    ASSERT_EQ(colors.size(), 5u); // bottom right only: the top rows are empty below height 3
    TestImage three(1, 3, {255, 0, 0});
    EXPECT_EQ(cube.extractQuadrantColorsFromImage(ImageOf(three), 96, 5, 0.4f).size(), 10u);

    // Zero width gives no pixels in any quadrant.
    EXPECT_TRUE(cube.extractQuadrantColorsFromImage(ColorCubeImage(tall.data(), 0, 10), 96, 5, 0.4f).empty());
}

TEST(ColorCubePalette, InterpolateRgbStretchesOrBlanks)
{
    ColorCube::ColorList two = {std::make_shared<ColorCubeColor>(0.0f, 1.0f, 0.2f),
        std::make_shared<ColorCubeColor>(1.0f, 0.0f, 0.2f)};
    // Two stops spread over 32 entries: entry i lies i/31 of the way, so entry 31 equals the
    // second colour.
    auto ramp = ColorCube::InterpolateRgb(two, 32);
    ASSERT_EQ(ramp.size(), 32u);
    for (size_t i = 0; i < 32; ++i) {
        EXPECT_NEAR(ramp[i]->red, i / 31.0f, 1e-6f);
        EXPECT_NEAR(ramp[i]->green, 1.0f - i / 31.0f, 1e-6f);
        EXPECT_NEAR(ramp[i]->blue, 0.2f, 1e-6f);
    }
    ExpectColor(*ramp.front(), 0, 1, 0.2f);
    ExpectColor(*ramp.back(), 1, 0, 0.2f);

    // A single colour yields 32 black entries, and a count of 0 yields an empty list.
    auto blank = ColorCube::InterpolateRgb({two[0]}, 32);
    ASSERT_EQ(blank.size(), 32u);
    for (const auto& c : blank)
        ExpectColor(*c, 0, 0, 0);
    EXPECT_TRUE(ColorCube::InterpolateRgb(two, 0).empty());
}
