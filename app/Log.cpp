// startup.log and standard output. No handle stays open between lines: the
// process is often ended right after a line (exit codes, the hard-exit
// thread), and every line must already be in the file by then.
#include "Log.h"

#include "Homes.h"
#include "UrlMask.h"

#include <QFile>
#include <algorithm>

namespace {

// The command line does not change while we run.
const QString& CachedCommandLine()
{
    static const QString line = QString::fromLocal8Bit(platform::RawCommandLine());
    return line;
}

std::string LogFilePath()
{
    return QFile::encodeName(AppDir() + QStringLiteral("startup.log")).toStdString();
}

bool& FullUrls()
{
    static bool full = qEnvironmentVariable("LUMACAP_LOG_FULL_URLS") == QLatin1String("1");
    return full;
}

void AppendLine(const std::string& path, const QString& prefix, const QString& text)
{
    // An address given with a password or a query reaches the browser whole,
    // never the log; whatever a page or a caller put in, a line stays one line.
    const QString line = prefix + MaskUrlSecrets(EscapeControlCharacters(text), FullUrls());
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    platform::AppendToFile(path, std::string_view(bytes.constData(), bytes.size()));
}

QString TwoDigits(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

QString Mib(uint64_t bytes)
{
    return QString::number(bytes >> 20);
}

} // namespace

QString AppDir()
{
    return CurrentHome().LogDir;
}

QString CacheDir()
{
    return CurrentHome().CacheDir;
}

QString ShotsDir()
{
    return CurrentHome().ShotsDir;
}

void RotateLogs()
{
    for (const char* name : { "startup.log", "cef_debug.log" }) {
        const std::string path = QFile::encodeName(AppDir() + QLatin1String(name)).toStdString();
        platform::RotateFile(path, LogRotationBytes);
        platform::RestrictToOwner(path);
        platform::RestrictToOwner(path + ".1");
    }
}

bool CommandLineHas(const QString& text)
{
    return CachedCommandLine().contains(text);
}

bool IsSubProcess()
{
    // A switch, not a text anywhere: an address may well contain "--type=".
    static const bool sub = [] {
        const std::vector<std::string> args = platform::CommandLineArguments();
        return std::any_of(args.begin() + std::min<size_t>(1, args.size()), args.end(),
            [](const std::string& a) { return a.rfind("--type=", 0) == 0; });
    }();
    return sub;
}

QString EscapeControlCharacters(const QString& text)
{
    const auto special = [](QChar c) {
        return c.category() == QChar::Other_Control || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator;
    };
    if (std::none_of(text.begin(), text.end(), special))
        return text;
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (!special(c))
            escaped += c;
        else if (c == QLatin1Char('\n'))
            escaped += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            escaped += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            escaped += QStringLiteral("\\t");
        else if (c.unicode() < 0x80)
            escaped += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return escaped;
}

void SetLogFullUrls(bool full)
{
    FullUrls() = full;
}

bool LogFullUrls()
{
    return FullUrls();
}

void StartupLog(const QString& text)
{
    if (IsSubProcess())
        return;
    const platform::LocalTime t = platform::Now();
    const QString stamp = TwoDigits(t.hour) + QLatin1Char(':') + TwoDigits(t.minute)
        + QLatin1Char(':') + TwoDigits(t.second) + QLatin1Char('.')
        + QStringLiteral("%1").arg(t.millisecond, 3, 10, QLatin1Char('0')) + QStringLiteral("  ");
    AppendLine(LogFilePath(), stamp, text);
}

void FormLog(const QString& text)
{
    if (IsSubProcess())
        return;
    AppendLine(LogFilePath(), QStringLiteral("        | "), text);
}

void WriteStdout(const QString& text)
{
    // Unix line ends, whatever line end a caller wrote.
    const QByteArray bytes
        = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).toUtf8();
    if (bytes.isEmpty())
        return;
    platform::WriteStdoutBytes(std::string_view(bytes.constData(), bytes.size()));
}

QString MemorySnapshotLine(const QString& tag, const std::optional<platform::SystemMemory>& sys,
    const std::optional<platform::ProcessMemory>& proc)
{
    QString line = QStringLiteral("mem[") + tag + QStringLiteral("] ");
    if (sys) {
        line += QStringLiteral("sysAvail=") + Mib(sys->available) + QStringLiteral("MB/")
            + Mib(sys->total) + QStringLiteral("MB ");
    }
    if (proc) {
        line += QStringLiteral("procPeakWS=") + Mib(proc->peakResident)
            + QStringLiteral("MB procWS=") + Mib(proc->resident) + QStringLiteral("MB commit=")
            + Mib(proc->privateCommit) + QStringLiteral("MB");
    }
    return line;
}

QString MemorySnapshotLine(const QString& tag)
{
    return MemorySnapshotLine(tag, platform::QuerySystemMemory(), platform::QueryProcessMemory());
}

void LogMemorySnapshot(const QString& tag)
{
    FormLog(MemorySnapshotLine(tag));
}
