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

// --- Batch options: a run of many pages ---------------------------------

// The options of a run of many pages that take a value.
bool IsBatchValueOption(const QString& arg)
{
    return arg == QLatin1String("--list") || arg == QLatin1String("--out-dir")
        || arg == QLatin1String("--jobs") || arg == QLatin1String("--report")
        || arg == QLatin1String("--shard");
}

bool IsBatchOption(const QString& arg)
{
    return IsBatchValueOption(arg) || arg == QLatin1String("--skip-existing")
        || arg == QLatin1String("--gallery");
}

// Reads the batch option at args[i] (and its value, moving i on to it). Values
// are strict: an empty one, or a count that is not a plain number in range,
// is a bad argument.
bool ReadBatchOption(TBatchOptions& batch, const QStringList& args, qsizetype& i)
{
    const QString& arg = args[i];
    if (arg == QLatin1String("--skip-existing")) {
        batch.SkipExisting = true;
        return true;
    }
    if (arg == QLatin1String("--gallery")) {
        batch.Gallery = true;
        return true;
    }
    if (i + 1 >= args.size() || args[i + 1].isEmpty())
        return false;
    const QString& value = args[++i];
    if (arg == QLatin1String("--list")) {
        batch.ListPath = value;
    } else if (arg == QLatin1String("--out-dir")) {
        batch.OutDir = value;
    } else if (arg == QLatin1String("--report")) {
        batch.ReportPath = value;
    } else if (arg == QLatin1String("--shard")) {
        return ParseShardSpec(value, batch.Shard);
    } else {
        int jobs = 0;
        for (const QChar c : value) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9') || jobs > kMaxJobs)
                return false;
            jobs = jobs * 10 + (c.unicode() - u'0');
        }
        if (jobs < 1 || jobs > kMaxJobs)
            return false;
        batch.Jobs = jobs;
    }
    return true;
}

// After "--shot <url>": the further addresses, up to the next option.
void ReadMoreAddresses(TBatchOptions& batch, const QStringList& args, qsizetype& i)
{
    while (i + 1 < args.size() && !args[i + 1].startsWith(QLatin1Char('-')))
        batch.Urls << NormalizeUrl(args[++i]);
}

// --------------------------------------------------------------------------

} // namespace

bool ParseCommandLine(TShotOptions& options, const QStringList& args, QString* why)
{
    TBatchOptions batch;
    return ParseCommandLine(options, batch, args, why) && !batch.IsBatch();
}

