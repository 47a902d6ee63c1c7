// The size of the image a capture takes: the measured page at 100%, its
// height cut at the options' most, or the requested viewport.
#pragma once

#include "CaptureTypes.h"

#include <QString>

struct TShotSize {
    int Width = 0;
    int Height = 0;
    bool Truncated = false; // the page's height was cut
    int TruncatedFrom = 0; // the page's height before the cut
};

// cssWidth, cssHeight: the measured page, below 1 when not measured.
TShotSize PlanShotSize(const TShotOptions& options, int cssWidth, int cssHeight);

// The log line of a height cut.
QString TruncationLine(const TShotOptions& options, int pageHeight);
