// Tools > Clear Cache... and the Help menu, driven through their menu items.
#include "AboutBox.h"
#include "CacheClearing.h"
#include "CaptureSupport.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Compared whole with the recorded message, so a change of wording in the window has to be made
// here too.
const QString kBusyText
    = QStringLiteral("Please wait until the current capture finishes, or press Stop first.");
// The wording for a copy that keeps its data beside the program; an installed copy names the whole
// path and is checked in a test of its own. The line breaks are part of the comparison.
const QString kQuestionText = QStringLiteral("This deletes the browser cache stored under\r\n"
                                             "cef_userdata (cookies and settings are kept).\r\n"
                                             "\r\n"
                                             "Continue?");

// Creates a one-byte file and the folders above it. The assertion leaves only this helper, so a
// test goes on after a failed Touch, though it is already marked as failed.
void Touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("x");
}

// Sets or clears the immutable flag: the one thing that stops root from
// deleting a file, as the browser's open files stop the Windows build.
bool SetImmutable(const QString& path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The set call replaces the whole set of flags, so the present ones are read first and only
    // the immutable bit is changed.
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    // False where the file system has no such flags or the process may not change them; the test
    // that needs the lock then skips.
    return ok;
}

// Makes a file impossible to delete: immutable for root, a read-only folder
// around it for anyone else.
bool LockFile(const QString& path, bool on)
{
    // Root is not held back by folder permissions, so the read-only folder below would not stop
    // it.
    if (::geteuid() == 0)
        return SetImmutable(path, on);
    // Deleting a file needs write permission on its folder, not on the file. Mode 0555 therefore
    // locks every file in that folder, which is why the expected counts differ between root and
    // other users.
    return ::chmod(QFile::encodeName(QFileInfo(path).path()).constData(), on ? 0555 : 0755) == 0;
}

// Adds to the window fixture a way to stop a capture at a chosen stage, and the unlocking of a
// file that a test made undeletable.
class MaintenanceCommands : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        answerYes = true;
    }
    void TearDown() override
    {
        // Runs also when an assertion ended the test early. It comes before the base class tears
        // down, because a file still locked could not be deleted by any later clean-up.
        if (!locked.isEmpty())
            LockFile(locked, false);
        WindowTest::TearDown();
    }

    // The action's handler has finished when this returns, so a test can check questions, messages
    // and files on the next line.
    void ClearCache() { mnuClearCache()->trigger(); }

    // An interactive capture of the viewport, taken as far as the stage:
    // loading, the settle wait, measuring, capturing, done.
    void RunCaptureTo(int stage)
    {
        const QString page = QStringLiteral("http://127.0.0.1:8000/a.html");
        ShowForm(0);
        chromium->AfterCreated();
        if (stage == 0)
            return;
        chkFullPage()->setChecked(false);
        edtUrl()->setText(page);
        // For stage 2 a wait of 1000 ms keeps the run in the settle wait, as nothing here lets
        // that time pass. With 0 the run goes on to the evaluate call that is answered below.
        edtWait()->setText(stage == 2 ? QStringLiteral("1000") : QStringLiteral("0"));
        btnShot()->click();
        if (stage == 1)
            return;
        chromium->LoadEnd(page);
        if (stage == 2)
            return;
        AnswerLast("Runtime.evaluate", true, "{}"); // the page is quiet
        if (stage == 3)
            return;
        AnswerLast("Page.getLayoutMetrics", true, "{}");
        if (stage == 4)
            return;
        // The answer is built from the parameters of the capture call just recorded, so that call
        // must have been made: back() on an empty list is undefined.
        AnswerLast("Page.captureScreenshot", true,
            FittingReply(
                chromium->CallsOf(QStringLiteral("Page.captureScreenshot")).back().params));
        // The image written on the delivery worker, then its result taken.
        Session()->WaitForDelivery();
        // No event loop runs here, so what was posted to the session is delivered by hand. The 0
        // stands for events of every type.
        QCoreApplication::sendPostedEvents(Session(), 0);
        QCoreApplication::sendPostedEvents(Session(), 0);
    }
    bool Exists(const QString& relative) const { return QFileInfo::exists(root + relative); }

    QString Marker() const { return ClearCacheMarkerPath(services.Home); }

    // Ends in a slash, so relative names can be appended directly; the installed-copy test chops
    // that slash off again.
    const QString root = AppFolder() + QStringLiteral("cef_userdata/");
    QString locked; // a file LockFile made undeletable
};

