#include "DevToolsParams.h"

ICefDictionaryValue DeviceMetricsParams(int width, int height)
{
    ICefDictionaryValue params = TCefDictionaryValue::New();
    params->SetInt("width", width);
    params->SetInt("height", height);
    params->SetDouble("deviceScaleFactor", 1.0);
    params->SetBool("mobile", false);
    return params;
}

ICefDictionaryValue FullSizeMetricsParams(int width, int height)
{
    ICefDictionaryValue params = DeviceMetricsParams(width, height);
    // The page is laid out at its full size, but its view keeps the size it
    // has: otherwise the browser rasters the whole page at once while it
    // lies in the view (1440 x 30000: 170 MB more at the peak), which no
    // capture uses, since each one lays its own area out beyond the view.
    params->SetBool("dontSetVisibleSize", true);
    return params;
}

ICefDictionaryValue BuildCaptureParams(
    bool captureBeyondViewport, int x, int y, int width, int height, bool fastPng)
{
    ICefDictionaryValue params = TCefDictionaryValue::New();
    params->SetString("format", QStringLiteral("png"));
    params->SetBool("fromSurface", true);
    params->SetBool("captureBeyondViewport", captureBeyondViewport);
    // The browser's quick PNG: about half its default encoding time for a
    // larger file, whose compression is thrown away when it is re-encoded.
    if (fastPng)
        params->SetBool("optimizeForSpeed", true);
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

ICefDictionaryValue ScrollbarsHiddenParams(bool hidden)
{
    ICefDictionaryValue params = TCefDictionaryValue::New();
    params->SetBool("hidden", hidden);
    return params;
}

ICefDictionaryValue NoParams()
{
    return TCefDictionaryValue::New();
}
