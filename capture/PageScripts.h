// Scripts a capture runs in the page through Runtime.evaluate, and the
// readers of their answers: the quiet-page probe (web fonts, images), the
// preparation that makes the whole page paintable (sections skipped while
// off screen, an element that scrolls inside a shell of the viewport's
// height) and its undo. An answer that cannot be read never holds a capture.
#pragma once

#include "CefValue.h"

#include <QString>
#include <QStringList>

// Runtime.evaluate of an expression whose value (or promise) comes back by value.
ICefDictionaryValue EvaluateParams(const QString& expression);

QString QuietProbeScript();
// What the page still loads; images decoded when nothing is loading.
struct TPageQuiet {
    bool FontsLoading = false;
    int ImagesLoading = 0;
    QStringList ImageUrls; // the first few of them
};
TPageQuiet ReadPageQuiet(bool success, const ICefValue& result);

// What the capture waits for, in the words of the status bar and the log:
// "2 requests, web fonts, 1 image" (empty when nothing).
QString PendingText(const TPageQuiet& page, int requests);

QString PreparePageScript();
struct TPagePrepared {
    int ContentVisibility = 0; // elements rendered visible
    QString Scroller; // the expanded element, empty when none
    int ScrollerFrom = 0; // its height before
    int ScrollerTo = 0; // its content's height
};
TPagePrepared ReadPagePrepared(bool success, const ICefValue& result);

// Puts back what PreparePageScript changed (nothing when it changed nothing).
QString RestorePageScript();