// Each row brings a new window to one stage and tries the command there: before a capture and
// after a finished one it asks, at the four stages between it only shows the busy text.
TEST_F(MaintenanceCommands, RefusedOnlyWhileACaptureRuns)
{
    struct Row {
        int stage;
        bool asks;
        int progress; // shows that the capture stands where the row says
    };
    const Row rows[] = { { 0, true, 0 }, { 1, false, 15 }, { 2, false, 45 }, { 3, false, 65 },
        { 4, false, 85 }, { 5, true, 100 } };
    // Declined, so that a row that asks deletes nothing and adds no result message; the message
    // list must be empty for those rows.
    answerYes = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stage);
        // The old window goes first, so no row inherits the capture its predecessor left half
        // done.
        form.reset();
        RunCaptureTo(row.stage);
        // Proves that the run really stands at the stage: a row for stage 3 that got stuck in the
        // settle wait would show 45 instead of 65 and still be refused, passing for the wrong
        // reason.
        EXPECT_EQ(Progress(), row.progress);
        questions.clear();
        messages.clear();
        ClearCache();
        EXPECT_EQ(questions.size(), row.asks ? 1 : 0);
        EXPECT_EQ(messages, row.asks ? QStringList() : QStringList { kBusyText });
    }
}

TEST_F(MaintenanceCommands, ClearsOnlyTheCacheFoldersAndReportsTheCount)
{
    // Five files in four cache folders, which gives the count of 5 expected below. The nested file
    // and the dot file catch a listing that is not recursive or leaves out hidden names.
    const QStringList caches = { "cache/index", "cache/a/b/deep.bin", "GPUCache/data_0",
        "Default/Cache/Cache_Data/f_000001", "Default/DawnCache/.hidden" };
    // Three of these lie under Default beside two of the cache folders, so deleting Default as a
    // whole would be noticed.
    const QStringList kept = { "Default/Cookies", "Local State", "Default/Preferences",
        "Default/Local Storage/leveldb/000003.log" };
    for (const QString& f : caches + kept)
        Touch(root + f);
    MakeForm();

    // Declining touches nothing and says nothing.
    answerYes = false;
    ClearCache();
    EXPECT_EQ(questions, QStringList { QStringLiteral("Clear Cache | ") + kQuestionText });
    EXPECT_TRUE(messages.isEmpty());
    for (const QString& f : caches + kept)
        EXPECT_TRUE(Exists(f)) << f.toStdString();

    answerYes = true;
    ClearCache();
    EXPECT_EQ(messages, QStringList { "Cache cleared: 5 file(s) removed." });
    // The folders themselves must be gone, not just emptied.
    for (const QString& f :
        QStringList { "cache", "GPUCache", "Default/Cache", "Default/DawnCache" })
        EXPECT_FALSE(Exists(f)) << f.toStdString();
    for (const QString& f : kept)
        EXPECT_TRUE(Exists(f)) << f.toStdString();
    // The marker is for files left over; a complete clearing must not leave one.
    EXPECT_FALSE(QFileInfo::exists(Marker()));

    messages.clear();
    // With the folders gone the second run has its own message instead of a count of 0.
    ClearCache();
    EXPECT_EQ(messages, QStringList { "Nothing to clear - the cache is already empty." });
}

