// The size of the image a capture takes: the measured page at 100%, its
// height cut at the options' most and its width at the safe width, or the
// requested viewport.
#pragma once

#include "CaptureTypes.h"

#include <QString>

// The widest full-page capture. Every capture is a band of the page's full
// width and a slab is never lower than 256 rows: 15625 x 256 px is the
// smallest slab budget this width allows (4,000,000 px; the budget is now
// 10,000,000), and the width every wider page has been cut at. Wider, the
// browser drops tiles it cannot hold (a page of text and colour came out
// white from about 50000 px on), and at 3,000,000 px its GPU process dies and
// takes the browser with it. Also below the rasteriser's usual 16384 px
// texture limit.
constexpr int SafePageWidth = 15625;

struct TShotSize {
    int Width = 0;
    int Height = 0;
    bool Truncated = false; // the page's height was cut
    int TruncatedFrom = 0; // the page's height before the cut
    int WidthCutFrom = 0; // the page's width before the cut to SafePageWidth, else 0
};

// cssWidth, cssHeight: the measured page, below 1 when not measured.
TShotSize PlanShotSize(const TShotOptions& options, int cssWidth, int cssHeight);

// The log line of a height cut.
QString TruncationLine(const TShotOptions& options, int pageHeight);

// The log line of a width cut.
QString WidthCutLine(int pageWidth);
