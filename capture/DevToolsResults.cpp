#include "DevToolsResults.h"

#include <limits>

bool ReadCaptureData(bool success, const ICefValue& result, std::string_view& data, QString& reason)
{
    data = std::string_view();
    reason.clear();
    if (!success || !result.IsValid()) {
        reason = QStringLiteral(
            "success=false or result=NULL (DevTools side failure, see cef_debug.log)");
        return false;
    }
    if (!result.IsDictionary()) {
        reason = QStringLiteral("response is not a dictionary");
        return false;
    }
    const TCefValue value = result.GetValue("data");
    if (!value.IsValid() || value.GetType() != TCefValue::Kind::String) {
        reason = QStringLiteral("response has no data field");
        return false;
    }
    data = value.GetStringView();
    if (data.empty()) {
        reason = QStringLiteral("data field is an empty string");
        return false;
    }
    return true;
}

bool ReadCaptureData(bool success, const ICefValue& result, QByteArray& data, QString& reason)
{
    std::string_view text;
    const bool ok = ReadCaptureData(success, result, text, reason);
    data = QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    return ok;
}

int ReadPositiveSize(const ICefValue& box, const char* key)
{
    if (!box.IsValid())
        return 0;
    const TCefValue value = box.GetValue(key);
    const int32_t whole = value.GetInt();
    if (whole > 0)
        return whole;
    const double real = value.GetDouble();
    if (!(real > 0.0))
        return 0;
    // The browser's numbers are not ours to trust: a size beyond int range
    // must not turn into undefined behaviour on the conversion.
    const double rounded = real + 0.5;
    if (rounded >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int>(rounded);
}

TContentSize ReadContentSize(const ICefValue& metrics)
{
    if (!metrics.IsValid() || !metrics.IsDictionary())
        return {};
    TCefValue box = metrics.GetValue("cssContentSize");
    if (!box.IsValid() || !box.IsDictionary())
        box = metrics.GetValue("contentSize");
    if (!box.IsValid() || !box.IsDictionary())
        return {};
    return { ReadPositiveSize(box, "width"), ReadPositiveSize(box, "height") };
}

QStringList LayoutMetricsLines(const ICefValue& metrics)
{
    QStringList lines { QStringLiteral("  getLayoutMetrics (css px / device px):") };
    static const char* const keys[] = { "cssLayoutViewport", "cssVisualViewport", "cssContentSize",
        "layoutViewport", "visualViewport", "contentSize" };
    for (const char* key : keys) {
        const TCefValue box = metrics.GetValue(key);
        if (!box.IsValid() || !box.IsDictionary()) {
            lines << QStringLiteral("    layoutMetrics.%1: <absent>").arg(QLatin1String(key));
            continue;
        }
        // The viewports give client sizes only.
        int w = ReadPositiveSize(box, "width");
        if (w <= 0)
            w = ReadPositiveSize(box, "clientWidth");
        int h = ReadPositiveSize(box, "height");
        if (h <= 0)
            h = ReadPositiveSize(box, "clientHeight");
        lines << QStringLiteral("    layoutMetrics.%1: w=%2, h=%3")
                     .arg(QLatin1String(key))
                     .arg(w)
                     .arg(h);
    }
    return lines;
}
