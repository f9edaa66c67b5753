/*
 * Picks the circular-gradient colours from the copied pixels on a pool thread; an empty image
 * yields none.
 */
#include "binding/AnalyzeImageCircularGradientWorker.h"

#include "color/ColorProcessor.h"

void AnalyzeImageCircularGradientWorker::Execute()
{
    if (m_pixels.empty())
        return;
    const ColorCubeImage image(m_pixels.data(), m_width, m_height);
    m_colors = ColorProcessor::pickBestCircularGradientColors(image, kFlags);
}