TEST_F(MaintenanceCommands, FilesThatStayAreLeftForTheNextStart)
{
    // Four files in three cache folders. The one named in-use gets locked, and b lies beside it to
    // show what a read-only folder does to a neighbour.
    Touch(root + "cache/a");
    Touch(root + "Code Cache/js/in-use");
    Touch(root + "Code Cache/js/b");
    Touch(root + "Default/GPUCache/c");
    if (!LockFile(root + "Code Cache/js/in-use", true))
        GTEST_SKIP() << "no way to make a file undeletable here";
    // Set only once the lock has worked, so TearDown never unlocks a file that was not locked.
    locked = root + "Code Cache/js/in-use";
    MakeForm();

    ClearCache();
    // Under a read-only folder its neighbour stays too.
    const int stuck = ::geteuid() == 0 ? 1 : 2;
    // As root one file stays, giving 3 removed and 1 left; for other users the neighbour stays
    // too, giving 2 and 2.
    EXPECT_EQ(messages,
        QStringList { QStringLiteral("Removed %1 file(s); %2 could not be deleted because the "
                                     "browser is using them.\r\nThe remaining files will be "
                                     "removed the next time Lumacap starts.")
                          .arg(4 - stuck)
                          .arg(stuck) });
    QFile marker(Marker());
    ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
    // The content is 1 for either user, although two files may be left, so it is not a count of
    // them.
    EXPECT_EQ(marker.readAll(), "1");
    marker.close();
    EXPECT_TRUE(Exists("Code Cache/js/in-use"));
    // One stuck file does not end the clearing: another folder is still removed completely.
    EXPECT_FALSE(Exists("cache"));

    // A start while the file is still held keeps the marker for the next one.
    ClearCacheAtStart(services.Home);
    EXPECT_TRUE(Exists("Code Cache/js/in-use"));
    EXPECT_TRUE(QFileInfo::exists(Marker()));

    LockFile(locked, false);
    // Emptied because the file is about to be deleted, and TearDown would otherwise try to unlock
    // a path that is gone.
    locked.clear();
    ClearCacheAtStart(services.Home);
    EXPECT_FALSE(Exists("Code Cache"));
    EXPECT_FALSE(QFileInfo::exists(Marker()));
}

// A folder that cannot be listed counts as one failure and keeps its files,
// sub-folders included: a clearing that silently skipped them would report
// success and leave no marker.
TEST_F(MaintenanceCommands, AnUnlistableFolderCountsAsAFailure)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root lists every folder";
    Touch(root + "cache/top");
    Touch(root + "cache/sub/hidden-from-listing");
    Touch(root + "GPUCache/g");
    // Mode 0 denies listing the folder. The mode is put back at the end, which is why the checks
    // in between are EXPECTs that let the test run on.
    ASSERT_EQ(::chmod(QFile::encodeName(root + "cache/sub").constData(), 0), 0);
    int failed = 0;
    // The one file removed is GPUCache/g. The file cache/top could have been deleted, but it stays
    // because a folder beside it could not be listed.
    EXPECT_EQ(ClearCacheFolders(services.Home, failed), 1);
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(Exists("cache/top"));
    ::chmod(QFile::encodeName(root + "cache/sub").constData(), 0755);
}

// The product has no web site: the Help menu holds the manual and the About box.
TEST_F(MaintenanceCommands, TheHelpMenuHoldsNoWebSite)
{
    MakeForm();
    QStringList items;
    for (QAction* action : form->findChild<QMenu*>("mnuHelp")->actions())
        if (!action->isSeparator())
            items << action->text();
    // The texts carry the & of their shortcut keys, and the order of the items counts as well.
    EXPECT_EQ(items, QStringList({ "User &Manual", "&About..." }));

    // An empty target never reaches the desktop.
    openedUrls.clear();
    OpenInShell(QString(), services.OpenUrl);
    EXPECT_TRUE(openedUrls.isEmpty());
}

