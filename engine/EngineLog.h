// Where the engine's lines go. The engine knows no log file of its own:
// startup connects these sinks to the program's log, and until it does (as
// in tests that do not ask for them) the lines go nowhere.
#pragma once

#include <QString>
#include <functional>

struct TEngineLogSinks {
    std::function<void(const QString&)> Line; // a line of the running trace
    std::function<void(const QString&)> StartupLine; // a numbered line of the startup sequence
};
void SetEngineLogSinks(TEngineLogSinks sinks);

void EngineLog(const QString& text);
void EngineStartupLog(const QString& text);
