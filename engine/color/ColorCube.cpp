/*
 * Builds an RGB histogram with 30 steps per channel from an image's pixels and reports the cells
 * that no neighbour outnumbers as candidate colours. countPixels fills m_cells and
 * findLocalMaximaInImage scans them. findAndSortMaximaInImage sorts by pixel count and applies the
 * distinct and ordering flags, and extractAndFilterMaximaFromImage removes results near black or
 * white. extractColorsFromImage then thins the list to a requested count, and the region and
 * quadrant calls run that per corner, appending to one list. m_cells is the only state shared
 * between calls, and each analysis clears it first.
 */
#include "color/ColorCube.h"

#include "util/Interpolation.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

struct ChannelTables {
    // Channel byte as 0 ... 1, its grid step, and its share of the brightness.
    std::array<double, 256> unit;
    std::array<int, 256> step;
    std::array<double, 256> redLuma;
    std::array<double, 256> greenLuma;
    std::array<double, 256> blueLuma;

    ChannelTables()
    {
        for (int b = 0; b < 256; ++b) {
            unit[b] = b / 255.0;
            // Truncates to a grid step 0 ... 29: byte 128 gives 128 / 255 * 29 = 14.56, so step
            // 14, and byte 255 gives step 29.
            step[b] = static_cast<int>(unit[b] * (ColorCube::kStepsPerChannel - 1));
            // The three weights sum to 1, so white has brightness 1 and black 0.
            redLuma[b] = 0.2126 * unit[b];
            greenLuma[b] = 0.7152 * unit[b];
            blueLuma[b] = 0.0722 * unit[b];
        }
    }
};

// Limits for the skip flags, on that 0 ... 1 brightness scale.
constexpr double kBrightLimit = 0.6;
constexpr double kDarkLimit = 0.4;

const ChannelTables& Tables()
{
    static const ChannelTables tables;
    return tables;
}

struct NeighbourOffset {
    int red;
    int green;
    int blue;
};

// Every step -1, 0, +1 per channel, the cell itself included.
const std::array<NeighbourOffset, 27>& NeighbourTable()
{
    // Built once on first use; the zero offset compares a cell with itself, which can never beat
    // it.
    static const std::array<NeighbourOffset, 27> table = [] {
        std::array<NeighbourOffset, 27> offsets {};
        size_t k = 0;
        for (int r = -1; r <= 1; ++r)
            for (int g = -1; g <= 1; ++g)
                for (int b = -1; b <= 1; ++b)
                    offsets[k++] = {r, g, b};
        return offsets;
    }();
    return table;
}

// Euclidean distance in the unit RGB cube, from 0 up to sqrt(3), about 1.73.
double Distance(const ColorCubeLocalMaximum& m, double red, double green, double blue)
{
    const double dr = m.red - red;
    const double dg = m.green - green;
    const double db = m.blue - blue;
    return std::sqrt(dr * dr + dg * dg + db * db);
}

// The part of the region that lies inside the image, as [x0, x1) x [y0, y1).
struct PixelRange {
    uint64_t x0, x1, y0, y1;
};

PixelRange RangeOf(const ColorCubeImage& image)
{
    if (!image.region)
        return {0, image.width, 0, image.height};
    // Negative edges go to 0 and edges past the image go to its size: left -5 and right 2000 on a
    // row of 1000 pixels give [0, 1000).
    auto clamp = [](int64_t v, uint64_t limit) {
        if (v < 0)
            return uint64_t {0};
        return std::min(static_cast<uint64_t>(v), limit);
    };
    const ColorCubeImageRegion& r = *image.region;
    PixelRange range {clamp(r.left, image.width), clamp(r.right, image.width), clamp(r.top, image.height),
        clamp(r.bottom, image.height)};
    // A region whose right or bottom lies before its left or top becomes empty, so the unsigned
    // loop bounds never run backwards.
    range.x1 = std::max(range.x0, range.x1);
    range.y1 = std::max(range.y0, range.y1);
    return range;
}

} // namespace

constexpr int ColorCube::kStepsPerChannel;
constexpr int ColorCube::kCellCount;

// Sizes the histogram to its 27,000 cells once; later analyses reuse and clear the same vector.
ColorCube::ColorCube()
    : m_cells(kCellCount)
{
    clearCells();
}

