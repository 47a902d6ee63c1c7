// What the runs of a page (the window's browser host, an automated run)
// share: the retry budget of a page's creation and load, and how their log
// lines spell flags and pages.
#pragma once

#include <QString>

// Ticks of a 250 ms retry timer: 30 s.
constexpr int kPageRetryLimit = 120;

// Flags in log lines read "1" or "0", answers "true" or "false".
inline QString LogFlag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}
inline QString TrueFalse(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
// A retry logs its first tick and every eighth.
inline bool LogThisTick(int tick)
{
    return tick == 1 || tick % 8 == 0;
}
// Compared exactly: "ABOUT:BLANK" is somebody's real page.
inline bool IsBlankPage(const QString& url)
{
    return url == QLatin1String("about:blank");
}
