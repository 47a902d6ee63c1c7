// DevTools calls: the message ids, the parameters of every method we send,
// the emulation we apply and undo, and the routing of the browser's results.
#include "Bytes.h"
#include "Chromium.h"
#include "FormHelpers.h"
#include "MainForm.h"

#include <QTimer>
#include <limits>

ICefDictionaryValue DeviceMetricsParams(int width, int height)
{
    ICefDictionaryValue params = TCefDictionaryValue::New();
    params->SetInt("width", width);
    params->SetInt("height", height);
    params->SetDouble("deviceScaleFactor", 1.0);
    params->SetBool("mobile", false);
    return params;
}

ICefDictionaryValue BuildCaptureParams(
    bool captureBeyondViewport, int x, int y, int width, int height)
{
    ICefDictionaryValue params = TCefDictionaryValue::New();
    params->SetString("format", QStringLiteral("png"));
    params->SetBool("fromSurface", true);
    params->SetBool("captureBeyondViewport", captureBeyondViewport);
    // Without a size the browser takes the viewport; a zero-sized clip would be refused.
    if (width > 0 && height > 0) {
        ICefDictionaryValue clip = TCefDictionaryValue::New();
        clip->SetInt("x", x);
        clip->SetInt("y", y);
        clip->SetInt("width", width);
        clip->SetInt("height", height);
        clip->SetDouble("scale", 1.0);
        params->SetDictionary("clip", clip);
    }
    return params;
}

