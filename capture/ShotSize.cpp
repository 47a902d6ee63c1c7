/*
 * Settles the pixel size of a capture from the measured page and the options, and words the log
 * lines for a height or width cut.
 */
#include "ShotSize.h"

TShotSize PlanShotSize(const TShotOptions& options, int cssWidth, int cssHeight)
{
    TShotSize shot;
    int cssW = cssWidth >= 1 ? cssWidth : options.Width;
    int cssH = cssHeight >= 1 ? cssHeight : options.Height;
    // With MaxPageHeight 20000, a 1440 x 30000 page becomes 1440 x 20000 and TruncatedFrom keeps
    // 30000.
    if (options.FullPage && cssH > options.MaxPageHeight) {
        shot.Truncated = true;
        shot.TruncatedFrom = cssH;
        cssH = options.MaxPageHeight;
    }
    // The image is the left part of the page, still at 100%.
    if (options.FullPage && cssW > SafePageWidth) {
        shot.WidthCutFrom = cssW;
        cssW = SafePageWidth;
    }
    shot.Width = options.FullPage ? cssW : options.Width;
    shot.Height = options.FullPage ? cssH : options.Height;
    if (shot.Width < 1)
        shot.Width = options.Width;
    // A MaxPageHeight below 1 cuts a full page to no rows; the requested height then stands in,
    // though Truncated stays set.
    if (shot.Height < 1)
        shot.Height = options.Height;
    return shot;
}

QString TruncationLine(const TShotOptions& options, int pageHeight)
{
    return QStringLiteral("SendCaptureScreenshot: page height %1 exceeds MaxPageHeight %2 -> "
                          "height truncated, width kept at 100%")
        .arg(pageHeight)
        .arg(options.MaxPageHeight);
}

QString WidthCutLine(int pageWidth)
{
    return QStringLiteral("SendCaptureScreenshot: page width %1 exceeds the safe width %2 -> "
                          "width cut, height not scaled (100%)")
        .arg(pageWidth)
        .arg(SafePageWidth);
}
