// A window (or an automated run) with a live browser and a scripted page
// behind it: the page answers the DevTools calls in the order they were made, and the
// window's timers tick through their own signals, so a whole capture runs as
// it would against a real page, seen only from outside the window.
#pragma once

#include "CaptureSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <functional>
#include <optional>
#include <string>
#include <utility>

class ScriptedPageTest : public WindowTest {
protected:
    // A new window shown, its browser created and reported; nothing loaded yet.
    TMainForm& LiveForm()
    {
        TMainForm& f = MakeForm();
        ShowForm(0);
        chromium->AfterCreated();
        answered_ = 0;
        captureCalls = 0;
        Session()->installEventFilter(&posted_);
        return f;
    }
    // A new automated run of these options, started, its page created and
    // reported; nothing loaded yet.
    TShotRun& LiveRun(const TShotOptions& options)
    {
        TShotRun& r = MakeRun(options);
        r.Start();
        chromium->AfterCreated();
        answered_ = 0;
        captureCalls = 0;
        Session()->installEventFilter(&posted_);
        return r;
    }

    // The page's measured size and its answer to each Page.captureScreenshot
    // (counted from 0 over the whole test).
    int pageWidth = 1440;
    int pageHeight = 3000;
    // Without one, each call gets an image of the size it asked for.
    TCaptureReply captureReply;
    int captureCalls = 0;

    // Answers the calls, delivers the window's own messages and ticks the
    // running timers until the window waits for nothing any more or an
    // automated run has ended.
    void RunPage(int limit = 500)
    {
        for (int step = 0; step < limit && exitCodes.empty(); ++step) {
            if (answered_ < chromium->devToolsCalls.size()) {
                AnswerAsThePage(*chromium, chromium->devToolsCalls[answered_++], pageWidth,
                    pageHeight, captureReply, captureCalls);
                continue;
            }
            const int before = posted_.count;
            const bool waited = Session()->WaitForDelivery();
            QCoreApplication::sendPostedEvents(Session(), 0);
            if (waited || posted_.count != before)
                continue;
            if (!TickCaptureTimer())
                return;
        }
    }

    // The calls of one method made since the first `from` calls.
    std::vector<FakeChromium::DevToolsCall> CallsSince(size_t from, const char* method) const
    {
        std::vector<FakeChromium::DevToolsCall> out;
        for (size_t i = from; i < chromium->devToolsCalls.size(); ++i)
            if (chromium->devToolsCalls[i].method == QLatin1String(method))
                out.push_back(chromium->devToolsCalls[i]);
        return out;
    }

    // The files the window has written into its shots folder.
    QStringList ShotFiles() const
    {
        QStringList out;
        const QDir dir(AppFolder() + QStringLiteral("shots"));
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
            out << dir.filePath(name);
        return out;
    }
    static QByteArray ReadAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    // Counts the window's own messages as they are dispatched.
    struct PostedCounter : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            const QEvent::Type type = e->type();
            if (type == WM_SHOT_READY || type == WM_CAPTURE_ERR || type == WM_NEXT_CHUNK)
                ++count;
            return false;
        }
    } posted_;
    size_t answered_ = 0;
};
