/*
 * Keeps one process-wide pair of sinks; each log function tests its own first, so an unset sink
 * drops the line.
 */
#include "EngineLog.h"

namespace {

TEngineLogSinks& Sinks()
{
    static TEngineLogSinks sinks;
    return sinks;
}

} // namespace

void SetEngineLogSinks(TEngineLogSinks sinks)
{
    Sinks() = std::move(sinks);
}

void EngineLog(const QString& text)
{
    if (Sinks().Line)
        Sinks().Line(text);
}

void EngineStartupLog(const QString& text)
{
    if (Sinks().StartupLine)
        Sinks().StartupLine(text);
}
