// The capture request, its command line, address completion, the usage text,
// and the two byte helpers the capture and the result delivery share.
#include "Types.h"

#include "Homes.h"
#include "Platform.h"

#include <QFile>
#include <algorithm>
#include <limits>

namespace {

// A whole signed 32-bit number: leading blanks, one sign, decimal or "$"/"0x"
// hexadecimal, nothing behind it.
bool ToInt32(const QString& text, int32_t& out)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == QLatin1Char('0') && text[i + 1] == QLatin1Char('x')) {
        base = 16;
        i += 2;
    }
    if (i == n)
        return false;
    const int64_t limit = negative ? int64_t(std::numeric_limits<int32_t>::max()) + 1
                                   : int64_t(std::numeric_limits<int32_t>::max());
    int64_t value = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return false;
        value = value * base + digit;
        if (value > limit)
            return false;
    }
    out = static_cast<int32_t>(negative ? -value : value);
    return true;
}

// A portable copy names its folder generically; an installed one names the
// user's own pictures folder.
QByteArray DefaultShotsText()
{
    if (CurrentHome().Kind == THomeKind::Portable)
        return QByteArrayLiteral("<lumacap's folder>/shots");
    return QFile::encodeName(CurrentHome().ShotsDir);
}

bool IsTrimmed(QChar c)
{
    return c.unicode() <= 0x20 || c.isSpace() || c.category() == QChar::Other_Control;
}

// The host:port part of an address: up to the path, query or fragment.
QString AuthorityOf(const QString& rest)
{
    qsizetype end = 0;
    while (end < rest.size() && rest[end] != QLatin1Char('/') && rest[end] != QLatin1Char('?')
        && rest[end] != QLatin1Char('#'))
        ++end;
    return rest.left(end);
}

// Splits host and port at the port's colon; an IPv6 host keeps its brackets.
void SplitHostPort(const QString& authority, QString& host, QString& port, bool& hasPort)
{
    QString hostPort = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    qsizetype colon = -1;
    if (hostPort.startsWith(QLatin1Char('['))) {
        const qsizetype close = hostPort.indexOf(QLatin1Char(']'));
        colon = close < 0 ? -1 : hostPort.indexOf(QLatin1Char(':'), close);
    } else {
        colon = hostPort.indexOf(QLatin1Char(':'));
    }
    hasPort = colon >= 0;
    host = hasPort ? hostPort.left(colon) : hostPort;
    port = hasPort ? hostPort.mid(colon + 1) : QString();
}

bool IsIpv4(const QString& host)
{
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok, 10);
        if (!ok || part.isEmpty() || part.size() > 3 || value < 0 || value > 255)
            return false;
    }
    return true;
}

// Hosts of this machine and the local network serve plain http as a rule.
bool IsLocalHost(const QString& host)
{
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || IsIpv4(host)
        || (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')));
}

bool IsHostName(const QString& host)
{
    if (host.isEmpty())
        return false;
    if (host.startsWith(QLatin1Char('['))) {
        if (!host.endsWith(QLatin1Char(']')) || host.size() < 4)
            return false;
        for (const QChar c : host.mid(1, host.size() - 2))
            if (!c.isDigit()
                && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))
                && c != QLatin1Char(':') && c != QLatin1Char('.'))
                return false;
        return true;
    }
    for (const QChar c : host)
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('.')
            && c != QLatin1Char('_'))
            return false;
    return true;
}

} // namespace