bool ReadCaptureData(bool success, const ICefValue& result, QByteArray& data, QString& reason)
{
    data.clear();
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
    const std::string_view text = value.GetStringView();
    if (text.empty()) {
        reason = QStringLiteral("data field is an empty string");
        return false;
    }
    data = QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    return true;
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

int TMainForm::NextMsgId()
{
    FNextMsgId += 10;
    if (FNextMsgId > 60000)
        FNextMsgId = 100;
    return FNextMsgId;
}

void TMainForm::SendViewportOverride(int width, int height)
{
    if (!FChromium || !FChromium->Initialized() || width <= 0 || height <= 0
        || !FChromium->HasBrowser())
        return;
    const ICefDictionaryValue params = DeviceMetricsParams(width, height);
    FViewportMsgId = NextMsgId();
    FormLog(QStringLiteral("SendViewportOverride: sending [%1x%2], id=%3")
                .arg(width)
                .arg(height)
                .arg(FViewportMsgId));
    FChromium->ExecuteDevToolsMethod(
        FViewportMsgId, QStringLiteral("Emulation.setDeviceMetricsOverride"), params);
    FViewportOverridden = true;
    SendScrollbarsHidden(true);
    FormLog(QStringLiteral("SendViewportOverride: sent, viewport = %1x%2, deviceScaleFactor=1.0, "
                           "mobile=0 (desktop)")
                .arg(width)
                .arg(height));
}

void TMainForm::SendScrollbarsHidden(bool hidden)
{
    if (!FChromium || !FChromium->Initialized() || !FChromium->HasBrowser()
        || hidden == FScrollbarsHidden)
        return;
    const int id = NextMsgId();
    ICefDictionaryValue params = TCefDictionaryValue::New();
    params->SetBool("hidden", hidden);
    FChromium->ExecuteDevToolsMethod(id, QStringLiteral("Emulation.setScrollbarsHidden"), params);
    FScrollbarsHidden = hidden;
    FormLog(QStringLiteral("SendScrollbarsHidden: hidden=%1 (id=%2)").arg(Flag(hidden)).arg(id));
}

void TMainForm::SendClearDeviceMetrics()
{
    if (!FChromium || !FChromium->Initialized())
        return;
    SendScrollbarsHidden(false);
    // After a viewport-only capture the viewport override stays: only the
    // full-size layout is worth undoing.
    if (FFullSizeApplied) {
        FClearMsgId = NextMsgId();
        FChromium->ExecuteDevToolsMethod(FClearMsgId,
            QStringLiteral("Emulation.clearDeviceMetricsOverride"), TCefDictionaryValue::New());
        FFullSizeApplied = false;
        FViewportOverridden = false;
        FViewportMsgId = 0;
    }
}

void TMainForm::LogLayoutMetrics(const ICefValue& metrics)
{
    FormLog(QStringLiteral("  getLayoutMetrics (css px / device px):"));
    static const char* const keys[] = { "cssLayoutViewport", "cssVisualViewport", "cssContentSize",
        "layoutViewport", "visualViewport", "contentSize" };
    for (const char* key : keys) {
        const TCefValue box = metrics.GetValue(key);
        if (!box.IsValid() || !box.IsDictionary()) {
            FormLog(QStringLiteral("    layoutMetrics.%1: <absent>").arg(QLatin1String(key)));
            continue;
        }
        int w = ReadPositiveSize(box, "width");
        if (w <= 0)
            w = ReadPositiveSize(box, "clientWidth");
        int h = ReadPositiveSize(box, "height");
        if (h <= 0)
            h = ReadPositiveSize(box, "clientHeight");
        FormLog(QStringLiteral("    layoutMetrics.%1: w=%2, h=%3")
                    .arg(QLatin1String(key))
                    .arg(w)
                    .arg(h));
    }
}

void TMainForm::ChromiumDevToolsMethodResult(
    TChromium* /*sender*/, int messageId, bool success, const ICefValue& result)
{
    // Once a close is requested nothing waits for a result any more: a late
    // reply must not start a countdown or a grace window again.
    if (FClosing)
        return;
    // A routing field of 0 waits for nothing, so it must never match.
    if (FViewportMsgId != 0 && messageId == FViewportMsgId) {
        FormLog(QStringLiteral("DevTools: Emulation.setDeviceMetricsOverride (viewport) done "
                               "(success=%1)")
                    .arg(Flag(success)));
        FViewportMsgId = 0;
        return;
    }
    if (FClearMsgId != 0 && messageId == FClearMsgId) {
        FormLog(QStringLiteral("DevTools: clearDeviceMetricsOverride done (success=%1)")
                    .arg(Flag(success)));
        FClearMsgId = 0;
        return;
    }
    if (FFullSizeMsgId != 0 && messageId == FFullSizeMsgId) {
        FFullSizeApplied = true;
        // The full-size layout has done its work (lazy content is loaded and
        // revealed), but content sized to the viewport (100vh) has grown with
        // it. Dropping the flag makes SendLayoutMetrics lay the page out at the
        // requested viewport again before it measures, and the capture takes
        // the page beyond that viewport.
        FViewportOverridden = false;
        FormLog(QStringLiteral("DevTools: setDeviceMetricsOverride (full page) done (success=%1), "
                               "waiting for re-raster")
                    .arg(Flag(success)));
        StartCountdown(500);
        return;
    }
    if (FMetricsMsgId != 0 && messageId == FMetricsMsgId) {
        int width = 0;
        int height = 0;
        if (success && result.IsValid() && result.IsDictionary()) {
            LogLayoutMetrics(result);
            TCefValue box = result.GetValue("cssContentSize");
            if (!box.IsValid() || !box.IsDictionary())
                box = result.GetValue("contentSize");
            if (box.IsValid() && box.IsDictionary()) {
                width = ReadPositiveSize(box, "width");
                height = ReadPositiveSize(box, "height");
            }
        }
        if (width < 1 || height < 1) {
            FormLog(QStringLiteral("  getLayoutMetrics: no usable size -> falling back to the "
                                   "requested viewport %1x%2")
                        .arg(FOptions.Width)
                        .arg(FOptions.Height));
            width = FOptions.Width;
            height = FOptions.Height;
        }
        FCssWidth = width;
        FCssHeight = height;
        SendCaptureScreenshot();
        return;
    }
    // Results of setScrollbarsHidden and late results of superseded calls.
    if (messageId != FCaptureMsgId)
        return;
    if (FCaptureConsumed) {
        FormLog(QStringLiteral("DevTools: capture response after already consumed, ignored"));
        return;
    }

    QByteArray base64;
    QString reason;
    if (!ReadCaptureData(success, result, base64, reason)) {
        HandleDataLessCapture(reason);
        return;
    }
    StopShotGrace();
    FGraceArmed = false;
    FCaptureConsumed = true;
    FPngBytes = DecodeBase64Bytes(base64);
    base64 = QByteArray(); // tens of megabytes: do not keep the text beside the image
    if (FPngBytes.isEmpty()) {
        FErrorText = QStringLiteral("Capture failed: could not decode the image data.");
        PostMessage(WM_CAPTURE_ERR);
        return;
    }
    FormLog(QStringLiteral("DevTools: capture ok, png bytes=%1, css=%2x%3, output=100% (")
                .arg(FPngBytes.size())
                .arg(FCssWidth)
                .arg(FCssHeight)
        + QString::fromUtf8("缩放已取消") + QStringLiteral(")"));
    LogMemorySnapshot(QStringLiteral("after decode"));
    if (FChunked)
        CollectChunk();
    else
        CompleteSingleShot();
}
