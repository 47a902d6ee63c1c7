// Two pages of one browser, a session on each, captured at once over the
// same transport: each command goes out on its page's session, each answer
// and event reaches only the page it belongs to.
#include "SessionBrowser.h"

using namespace sessiontest;

namespace {

// The command's clip as "x,y,w,h".
std::string Clip(const Command& c)
{
    const QJsonObject clip = QJsonDocument::fromJson(QByteArray::fromStdString(c.Params))
                                 .object()
                                 .value(QLatin1String("clip"))
                                 .toObject();
    return QStringLiteral("%1,%2,%3,%4")
        .arg(clip.value(QLatin1String("x")).toInt())
        .arg(clip.value(QLatin1String("y")).toInt())
        .arg(clip.value(QLatin1String("width")).toInt())
        .arg(clip.value(QLatin1String("height")).toInt())
        .toStdString();
}

std::vector<std::string> Clips(const enginetest::ScriptedTransport& transport, const Page& p)
{
    std::vector<std::string> out;
    for (const Command& c : transport.Sent) {
        if (c.Session == p.Session && c.Method == "Page.captureScreenshot")
            out.push_back(Clip(c));
    }
    return out;
}

std::vector<std::string> Lines(const std::vector<std::string>& wire, const std::string& method)
{
    std::vector<std::string> out;
    for (const std::string& line : wire) {
        if (line.rfind(method + ' ', 0) == 0)
            out.push_back(line);
    }
    return out;
}

TEST_F(SessionTest, TwoPagesAtOnceEachGetTheirOwnAnswers)
{
    newestFirst = true; // the answers of both pages cross each other
    Page& a = NewPage(800, 2000);
    Page& b = NewPage(2500, 11000); // slabs of 4000 rows
    b.Stripe = 1300;
    ASSERT_EQ(a.Session, "S1");
    ASSERT_EQ(b.Session, "S2");
    a.Capture->Start(Options(QStringLiteral("a.png")), TCaptureStart::Load);
    b.Capture->Start(Options(QStringLiteral("b.png"), 2500), TCaptureStart::Load);
    Run();

    ASSERT_EQ(a.Finishes, 1) << a.LastStatus();
    ASSERT_EQ(b.Finishes, 1) << b.LastStatus();
    EXPECT_EQ(a.Failures + b.Failures, 0);
    EXPECT_EQ(Clips(transport, a), (std::vector<std::string> { "0,0,800,2000" }));
    EXPECT_EQ(Clips(transport, b),
        (std::vector<std::string> { "0,0,2500,4000", "0,4000,2500,4000", "0,8000,2500,4000" }));
    EXPECT_EQ(Lines(Wire(a), "Page.navigate"),
        (std::vector<std::string> { R"(Page.navigate {"url":"http://127.0.0.1:8000/a.png"})" }));
    EXPECT_EQ(Lines(Wire(b), "Page.navigate"),
        (std::vector<std::string> { R"(Page.navigate {"url":"http://127.0.0.1:8000/b.png"})" }));
    // Every command of a capture went out on one page's session or the other
    // (the browser's own, Target.* and Browser.*, on none).
    for (const Command& c : transport.Sent) {
        if (c.Method.rfind("Target.", 0) != 0 && c.Method.rfind("Browser.", 0) != 0) {
            EXPECT_TRUE(c.Session == "S1" || c.Session == "S2") << c.Method;
        }
    }

    const QImage imageA = ReadImage(a.Finished.SavedPath);
    const QImage imageB = ReadImage(b.Finished.SavedPath);
    EXPECT_EQ(a.Finished.SavedPath, Options(QStringLiteral("a.png")).OutPath);
    EXPECT_EQ(b.Finished.SavedPath, Options(QStringLiteral("b.png")).OutPath);
    EXPECT_EQ(imageA.size(), QSize(800, 2000));
    EXPECT_EQ(imageB.size(), QSize(2500, 11000));
    EXPECT_EQ(Bands(imageA, 0), a.Bands(2000));
    EXPECT_EQ(Bands(imageB, 2499), b.Bands(11000));
    EXPECT_EQ(a.Progress, std::vector<int>());
    EXPECT_EQ(b.Progress, (std::vector<int> { 65, 75, 85, 95 }));
}

// One page's load events and its failure are its own: the other page's
// capture neither waits for them nor ends with them.
TEST_F(SessionTest, OnePagesLoadAndFailureLeaveTheOtherAlone)
{
    Page& a = NewPage(800, 2000);
    Page& b = NewPage(800, 1500);
    b.LoadsAtOnce = false;
    a.Capture->Start(Options(QStringLiteral("a.png")), TCaptureStart::Load);
    b.Capture->Start(Options(QStringLiteral("b.png")), TCaptureStart::Load);
    Run();
    ASSERT_EQ(a.Finishes, 1) << a.LastStatus();
    EXPECT_EQ(b.Capture->State(), TCaptureState::Loading);
    EXPECT_EQ(
        b.Statuses, (std::vector<std::string> { "1: Loading http://127.0.0.1:8000/b.png ..." }));
    EXPECT_EQ(Count(b, "Page.getLayoutMetrics"), 0);

    // The browser's own session and page A's tell of a load on B's target: not B's.
    PageEvent(nullptr, "Page.loadEventFired");
    PageEvent(&a, "Page.frameNavigated",
        R"({"frame":{"id":"T2","loaderId":"L5","url":"http://127.0.0.1:8000/b.png"}})");
    PageEvent(&a, "Page.loadEventFired");
    EXPECT_EQ(b.Capture->State(), TCaptureState::Loading);

    LoadEvents(b, "http://127.0.0.1:8000/b.png");
    Run([&] { return b.Capture->State() == TCaptureState::Settling; });
    ASSERT_EQ(b.Capture->State(), TCaptureState::Settling);
    PageEvent(&b, "Network.requestWillBeSent",
        R"({"requestId":"L9","loaderId":"L9","frameId":"T2","type":"Document","request":{"url":"http://127.0.0.1:8000/next"}})");
    PageEvent(&b, "Network.loadingFailed",
        R"({"requestId":"L9","errorText":"net::ERR_CONNECTION_REFUSED"})");
    Run();

    ASSERT_EQ(b.Failures, 1);
    EXPECT_EQ(b.Failed.ExitCode, ecLoadFailed);
    EXPECT_EQ(b.Failed.Reason, QStringLiteral("Load failed (-102): net::ERR_CONNECTION_REFUSED"));
    EXPECT_EQ(b.Finishes, 0);
    EXPECT_EQ(a.Finishes, 1);
    EXPECT_EQ(a.Failures, 0);
    EXPECT_EQ(a.Capture->State(), TCaptureState::Done);
    EXPECT_EQ(Bands(ReadImage(a.Finished.SavedPath), 0), "R700 G700 B600");
}

} // namespace
