// The texts of the startup sequence that do not need the window or the
// engine, kept apart so the unit tests can reach them.
#include "Startup.h"

#include <QStringList>

QString CefStatusName(int status)
{
    switch (status) {
    case 0:
        return QStringLiteral("asLoading");
    case 1:
        return QStringLiteral("asLoaded");
    case 2:
        return QStringLiteral("asInitialized");
    case 3:
        return QStringLiteral("asShuttingDown");
    case 4:
        return QStringLiteral("asUnloaded");
    case 5:
        return QStringLiteral("asErrorMissingFiles (runtime files missing)");
    case 6:
        return QStringLiteral("asErrorDLLVersion (libcef.dll version mismatch)");
    case 8:
        return QStringLiteral("asErrorLoadingLibrary (libcef.dll failed to load)");
    case 9:
        return QStringLiteral("asErrorInitializingLibrary (cef_initialize failed)");
    case 10:
        return QStringLiteral("asErrorExecutingProcess (sub-process failed to start)");
    default:
        return QStringLiteral("(unknown status %1)").arg(status);
    }
}

QString ProcessTypeName(int processType)
{
    switch (processType) {
    case 0:
        return QStringLiteral("ptBrowser");
    case 1:
        return QStringLiteral("ptRenderer");
    case 2:
        return QStringLiteral("ptZygote");
    case 3:
        return QStringLiteral("ptGPU");
    case 4:
        return QStringLiteral("ptUtility");
    case 7:
        return QStringLiteral("ptOther");
    default:
        return QStringLiteral("(unknown process type %1)").arg(processType);
    }
}

QString StartupFailureText(const QString& reason)
{
    const QString shown = reason.isEmpty()
        ? QStringLiteral("(no reason given - see startup.log and cef_debug.log)")
        : reason;
    const QStringList lines {
        QStringLiteral("Lumacap could not start its browser."),
        QString(),
        QStringLiteral("Reason:"),
        shown,
        QString(),
        QStringLiteral("How to fix:"),
        QStringLiteral("  1. Make sure lumacap can find a Chromium browser executable, one of:"),
        QStringLiteral("       the file named by the setting LUMACAP_BROWSER"),
        QStringLiteral("       chromium-headless-shell / chromium next to lumacap"),
        QStringLiteral("       chromium-headless-shell / chromium on PATH"),
        QStringLiteral(
            "     (start lumacap with LUMACAP_BROWSER=/path/to/chromium to point it at one;"),
        QStringLiteral("     scripts/setup.sh installs chromium-headless-shell.)"),
        QStringLiteral("  2. Check the last lines of startup.log."),
        QStringLiteral("  3. See the manual page: man lumacap."),
    };
    return lines.join(QLatin1Char('\n'));
}

QString StartupFailureLine(const QString& reason)
{
    const QString said = QString(reason).replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified();
    return QStringLiteral("lumacap: the browser did not start: ")
        + (said.isEmpty() ? QStringLiteral("no reason given (see startup.log)") : said);
}
