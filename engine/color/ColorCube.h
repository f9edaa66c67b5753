#pragma once

#include "color/ColorCubeColor.h"
#include "color/ColorCubeFlags.h"
#include "color/ColorCubeImage.h"
#include "color/ColorCubeLocalMaximum.h"

#include <cstdint>
#include <memory>
#include <vector>

// Dominant colours of an image from a 30 x 30 x 30 RGB histogram: cells that no neighbour
// outnumbers are the candidates, sorted by how many pixels they gathered and thinned by filters.
// One instance serves one analysis at a time.
class ColorCube {
public:
    using MaximumList = std::vector<std::shared_ptr<ColorCubeLocalMaximum>>;
    using ColorList = std::vector<std::shared_ptr<ColorCubeColor>>;

    static constexpr int kStepsPerChannel = 30;
    static constexpr int kCellCount = kStepsPerChannel * kStepsPerChannel * kStepsPerChannel;

    ColorCube();

    MaximumList findLocalMaximaInImage(const ColorCubeImage& image, int flags);
    MaximumList findAndSortMaximaInImage(const ColorCubeImage& image, int flags);
    MaximumList extractAndFilterMaximaFromImage(const ColorCubeImage& image, int flags);

    static MaximumList filterDistinctMaxima(const MaximumList& maxima, float threshold);
    static MaximumList filterMaxima(const MaximumList& maxima, const ColorCubeColor& color);
    static void orderByBrightness(MaximumList& maxima);
    static void orderByDarkness(MaximumList& maxima);
    static MaximumList performAdaptiveDistinctFilteringForMaxima(const MaximumList& maxima, int count);
    static ColorList colorsFromMaxima(const MaximumList& maxima);

    ColorList extractColorsFromImage(const ColorCubeImage& image, int flags, int count);
    void extractColorsFromRegion(ColorList& out, const ColorCubeImage& image, int flags, int count);
    ColorList extractQuadrantColorsFromImage(const ColorCubeImage& image, int flags, int count, float fraction);

    static ColorList InterpolateRgb(const ColorList& colors, int n);

    // Histogram cell of the channel values (bytes), for callers that inspect single cells.
    static int CellIndexOf(uint8_t red, uint8_t green, uint8_t blue);

private:
    struct Cell {
        uint32_t hitCount;
        double redSum;
        double greenSum;
        double blueSum;
    };

    void clearCells();
    void countPixels(const ColorCubeImage& image, int flags);

    std::vector<Cell> m_cells;
};
