// The real binary's start: usage, bad arguments, a missing browser, and a
// whole interactive run against the real browser that ends by a close.
#include "E2eSupport.h"
#include "UsageText.h"

#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

namespace {

// Lines of the log after the header, without the time stamps.
QStringList Texts(const QStringList& lines)
{
    // A stamp fills the first 14 characters, such as "12:34:56.789" and two more, so the text
    // starts at index 14. The size test comes first to keep l[2] and l[8] in range. Lines without
    // a stamp, like those of a multi-line message, pass through whole.
    QStringList out;
    for (const QString& l : lines)
        out << (l.size() > 14 && l[2] == ':' && l[8] == '.' ? l.mid(14) : l);
    return out;
}

// Polls the log every 100 ms, since a separate process writes it: 30000 gives 300 looks. Only the
// sleeps are counted, so slow reads stretch the real wait. A timeout of 0 returns false without
// looking once.
bool WaitForLog(const LumacapHome& home, const QString& text, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 100) {
        if (home.Log().contains(text))
            return true;
        QThread::msleep(100);
    }
    return false;
}

} // namespace

TEST(Startup, HelpWritesTheUsageAndExitsZero)
{
    // The last row puts a valid option first: help must win wherever it stands.
    for (const QStringList& args : { QStringList { "--help" }, QStringList { "-h" },
             QStringList { "--width", "800", "-h" } }) {
        LumacapHome home;
        const LumacapResult r = home.Run(args);
        EXPECT_EQ(r.exitCode, 0) << args.join(' ').toStdString();
        EXPECT_EQ(r.stdOut, ExpectedUsage()) << args.join(' ').toStdString();
        const QStringList log = Texts(home.LogLines());
        // ASSERT rather than EXPECT, because log[4] below would be out of range on a shorter list.
        ASSERT_EQ(log.size(), 5) << home.Log().toStdString(); // the header, nothing more
        EXPECT_EQ(log[0], "======== startup ========");
        EXPECT_TRUE(log[1].startsWith("exe       : " + home.Dir()));
        EXPECT_EQ(log[3], "appdir    : " + home.Dir());
        EXPECT_EQ(log[4], "home      : portable (every file beside the executable)");
    }
}

TEST(Startup, VersionIsOneLineOnStandardOutput)
{
    LumacapHome home;
    const LumacapResult r = home.Run({ "--version" });
    EXPECT_EQ(r.exitCode, 0);
    // The whole output is compared, so even one additional line fails.
    EXPECT_EQ(r.stdOut, "lumacap 1.0\n");
    EXPECT_EQ(r.stdErr, QByteArray());
}

// One line names what was wrong, one points to --help; the usage would bury them.
TEST(Startup, BadArgumentsNameTheMistakeOnStandardErrorAndExitTwo)
{
    // Each pair holds the arguments and the reason expected for them. The rows include a blank
    // address, which counts as none, an option in the wrong case, and a number with trailing text.
    const std::pair<QStringList, QByteArray> cases[] = {
        { { "--bogus" }, "unknown option --bogus" },
        { { "/?" }, "unknown option /?" },
        { { "--scale", "2" }, "--scale was removed: captures are always at 100%" },
        { { "--mobile" }, "--mobile was removed: captures are desktop only" },
        { { "--shot" }, "--shot needs an address" },
        { { "--shot", "   " }, "--shot needs an address" },
        { { "--WIDTH", "800" }, "unknown option --WIDTH" },
        { { "--shot", "example.com", "--width", "abc" }, "--width: not a number: abc" },
        { { "--shot", "example.com", "--wait", "1.5s" }, "--wait: not a number: 1.5s" },
        { { "example.com", "--out", "a.png" },
            "an address needs --shot: lumacap --shot example.com [options]" },
    };
    for (const auto& [args, why] : cases) {
        LumacapHome home;
        const LumacapResult r = home.Run(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_EQ(r.stdOut, QByteArray());
        // The same reason must reach both standard error and the log. For --bogus the first line
        // is "lumacap: unknown option --bogus".
        EXPECT_EQ(r.stdErr, "lumacap: " + why + "\nTry 'lumacap --help' for more information.\n");
        const QStringList log = Texts(home.LogLines());
        // On a list, indexOf compares whole entries and gives -1 when none is equal, which the
        // ASSERT below catches before the loop starts from at + 1.
        const qsizetype at
            = log.indexOf("[0] bad command line (" + QString::fromUtf8(why) + ") -> exit 2");
        ASSERT_GE(at, 0) << home.Log().toStdString();
        // Stage [1] is where the engine is set up, so no such line may follow the refusal: the run
        // has to end before the engine is touched.
        for (qsizetype i = at + 1; i < log.size(); ++i)
            EXPECT_FALSE(log[i].startsWith("[1] ")) << log[i].toStdString();
        EXPECT_TRUE(home.BrowserProcesses().isEmpty());
    }
}

// A desktop's "open with" (Exec=lumacap %u) hands the window its address.
TEST(Startup, AnAddressAloneOpensTheWindowOnThatPage)
{
    TestHttpServer server;
    server.Page("/start", "<!DOCTYPE html><html><body><p>start</p></body></html>");
    LumacapHome home;
    // The process is handled directly here, because the test must read the log and send a signal
    // while the program is still running.
    QProcess p;
    p.setWorkingDirectory(home.Dir());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Qt's offscreen platform lets the window be created on a machine without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    const QString url = server.Url("/start");
    p.start(home.Exe(), { url });
    ASSERT_TRUE(p.waitForStarted(10000));
    // The result is kept and asserted later, so that a page that fails to load still lets the test
    // stop the program and wait for its end.
    const bool opened = WaitForLog(home, "ChromiumLoadEnd: Open finished", 30000);
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(15000));
    ASSERT_TRUE(opened) << home.Log().toStdString();
    // Exit code 0 after SIGTERM means the program turned the signal into an ordinary close.
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(home.Log().contains("[0] interactive mode, opening " + url));
    // Exactly one request: the address must be opened once, not loaded again after the window
    // appears.
    EXPECT_EQ(server.Hits("/start"), 1);
    EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
}

