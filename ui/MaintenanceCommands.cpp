// Tools > Clear Cache... and the Help menu.
#include "CacheClearing.h"
#include "HelpLinks.h"
#include "MainForm.h"

#include <QUrl>

// Turns the Clear Cache and Help actions, connected in FormCreate, into calls on helpers and on
// FServices. Whether a capture is under way is read from FStage, which SetStatus keeps, and the
// manual is looked up anew at each use.
void TMainForm::mnuClearCacheClick()
{
    // Anything between idle and a finished capture is a capture whose browser
    // files must not vanish under it.
    const bool busy = FStage != stIdle && FStage != stDone;
    // The busy flag is handed over rather than tested here; messages take ShowMessage's default
    // kind, Information.
    ClearCacheCommand(FServices.Home, busy,
        {
            .AskYesNo = [this](const QString& title,
                            const QString& text) { return FServices.AskYesNo(this, title, text); },
            .ShowMessage = [this](const QString& text) { ShowMessage(text); },
        });
}

void TMainForm::mnuManualClick()
{
    const QString manual = ManualFilePath(FServices.ExeDir);
    if (manual.isEmpty()) {
        ShowMessage(QStringLiteral("The user manual is not installed with this copy of Lumacap "
                                   "(looked for lumacap.html in ")
                + FServices.ExeDir
                + QStringLiteral(" and in ../share/doc/lumacap).\n\n"
                                 "The same text is in the manual page: man lumacap"),
            TMessageKind::Warning);
        return;
    }
    // Calling an unset std::function throws, hence the test; fromLocalFile keeps a '#' in the path
    // from being read as a fragment.
    if (FServices.OpenUrl)
        FServices.OpenUrl(QUrl::fromLocalFile(manual));
}

void TMainForm::mnuAboutClick()
{
    // An empty manual path is passed on as it is and tells the box there is no manual.
    FServices.ShowAbout(
        this, ProductTitle(), FServices.Home, ManualFilePath(FServices.ExeDir), FServices.OpenUrl);
}