bool ParseCommandLine(TShotOptions& options, const QStringList& args)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        const bool takesValue = arg == QLatin1String("--shot") || arg == QLatin1String("--out")
            || arg == QLatin1String("--width") || arg == QLatin1String("--height")
            || arg == QLatin1String("--wait") || arg == QLatin1String("--allow-file-access");
        if (takesValue) {
            if (i + 1 >= args.size())
                return false;
            const QString& value = args[++i];
            if (arg == QLatin1String("--allow-file-access")) {
                if (value.isEmpty())
                    return false; // read by ReadProcessSwitches for the engine
            } else if (arg == QLatin1String("--shot")) {
                options.Url = NormalizeUrl(value);
                options.AutoMode = true;
            } else if (arg == QLatin1String("--out")) {
                options.OutPath = value;
            } else {
                int32_t* field = &options.WaitMs;
                if (arg == QLatin1String("--width"))
                    field = &options.Width;
                else if (arg == QLatin1String("--height"))
                    field = &options.Height;
                ToInt32(value, *field); // a value that does not convert leaves the field as it was
            }
        } else if (arg == QLatin1String("--viewport-only")) {
            options.FullPage = false;
        } else if (arg == QLatin1String("--single-process")
            || arg == QLatin1String("--multi-process") || arg == QLatin1String("--no-sandbox")
            || arg == QLatin1String("--hide-window") || arg == QLatin1String("--log-full-urls")) {
            // Read by ReadProcessSwitches for the startup sequence.
        } else {
            return false;
        }
    }
    options.Width = std::clamp(options.Width, 200, 8000);
    options.Height = std::clamp(options.Height, 200, 8000);
    options.WaitMs = std::clamp(options.WaitMs, 0, 60000);
    return !(options.AutoMode && options.Url.isEmpty());
}

QString OutPathError(const QString& path)
{
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (path[i].category() == QChar::Other_Control) {
            return QStringLiteral("lumacap: --out: the file name holds a control character "
                                  "(U+%1 at position %2); give a name without one")
                .arg(path[i].unicode(), 4, 16, QLatin1Char('0'))
                .arg(i + 1);
        }
    }
    return QString();
}

TProcessSwitches ReadProcessSwitches(const QStringList& args)
{
    TProcessSwitches switches;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--shot") || arg == QLatin1String("--out")
            || arg == QLatin1String("--width") || arg == QLatin1String("--height")
            || arg == QLatin1String("--wait")) {
            ++i; // a value, whatever it reads like
        } else if (arg == QLatin1String("--allow-file-access")) {
            if (i + 1 < args.size())
                switches.FileAccessDirs << args[++i];
        } else if (arg == QLatin1String("--log-full-urls")) {
            switches.LogFullUrls = true;
        } else if (arg == QLatin1String("--single-process")) {
            switches.SingleProcess = true;
        } else if (arg == QLatin1String("--multi-process")) {
            switches.MultiProcess = true;
        } else if (arg == QLatin1String("--no-sandbox")) {
            switches.NoSandbox = true;
        } else if (arg == QLatin1String("--hide-window")) {
            switches.HideWindow = true;
        }
    }
    return switches;
}

bool IsHelpRequest(const QStringList& args)
{
    for (const QString& arg : args) {
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")
            || arg == QLatin1String("/?"))
            return true;
    }
    return false;
}

QString NormalizeUrl(const QString& text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && IsTrimmed(text[from]))
        ++from;
    while (to > from && IsTrimmed(text[to - 1]))
        --to;
    QString s = text.mid(from, to - from);
    if (s.isEmpty())
        return {};
    for (const char* prefix : { "http://", "https://", "file://", "about:", "data:" }) {
        if (s.startsWith(QLatin1String(prefix)))
            return s;
    }
    if (s.size() > 2
        && (s.startsWith(QLatin1String("//"))
            || (s[1] == QLatin1Char(':') && s[2] == QLatin1Char('\\')))) {
        s.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return QStringLiteral("file:///") + s;
    }
    // An absolute path of this platform is what a drive path is elsewhere.
    if (s.startsWith(QLatin1Char('/')) && !s.startsWith(QLatin1String("//")))
        return QStringLiteral("file://") + s;
    QString host, port;
    bool hasPort = false;
    SplitHostPort(AuthorityOf(s), host, port, hasPort);
    if (IsLocalHost(host))
        return QStringLiteral("http://") + s;
    return QStringLiteral("https://") + s;
}