// The automated run never opens the display: a DISPLAY that names no server
// (a stale one over ssh) is no reason to fail.
TEST(Startup, TheAutomatedRunCapturesWhateverTheDisplay)
{
    TestHttpServer server;
    server.Page("/", "<!DOCTYPE html><html><body style='background:#0f0'></body></html>");
    // Each row changes the display settings in another way, and all must give the same picture and
    // output. The last also asks Qt for xcb, which would need a working display if a window were
    // opened.
    for (const QStringList& env : { QStringList { "QT_QPA_PLATFORM", "DISPLAY=:99" },
             QStringList { "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY" },
             QStringList { "QT_QPA_PLATFORM=xcb", "DISPLAY=:7933" } }) {
        LumacapHome home;
        const QString out = home.Dir() + "x.png";
        const LumacapResult r
            = home.Run({ "--shot", server.Url("/"), "--wait", "0", "--out", out }, 90000, env);
        EXPECT_EQ(r.exitCode, 0) << env.join(' ').toStdString() << r.stdErr.toStdString();
        EXPECT_EQ(r.stdOut, "OK " + out.toUtf8() + "\n");
        EXPECT_EQ(r.stdErr, QByteArray());
        // It opens no window, so Qt is never asked for a display.
        EXPECT_TRUE(home.Log().contains("[1.5] automated run: no window"));
        // The interactive test expects this very line, so its absence shows that the window step
        // was skipped.
        EXPECT_FALSE(home.Log().contains("CreateForm(TMainForm)"));
        // The body is empty and has no height, but its background spreads over the whole canvas,
        // so pixel (10, 10) is green if the page was really drawn. A blank picture would pass the
        // checks above and fail here.
        EXPECT_TRUE(Near(LoadPng(out).pixel(10, 10), qRgb(0, 255, 0)));
    }
}

TEST(Startup, AnAddressWithAQuestionMarkPathIsCapturedNotAHelpRequest)
{
    LumacapHome home;
    // A missing browser keeps the run short: what counts is that the address got past help.
    const LumacapResult r = home.Run({ "--shot", "http://127.0.0.1:1/?q=1" }, 30000,
        { "LUMACAP_BROWSER=" + home.Dir() + "no-such-browser" });
    // The code tells the paths apart: 0 would mean help, 2 a refused argument, and 1 a run that
    // got as far as starting the browser.
    EXPECT_EQ(r.exitCode, 1);
    // The value of a query is masked in the log, so q=1 is written as q=***.
    EXPECT_TRUE(home.Log().contains("[0] auto mode, url = http://127.0.0.1:1/?q=***"));
}

