// The one way inside the window, for the few tests that must reach what no
// control or event shows: stages no run can reach, and the viewport sizing
// by exact numbers.
#pragma once

#include "MainForm.h"

class TMainFormProbe {
public:
    static void SetStatus(TMainForm& form, int stage, const QString& text)
    {
        form.SetStatus(static_cast<TStage>(stage), text);
    }
    static int Stage(const TMainForm& form) { return form.FStage; }
    static void AdjustViewportSize(TMainForm& form, int width, int height)
    {
        form.AdjustViewportSize(width, height);
    }
    static QString GeometryText(const TMainForm& form) { return form.GeometryText(); }
};
