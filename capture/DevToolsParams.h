// The parameters of the DevTools methods a capture sends, built in the key
// order the browser is sent them in.
#pragma once

#include "CefValue.h"

// Emulation.setDeviceMetricsOverride: a desktop viewport at scale 1.
ICefDictionaryValue DeviceMetricsParams(int width, int height);
// The same at the page's full size, with the view left at its own size.
ICefDictionaryValue FullSizeMetricsParams(int width, int height);
// Page.captureScreenshot: a PNG from the surface, clipped when a size is
// given; fastPng when the file is decoded and encoded again here.
ICefDictionaryValue BuildCaptureParams(
    bool captureBeyondViewport, int x, int y, int width, int height, bool fastPng);
// Emulation.setScrollbarsHidden.
ICefDictionaryValue ScrollbarsHiddenParams(bool hidden);
// Methods without parameters (Page.getLayoutMetrics,
// Emulation.clearDeviceMetricsOverride) still send an empty object.
ICefDictionaryValue NoParams();