int ColorCube::CellIndexOf(uint8_t red, uint8_t green, uint8_t blue)
{
    const ChannelTables& t = Tables();
    // Red varies fastest: channel steps (1, 2, 3) give 1 + 2 * 30 + 3 * 900 = 2761, and all bytes
    // 255 give 26999, the last cell.
    return t.step[red] + t.step[green] * kStepsPerChannel + t.step[blue] * kStepsPerChannel * kStepsPerChannel;
}

void ColorCube::clearCells()
{
    std::fill(m_cells.begin(), m_cells.end(), Cell {0, 0.0, 0.0, 0.0});
}

// Adds each pixel of the clamped range to its cell, summing unit channel values so an average
// colour can be taken later; nothing is cleared here, so callers clear first.
void ColorCube::countPixels(const ColorCubeImage& image, int flags)
{
    const ChannelTables& t = Tables();
    const PixelRange range = RangeOf(image);
    const bool skipBright = (flags & ColorCubeSkipBrightPixels) != 0;
    const bool skipDark = (flags & ColorCubeSkipDarkPixels) != 0;
    const bool needBrightness = skipBright || skipDark;

    for (uint64_t y = range.y0; y < range.y1; ++y) {
        // Start of the range in row y: for width 100, x0 10 and y 2 that is byte (2 * 100 + 10) *
        // 4 = 840.
        const uint8_t* pixel = image.data + (y * image.width + range.x0) * 4;
        for (uint64_t x = range.x0; x < range.x1; ++x, pixel += 4) {
            const uint8_t b = pixel[0];
            const uint8_t g = pixel[1];
            const uint8_t r = pixel[2];
            if (needBrightness) {
                // The single-precision brightness is held against the exact limits: 0.6f itself
                // lies above 0.6 and counts as bright.
                const float brightness = static_cast<float>(t.redLuma[r] + t.greenLuma[g] + t.blueLuma[b]);
                if (skipBright && brightness > kBrightLimit)
                    continue;
                if (skipDark && brightness < kDarkLimit)
                    continue;
            }
            Cell& cell =
                m_cells[t.step[r] + t.step[g] * kStepsPerChannel + t.step[b] * kStepsPerChannel * kStepsPerChannel];
            cell.hitCount += 1;
            cell.redSum += t.unit[r];
            cell.greenSum += t.unit[g];
            cell.blueSum += t.unit[b];
        }
    }
}

ColorCube::MaximumList ColorCube::findLocalMaximaInImage(const ColorCubeImage& image, int flags)
{
    // Cleared before the null check, so the cells hold no counts from an earlier image even when
    // no data is given.
    clearCells();
    MaximumList maxima;
    if (!image.data)
        return maxima;
    countPixels(image, flags);

    const auto& neighbours = NeighbourTable();
    constexpr int steps = kStepsPerChannel;
    // Scans red outermost and blue innermost; maxima come out in that order, which the later
    // stable sorts keep among equal counts.
    for (int r = 0; r < steps; ++r) {
        for (int g = 0; g < steps; ++g) {
            for (int b = 0; b < steps; ++b) {
                const int index = r + g * steps + b * steps * steps;
                const Cell& cell = m_cells[index];
                if (cell.hitCount == 0)
                    continue;
                bool isMaximum = true;
                // A cell stays a maximum unless some neighbour inside the grid has strictly more
                // hits, so two adjacent cells with 10 hits each are both kept.
                for (const NeighbourOffset& o : neighbours) {
                    const int nr = r + o.red;
                    const int ng = g + o.green;
                    const int nb = b + o.blue;
                    if (nr < 0 || ng < 0 || nb < 0 || nr >= steps || ng >= steps || nb >= steps)
                        continue;
                    if (m_cells[nr + ng * steps + nb * steps * steps].hitCount > cell.hitCount) {
                        isMaximum = false;
                        break;
                    }
                }
                if (!isMaximum)
                    continue;
                auto maximum = std::make_shared<ColorCubeLocalMaximum>();
                maximum->hitCount = cell.hitCount;
                maximum->cellIndex = index;
                // hitCount is at least 1 here, so the average of the summed unit channels is
                // defined.
                maximum->red = cell.redSum / cell.hitCount;
                maximum->green = cell.greenSum / cell.hitCount;
                maximum->blue = cell.blueSum / cell.hitCount;
                // The same luma weights as the pixel filter, applied to the averaged colour.
                maximum->brightness = 0.2126 * maximum->red + 0.7152 * maximum->green + 0.0722 * maximum->blue;
                maxima.push_back(std::move(maximum));
            }
        }
    }
    return maxima;
}

