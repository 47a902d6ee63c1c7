/*
 * Sends Qt's messages to the log and turns a display that cannot be opened into a plain exit. Once
 * RouteQtMessagesToLog has installed ToLog, messages pass through FormLog, so the home must be
 * chosen before that. For a fatal message ToLog looks at a flag that the startup code raises only
 * around the creation of QApplication. MissingDisplayReason is asked before that, to catch the
 * case where no display is named.
 */
#include "QtMessages.h"

#include "Log.h"
#include "Platform.h"

#include <QtGlobal>
#include <atomic>

namespace {

// Atomic because Qt calls the message handler on whichever thread the message comes from.
std::atomic<bool> OpeningDisplay { false };

const char* KindName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "message";
}

void WriteStderr(const QString& line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toLocal8Bit();
    platform::WriteStderrBytes(std::string_view(bytes.constData(), bytes.size()));
}

void ToLog(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QString line = QStringLiteral("Qt ") + QLatin1String(KindName(type));
    // Qt's plain messages carry the category "default", which would tell a reader nothing. Others
    // are named, as in "Qt warning (qt.qpa.xcb): ...".
    if (context.category && qstrcmp(context.category, "default") != 0)
        line += QStringLiteral(" (") + QLatin1String(context.category) + QLatin1Char(')');
    line += QStringLiteral(": ") + QString(message).replace(QLatin1Char('\n'), QLatin1Char(' '));
    FormLog(line);
    if (type != QtFatalMsg)
        return;
    // The only fatal message of a normal start: no platform plugin could open
    // the display. Nothing runs yet that would need an orderly end.
    if (OpeningDisplay) {
        // WAYLAND_DISPLAY is read only when DISPLAY is not set at all.
        const QString display
            = qEnvironmentVariable("DISPLAY", qEnvironmentVariable("WAYLAND_DISPLAY"));
        const QString why = display.isEmpty()
            ? QStringLiteral("cannot open a display for the window")
            : QStringLiteral("cannot open the display %1 for the window").arg(display);
        StartupLog(QStringLiteral("[1.5] ") + why + QStringLiteral(" -> exit 1"));
        WriteStderr(NoDisplayText(why));
        // The process has to end here, because Qt aborts once the handler returns from a fatal
        // message.
        platform::ExitProcessNow(1);
    }
    // Anything else is a crash on its way: the terminal learns why.
    WriteStderr(QStringLiteral("lumacap: ") + message);
}

} // namespace

void RouteQtMessagesToLog()
{
    qInstallMessageHandler(ToLog);
}

void SetOpeningDisplay(bool opening)
{
    // It must be lowered again once the display is open, or a later fatal message would be
    // reported as a display failure.
    OpeningDisplay = opening;
}

QString NoDisplayText(const QString& why)
{
    return QStringLiteral("lumacap: ") + why
        + QStringLiteral("; run with --shot <url> to capture without a window");
}

QString MissingDisplayReason()
{
    // An empty variable counts as unset. QT_QPA_PLATFORM is enough alone, since a platform such as
    // offscreen needs no display.
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return {};
    return QStringLiteral("no display for the window (neither DISPLAY nor WAYLAND_DISPLAY is set)");
}
