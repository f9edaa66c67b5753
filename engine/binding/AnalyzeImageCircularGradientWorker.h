#pragma once

#include "binding/AnalyzeImageWorker.h"

// The four background colours of a cover, one per corner (top left, top right, bottom right,
// bottom left), or none when the image has no pixels.
class AnalyzeImageCircularGradientWorker : public AnalyzeImageWorker {
public:
    using AnalyzeImageWorker::AnalyzeImageWorker;
    void Execute() override;
};
