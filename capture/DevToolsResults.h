// Readers of the DevTools results a capture waits for: the screenshot's
// data, and the sizes of Page.getLayoutMetrics. The browser's values are
// read defensively: a missing field, a wrong type or an absurd number reads
// as "nothing usable", never as a crash.
#pragma once

#include "CefValue.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <string_view>

// Extracts a screenshot's base64 text, or gives the reason why there is none.
bool ReadCaptureData(bool success, const ICefValue& result, QByteArray& data, QString& reason);
// The same text where it lies in the parsed reply, valid while result lives:
// tens of megabytes not copied.
bool ReadCaptureData(
    bool success, const ICefValue& result, std::string_view& data, QString& reason);

// A size in whole CSS pixels; 0 when absent or not positive.
int ReadPositiveSize(const ICefValue& box, const char* key);

// The page's size from a Page.getLayoutMetrics result: the CSS content size,
// else the device one. A part that cannot be read is 0.
struct TContentSize {
    int Width = 0;
    int Height = 0;
};
TContentSize ReadContentSize(const ICefValue& metrics);

// The log lines that show every box of a Page.getLayoutMetrics result.
QStringList LayoutMetricsLines(const ICefValue& metrics);