bool IsValidAddress(const QString& url)
{
    for (const char* scheme : { "file://", "about:", "data:" })
        if (url.startsWith(QLatin1String(scheme)))
            return true;
    qsizetype from = -1;
    for (const char* scheme : { "http://", "https://" })
        if (url.startsWith(QLatin1String(scheme)))
            from = static_cast<qsizetype>(qstrlen(scheme));
    if (from < 0)
        return false;
    QString host, port;
    bool hasPort = false;
    SplitHostPort(AuthorityOf(url.mid(from)), host, port, hasPort);
    if (!IsHostName(host))
        return false;
    if (!hasPort)
        return true;
    bool ok = false;
    const int number = port.toInt(&ok, 10);
    return ok && port.size() <= 5 && number > 0 && number <= 65535
        && std::all_of(port.begin(), port.end(), [](QChar c) { return c.isDigit(); });
}

QByteArray UsageText()
{
    // One literal line per line of the text.
    // clang-format off
    return QByteArray(
        "Lumacap - webpage full-page screenshot tool\n"
        "\n"
        "Interactive:\n"
        "  lumacap\n"
        "\n"
        "Automated (no dialogs):\n"
        "  lumacap --shot <url> [options]\n"
        "\n"
        "Options:\n"
        "  --out <file.png>   output path (default: " + DefaultShotsText() + "/shot_<timestamp>.png)\n"
        "  --width <px>       viewport width  (default 1440)\n"
        "  --height <px>      viewport height (default 900)\n"
        "  --wait <ms>        wait after load for lazy content (default 1500)\n"
        "  --viewport-only    capture the first screen only (default: full page)\n"
        "  --single-process   run the browser in one process (default: multi-process,\n"
        "                     which lays text out as the browser itself does)\n"
        "  --no-sandbox       disable the CEF sandbox\n"
        "  --hide-window      hide the main window in --shot mode (off-screen by default)\n"
        "  --allow-file-access <dir>\n"
        "                     let a file:// page also read the files under <dir>\n"
        "                     (repeatable; by default only those under its own folder)\n"
        "  --log-full-urls    keep the query values of addresses in the log\n"
        "                     (masked as ***; also LUMACAP_LOG_FULL_URLS=1)\n"
        "  --help, -h, /?     show this text\n"
        "\n"
        "Exit codes:\n"
        "  0 success   1 CEF init failed   2 bad arguments\n"
        "  3 load failed   4 capture failed\n"
        "\n"
        "Notes:\n"
        "  Output is always 100% scale (one PNG pixel per CSS pixel).\n"
        "  Pages too tall for a single capture are grabbed in horizontal\n"
        "  slabs and stitched back into one image automatically.\n"
        "  The \"viewport width\" above really sets the layout viewport\n"
        "  (via DevTools emulation), independent of the window size.\n"
        "  Removed options: --scale (always 100%) and --mobile (desktop only).\n"
        "  Passing either one is a bad-argument error (exit code 2).\n"
        "\n"
        "On success the output path is printed to stdout as a single line:\n"
        "  OK <path>\n"
        "\n"
        "Lines starting with \"NOTE:\" may precede it when the realised size\n"
        "differs from what was asked, namely:\n"
        "  * a page taller than the internal cap (output height truncated);\n"
        "  * a document wider than the viewport (document width wins);\n"
        "  * a wide page beyond the stitch memory budget (height truncated);\n"
        "  * a page that scrolls inside an element (the element expanded);\n"
        "and when the server answered with an HTTP error status (404, 500).\n"
        "Those lines are informational only; keep parsing the \"OK \" line.\n");
    // clang-format on
}

void PrintUsage()
{
    const QByteArray text = UsageText();
    platform::WriteStdoutBytes(std::string_view(text.constData(), text.size()));
}
