// Tools > Clear Cache... and the Help menu.
#include "CacheClearing.h"
#include "HelpLinks.h"
#include "MainForm.h"

void TMainForm::mnuClearCacheClick()
{
    // Anything between idle and a finished capture is a capture whose browser
    // files must not vanish under it.
    const bool busy = FStage != stIdle && FStage != stDone;
    ClearCacheCommand(FServices.Home, busy,
        {
            .AskYesNo = [this](const QString& title,
                            const QString& text) { return FServices.AskYesNo(this, title, text); },
            .ShowMessage = [this](const QString& text) { ShowMessage(text); },
        });
}

void TMainForm::mnuManualClick()
{
    OpenInShell(ManualPageUrl(), FServices.OpenUrl);
}

void TMainForm::mnuHomeClick()
{
    OpenInShell(HomePageUrl(), FServices.OpenUrl);
}

void TMainForm::mnuAboutClick()
{
    FServices.ShowAbout(this, ProductTitle(), FServices.Home, FServices.OpenUrl);
}
