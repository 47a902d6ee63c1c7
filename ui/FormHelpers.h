// Small helpers the window's operation files share.
#pragma once

#include <QString>
#include <QTimer>
#include <cstdint>

// Flags in log lines read "1" or "0".
inline QString Flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// Eight upper-case hex digits always: the low 32 bits, as the trace has always shown them.
inline QString PtrHex(uintptr_t value)
{
    return QStringLiteral("%1")
        .arg(static_cast<uint32_t>(value), 8, 16, QLatin1Char('0'))
        .toUpper();
}
inline QString PtrHex(const void* p)
{
    return PtrHex(reinterpret_cast<uintptr_t>(p));
}

// Disables, then enables a timer, so that its next tick comes one full interval from now.
inline void RestartTimer(QTimer* timer)
{
    if (!timer)
        return;
    timer->stop();
    timer->start();
}