bool ParseCommandLine(
    TShotOptions& options, TBatchOptions& batch, const QStringList& args, QString* why)
{
    // The first mistake is the one told: fixing it may well fix the rest.
    const auto refuse = [why](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    QStringList addresses; // arguments that are no option: addresses
    bool automatedOnly = false; // an option that only an automated run reads
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (IsBatchOption(arg)) {
            automatedOnly = true;
            const qsizetype at = i;
            if (!ReadBatchOption(batch, args, i))
                return refuse(at + 1 >= args.size() || args[at + 1].isEmpty()
                        ? arg + QStringLiteral(" needs a value")
                        : arg + QStringLiteral(": not a value it takes: ") + args[at + 1]);
            continue;
        }
        // The page's shaping: its own parser, which names a bad value in one line.
        if (IsPageShapingOption(arg)) {
            automatedOnly = true;
            QString value;
            if (PageShapingOptionTakesValue(arg)) {
                if (i + 1 >= args.size()) {
                    options.ArgumentError = arg + QStringLiteral(": its value is missing");
                    return refuse(options.ArgumentError);
                }
                value = args[++i];
            }
            if (!ParsePageShapingOption(arg, value, options.Shaping, options.ArgumentError))
                return refuse(options.ArgumentError);
            continue;
        }
        const bool takesValue = arg == QLatin1String("--shot") || arg == QLatin1String("--out")
            || arg == QLatin1String("--width") || arg == QLatin1String("--height")
            || arg == QLatin1String("--wait") || arg == QLatin1String("--allow-file-access");
        if (takesValue) {
            if (i + 1 >= args.size())
                return refuse(arg == QLatin1String("--shot")
                        ? QStringLiteral("--shot needs an address")
                        : arg + QStringLiteral(" needs a value"));
            const QString& value = args[++i];
            if (arg == QLatin1String("--allow-file-access")) {
                if (value.isEmpty())
                    return false; // read by ReadProcessSwitches for the engine
            } else if (arg == QLatin1String("--shot")) {
                options.Url = NormalizeUrl(value);
                options.AutoMode = true;
                batch.Urls = QStringList { options.Url }; // a later --shot starts anew
                ReadMoreAddresses(batch, args, i);
            } else if (arg == QLatin1String("--out")) {
                options.OutPath = value;
                automatedOnly = true;
            } else {
                int32_t* field = &options.WaitMs;
                if (arg == QLatin1String("--width"))
                    field = &options.Width;
                else if (arg == QLatin1String("--height"))
                    field = &options.Height;
                if (!ToInt32(value, *field))
                    return refuse(arg + QStringLiteral(": not a number: ") + value);
            }
        } else if (arg == QLatin1String("--viewport-only")) {
            options.FullPage = false;
        } else if (arg == QLatin1String("--single-process")
            || arg == QLatin1String("--multi-process") || arg == QLatin1String("--no-sandbox")
            || arg == QLatin1String("--hide-window") || arg == QLatin1String("--log-full-urls")) {
            // Read by ReadProcessSwitches for the startup sequence.
        } else if (arg == QLatin1String("--scale")) {
            return refuse(QStringLiteral("--scale was removed: captures are always at 100%"));
        } else if (arg == QLatin1String("--mobile")) {
            return refuse(QStringLiteral("--mobile was removed: captures are desktop only"));
        } else if (arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("/?")) {
            return refuse(QStringLiteral("unknown option ") + arg);
        } else {
            addresses << arg;
        }
    }
    // A value of blanks only; a later --shot may still have given the address.
    if (options.AutoMode && options.Url.isEmpty() && batch.ListPath.isEmpty())
        return refuse(QStringLiteral("--shot needs an address"));
    // An address alone is the window's first page (a desktop's "open with");
    // beside an option that only a capture reads, --shot was forgotten.
    if (!addresses.isEmpty()) {
        if (options.AutoMode)
            return refuse(QStringLiteral("unexpected argument: ") + addresses.front());
        if (automatedOnly)
            return refuse(QStringLiteral("an address needs --shot: lumacap --shot ")
                + addresses.front() + QStringLiteral(" [options]"));
        if (addresses.size() > 1)
            return refuse(QStringLiteral("the window opens one address, not ")
                + QString::number(addresses.size()) + QStringLiteral(": ")
                + addresses.join(QLatin1Char(' ')));
        options.Url = NormalizeUrl(addresses.front());
    }
    // "--out -" is standard output ("./-" a file of that name); the login
    // in the address answers its host's basic authentication.
    options.Shaping.OutToStdout = options.OutPath == QLatin1String("-");
    TakeAddressCredentials(options.Shaping, options.Url);
    options.Width = std::clamp(options.Width, 200, 8000);
    options.Height = std::clamp(options.Height, 200, 8000);
    options.WaitMs = std::clamp(options.WaitMs, 0, 60000);
    // A batch: pages from --shot or --list; one --out cannot name many files.
    if (!batch.ListPath.isEmpty())
        options.AutoMode = true;
    if (batch.IsBatch()) {
        if (batch.Urls.isEmpty() && batch.ListPath.isEmpty())
            return refuse(QStringLiteral("the options of many pages need pages: --shot <url>... "
                                         "or --list <file>"));
        if (!options.OutPath.isEmpty())
            return refuse(QStringLiteral("--out names one file: give several pages --out-dir"));
        for (const QString& url : batch.Urls)
            if (url.isEmpty())
                return refuse(QStringLiteral("--shot needs an address"));
    }
    return true;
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
            || arg == QLatin1String("--wait") || PageShapingOptionTakesValue(arg)) {
            ++i; // a value, whatever it reads like
        } else if (IsBatchValueOption(arg)) {
            ++i; // --list, --out-dir, --report, ... take a value as well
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
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h"))
            return true;
    }
    return false;
}

bool IsVersionRequest(const QStringList& args)
{
    return args.contains(QStringLiteral("--version"));
}