TEST(Startup, EngineSwitchesInTheCommandLineAreNotASilentSuccess)
{
    // logged says whether the run may write a log at all; false demands an empty one, without even
    // the startup header.
    struct Row {
        QStringList args;
        int exitCode;
        bool logged;
    } rows[] = {
        // An address that merely contains the switch runs as any address does
        // (here it meets the missing browser), and its log tells so.
        { { "--shot", "http://127.0.0.1:1/?a=--type=x" }, 1, true },
        // What an engine sub-process would be started with is a bad argument,
        // and such a process leaves no trace.
        { { "--type=renderer" }, 2, false },
    };
    for (const Row& row : rows) {
        LumacapHome home;
        const LumacapResult r
            = home.Run(row.args, 30000, { "LUMACAP_BROWSER=" + home.Dir() + "no-such-browser" });
        EXPECT_EQ(r.exitCode, row.exitCode) << row.args.join(' ').toStdString();
        // The exit code alone would not do for the second row: --bogus also ends with 2, yet it
        // leaves a log.
        EXPECT_EQ(home.Log().isEmpty(), !row.logged) << row.args.join(' ').toStdString();
    }
}

TEST(Startup, TheProcessModelIsMultiUnlessSingleIsAskedFor)
{
    TestHttpServer server;
    server.Page("/", "<!DOCTYPE html><html><body><p>one</p></body></html>");
    // extra is added to a fixed capture command, line is the exact log entry expected, and single
    // says whether the browser itself must receive the switch. With both switches given, single
    // wins.
    struct Row {
        QStringList extra;
        QString line;
        bool single;
    } rows[] = {
        { {}, "[1] process model : multi (default)", false },
        { { "--multi-process" }, "[1] process model : multi (--multi-process)", false },
        { { "--single-process" }, "[1] process model : single (--single-process)", true },
        { { "--multi-process", "--single-process" },
            "[1] process model : single (--single-process)", true },
    };
    for (const Row& row : rows) {
        LumacapHome home;
        const LumacapResult r
            = home.Run(QStringList { "--shot", server.Url("/"), "--wait", "0" } + row.extra);
        const std::string what = row.extra.join(' ').toStdString();
        EXPECT_EQ(r.exitCode, 0) << what << "\n" << home.Log().toStdString();
        const QStringList log = Texts(home.LogLines());
        EXPECT_TRUE(log.contains(row.line)) << what;
        // Picks the line that records the browser's command, which ties the model the log
        // announces to what was really started. If there are several, the last one counts.
        QString started;
        for (const QString& line : log) {
            if (line.contains("StartMainProcess: browser ["))
                started = line;
        }
        // Without this stop, an absent line would satisfy the multi-process rows, since an empty
        // string does not contain the switch either.
        ASSERT_FALSE(started.isEmpty()) << what;
        // The leading space makes the match begin at the start of an argument.
        EXPECT_EQ(started.contains(" --single-process"), row.single) << started.toStdString();
    }
}

TEST(Startup, MissingBrowserFailsWithExitOneAndNoDialogInTheAutomatedRun)
{
    LumacapHome home;
    const QString missing = home.Dir() + "no-such-browser";
    const LumacapResult r = home.Run(
        { "--shot", "example.com", "--out", "x.png" }, 30000, { "LUMACAP_BROWSER=" + missing });
    // Checked first, because after a timeout the exit code and output would say nothing about the
    // failure itself.
    ASSERT_FALSE(r.timedOut) << "a dialog must not block the automated run";
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.stdOut.isEmpty());
    EXPECT_EQ(r.stdErr,
        "lumacap: the browser did not start: LUMACAP_BROWSER names " + missing.toUtf8()
            + ", which does not exist\n");
    const QStringList log = Texts(home.LogLines());
    EXPECT_TRUE(log.contains("[0] auto mode, url = https://example.com"));
    EXPECT_TRUE(log.contains("[0] auto mode, out = x.png"));
    EXPECT_TRUE(log.contains("[2] StartMainProcess() returned FALSE"));
    EXPECT_TRUE(log.contains("[2] status = asErrorMissingFiles (runtime files missing)"));
    EXPECT_TRUE(log.contains("[2] FAILED - showing message box"));
    // The prefix "[2] CEF said: " is 14 characters long, so a size above 14 requires some text
    // after it.
    bool said = false;
    for (const QString& l : log)
        said = said || (l.startsWith("[2] CEF said: ") && l.size() > 14);
    EXPECT_TRUE(said) << home.Log().toStdString();
    EXPECT_TRUE(home.Log().contains("Lumacap could not start its browser."));
    // The failure's text gives the reason the engine found, naming the browser.
    const QString reason = "LUMACAP_BROWSER names " + missing + ", which does not exist";
    const qsizetype at = log.indexOf("Reason:");
    ASSERT_GE(at, 0) << home.Log().toStdString();
    // value() yields an empty string when "Reason:" is the last line, so the test then fails
    // instead of reading past the end.
    EXPECT_EQ(log.value(at + 1), reason) << home.Log().toStdString();
    EXPECT_TRUE(home.BrowserProcesses().isEmpty());
}

