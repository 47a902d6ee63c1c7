#include "BrowserUser.h"

#include <algorithm>
#include <iterator>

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
        choice.Unprivileged = true; // a user of its own for the run
    else if (!facts.UserFound)
        choice.Reason = QStringLiteral("no user '%1' on this system").arg(facts.User);
    else if (facts.UserIsRoot)
        choice.Reason = QStringLiteral("user '%1' is root").arg(facts.User);
    else
        choice.Unprivileged = true;
    return choice;
}

std::vector<std::string> BrowserUserEnvironment(
    const QStringList& ours, const std::string& folder, const QString& user)
{
    static const char* const kept[]
        = { "PATH=", "LANG=", "LANGUAGE=", "TZ=", "DISPLAY=", "WAYLAND_DISPLAY=" };
    std::vector<std::string> env;
    for (const QString& entry : ours) {
        const std::string e = entry.toStdString();
        if (e.rfind("LC_", 0) == 0
            || std::any_of(std::begin(kept), std::end(kept),
                [&e](const char* name) { return e.rfind(name, 0) == 0; }))
            env.push_back(e);
    }
    const std::string name = user.toStdString();
    for (const std::string& e : { "HOME=" + folder, "USER=" + name, "LOGNAME=" + name,
             "TMPDIR=" + folder, "XDG_CONFIG_HOME=" + folder + "/.config",
             "XDG_CACHE_HOME=" + folder + "/.cache", "XDG_DATA_HOME=" + folder + "/.local/share",
             "XDG_STATE_HOME=" + folder + "/.local/state" })
        env.push_back(e);
    return env;
}
