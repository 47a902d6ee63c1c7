// Tools > Clear Cache... and the Help menu.
#include "CacheClearing.h"
#include "HelpLinks.h"
#include "MainForm.h"

void TMainForm::mnuClearCacheClick()
{
    // Stage 0 is idle and 5 a finished capture; anything between is a capture
    // whose browser files must not vanish under it.
    const bool busy = FStage != 0 && FStage != 5;
    ClearCacheCommand(busy,
        {
            .AskYesNo
            = [this](const QString& title,
                  const QString& text) { return MainFormHooks().AskYesNo(this, title, text); },
            .ShowMessage = [this](const QString& text) { MainFormHooks().ShowMessage(this, text); },
        });
}

void TMainForm::mnuManualClick()
{
    OpenInShell(ManualPageUrl(), MainFormHooks().OpenUrl);
}

void TMainForm::mnuHomeClick()
{
    OpenInShell(HomePageUrl(), MainFormHooks().OpenUrl);
}

void TMainForm::mnuAboutClick()
{
    MainFormHooks().ShowAbout(this, ProductTitle(), MainFormHooks().OpenUrl);
}