ColorCube::MaximumList ColorCube::findAndSortMaximaInImage(const ColorCubeImage& image, int flags)
{
    MaximumList maxima = findLocalMaximaInImage(image, flags);
    // Most pixels first; stable, so equal counts keep the scan order.
    std::stable_sort(maxima.begin(), maxima.end(),
        [](const auto& a, const auto& b) { return a->hitCount > b->hitCount; });
    // Distinct filtering runs on the list sorted by count, so of two close colours the more
    // frequent one stays.
    if (flags & ColorCubeDistinctColors)
        maxima = filterDistinctMaxima(maxima, 0.1f);
    // Brightness wins when both ordering flags are set.
    if (flags & ColorCubeOrderByBrightness)
        orderByBrightness(maxima);
    else if (flags & ColorCubeOrderByDarkness)
        orderByDarkness(maxima);
    return maxima;
}

ColorCube::MaximumList ColorCube::extractAndFilterMaximaFromImage(const ColorCubeImage& image, int flags)
{
    MaximumList maxima = findAndSortMaximaInImage(image, flags);
    // Keeps only maxima at least 0.25 from black or white: grey (0.1, 0.1, 0.1) lies sqrt(0.03),
    // about 0.17, from black and is dropped.
    if (flags & ColorCubeAvoidBlack)
        maxima = filterMaxima(maxima, ColorCubeColor(0.0f, 0.0f, 0.0f));
    if (flags & ColorCubeAvoidWhite)
        maxima = filterMaxima(maxima, ColorCubeColor(1.0f, 1.0f, 1.0f));
    return maxima;
}

ColorCube::MaximumList ColorCube::filterDistinctMaxima(const MaximumList& maxima, float threshold)
{
    // An entry goes when any earlier entry is too close, whether that one was kept or not.
    MaximumList kept;
    for (size_t i = 0; i < maxima.size(); ++i) {
        bool distinct = true;
        // With A, B, C in a row each 0.08 apart and threshold 0.1, B goes because of A and C goes
        // because of B, though A and C lie 0.16 apart.
        for (size_t j = 0; j < i && distinct; ++j)
            if (Distance(*maxima[i], maxima[j]->red, maxima[j]->green, maxima[j]->blue) < threshold)
                distinct = false;
        if (distinct)
            kept.push_back(maxima[i]);
    }
    return kept;
}

ColorCube::MaximumList ColorCube::filterMaxima(const MaximumList& maxima, const ColorCubeColor& color)
{
    MaximumList kept;
    // A distance of exactly 0.25 counts as far enough.
    for (const auto& m : maxima)
        if (Distance(*m, color.red, color.green, color.blue) >= 0.25)
            kept.push_back(m);
    return kept;
}

// Stable, so equal brightness keeps the order by pixel count.
void ColorCube::orderByBrightness(MaximumList& maxima)
{
    std::stable_sort(maxima.begin(), maxima.end(),
        [](const auto& a, const auto& b) { return a->brightness > b->brightness; });
}

void ColorCube::orderByDarkness(MaximumList& maxima)
{
    std::stable_sort(maxima.begin(), maxima.end(),
        [](const auto& a, const auto& b) { return a->brightness < b->brightness; });
}

ColorCube::MaximumList ColorCube::performAdaptiveDistinctFilteringForMaxima(const MaximumList& maxima, int count)
{
    MaximumList result = maxima;
    // A count of zero or less yields an empty result whenever any maxima exist.
    const size_t wanted = count > 0 ? static_cast<size_t>(count) : 0;
    if (result.size() <= wanted)
        return result;

    // Keep the last thinning that still leaves more than wanted, then cut it.
    float threshold = 0.1f;
    // Raises the threshold from 0.1 by 0.05 at most ten times, up to 0.55: with 12 maxima and
    // count 5, the 9 left at 0.1 are kept, the 4 left at 0.15 stop the loop, and the 9 are cut to
    // the first 5.
    for (int attempt = 0; attempt < 10; ++attempt) {
        MaximumList candidate = filterDistinctMaxima(result, threshold);
        if (candidate.size() <= wanted)
            break;
        result = std::move(candidate);
        threshold += 0.05f;
    }
    // Cutting keeps the front of the list, the most frequent colours unless an ordering flag
    // resorted them.
    result.resize(wanted);
    return result;
}

