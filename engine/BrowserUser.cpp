#include "BrowserUser.h"

bool IsFileAddress(const QString& address)
{
    return address.trimmed().startsWith(QLatin1String("file:"), Qt::CaseInsensitive);
}

TBrowserUserChoice ChooseBrowserUser(const TBrowserUserFacts& facts)
{
    TBrowserUserChoice choice;
    if (!facts.Root)
        return choice; // an ordinary user's browser has its sandbox anyway
    if (IsFileAddress(facts.Address))
        choice.Reason = QStringLiteral("file:// address: root may read the file on purpose");
    else if (facts.NoSandboxAsked)
        choice.Reason = QStringLiteral("--no-sandbox given");
    else if (facts.User.isEmpty())
        choice.Reason = QStringLiteral("no user to run the browser as");
    else if (!facts.UserFound)
        choice.Reason = QStringLiteral("no user '%1' on this system").arg(facts.User);
    else if (facts.UserIsRoot)
        choice.Reason = QStringLiteral("user '%1' is root").arg(facts.User);
    else
        choice.Unprivileged = true;
    return choice;
}