QByteArray UsageText()
{
    // One literal line per line of the text.
    // clang-format off
    return QByteArray(
        "Lumacap - webpage full-page screenshot tool\n"
        "\n"
        "Interactive:\n"
        "  lumacap [<url>]    open the window (and the page at <url>)\n"
        "\n"
        "Automated (no window, no dialogs):\n"
        "  lumacap --shot <url> [options]\n"
        "\n"
        "Options:\n"
        "  --out <file.png>   output path (default: " + DefaultShotsText() + "/shot_<timestamp>.png)\n"
        "  --out -            write the PNG to standard output (the OK line to stderr)\n"
        "  --width <px>       viewport width  (default 1440)\n"
        "  --height <px>      viewport height (default 900)\n"
        "  --wait <ms>        wait after load for lazy content (default 1500)\n"
        "  --viewport-only    capture the first screen only (default: full page)\n"
        "  --selector <css>   capture only the first element matching <css>, whole\n"
        "  --hide <css>       hide the matching elements, keeping their room (repeatable)\n"
        "  --remove <css>     take the matching elements out of the layout (repeatable)\n"
        "  --wait-for <what>  after the load, wait until the CSS selector <what> matches\n"
        "                     a visible element, or until js:<expression> is true\n"
        "  --timeout <s>      bound of the page's load and of --wait-for (default 30)\n"
        "  --script <file>    JavaScript run in the page after the load, before the waits\n"
        "  --style <file>     CSS added to the page\n"
        "  --cookies <file>   cookies from a Netscape cookies.txt file\n"
        "  --cookie <n=v>     a cookie for the address's host (repeatable)\n"
        "  --header <h: v>    a request header for the address's host (repeatable)\n"
        "  --user-agent <ua>  the User-Agent the page is requested with\n"
        "  --color-scheme <s> dark or light: the page's prefers-color-scheme\n"
        "  --no-animations    animations and transitions at their end, no caret, no\n"
        "                     smooth scrolling: the same pixels from run to run\n"
        "  --single-process   run the browser in one process (default: multi-process,\n"
        "                     which lays text out as the browser itself does)\n"
        "  --no-sandbox       run the browser without its sandbox\n"
        "  --hide-window      accepted for old scripts: --shot never shows a window\n"
        "  --allow-file-access <dir>\n"
        "                     let a file:// page also read the files under <dir>\n"
        "                     (repeatable; by default only those under its own folder)\n"
        "  --log-full-urls    keep the query values of addresses in the log\n"
        "                     (masked as ***; also LUMACAP_LOG_FULL_URLS=1)\n"
        "  --help, -h         show this text\n"
        "  --version          show the version\n"
        "\n"
        // Batch: a run of many pages.
        "Many pages in one run (every option above applies to each page):\n"
        "  lumacap --shot <url> <url>... [options] [batch options]\n"
        "  lumacap --list <file> [options] [batch options]\n"
        "\n"
        "Batch options:\n"
        "  --list <file>      addresses, one a line (\"-\": standard input); blank lines\n"
        "                     and lines starting with \"#\" are skipped; an optional\n"
        "                     second column is the page's output path\n"
        "  --out-dir <dir>    folder of the images, each named from its address\n"
        "                     (example.com_docs_intro.png; default: as for --out)\n"
        "  --jobs <n>         pages at once (default: min(cores/2, available\n"
        "                     memory/600 MiB, 8), at least 1)\n"
        "  --report <file>    JSON Lines, one object per page, written as it ends\n"
        "  --skip-existing    leave out pages whose image is already there\n"
        "  --shard <k>/<n>    take the k-th of n parts of the pages (1 <= k <= n);\n"
        "                     auto/<n> takes k from JOB_COMPLETION_INDEX + 1\n"
        "  --gallery          write index.html with a thumbnail of every page\n"
        "                     into the output folder\n"
        "A batch prints the NOTE and OK lines of each page as it ends.\n"
        "\n"
        "Exit codes:\n"
        "  0 success   1 the browser or the display did not start   2 bad arguments\n"
        "  3 load failed   4 capture failed   5 some pages of a batch failed\n"
        "  Every failure prints one line on standard error: \"lumacap: <reason>\".\n"
        "\n"
        "Notes:\n"
        "  Output is always 100% scale (one PNG pixel per CSS pixel).\n"
        "  Pages too tall for a single capture are grabbed in horizontal\n"
        "  slabs and stitched back into one image automatically.\n"
        "  The \"viewport width\" above really sets the layout viewport\n"
        "  (via DevTools emulation), independent of the window size.\n"
        "  Removed options: --scale (always 100%) and --mobile (desktop only).\n"
        "  Passing either one is a bad-argument error (exit code 2).\n"
        "  A user and password in the address (https://user:pass@host/) answer the\n"
        "  host's HTTP basic authentication. Headers and the login are sent to the\n"
        "  address's host alone; cookies, headers and the login never reach a log.\n"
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

QByteArray VersionText()
{
    return QByteArrayLiteral("lumacap " LUMACAP_VERSION "\n");
}

void PrintUsage()
{
    const QByteArray text = UsageText();
    platform::WriteStdoutBytes(std::string_view(text.constData(), text.size()));
}
