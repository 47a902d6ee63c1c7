// Small helpers the window's operation files share.
#pragma once

#include <QString>
#include <QTimer>

// Flags in log lines read "1" or "0".
inline QString Flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// Disables, then enables a timer, so that its next tick comes one full interval from now.
inline void RestartTimer(QTimer* timer)
{
    if (!timer)
        return;
    timer->stop();
    timer->start();
}
