#include "ShotRun.h"

TShotRun::TShotRun(const TShotOptions& options, TShotRunServices services, QObject* parent)
    : QObject(parent)
    , FServices(std::move(services))
{
    setObjectName(QStringLiteral("shotRun"));
    TPageRunServices page;
    page.Session = FServices.Session;
    page.CreateChromium = FServices.CreateChromium;
    FPage = new TPageRun(options, std::move(page), this);
    connect(FPage, &TPageRun::Ended, this, &TShotRun::PageEnded);
    connect(FPage, &TPageRun::Closed, this, &TShotRun::Closed);
}

void TShotRun::PageEnded(const TPageOutcome& outcome)
{
    if (outcome.ExitCode == ecSuccess && outcome.Result.ToStdout) {
        if (FServices.WriteStdoutBytes)
            FServices.WriteStdoutBytes(outcome.Result.Png);
        if (FServices.WriteStderr) {
            if (!outcome.Result.NoteLines.isEmpty())
                FServices.WriteStderr(outcome.Result.NoteLines.chopped(1));
            FServices.WriteStderr(QStringLiteral("OK -"));
        }
    } else if (outcome.ExitCode == ecSuccess) {
        if (FServices.WriteStdout) {
            if (!outcome.Result.NoteLines.isEmpty())
                FServices.WriteStdout(outcome.Result.NoteLines);
            FServices.WriteStdout(
                QStringLiteral("OK ") + outcome.Result.SavedPath + QStringLiteral("\n"));
        }
    } else if (!outcome.Reason.isEmpty() && FServices.WriteStderr) {
        FServices.WriteStderr(QStringLiteral("lumacap: ") + outcome.Reason);
    }
    if (FServices.ExitProcess)
        FServices.ExitProcess(outcome.ExitCode);
}