// The manual is the HTML file installed with the program: beside the
// executable in a build or portable copy, under share/doc when installed.
TEST_F(MaintenanceCommands, UserManualOpensTheInstalledFile)
{
    // Both paths are relative to the test's folder. The installed row finds the manual by going
    // from usr/bin/ to usr/share/doc/lumacap/, so the prefix itself does not matter.
    struct Row {
        const char* name;
        const char* exeDir; // below the test's folder
        const char* manual; // empty: none there
    } rows[] = {
        { "beside the executable", "", "lumacap.html" },
        { "installed", "usr/bin/", "usr/share/doc/lumacap/lumacap.html" },
        { "missing", "opt/bin/", "" },
    };
    // Files made for earlier rows stay on disk, so the missing row uses opt/bin/, where no row has
    // put a manual beside the executable or under opt/share.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        form.reset();
        const QString manual = AppFolder() + row.manual;
        QDir().mkpath(AppFolder() + row.exeDir);
        if (*row.manual) {
            QDir().mkpath(QFileInfo(manual).absolutePath());
            QFile file(manual);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("<html></html>");
        }
        services.ExeDir = AppFolder() + row.exeDir;
        MakeForm();
        openedUrls.clear();
        messages.clear();
        mnuManual()->trigger();
        if (*row.manual) {
            EXPECT_EQ(openedUrls, QStringList { QUrl::fromLocalFile(manual).toString() });
            EXPECT_TRUE(messages.isEmpty());
        } else {
            EXPECT_TRUE(openedUrls.isEmpty());
            // An ASSERT, since indexing an empty list below would be out of range.
            ASSERT_EQ(messages.size(), 1);
            EXPECT_TRUE(messages[0].contains("man lumacap")) << messages[0].toStdString();
            EXPECT_EQ(messageKinds.back(), TMessageKind::Warning);
        }
    }
}

TEST_F(MaintenanceCommands, AnInstalledCopyNamesItsCacheFolderInFull)
{
    services.Home.Kind = THomeKind::Installed;
    MakeForm();
    answerYes = false;
    ClearCache();
    // Here the question holds the full folder path without its trailing slash, where the other
    // copy says just cef_userdata.
    EXPECT_EQ(questions,
        QStringList { "Clear Cache | This deletes the browser cache stored under\r\n"
            + root.chopped(1) + " (cookies and settings are kept).\r\n\r\nContinue?" });
}

TEST_F(MaintenanceCommands, AboutBoxShowsTheProductAndItsManual)
{
    const QString manual = AppFolder() + "lumacap.html";
    {
        // The block closes the file, so it is complete on disk before the box looks for it.
        QFile file(manual);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<html></html>");
    }
    services.ExeDir = AppFolder();
    ShowForm();
    form->move(200, 150);
    // The second round shows that the box can be opened again after it was closed.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        openedUrls.clear();
        bool seen = false;
        // Triggering the menu item blocks until the modal box closes, so the checks are queued
        // beforehand and run inside the box's own event loop.
        QTimer::singleShot(0, form.get(), [&] {
            auto* box = qobject_cast<TAboutBox*>(QApplication::activeModalWidget());
            // A failed ASSERT leaves only this lambda; seen then stays false and the check after
            // the trigger reports it.
            ASSERT_NE(box, nullptr);
            seen = true;
            EXPECT_EQ(box->parentWidget(), form.get());
            EXPECT_EQ(box->windowTitle(), "About Lumacap");
            EXPECT_EQ(box->size(), QSize(440, 286));
            EXPECT_EQ(box->minimumSize(), box->maximumSize()) << "the box must not resize";
            const QPoint offset = box->frameGeometry().center() - form->frameGeometry().center();
            // The length is the sum of both distances: 30 across and 10 down passes, 30 and 11
            // does not.
            EXPECT_LE(offset.manhattanLength(), 40) << "not centred on the main window";

            struct Row {
                QLabel* label;
                QString text;
                QPoint at;
            };
            // The link's expected text is shortened with the label's own font metrics to 322
            // pixels, so the row holds for any font and path length. The tooltip must still give
            // the full path.
            const Row rows[] = {
                { box->lblTitle, "Lumacap 1.0", { 20, 18 } },
                { box->lblTagline, "Full-page screenshot tool for Linux", { 20, 52 } },
                { box->lblManual, "Manual:", { 20, 140 } },
                { box->lblManualLink,
                    box->lblManualLink->fontMetrics().elidedText(manual, Qt::ElideMiddle, 322),
                    { 98, 140 } },
                { box->lblLogFolder, AppFolder(), { 98, 80 } },
                { box->lblProfileFolder, AppFolder() + "cef_userdata", { 98, 98 } },
                { box->lblShotsFolder, AppFolder() + "shots", { 98, 116 } },
            };
            for (const Row& row : rows) {
                EXPECT_EQ(row.label->text(), row.text);
                EXPECT_EQ(row.label->pos(), row.at) << row.text.toStdString();
            }
            EXPECT_EQ(box->lblManualLink->toolTip(), manual);
            EXPECT_TRUE(box->lblTitle->font().bold());
            EXPECT_EQ(box->lblTitle->font().pointSize(), 14);
            EXPECT_TRUE(box->lblManualLink->font().underline());
            EXPECT_EQ(
                box->lblManualLink->palette().color(QPalette::WindowText), QColor(0, 102, 204));
            EXPECT_EQ(box->lblManualLink->cursor().shape(), Qt::PointingHandCursor);
            EXPECT_EQ(box->btnOk->geometry(), QRect(344, 228, 76, 28));
            // No placeholder site or mail address anywhere in the box.
            for (const QLabel* label : box->findChildren<QLabel*>()) {
                EXPECT_FALSE(label->text().contains("example.com")) << label->text().toStdString();
                EXPECT_FALSE(label->text().contains("mailto:")) << label->text().toStdString();
            }

            QTest::mouseClick(box->lblManualLink, Qt::LeftButton);
            QTest::mouseClick(box->lblManual, Qt::LeftButton); // not a link
            // Exactly one address after two clicks: the caption beside the link must not open
            // anything.
            EXPECT_EQ(openedUrls, QStringList { QUrl::fromLocalFile(manual).toString() });
            // Closes the box, so nothing may use it after this click.
            QTest::mouseClick(box->btnOk, Qt::LeftButton);
        });
        // Ends a box the clicks above failed to close, so the test cannot hang.
        QTimer::singleShot(5000, form.get(), [] {
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        });
        mnuAbout()->trigger();
        EXPECT_TRUE(seen);
        EXPECT_TRUE(form->findChildren<TAboutBox*>().isEmpty()) << "the box outlived its close";
    }
}

