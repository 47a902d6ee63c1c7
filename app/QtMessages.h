// Qt's own messages and warnings belong in the log: a terminal or a script
// reading lumacap's output sees only lumacap's lines.
#pragma once

#include <QString>

// From here on every Qt message goes to the log.
void RouteQtMessagesToLog();

// While the window's display is being opened, a display Qt cannot open is a
// reason line on standard error and exit code 1, not an abort.
void SetOpeningDisplay(bool opening);

// "lumacap: <why>; run with --shot <url> to capture without a window"
QString NoDisplayText(const QString& why);
// The reason when no display is named at all; empty when one is (or when
// Qt is told which platform to use).
QString MissingDisplayReason();
