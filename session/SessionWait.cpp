#include "SessionWait.h"

#include <QTimer>

TSessionWait::TSessionWait(const QString& name, int intervalMs, QObject* parent)
    : QObject(parent)
    , FTimer(new QTimer(this))
{
    setObjectName(name + QStringLiteral("Wait"));
    FTimer->setObjectName(name);
    FTimer->setInterval(intervalMs);
    connect(FTimer, &QTimer::timeout, this, [this] { Ticked(); });
}

void TSessionWait::Start(int boundMs)
{
    FBoundMs = boundMs;
    FElapsedMs = 0;
    FTimer->stop();
    FTimer->start();
}

void TSessionWait::Stop()
{
    FTimer->stop();
}

bool TSessionWait::Active() const
{
    return FTimer->isActive();
}

int TSessionWait::IntervalMs() const
{
    return FTimer->interval();
}

void TSessionWait::Ticked()
{
    if (!FTimer->isActive())
        return; // a tick that was already queued when the wait stopped
    FElapsedMs += FTimer->interval();
    if (FElapsedMs >= FBoundMs) {
        FTimer->stop();
        if (OnExpired)
            OnExpired();
        return;
    }
    if (OnTick)
        OnTick(FBoundMs - FElapsedMs);
}
