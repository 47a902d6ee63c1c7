// Tools > Page Options... and Capture This Element against the scripted
// browser: the dialog refuses a bad value, the options show in the status
// bar, Capture and Open give the page their setup before it loads and the
// shaping after, and the live page's menu captures the element under the
// mouse of the page as it is.
#include "CaptureRun.h"
#include "PageScripts.h"
#include "ShapingScripts.h"
#include "WindowParent.h"

#include <QFile>
#include <QImageReader>
#include <QMenu>
#include <QPlainTextEdit>

namespace {

using PageOptions = CaptureRun;

// The method names of the recorded calls in order, starting at an index. A test notes the number
// of calls before an action and passes it here to see only what the action sent.
QStringList Methods(const FakeChromium& chromium, size_t from = 0)
{
    QStringList out;
    for (size_t i = from; i < chromium.devToolsCalls.size(); ++i)
        out << chromium.devToolsCalls[i].method;
    return out;
}

TEST_F(PageOptions, TheyShapeCaptureAndOpenAndShowInTheStatusBar)
{
    const QString cookies = tempDir.filePath(QStringLiteral("cookies.txt"));
    {
        QFile f(cookies);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One cookie line with fields parted by tabs and the value last. Part of that value is
        // what the log is searched for later.
        f.write("127.0.0.1\tFALSE\t/\tFALSE\t0\tSID\tcookie-s3cret\n");
    }
    // What the user types into the dialog before pressing OK.
    QString hide = QStringLiteral("#banner\ndiv[");
    QString refused;
    // Stands in for showing the dialog. It holds hide and refused by reference, so the test
    // changes the input between two triggers and reads the error afterwards.
    services.RunDialog = [&](QDialog& dialog) {
        dialog.findChild<QPlainTextEdit*>(QStringLiteral("edtHide"))->setPlainText(hide);
        dialog.findChild<QLineEdit*>(QStringLiteral("edtCookieFile"))->setText(cookies);
        dialog.findChild<QComboBox*>(QStringLiteral("cboColorScheme"))->setCurrentIndex(1);
        dialog.findChild<QCheckBox*>(QStringLiteral("chkNoAnimations"))->setChecked(true);
        // Accepting can be refused when a value is bad. The error label and the result are
        // therefore read after it, and the result decides what the caller is told.
        dialog.accept();
        refused = dialog.findChild<QLabel*>(QStringLiteral("lblError"))->text();
        return dialog.result() == QDialog::Accepted;
    };
    Interactive();
    QLabel* label = Part<QLabel>("lblPageOptions");
    QAction* options = Part<QAction>("mnuPageOptions");
    options->trigger();
    // The text div[ has four characters, so the missing name is reported at character 5.
    EXPECT_EQ(refused.toStdString(),
        "--hide: 'div[' is not a valid CSS selector: expected a name (character 5)");
    EXPECT_FALSE(label->isVisibleTo(form.get())) << "nothing taken from a refused dialog";

    // The blank line and the spaces around .chat must drop out, which leaves the two selectors
    // counted as hide 2.
    hide = QStringLiteral("#banner\n\n  .chat  \n");
    options->trigger();
    EXPECT_TRUE(label->isVisibleTo(form.get()));
    EXPECT_EQ(label->text(), "Page options: hide 2, cookies 1, dark, no animations");
    for (const QString& line : LogLines())
        EXPECT_FALSE(line.contains(QLatin1String("s3cret"))) << line.toStdString();

    // Capture: the setup, the load once it is taken, the shaping after it.
    const size_t before = chromium->devToolsCalls.size();
    btnShot()->click();
    const QStringList setup = Methods(*chromium, before);
    EXPECT_TRUE(setup.contains("Network.setCookies"));
    EXPECT_TRUE(setup.contains("Emulation.setEmulatedMedia"));
    EXPECT_TRUE(setup.contains("Page.addScriptToEvaluateOnNewDocument"));
    // The setup calls are out but not yet answered, so the load must still be waiting; Run answers
    // them.
    EXPECT_TRUE(chromium->loadedUrls.isEmpty());
    Run();
    EXPECT_EQ(chromium->loadedUrls, QStringList { pageUrl });
    // Built from the trimmed selectors. The script is compared as a whole, so one stray space in a
    // selector would leave styles at 0.
    TPageShaping shaping;
    shaping.HideSelectors = QStringList { QStringLiteral("#banner"), QStringLiteral(".chat") };
    shaping.NoAnimations = true;
    int styles = 0;
    // Set before the load ends, because the shaping call comes after it. Other evaluate calls get
    // an empty object, and only the shaping script is counted.
    evaluateReply = [&](const FakeChromium::DevToolsCall& call) {
        if (Expression(call) != ApplyShapingScript(shaping))
            return std::string("{}");
        ++styles;
        return Value(R"({"hidden":[1,1],"removed":[],"refused":[],"settled":0})");
    };
    chromium->LoadEnd(pageUrl);
    Run();
    EXPECT_EQ(styles, 1);
    EXPECT_TRUE(Status().startsWith(QLatin1String("Done: 1440 x 3000 px")))
        << Status().toStdString();

    // Open: the setup again, then the load.
    chromium->loadedUrls.clear();
    btnOpen()->click();
    EXPECT_TRUE(chromium->loadedUrls.isEmpty());
    Run();
    EXPECT_EQ(chromium->loadedUrls, QStringList { pageUrl });
}

// The element is found in two steps: a script turns the mouse point into a selector, then a second
// one turns that selector into the box to capture.
TEST_F(PageOptions, CaptureThisElementTakesTheElementUnderTheMouse)
{
    Interactive();
    TCEFWindowParent* view = form->findChild<TCEFWindowParent*>();
    ASSERT_NE(view, nullptr);
    // The view and its frame get the same size, and the mouse point used below lies inside both.
    view->resize(1440, 900);
    view->ShowFrame(QImage(1440, 900, QImage::Format_RGB32), { 1440, 900, 0, 1 });
    QAction* action = Part<QAction>("mnuCaptureElement");
    const QPoint at(300, 200);
    // The signal is raised by hand in place of a right click; the menu it opens is closed by hand
    // as well.
    emit view->customContextMenuRequested(at);
    EXPECT_FALSE(action->isEnabled()) << "no page loaded yet";
    Part<QMenu>("mnuLivePage")->close();

    btnOpen()->click();
    chromium->LoadEnd(pageUrl);
    emit view->customContextMenuRequested(at);
    ASSERT_TRUE(action->isEnabled());
    action->trigger();
    Part<QMenu>("mnuLivePage")->close();
    // The view itself translates the mouse position to the page, so the test does not repeat that
    // calculation.
    const std::optional<QPointF> point = view->PagePoint(QPointF(at));
    ASSERT_TRUE(point.has_value());
    ASSERT_EQ(LastCall().method, kEvaluate);
    EXPECT_EQ(Expression(LastCall()), ElementAtPointScript(point->x(), point->y()));

    const QString selector = QStringLiteral("#top > div:nth-child(2)");
    // Only the box script for exactly this selector gets a box, so a changed or wrongly quoted
    // selector would find nothing.
    evaluateReply = [&](const FakeChromium::DevToolsCall& call) {
        return Expression(call) == ElementBoxScript(selector)
            ? Value(R"({"found":true,"x":20,"y":1200,"width":600,"height":2500})")
            : std::string("{}");
    };
    // Answers the pending point lookup directly; the calls that follow from it are answered by
    // Run.
    chromium->Result(LastCall().id, true, Value(R"j({"selector":"#top > div:nth-child(2)"})j"));
    EXPECT_TRUE(chromium->loadedUrls.size() == 1) << "the page as it is, not loaded again";
    Run();
    const auto captures = chromium->CallsOf(kCapture);
    ASSERT_EQ(captures.size(), 1u);
    // The clip is the element's own box. It reaches from 1200 down to 3700, well below the 900
    // pixels of the view.
    EXPECT_NE(captures[0].params.find(R"("clip":{"x":20,"y":1200,"width":600,"height":2500)"),
        std::string::npos)
        << captures[0].params;
    EXPECT_TRUE(Status().startsWith(QLatin1String("Done: 600 x 2500 px")))
        << Status().toStdString();
}

} // namespace
