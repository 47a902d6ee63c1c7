// The records a capture is described by and ends with: what to capture, the
// bytes it produces, and the exit codes of the automated run.
#pragma once

#include "PageShaping.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

struct TShotOptions {
    QString Url;
    int32_t Width = 1440;
    int32_t Height = 900;
    bool FullPage = true;
    int32_t WaitMs = 1500;
    int32_t MaxPageHeight = 30000;
    bool AutoMode = false;
    QString OutPath;
    TPageShaping Shaping; // how the page is made ready for its capture
    // The most pixels of one capture, 0 for one safe capture: set by a run of
    // many pages at once, not by an option.
    int64_t CapturePixels = 0;
    QString ArgumentError; // what was wrong, when the parser said so in words
};

// One complete PNG file, byte for byte.
using PngBytes = QByteArray;

// Exit codes of the process.
enum TExitCode : int {
    ecSuccess = 0,
    ecCefInitFailed = 1,
    ecBadArguments = 2,
    ecLoadFailed = 3,
    ecCaptureFailed = 4,
    ecSomeFailed = 5, // a run of many pages in which some failed
};
