// The base of every window test: a scripted browser instead of the real one,
// hooks that record what would end the process or block on a dialog, the
// window's log lines of this test (in a log file of its own), and a check
// that no window leaked.
#pragma once

#include "FakeChromium.h"
#include "Log.h"
#include "MainForm.h"

#include <QApplication>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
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
        savedHooks = MainFormHooks();
        MainFormHooks().ExitProcess = [this](int code) { exitCodes.push_back(code); };
        MainFormHooks().ShowMessage = [this](QWidget*, const QString& text) { messages << text; };
        MainFormHooks().StartHardExitThread = [this] { ++hardExitThreads; };
        MainFormHooks().TickCount = [this] { return tickNow; };
        MainFormHooks().QuitMessageLoop = [this] { ++loopQuits; };
        SetChromiumFactory([this](QObject* owner) {
            chromium = new FakeChromium(owner);
            return chromium;
        });
        ASSERT_TRUE(logDir.isValid());
        SetLogPathForTesting(LogPath());
    }

    void TearDown() override
    {
        form.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetChromiumFactory(nullptr);
        MainFormHooks() = savedHooks;
        EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty())
            << "a top-level window outlived its test";
        for (QWidget* w : QApplication::topLevelWidgets())
            delete w;
        SetLogPathForTesting(QString());
    }

    // The window as the startup sequence makes it (not shown yet).
    TMainForm& MakeForm()
    {
        form = std::make_unique<TMainForm>();
        return *form;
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

    QString LogPath() const { return logDir.filePath(QStringLiteral("startup.log")); }

    // The window's log lines written since the test began, without their bar.
    QStringList LogLines() const
    {
        QFile file(LogPath());
        QStringList lines;
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        const QString text = QString::fromUtf8(file.readAll());
        static const QString bar = QStringLiteral("        | ");
        for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            if (line.startsWith(bar))
                lines << line.mid(bar.size());
        return lines;
    }
    // Log lines since the last call of this function.
    QStringList NewLogLines()
    {
        const QStringList all = LogLines();
        const QStringList fresh = all.mid(seenLines);
        seenLines = static_cast<int>(all.size());
        return fresh;
    }
    bool LogHas(const QString& line) const { return LogLines().contains(line); }

    std::unique_ptr<TMainForm> form;
    FakeChromium* chromium = nullptr;
    std::vector<int> exitCodes;
    QStringList messages;
    int hardExitThreads = 0;
    int loopQuits = 0; // the main window's close ended the message loop
    uint32_t tickNow = 100000; // what MainFormHooks().TickCount returns

private:
    TMainFormHooks savedHooks;
    QTemporaryDir logDir;
    int seenLines = 0;
};
