// One wait of a capture: a timer of its own that ticks at a fixed interval
// until its bound has passed. Each wait knows how long it may last, so no
// flag has to say which wait a shared timer is running.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QTimer;

class TSessionWait : public QObject {
public:
    // name: the timer's object name, which tests and traces see.
    TSessionWait(const QString& name, int intervalMs, QObject* parent);

    // Starts again from nothing; the first tick comes one interval from now.
    void Start(int boundMs);
    void Stop();
    bool Active() const;
    int ElapsedMs() const { return FElapsedMs; }
    int LeftMs() const { return FBoundMs - FElapsedMs; }
    int IntervalMs() const;
    QTimer* Timer() const { return FTimer; }

    // Each tick before the bound, with the time left.
    std::function<void(int leftMs)> OnTick;
    // The bound has passed; the wait has stopped.
    std::function<void()> OnExpired;

private:
    void Ticked();

    QTimer* FTimer = nullptr;
    int FBoundMs = 0;
    int FElapsedMs = 0;
};