ColorCube::ColorList ColorCube::colorsFromMaxima(const MaximumList& maxima)
{
    ColorList colors;
    colors.reserve(maxima.size());
    // Narrows each averaged double channel to float.
    for (const auto& m : maxima)
        colors.push_back(std::make_shared<ColorCubeColor>(static_cast<float>(m->red), static_cast<float>(m->green),
            static_cast<float>(m->blue)));
    return colors;
}

ColorCube::ColorList ColorCube::extractColorsFromImage(const ColorCubeImage& image, int flags, int count)
{
    MaximumList maxima = extractAndFilterMaximaFromImage(image, flags);
    return colorsFromMaxima(performAdaptiveDistinctFilteringForMaxima(maxima, count));
}

void ColorCube::extractColorsFromRegion(ColorList& out, const ColorCubeImage& image, int flags, int count)
{
    ColorList colors = extractColorsFromImage(image, flags, count);
    // Retries without any flag when the filters left nothing; a range with no pixels still gives
    // nothing and appends no entry.
    if (flags != 0 && colors.empty())
        colors = extractColorsFromImage(image, 0, count);
    if (colors.empty())
        return;
    // Always exactly count entries, repeating the strongest colour where there are too few.
    for (int i = 0; i < count; ++i)
        out.push_back(static_cast<size_t>(i) < colors.size() ? colors[i] : colors[0]);
}

ColorCube::ColorList ColorCube::extractQuadrantColorsFromImage(const ColorCubeImage& image, int flags, int count,
    float fraction)
{
    const float w = static_cast<float>(image.width);
    const float h = static_cast<float>(image.height);
    // Corner sizes truncate: a 100 x 80 image at fraction 0.4 gives a = 40, b = 32, farA = 60,
    // farB = 48; with a fraction above 0.5 the corners overlap.
    const int32_t a = static_cast<int32_t>(w * fraction);
    const int32_t b = static_cast<int32_t>(h * fraction);
    const int32_t farA = static_cast<int32_t>(w - w * fraction);
    const int32_t farB = static_cast<int32_t>(h - h * fraction);
    // Clamped so the right and bottom edges fit the region's 32-bit fields.
    const int32_t width = static_cast<int32_t>(std::min<uint64_t>(image.width, INT32_MAX));
    const int32_t height = static_cast<int32_t>(std::min<uint64_t>(image.height, INT32_MAX));

    const ColorCubeImageRegion corners[4] = {
        {0, 0, a, b}, // top left
        {farA, 0, width, b}, // top right
        {farA, farB, width, height}, // bottom right
        {0, farB, a, height}, // bottom left
    };

    ColorList colors;
    for (const ColorCubeImageRegion& corner : corners) {
        // A copy that shares the caller's pixels and only swaps in the corner region; each corner
        // appends either count colours or none.
        ColorCubeImage part = image;
        part.region = std::make_shared<ColorCubeImageRegion>(corner);
        extractColorsFromRegion(colors, part, flags, count);
    }
    return colors;
}

ColorCube::ColorList ColorCube::InterpolateRgb(const ColorList& colors, int n)
{
    std::vector<float> reds, greens, blues;
    reds.reserve(colors.size());
    greens.reserve(colors.size());
    blues.reserve(colors.size());
    for (const auto& c : colors) {
        reds.push_back(c->red);
        greens.push_back(c->green);
        blues.push_back(c->blue);
    }
    // Each channel is interpolated on its own; the output has as many colours as the red result
    // has entries.
    reds = Interpolation::Interpolate(reds, n);
    greens = Interpolation::Interpolate(greens, n);
    blues = Interpolation::Interpolate(blues, n);

    ColorList out;
    out.reserve(reds.size());
    for (size_t i = 0; i < reds.size(); ++i)
        out.push_back(std::make_shared<ColorCubeColor>(reds[i], greens[i], blues[i]));
    return out;
}
