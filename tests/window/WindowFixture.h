// The base of every window test: a scripted browser instead of the real one,
// services that record what would end the process, block on a dialog or
// write to the process's output, the window's log lines of this test, a
// program folder of its own, and a check that no window leaked.
#pragma once

#include "AboutBox.h"
#include "FakeChromium.h"
#include "Log.h"
#include "MainForm.h"
#include "ShotRun.h"
#include "Types.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QStringList>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

// Readable failure messages for the Qt values the tests compare.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << "{";
    for (qsizetype i = 0; i < list.size(); ++i)
        *os << (i ? ",\n " : "\n ") << '"' << list[i].toStdString() << '"';
    *os << " }";
}
inline void PrintTo(const QSize& s, std::ostream* os)
{
    *os << s.width() << "x" << s.height();
}
inline void PrintTo(const QPoint& p, std::ostream* os)
{
    *os << "(" << p.x() << ", " << p.y() << ")";
}
inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(appDir.isValid());
        services = {
            .Log = [this](const QString& text) { logLines << text; },
            .LogMemorySnapshot
            = [this](const QString& tag) { logLines << MemorySnapshotLine(tag); },
            .Home = { THomeKind::Portable, AppFolder(), AppFolder(), AppFolder() + "shots" },
            .ExeDir = AppFolder(),
            .NormalizeUrl = NormalizeUrl,
            .IsValidAddress = IsValidAddress,
            .CreateChromium =
                [this](QObject* owner) {
                    chromium = new FakeChromium(owner);
                    return chromium;
                },
            .ExitProcess = [this](int code) { exitCodes.push_back(code); },
            .ShowMessage =
                [this](QWidget*, const QString& text, TMessageKind kind) {
                    messages << text;
                    messageKinds.push_back(kind);
                },
            .AskYesNo = [this](QWidget*, const QString& title,
                            const QString& text) { return AskYesNo(title, text); },
            .RunSaveDialog = [](QFileDialog&) { return false; },
            // The About box is the real one: its tests click it.
            .ShowAbout = ShowAboutBox,
            .OpenUrl = [this](const QUrl& url) { openedUrls << url.toString(); },
            .StartHardExitThread = [this] { ++hardExitThreads; },
            .TickCount = [this] { return tickNow; },
            .QuitMessageLoop = [this] { ++loopQuits; },
            .RestartBrowser =
                [this] {
                    ++browserRestarts;
                    return restartStarts;
                },
            // As root, one browser serves file:// addresses and another the rest.
            .BrowserFitsAddress =
                [this](const QString& url) {
                    return !asRoot || url.startsWith(QLatin1String("file:")) == browserForFiles;
                },
            .RestartBrowserFor =
                [this](const QString& url) {
                    browserSwitches << url;
                    if (restartStarts)
                        browserForFiles = url.startsWith(QLatin1String("file:"));
                    return restartStarts;
                },
            // Nothing is remembered unless a test names a file.
            .SettingsFile = QString(),
            .ShowFileInFolder = [this](const QString& file) { shownFiles << file; },
        };
    }

    void TearDown() override
    {
        run.reset();
        form.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty())
            << "a top-level window outlived its test";
        for (QWidget* w : QApplication::topLevelWidgets())
            delete w;
    }

    // The window as the startup sequence makes it (not shown yet), with the
    // services as the test has set them up by now.
    TMainForm& MakeForm()
    {
        run.reset();
        form = std::make_unique<TMainForm>(services);
        return *form;
    }

    // The automated run of these options, as the startup sequence makes it
    // (not started yet), with the services as the test has set them up.
    TShotRun& MakeRun(const TShotOptions& options)
    {
        form.reset();
        TShotRunServices world;
        world.Session.Log = services.Log;
        world.Session.LogMemorySnapshot = services.LogMemorySnapshot;
        world.Session.TickCount = services.TickCount;
        world.Session.CallBoundMs = services.CallBoundMs;
        world.Session.ShotsDir = services.Home.ShotsDir;
        world.WriteStdout = [this](const QString& text) {
            standardOutput += text;
            WriteStdout(text);
        };
        world.WriteStderr = [this](const QString& line) { standardError << line; };
        world.WriteStdoutBytes = [this](const QByteArray& bytes) { standardOutputBytes += bytes; };
        world.ExitProcess = services.ExitProcess;
        world.CreateChromium = services.CreateChromium;
        run = std::make_unique<TShotRun>(options, world);
        // What a status bar would show of the run.
        runStatus.clear();
        runProgress = 0;
        QObject::connect(run->Session(), &TCaptureSession::StatusChanged,
            [this](TStage stage, const QString& text) {
                static constexpr int kProgress[] = { 0, 15, 45, 65, 85, 100 };
                runStatus = text;
                runProgress = kProgress[stage];
            });
        QObject::connect(run->Session(), &TCaptureSession::StatusText,
            [this](const QString& text) { runStatus = text; });
        QObject::connect(run->Session(), &TCaptureSession::ProgressChanged,
            [this](int percent) { runProgress = percent; });
        return *run;
    }

    // What holds the capture: the automated run, or else the window.
    QObject* Root() const
    {
        return run ? static_cast<QObject*>(run.get()) : static_cast<QObject*>(form.get());
    }
    TCaptureSession* Session() const
    {
        return run ? run->Session() : form ? form->Session() : nullptr;
    }

    // The window shown, with the first CreateBrowser refused as at a normal
    // start (the engine is not running yet).
    TMainForm& ShowForm(int refusals = 1)
    {
        TMainForm& f = form ? *form : MakeForm();
        chromium->refuseCreate = refusals;
        f.show();
        return f;
    }

    // The window's parts as a user meets them, by the names of the layout.
    template <class T> T* Part(const char* name) const
    {
        T* part = form ? form->findChild<T*>(QLatin1String(name)) : nullptr;
        EXPECT_NE(part, nullptr) << "no " << name;
        return part;
    }
    QWidget* pnlTop() const { return Part<QWidget>("pnlTop"); }
    QLabel* lblUrl() const { return Part<QLabel>("lblUrl"); }
    QLineEdit* edtUrl() const { return Part<QLineEdit>("edtUrl"); }
    QPushButton* btnOpen() const { return Part<QPushButton>("btnOpen"); }
    QPushButton* btnShot() const { return Part<QPushButton>("btnShot"); }
    QPushButton* btnSavePng() const { return Part<QPushButton>("btnSavePng"); }
    QPushButton* btnStop() const { return Part<QPushButton>("btnStop"); }
    QLabel* lblWidth() const { return Part<QLabel>("lblWidth"); }
    QComboBox* cboWidth() const { return Part<QComboBox>("cboWidth"); }
    QLabel* lblWait() const { return Part<QLabel>("lblWait"); }
    QLineEdit* edtWait() const { return Part<QLineEdit>("edtWait"); }
    QCheckBox* chkFullPage() const { return Part<QCheckBox>("chkFullPage"); }
    QTabWidget* pcMain() const { return Part<QTabWidget>("pcMain"); }
    QWidget* tsBrowser() const { return Part<QWidget>("tsBrowser"); }
    QWidget* pnlBrowserHost() const { return Part<QWidget>("pnlBrowserHost"); }
    QWidget* tsResult() const { return Part<QWidget>("tsResult"); }
    QScrollArea* sbPreview() const { return Part<QScrollArea>("sbPreview"); }
    QLabel* imgPreview() const { return Part<QLabel>("imgPreview"); }
    QProgressBar* prgProgress() const { return Part<QProgressBar>("prgProgress"); }
    QStatusBar* sbStatus() const { return Part<QStatusBar>("sbStatus"); }
    QMenuBar* MainMenu1() const { return Part<QMenuBar>("MainMenu1"); }
    QMenu* mnuFile() const { return Part<QMenu>("mnuFile"); }
    QMenu* mnuTools() const { return Part<QMenu>("mnuTools"); }
    QMenu* mnuHelp() const { return Part<QMenu>("mnuHelp"); }
    QAction* mnuSaveAs() const { return Part<QAction>("mnuSaveAs"); }
    QAction* mnuExit() const { return Part<QAction>("mnuExit"); }
    QAction* mnuCapture() const { return Part<QAction>("mnuCapture"); }
    QAction* mnuOpen() const { return Part<QAction>("mnuOpen"); }
    QAction* mnuReload() const { return Part<QAction>("mnuReload"); }
    QAction* mnuStop() const { return Part<QAction>("mnuStop"); }
    QAction* mnuCopyImage() const { return Part<QAction>("mnuCopyImage"); }
    QAction* mnuOpenFolder() const { return Part<QAction>("mnuOpenFolder"); }
    QAction* mnuClearCache() const { return Part<QAction>("mnuClearCache"); }
    QAction* mnuManual() const { return Part<QAction>("mnuManual"); }
    QAction* mnuAbout() const { return Part<QAction>("mnuAbout"); }

    // The status bar, or what the automated run's session last reported.
    QString Status() const { return run ? runStatus : sbStatus()->currentMessage(); }
    int Progress() const { return run ? runProgress : prgProgress()->value(); }

    // The timers: the window's or the run's "tmrRetry" (250 ms) and
    // "tmrCloseWatchdog", and the session's "tmrWait" (250 ms), "tmrQuiet"
    // (250 ms), "tmrShotGrace" (150 ms) and "tmrCallDeadline". A tick is the
    // timer's own signal, so it runs exactly what the timer would have started.
    QTimer* Timer(const char* name) const
    {
        QTimer* timer = Root() ? Root()->findChild<QTimer*>(QLatin1String(name)) : nullptr;
        EXPECT_NE(timer, nullptr) << "no timer " << name;
        return timer;
    }
    bool Running(const char* name) const { return Timer(name)->isActive(); }
    void Tick(const char* name, int times = 1) const
    {
        for (int i = 0; i < times; ++i)
            QMetaObject::invokeMethod(Timer(name), "timeout");
    }
    // The next tick a capture waits for: the grace window's first, then the
    // quiet wait's, the wait timer's and the page shaping's. False when none runs.
    bool TickCaptureTimer() const
    {
        for (const char* name : { "tmrShotGrace", "tmrQuiet", "tmrWait", "tmrShaping" }) {
            if (Running(name)) {
                Tick(name);
                return true;
            }
        }
        return false;
    }

    // The browser answers the latest call of a method.
    void AnswerLast(const char* method, bool success, std::string_view json)
    {
        const auto calls = chromium->CallsOf(QLatin1String(method));
        ASSERT_FALSE(calls.empty()) << method;
        chromium->Result(calls.back().id, success, json);
    }

    // The program folder of this test, with its trailing '/'.
    QString AppFolder() const { return appDir.path() + QLatin1Char('/'); }

    // The window's log lines written since the test began.
    QStringList LogLines() const { return logLines; }
    // Log lines since the last call of this function.
    QStringList NewLogLines()
    {
        const QStringList all = LogLines();
        const QStringList fresh = all.mid(seenLines);
        seenLines = static_cast<int>(all.size());
        return fresh;
    }
    bool LogHas(const QString& line) const { return LogLines().contains(line); }

    // The Yes/No box: the question is kept, the answer is the test's.
    bool AskYesNo(const QString& title, const QString& text)
    {
        questions << title + QStringLiteral(" | ") + text;
        return answerYes;
    }

    TMainFormServices services;
    std::unique_ptr<TMainForm> form;
    std::unique_ptr<TShotRun> run;
    FakeChromium* chromium = nullptr;
    std::vector<int> exitCodes;
    QStringList messages;
    std::vector<TMessageKind> messageKinds; // the icon of each message
    QStringList questions; // "title | text" of each Yes/No box
    bool answerYes = false;
    QStringList openedUrls; // handed to the desktop
    QStringList shownFiles; // shown selected in the file manager
    QString standardOutput; // what the automated run wrote to the process's output
    QStringList standardError; // the automated run's lines on standard error
    QByteArray standardOutputBytes; // the PNG of --out -
    QString runStatus; // the status the automated run's session last reported
    int runProgress = 0;
    int hardExitThreads = 0;
    int loopQuits = 0; // the main window's close ended the message loop
    uint32_t tickNow = 100000; // what MainFormHooks().TickCount returns
    int browserRestarts = 0; // new browser processes the window asked for
    bool restartStarts = true; // what each such request answers
    bool asRoot = false; // a file:// address and a web address need different browsers
    bool browserForFiles = false; // as root: the running browser is the file:// one
    QStringList browserSwitches; // the addresses the browser was switched for

private:
    QTemporaryDir appDir;
    QStringList logLines;
    int seenLines = 0;
};