TEST(Startup, InteractiveRunStartsTheBrowserAndEndsCleanlyWhenClosed)
{
    LumacapHome home;
    QProcess p;
    p.setWorkingDirectory(home.Dir());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(home.Exe(), {});
    ASSERT_TRUE(p.waitForStarted(10000));
    // The signal must wait until the browser is up; sent earlier, it would test an interrupted
    // start instead of a normal close.
    ASSERT_TRUE(WaitForLog(home, "ChromiumAfterCreated", 30000)) << home.Log().toStdString();
    // Proves that BrowserProcesses can see the running browser, without which the empty list
    // demanded at the end would mean little.
    EXPECT_FALSE(home.BrowserProcesses().isEmpty());

    ::kill(static_cast<pid_t>(p.processId()), SIGTERM); // what a logout or Ctrl+C does
    ASSERT_TRUE(p.waitForFinished(15000));
    // A process that dies of an unhandled SIGTERM is reported as CrashExit, so this shows that the
    // signal was handled.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);

    const QStringList log = Texts(home.LogLines());
    const QStringList inOrder = { "[0] interactive mode", "[1] creating TCefApplication",
        "[1] process model : multi (default)",
        "[1] DoNotDeElevate = true (avoid elevated de-elevate false error)", "[1] config done",
        "[1.5] VCL Initialize (before CEF)", "[1.5] CreateForm(TMainForm)",
        "[1.5] CreateForm returned", "[1.5] MainForm->Show() ...",
        "[1.5] MainForm->Show() returned", "[2] StartMainProcess() ...",
        "[2] process type = ptBrowser", "[2] StartMainProcess() returned TRUE",
        "[2] status = asInitialized", "[3] Application->Run()", "[3] Application->Run() returned",
        "[4] DestroyGlobalCEFApp", "======== shutdown ========" };
    // Each search begins just after the previous match: a step found at index 12 makes the next
    // search start at 13. Other lines may stand between the steps, but a step that is missing or
    // too early fails.
    qsizetype from = 0;
    for (const QString& want : inOrder) {
        const qsizetype at = log.indexOf(want, from);
        ASSERT_GE(at, 0) << "missing or out of order: " << want.toStdString() << "\n"
                         << home.Log().toStdString();
        from = at + 1;
    }
    // Checked apart from the ordered list, so its place among the other steps is left open.
    EXPECT_TRUE(log.contains(
        "        | FormShow: CreateBrowser deferred (CEF not ready yet), arming retry timer"));
    // There is no grace period here: after an orderly close the browser must be gone by the time
    // the program has exited.
    EXPECT_TRUE(home.BrowserProcesses().isEmpty())
        << home.BrowserProcesses().join('\n').toStdString();
}

TEST(Startup, NoBrowserProcessOutlivesAKilledLumacap)
{
    TestHttpServer server;
    // The page must keep the capture from finishing, so that the kill lands while the browser is
    // still in use.
    TestHttpServer::Response hang;
    hang.hang = true;
    server.Route("/slow", hang);
    LumacapHome home;
    QProcess p;
    p.setWorkingDirectory(home.Dir());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(home.Exe(), { "--shot", server.Url("/slow"), "--multi-process" });
    ASSERT_TRUE(p.waitForStarted(10000));
    ASSERT_TRUE(WaitForLog(home, "ChromiumAfterCreated", 30000)) << home.Log().toStdString();
    // If no browser were running at this point, the final check would pass without testing
    // anything.
    ASSERT_FALSE(home.BrowserProcesses().isEmpty());
    ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
    // SIGKILL cannot be caught, so the program gets no chance to stop its browser; the browser has
    // to go without that help.
    p.waitForFinished(5000);
    QStringList left;
    // The browser ends on its own time after the kill, so it gets 50 looks 100 ms apart, about 5
    // seconds. The last list is kept to name the survivors.
    for (int i = 0; i < 50; ++i) {
        left = home.BrowserProcesses();
        if (left.isEmpty())
            break;
        QThread::msleep(100);
    }
    EXPECT_TRUE(left.isEmpty()) << left.join('\n').toStdString();
}