// Without a manual file the box names the manual page, and nothing is a link.
TEST_F(MaintenanceCommands, AboutBoxWithoutAManualNamesTheManualPage)
{
    // Built directly and never shown, with an empty manual path; the click handler is then called
    // by hand.
    TAboutBox box(nullptr, "Lumacap 1.0", services.Home, QString(), services.OpenUrl);
    EXPECT_EQ(box.lblManualLink->text(), "man lumacap");
    EXPECT_FALSE(box.lblManualLink->font().underline());
    openedUrls.clear();
    box.ManualLinkClick();
    EXPECT_TRUE(openedUrls.isEmpty());
}

// A file manager on the session bus that records what it was asked to show.
class FakeFileManager : public QDBusVirtualObject {
public:
    QStringList shown;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // False tells Qt that the call was not handled, so only ShowItems is served.
        if (message.member() != QLatin1String("ShowItems"))
            return false;
        shown << message.arguments().value(0).toStringList();
        // A virtual object has to send its reply itself; without one the caller would be left
        // waiting.
        connection.send(message.createReply());
        return true;
    }
};

// Open Containing Folder selects the file in the desktop's file manager;
// without one on the bus the folder opens instead.
TEST(FileManager, ShowsTheFileSelectedElseOpensTheFolder)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus (run under dbus-run-session)";
    // The space in the path makes the test cover the encoding of the file address too.
    const QString file = QStringLiteral("/tmp/lumacap test/shot_1.png");
    QList<QUrl> opened;
    const auto open = [&](const QUrl& url) { opened << url; };

    ShowFileInFileManager(file, open);
    // Waiting this way keeps the event loop running, which a bus answer needs to arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 15000));
    EXPECT_EQ(opened, QList<QUrl> { QUrl::fromLocalFile(QStringLiteral("/tmp/lumacap test")) });

    FakeFileManager manager;
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    ASSERT_TRUE(
        bus.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager));
    // Forgets the folder opened in the first half, so the last check sees only what the second
    // call does.
    opened.clear();
    ShowFileInFileManager(file, open);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !manager.shown.isEmpty(); }, 5000));
    EXPECT_EQ(manager.shown, QStringList { QUrl::fromLocalFile(file).toString() });
    // Opening the folder would come after the request to the manager, so it gets a moment to show
    // up before its absence is checked.
    QTest::qWait(100);
    EXPECT_TRUE(opened.isEmpty());
    // The manager is a local object, so it is taken off the bus before it goes out of scope.
    bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
}

} // namespace
