// Slab capture against the scripted browser: the plan for the measured page,
// whole chunked runs with real slab images, the stitch cut to its memory
// budget, a stitch that fails, and the retries that run in slabs.
#include "CaptureRun.h"

#include <QImageReader>

namespace {

using Slabs = CaptureRun;

std::string SlabClip(int y, int height, int width = 1440)
{
    return Clip(true, y, width, height);
}

QString PlanLine(int w, int h, int mpx, int count, int slabHeight, int shrink)
{
    return QStringLiteral(
        "SendCaptureScreenshot: total %1x%2 = %3M px exceeds SafeSingleShotPixels "
        "(10M px) -> CHUNKED capture: %4 slabs of %1x%5 (shrink=%6), slab budget 10M px")
        .arg(w)
        .arg(h)
        .arg(mpx)
        .arg(count)
        .arg(slabHeight)
        .arg(shrink);
}

std::vector<std::string> CaptureParams(const FakeChromium& chromium)
{
    std::vector<std::string> out;
    for (const auto& call : chromium.CallsOf(kCapture))
        out.push_back(call.params);
    return out;
}

// The first capture of an automated run, for the size the page measures.
// Halved and forced plans come from failed attempts: see RetriesRunInSlabs.
TEST_F(Slabs, Plan)
{
    struct Row {
        const char* name;
        int width, height;
        int slabHeight, count, mpx; // slabHeight 0: one shot
    } rows[] = {
        { "1440 x 30000", 1440, 30000, 6944, 5, 43 },
        { "narrow page: at most 8192", 400, 30000, 8192, 4, 12 },
        { "widest page: 640 rows", 15625, 1000, 640, 2, 15 },
        { "1440 x 7000", 1440, 7000, 6944, 2, 10 },
        { "10,000,800 pixels", 1440, 6945, 6944, 2, 10 },
        { "9,999,360 pixels", 1440, 6944, 0, 0, 0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TShotOptions options = AutoOptions();
        options.WaitMs = 0;
        AutoRun(options);
        pageWidth = row.width;
        pageHeight = row.height;
        Start();
        ASSERT_NE(Run(kCapture), 0);
        const QStringList lines = NewLogLines();
        if (row.slabHeight == 0) {
            EXPECT_EQ(LastCall().params, Clip(true, 0, row.width, row.height));
            EXPECT_TRUE(lines.filter(QStringLiteral("CHUNKED")).isEmpty());
            EXPECT_EQ(Status(),
                QStringLiteral("Capturing image %1 x %2 px (100%)...")
                    .arg(row.width)
                    .arg(row.height));
        } else {
            ExpectInOrder(lines,
                { PlanLine(row.width, row.height, row.mpx, row.count, row.slabHeight, 0),
                    QStringLiteral("SendChunk: index=1/%1, y=0, clip=%2x%3")
                        .arg(row.count)
                        .arg(row.width)
                        .arg(row.slabHeight) });
            EXPECT_EQ(LastCall().method, kCapture);
            EXPECT_EQ(LastCall().params, SlabClip(0, row.slabHeight, row.width));
            EXPECT_EQ(Status(),
                QStringLiteral("Capturing chunk 1/%1 (%2 x %3, y=0)...")
                    .arg(row.count)
                    .arg(row.width)
                    .arg(row.slabHeight));
        }
        // One shot stands at the capture's mark; the first of several slabs at
        // measuring's, and the bar moves on from there.
        EXPECT_EQ(Progress(), row.slabHeight == 0 ? 85 : 65);
        // The call sent is the one whose answer is taken.
        Reply(true, kFitting);
        const QStringList taken = NewLogLines();
        EXPECT_TRUE(taken.value(0).startsWith(QStringLiteral("DevTools: capture ok, png bytes=")))
            << taken.value(0).toStdString();
        if (row.slabHeight > 0) {
            EXPECT_TRUE(taken.contains(
                QStringLiteral("DevTools: chunk 1/%1 captured (y=0)").arg(row.count)));
        }
    }
    EXPECT_EQ(PlanLine(1440, 30000, 43, 5, 6944, 0),
        QStringLiteral("SendCaptureScreenshot: total 1440x30000 = 43M px exceeds "
                       "SafeSingleShotPixels (10M px) -> CHUNKED capture: 5 slabs of 1440x6944 "
                       "(shrink=0), slab budget 10M px"));
}

// Automated runs of a 1440 x 17000 page in three slabs of distinct colours:
// each comes out at its own rows, the last cropped at the page's end; a
// slab that is not an image is taken again (below).
TEST_F(Slabs, ChunkedRunStitchesEachSlabAtItsRows)
{
    const QRgb red = qRgb(220, 0, 0), green = qRgb(0, 200, 0), blue = qRgb(0, 0, 230);
    struct Row {
        const char* name;
        bool middleBroken;
        QRgb middle;
    } rows[] = {
        { "three good slabs", false, green },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TShotOptions options = AutoOptions(QString::fromUtf8(row.name) + ".png");
        AutoRun(options);
        pageHeight = 17000;
        const QByteArray slabs[] = { SolidPng(1440, 6944, red),
            row.middleBroken ? QByteArray("these bytes are no PNG") : SolidPng(1440, 6944, green),
            SolidPng(1440, 6944, blue) };
        captureReply
            = [&slabs](int n) { return std::make_pair(true, CaptureReply(slabs[std::min(n, 2)])); };
        Start();
        Run();
        EXPECT_EQ(standardOutput, "OK " + options.OutPath + "\n");
        ASSERT_EQ(exitCodes, std::vector<int> { 0 });

        EXPECT_EQ(CaptureParams(*chromium),
            (std::vector<std::string> {
                SlabClip(0, 6944), SlabClip(6944, 6944), SlabClip(13888, 6944) }));
        EXPECT_EQ(dispatched.nextChunk, 2);
        EXPECT_EQ(dispatched.shotReady, 1);
        const QStringList lines = NewLogLines();
        ExpectInOrder(lines,
            { PlanLine(1440, 17000, 24, 3, 6944, 0),
                QStringLiteral("SendChunk: index=1/3, y=0, clip=1440x6944"),
                QStringLiteral("DevTools: chunk 1/3 captured (y=0)"),
                QStringLiteral("SendChunk: index=2/3, y=6944, clip=1440x6944"),
                QStringLiteral("DevTools: chunk 2/3 captured (y=6944)"),
                QStringLiteral("SendChunk: index=3/3, y=13888, clip=1440x6944"),
                QStringLiteral("DevTools: chunk 3/3 captured (y=13888)"),
                QStringLiteral("StitchChunks: 3 chunks -> 1440x17000 px, png bytes=%1")
                    .arg(QFile(options.OutPath).size()) });
        // The memory is logged around the stitch.
        for (const char* tag : { "mem[before stitch] ", "mem[after stitch] " })
            EXPECT_EQ(lines.filter(QLatin1String(tag)).size(), 1) << tag;
        EXPECT_EQ(Status(), QStringLiteral("Done: 1440 x 17000 px, saved to ") + options.OutPath);

        const QImage image(options.OutPath);
        ASSERT_EQ(image.size(), QSize(1440, 17000));
        EXPECT_FALSE(image.hasAlphaChannel());
        const std::pair<int, QRgb> probes[] = { { 0, red }, { 6943, red }, { 6944, row.middle },
            { 13887, row.middle }, { 13888, blue }, { 16999, blue } };
        for (const auto& [y, colour] : probes)
            for (const int x : { 0, 720, 1439 })
                EXPECT_EQ(image.pixel(x, y), colour) << x << "," << y;
    }
}

// A slab that does not decode fails the attempt: the retry takes the page
// again in smaller slabs, and no band of the file is left white.
TEST_F(Slabs, ASlabThatDoesNotDecodeIsTakenAgainAndNoHoleIsWritten)
{
    const TShotOptions options = AutoOptions(QStringLiteral("retaken.png"));
    AutoRun(options);
    pageHeight = 7000;
    captureReply = [](int n) {
        return std::make_pair(
            true, n == 1 ? CaptureReply(QByteArray("these bytes are no PNG")) : kFitting);
    };
    Start();
    Run();
    ASSERT_EQ(exitCodes, std::vector<int> { 0 });
    EXPECT_EQ(standardOutput, "OK " + options.OutPath + "\n");
    const QStringList lines = NewLogLines();
    EXPECT_EQ(lines.filter(QStringLiteral("DevTools: attempt 1/3 failed: slab 2 did not decode ("))
                  .size(),
        1);
    EXPECT_EQ(
        lines
            .filter(QStringLiteral(
                "OnCaptureErrMsg: retry 1 of 2 (attempt 2/3), reason=slab 2 did not decode ("))
            .size(),
        1);
    EXPECT_TRUE(lines.filter(QStringLiteral("giving up")).isEmpty());
    const QImage image(options.OutPath);
    ASSERT_EQ(image.size(), QSize(1440, 7000));
    for (const int y : { 0, 2777, 4000, 5553, 6999 })
        EXPECT_EQ(image.pixel(720, y), qRgb(200, 40, 40)) << y;
}

// A 5000 x 45000 page is cut to the 30000 rows of the cap, and that canvas
// would need 572 MB: the plan is cut again, to the 10485 rows that fit in
// 200 MB, and nothing below them is asked for; the status and both height
// notes tell the height written.
TEST_F(Slabs, TheStitchBudgetCutsThePlanAndNoSlabBelowItIsTaken)
{
    const TShotOptions options = AutoOptions();
    AutoRun(options);
    pageWidth = 5000;
    pageHeight = 45000;
    Start();
    Run();
    ASSERT_EQ(exitCodes, std::vector<int> { 0 });
    // 6 slabs of 2000 rows reach the 10485 rows of the budget; slab 7 would start at 12000.
    EXPECT_EQ(chromium->CallsOf(kCapture).size(), 6u);
    const QStringList lines = NewLogLines();
    ExpectInOrder(lines,
        { QStringLiteral("SendCaptureScreenshot: page 5000x30000 would need 572 MB to stitch, "
                         "budget is 200 MB -> capturing the top 10485 rows only"),
            PlanLine(5000, 10485, 52, 6, 2000, 0),
            QStringLiteral("SendChunk: index=6/6, y=10000, clip=5000x2000"),
            QStringLiteral("StitchChunks: 6 chunks -> 5000x10485 px, png bytes=%1")
                .arg(QFile(options.OutPath).size()) });
    EXPECT_EQ(QImageReader(options.OutPath).size(), QSize(5000, 10485));
    // The window says what the NOTE lines say.
    EXPECT_EQ(Status(),
        QStringLiteral(
            "Done: 5000 x 10485 px (the page laid out at 5000 px, not the 1440 px asked; "
            "cut at the height limit of 30000 px, from 45000 px; cut to 10485 px by the "
            "200 MiB memory budget, from 30000 px), saved to ")
            + options.OutPath);
    EXPECT_TRUE(standardOutput.endsWith(
        QStringLiteral("NOTE: page height 45000 px exceeds MaxPageHeight 30000 px -> output height "
                       "truncated to 10485 px (width not scaled - output stays 100%).\n"
                       "NOTE: page height 30000 px at width 5000 px exceeds the 200 MiB stitch "
                       "budget -> output height truncated to 10485 px (width not scaled - output "
                       "stays 100%).\nOK ")
        + options.OutPath + "\n"))
        << standardOutput.toStdString();
}

// A page so wide that not one row of it fits the stitch's budget: the
// automated run ends with exit code 4 and no file.
TEST_F(Slabs, FailedStitchEndsTheRunWithExitFour)
{
    const TShotOptions options = AutoOptions();
    AutoRun(options);
    pageWidth = 60'000'000;
    pageHeight = 1000;
    // No slab of that width could be made here either: the browser's answers are
    // small images, which no slab of the plan can be.
    captureReply = [](int) { return std::make_pair(true, CaptureReply(SmallPng())); };
    Start();
    Run();
    EXPECT_EQ(exitCodes, std::vector<int> { 4 });
    EXPECT_TRUE(standardOutput.isEmpty()) << standardOutput.toStdString();
    EXPECT_TRUE(Status().startsWith(QStringLiteral("Capture failed: "))) << Status().toStdString();
    EXPECT_EQ(Progress(), 0);
    EXPECT_EQ(standardError.size(), 1);
    EXPECT_TRUE(standardError.value(0).startsWith(QStringLiteral("lumacap: Capture failed: ")));
    EXPECT_FALSE(QFile::exists(options.OutPath));
}

// A new capture begun while a slab's follow-up message is on its way: the
// message finds no slabs to ask for, and the slab's late answer is dropped.
TEST_F(Slabs, NextChunkMessageAfterAResetDoesNothing)
{
    Interactive();
    pageHeight = 7000;
    Start();
    const int firstSlab = Run(kCapture);
    ASSERT_NE(firstSlab, 0);
    Reply(true, kFitting);
    EXPECT_TRUE(LogHas(QStringLiteral("DevTools: chunk 1/2 captured (y=0)")));

    btnShot()->click(); // the same page again: a new capture, no reload
    DeliverPosted();
    DeliverPosted(); // and whatever the message would have posted
    EXPECT_EQ(dispatched.nextChunk, 1);
    EXPECT_EQ(chromium->CallsOf(kCapture).size(), 1u) << "no slab is asked for";
    EXPECT_EQ(dispatched.shotReady, 0);
    NewLogLines();
    chromium->Result(firstSlab, true, CaptureReply(SmallPng()));
    EXPECT_TRUE(NewLogLines().isEmpty()) << "a slab of the previous capture is dropped";
}

// Retries run in slabs: a failed single shot is taken again in slabs, a
// failed slab attempt in slabs of half the height, but not below 256 rows.
TEST_F(Slabs, RetriesRunInSlabs)
{
    const std::string good = kFitting;
    struct Row {
        const char* name;
        int pageWidth, pageHeight;
        std::vector<std::string> replies; // per capture call; the last repeats
        int exitCode;
        std::vector<std::string> captures;
        QStringList lines;
    } rows[] = {
        { "a failed single shot", 1440, 5000, { "{}", good }, 0,
            { Clip(true, 0, 1440, 5000), SlabClip(0, 6944) },
            { QStringLiteral("OnCaptureErrMsg: retry 1 of 2 (attempt 2/3), reason=response has "
                             "no data field, forceChunk=1, chunkShrink=0"),
                PlanLine(1440, 5000, 7, 1, 6944, 0),
                QStringLiteral("StitchChunks: 1 chunks -> 1440x5000 px, png bytes=") } },
        { "a failed slab attempt", 1440, 7000, { good, "{}", good }, 0,
            { SlabClip(0, 6944), SlabClip(6944, 6944), SlabClip(0, 3472), SlabClip(3472, 3472),
                SlabClip(6944, 3472) },
            { PlanLine(1440, 7000, 10, 2, 6944, 0),
                QStringLiteral("OnCaptureErrMsg: retry 1 of 2 (attempt 2/3), reason=response has "
                               "no data field, forceChunk=0, chunkShrink=1"),
                PlanLine(1440, 7000, 10, 3, 3472, 1),
                QStringLiteral("StitchChunks: 3 chunks -> 1440x7000 px, png bytes=") } },
        { "slabs that keep failing", 1440, 30000, { "{}" }, 4,
            { SlabClip(0, 6944), SlabClip(0, 3472), SlabClip(0, 1736) },
            { PlanLine(1440, 30000, 43, 5, 6944, 0),
                QStringLiteral("OnCaptureErrMsg: retry 1 of 2 (attempt 2/3), reason=response has "
                               "no data field, forceChunk=0, chunkShrink=1"),
                PlanLine(1440, 30000, 43, 9, 3472, 1),
                QStringLiteral("OnCaptureErrMsg: retry 2 of 2 (attempt 3/3), reason=response has "
                               "no data field, forceChunk=0, chunkShrink=2"),
                PlanLine(1440, 30000, 43, 18, 1736, 2),
                QStringLiteral("OnCaptureErrMsg: giving up after 3 attempts, reason=response has "
                               "no data field") } },
        { "wide slabs that keep failing: halving stops at 256", 15625, 30000, { "{}" }, 4,
            { SlabClip(0, 640, 15625), SlabClip(0, 320, 15625), SlabClip(0, 256, 15625) },
            { PlanLine(15625, 3355, 52, 6, 640, 0), PlanLine(15625, 3355, 52, 11, 320, 1),
                PlanLine(15625, 3355, 52, 14, 256, 2) } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TShotOptions options = AutoOptions(QString::fromUtf8(row.name) + ".png");
        AutoRun(options);
        pageWidth = row.pageWidth;
        pageHeight = row.pageHeight;
        captureReply = [&row](int n) {
            const size_t i = std::min(static_cast<size_t>(n), row.replies.size() - 1);
            return std::make_pair(true, row.replies[i]);
        };
        Start();
        Run();
        EXPECT_EQ(exitCodes, std::vector<int> { row.exitCode });
        EXPECT_EQ(CaptureParams(*chromium), row.captures);
        QStringList lines = NewLogLines();
        // The stitch line ends in a byte count the test does not fix.
        for (QString& line : lines)
            if (line.startsWith(QStringLiteral("StitchChunks: ")) && line.contains("png bytes="))
                line.truncate(line.indexOf(QStringLiteral("png bytes=")) + 10);
        ExpectInOrder(lines, row.lines);
        if (row.exitCode == 0) {
            EXPECT_EQ(standardOutput, "OK " + options.OutPath + "\n");
            EXPECT_EQ(QImageReader(options.OutPath).size(), QSize(row.pageWidth, row.pageHeight));
        } else {
            EXPECT_TRUE(standardOutput.isEmpty()) << standardOutput.toStdString();
            EXPECT_FALSE(QFile::exists(options.OutPath));
        }
    }
}

} // namespace
