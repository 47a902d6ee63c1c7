// Slab capture against the scripted browser: the plan, whole chunked runs
// with real slab images, the stitch (bands in place, a broken slab, the
// memory budget, its failures) and the retries that run in slabs.
#include "CaptureSupport.h"
#include "PngCodec.h"

#include <QImageReader>
#include <QPushButton>
#include <QStatusBar>

namespace {

using Slabs = CaptureTest;

const QString kCapture = QStringLiteral("Page.captureScreenshot");

QByteArray SolidPng(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

std::string Clip(bool beyond, int y, int width, int height)
{
    return std::string("{\"format\":\"png\",\"fromSurface\":true,\"captureBeyondViewport\":")
        + (beyond ? "true" : "false") + ",\"optimizeForSpeed\":true,\"clip\":{\"x\":0,\"y\":"
        + std::to_string(y) + ",\"width\":" + std::to_string(width)
        + ",\"height\":" + std::to_string(height) + ",\"scale\":1.0}}";
}
std::string SlabClip(int y, int height, int width = 1440)
{
    return Clip(true, y, width, height);
}

QString PlanLine(int w, int h, int mpx, int count, int slabHeight, int shrink)
{
    return QStringLiteral(
        "SendCaptureScreenshot: total %1x%2 = %3M px exceeds SafeSingleShotPixels "
        "(10M px) -> CHUNKED capture: %4 slabs of %1x%5 (shrink=%6)")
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

// Each expected line appears, in this order, among the lines.
void ExpectInOrder(const QStringList& lines, const QStringList& expected)
{
    qsizetype from = 0;
    for (const QString& line : expected) {
        const qsizetype at = lines.indexOf(line, from);
        EXPECT_GE(at, 0) << "missing, or out of order: " << line.toStdString();
        from = at < 0 ? from : at + 1;
    }
}

// A window that has re-laid the page out at full size and measured it.
void Measured(TMainForm& f, int width, int height)
{
    f.ResetCaptureState();
    f.FViewportOverridden = true;
    f.FFullSizeApplied = true;
    f.FCssWidth = width;
    f.FCssHeight = height;
}

TEST_F(Slabs, Plan)
{
    struct Row {
        const char* name;
        int width, height, shrink;
        bool force;
        int slabHeight, count, mpx; // slabHeight 0: one shot
    } rows[] = {
        { "1440 x 30000", 1440, 30000, 0, false, 2777, 11, 43 },
        { "halved once", 1440, 30000, 1, false, 1388, 22, 43 },
        { "halved twice", 1440, 30000, 2, false, 694, 44, 43 },
        { "halving stops at 256", 1440, 30000, 4, false, 256, 118, 43 },
        { "narrow page: at most 8192", 400, 30000, 0, false, 8192, 4, 12 },
        { "wide page: at least 256", 20000, 1000, 0, false, 256, 4, 20 },
        { "1440 x 7000", 1440, 7000, 0, false, 2777, 3, 10 },
        { "10,000,800 pixels", 1440, 6945, 0, false, 2777, 3, 10 },
        { "9,999,360 pixels", 1440, 6944, 0, false, 0, 0, 0 },
        { "forced on 7,200,000 pixels", 1440, 5000, 0, true, 2777, 2, 7 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TMainForm& f = ReadyForm();
        Measured(f, row.width, row.height);
        f.FChunkShrink = row.shrink;
        f.FForceChunk = row.force;
        NewLogLines();
        f.SendCaptureScreenshot();
        const QStringList lines = NewLogLines();
        if (row.slabHeight == 0) {
            EXPECT_FALSE(f.FChunked);
            EXPECT_EQ(LastCall().params, Clip(true, 0, row.width, row.height));
            EXPECT_TRUE(lines.filter(QStringLiteral("CHUNKED")).isEmpty());
        } else {
            EXPECT_TRUE(f.FChunked);
            EXPECT_FALSE(f.FForceChunk);
            EXPECT_EQ(f.FChunkWidth, row.width);
            EXPECT_EQ(f.FStitchHeight, row.height);
            EXPECT_EQ(f.FChunkHeight, row.slabHeight);
            EXPECT_EQ(f.FChunkCount, row.count);
            EXPECT_EQ(f.FChunkIndex, 0);
            ExpectInOrder(lines,
                { PlanLine(row.width, row.height, row.mpx, row.count, row.slabHeight, row.shrink),
                    QStringLiteral("SendChunk: index=1/%1, y=0, clip=%2x%3")
                        .arg(row.count)
                        .arg(row.width)
                        .arg(row.slabHeight) });
            EXPECT_EQ(LastCall().method, kCapture);
            EXPECT_EQ(LastCall().params, SlabClip(0, row.slabHeight, row.width));
            EXPECT_EQ(f.FCaptureMsgId, LastCall().id);
            EXPECT_EQ(f.sbStatus->currentMessage(),
                QStringLiteral("Capturing chunk 1/%1 (%2 x %3, y=0)...")
                    .arg(row.count)
                    .arg(row.width)
                    .arg(row.slabHeight));
            EXPECT_EQ(f.FStage, 4);
        }
        form.reset();
    }
    EXPECT_EQ(PlanLine(1440, 30000, 43, 11, 2777, 0),
        QStringLiteral("SendCaptureScreenshot: total 1440x30000 = 43M px exceeds "
                       "SafeSingleShotPixels (10M px) -> CHUNKED capture: 11 slabs of 1440x2777 "
                       "(shrink=0)"));
}

// Automated runs of a 1440 x 7000 page in three slabs of distinct colours:
// each comes out at its own rows, the last cropped at the page's end; a
// slab that is not an image leaves a white band and the rest stays put.
TEST_F(Slabs, ChunkedRunStitchesEachSlabAtItsRows)
{
    const QRgb red = qRgb(220, 0, 0), green = qRgb(0, 200, 0), blue = qRgb(0, 0, 230),
               white = qRgb(255, 255, 255);
    struct Row {
        const char* name;
        bool middleBroken;
        QRgb middle;
    } rows[] = {
        { "three good slabs", false, green },
        { "the middle slab is not an image", true, white },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TShotOptions options = AutoOptions(QString::fromUtf8(row.name) + ".png");
        TMainForm& f = ReadyForm(options);
        dispatched.nextChunk = dispatched.shotReady = 0;
        pageHeight = 7000;
        const QByteArray slabs[] = { SolidPng(1440, 2777, red),
            row.middleBroken ? QByteArray("these bytes are no PNG") : SolidPng(1440, 2777, green),
            SolidPng(1440, 2777, blue) };
        captureReply
            = [&slabs](int n) { return std::make_pair(true, CaptureReply(slabs[std::min(n, 2)])); };
        NewLogLines();
        chromium->LoadEnd(options.Url);
        StdoutCatcher out;
        Pump();
        EXPECT_EQ(out.Take(), ("OK " + options.OutPath + "\r\n").toUtf8());
        ASSERT_EQ(exitCodes, std::vector<int> { 0 });

        EXPECT_EQ(CaptureParams(*chromium),
            (std::vector<std::string> {
                SlabClip(0, 2777), SlabClip(2777, 2777), SlabClip(5554, 2777) }));
        EXPECT_EQ(dispatched.nextChunk, 2);
        EXPECT_EQ(dispatched.shotReady, 1);
        const QStringList lines = NewLogLines();
        QStringList expected = { PlanLine(1440, 7000, 10, 3, 2777, 0),
            QStringLiteral("SendChunk: index=1/3, y=0, clip=1440x2777"),
            QStringLiteral("DevTools: chunk 1/3 captured (y=0)"),
            QStringLiteral("SendChunk: index=2/3, y=2777, clip=1440x2777"),
            QStringLiteral("DevTools: chunk 2/3 captured (y=2777)"),
            QStringLiteral("SendChunk: index=3/3, y=5554, clip=1440x2777"),
            QStringLiteral("DevTools: chunk 3/3 captured (y=5554)") };
        EXPECT_EQ(lines.filter(QStringLiteral("StitchChunks: chunk 2 decode failed (")).size(),
            row.middleBroken ? 1 : 0);
        expected << QStringLiteral("StitchChunks: 3 chunks -> 1440x7000 px, png bytes=%1")
                        .arg(QFile(options.OutPath).size());
        ExpectInOrder(lines, expected);
        EXPECT_EQ(f.sbStatus->currentMessage(),
            QStringLiteral("Done: 1440 x 7000 px, saved to ") + options.OutPath);

        const QImage image(options.OutPath);
        ASSERT_EQ(image.size(), QSize(1440, 7000));
        EXPECT_FALSE(image.hasAlphaChannel());
        const std::pair<int, QRgb> probes[] = { { 0, red }, { 2776, red }, { 2777, row.middle },
            { 5553, row.middle }, { 5554, blue }, { 6999, blue } };
        for (const auto& [y, colour] : probes)
            for (const int x : { 0, 720, 1439 })
                EXPECT_EQ(image.pixel(x, y), colour) << x << "," << y;
        form.reset();
        exitCodes.clear();
    }
}

// StitchChunks on small slabs: bands in place, the last one cropped, a slab
// of another size clipped or padded with white, an undecodable or empty one
// left white.
TEST_F(Slabs, StitchPutsEachSlabInItsBand)
{
    const QByteArray r = SolidPng(6, 4, qRgb(255, 0, 0)), g = SolidPng(6, 4, qRgb(0, 255, 0)),
                     b = SolidPng(6, 4, qRgb(0, 0, 255));
    struct Row {
        const char* name;
        QList<QByteArray> slabs;
        int stitchHeight;
        const char* left; // the colour of each row at x = 0 and at x = 5
        const char* right;
        bool decodeFailed;
    } rows[] = {
        { "in place, last cropped", { r, g, b }, 10, "RRRRGGGGBB", "RRRRGGGGBB", false },
        { "undecodable slab", { r, QByteArray("not a png"), b }, 10, "RRRRWWWWBB", "RRRRWWWWBB",
            true },
        { "empty slab", { r, QByteArray(), b }, 10, "RRRRWWWWBB", "RRRRWWWWBB", false },
        { "narrower and shorter slab", { SolidPng(3, 2, qRgb(255, 0, 0)), g, b }, 10, "RRWWGGGGBB",
            "WWWWGGGGBB", false },
        { "wider and taller slab", { SolidPng(9, 7, qRgb(255, 0, 0)), g, b }, 10, "RRRRGGGGBB",
            "RRRRGGGGBB", false },
        { "no stitch height: slab height x slabs", { r, g, b }, 0, "RRRRGGGGBBBB", "RRRRGGGGBBBB",
            false },
    };
    const auto colourOf = [](QRgb c) {
        return c == qRgb(255, 0, 0)    ? 'R'
            : c == qRgb(0, 255, 0)     ? 'G'
            : c == qRgb(0, 0, 255)     ? 'B'
            : c == qRgb(255, 255, 255) ? 'W'
                                       : '?';
    };
    TMainForm& f = ReadyForm();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        f.FChunkWidth = 6;
        f.FChunkHeight = 4;
        f.FStitchHeight = row.stitchHeight;
        *f.FChunks = row.slabs;
        NewLogLines();
        QString reason;
        ASSERT_TRUE(f.StitchChunks(reason)) << reason.toStdString();
        EXPECT_TRUE(reason.isEmpty());
        const QImage image = QImage::fromData(f.FPngBytes, "PNG");
        const int height = static_cast<int>(strlen(row.left));
        ASSERT_EQ(image.size(), QSize(6, height));
        std::string left, right;
        for (int y = 0; y < height; ++y) {
            left += colourOf(image.pixel(0, y));
            right += colourOf(image.pixel(5, y));
        }
        EXPECT_EQ(left, row.left);
        EXPECT_EQ(right, row.right);
        const QStringList lines = NewLogLines();
        const QStringList failed = lines.filter(QStringLiteral("decode failed"));
        if (row.decodeFailed) {
            ASSERT_EQ(failed.size(), 1);
            EXPECT_TRUE(
                failed[0].startsWith(QStringLiteral("StitchChunks: chunk 2 decode failed (")));
            EXPECT_TRUE(failed[0].endsWith(QStringLiteral("), skipped")));
            EXPECT_GT(failed[0].size(),
                QStringLiteral("StitchChunks: chunk 2 decode failed (), skipped").size())
                << "the line names the reason";
        } else {
            EXPECT_TRUE(failed.isEmpty()) << failed.join('\n').toStdString();
        }
        EXPECT_TRUE(lines.contains(QStringLiteral("StitchChunks: 3 chunks -> 6x%1 px, png bytes=%2")
                                       .arg(height)
                                       .arg(f.FPngBytes.size())));
        EXPECT_EQ(lines.filter(QStringLiteral("before stitch")).size(), 1);
        EXPECT_EQ(lines.filter(QStringLiteral("after stitch")).size(), 1);
    }
}

// A 5000 x 30000 canvas would need 572 MB: the output is cut to the 10485
// rows that fit in 200 MB, and the slabs that start at or below the cut
// are not even decoded (here they are not images at all).
TEST_F(Slabs, StitchCutsTheCanvasToItsMemoryBudget)
{
    TMainForm& f = ReadyForm();
    f.FChunked = true;
    f.FChunkWidth = 5000;
    f.FChunkHeight = 800;
    f.FStitchHeight = 30000;
    f.FShotHeight = 30000;
    for (int i = 0; i < 38; ++i) // slab 14 starts at 10400, slab 15 at 11200
        f.FChunks->append(i < 14 ? SolidPng(8, 2, qRgb(0, 0, 200)) : QByteArray("no image"));
    NewLogLines();
    QString reason;
    ASSERT_TRUE(f.StitchChunks(reason)) << reason.toStdString();
    const QStringList lines = NewLogLines();
    ExpectInOrder(lines,
        { QStringLiteral("StitchChunks: canvas 5000x30000 would need 572 MB, budget is 200 MB -> "
                         "truncating output height to 10485"),
            QStringLiteral("StitchChunks: 38 chunks -> 5000x10485 px, png bytes=%1")
                .arg(f.FPngBytes.size()) });
    EXPECT_TRUE(lines.filter(QStringLiteral("decode failed")).isEmpty());
    int w = 0, h = 0;
    ASSERT_TRUE(ReadPngSize(f.FPngBytes, w, h, reason));
    EXPECT_EQ(QSize(w, h), QSize(5000, 10485));
    EXPECT_EQ(f.FShotHeight, 10485) << "the status and the height note tell the height written";
}

TEST_F(Slabs, StitchFailures)
{
    struct Row {
        const char* name;
        int slabs, width;
        QString reason;
        QString line; // a log line that comes with it
    } rows[] = {
        { "no slabs", 0, 1440, QStringLiteral("No chunk data was received."), QString() },
        { "no width", 2, 0, QStringLiteral("Invalid chunk width."), QString() },
        { "not one row fits", 2, 60'000'000,
            QStringLiteral("The stitched canvas exceeds the memory budget."),
            QStringLiteral("StitchChunks: canvas 60000000x1 would need 228 MB, budget is 200 MB "
                           "-> truncating output height to 0") },
    };
    TMainForm& f = ReadyForm();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        f.FChunks->clear();
        for (int i = 0; i < row.slabs; ++i)
            f.FChunks->append(SmallPng());
        f.FChunkWidth = row.width;
        f.FChunkHeight = 1;
        f.FStitchHeight = 1;
        f.FPngBytes = "kept";
        NewLogLines();
        QString reason;
        EXPECT_FALSE(f.StitchChunks(reason));
        EXPECT_EQ(reason, row.reason);
        EXPECT_EQ(f.FPngBytes, QByteArray("kept"));
        if (!row.line.isEmpty()) {
            EXPECT_TRUE(NewLogLines().contains(row.line));
        }
    }
}

// A stitch that fails ends the automated run with exit code 4 and no file.
TEST_F(Slabs, FailedStitchEndsTheRunWithExitFour)
{
    const TShotOptions options = AutoOptions();
    TMainForm& f = ReadyForm(options);
    f.ResetCaptureState();
    f.FChunked = true;
    f.FChunkWidth = 1440;
    f.FChunkHeight = 2777;
    f.FStitchHeight = 7000;
    StdoutCatcher out;
    f.OnShotReadyMsg();
    EXPECT_TRUE(out.Take().isEmpty());
    EXPECT_EQ(exitCodes, std::vector<int> { 4 });
    EXPECT_TRUE(
        LogHas(QStringLiteral("OnShotReadyMsg: stitch failed (No chunk data was received.)")));
    EXPECT_EQ(f.FErrorText, QStringLiteral("Capture failed: No chunk data was received."));
    EXPECT_EQ(f.sbStatus->currentMessage(), f.FErrorText);
    EXPECT_EQ(f.FStage, 0);
    EXPECT_FALSE(QFile::exists(options.OutPath));
}

TEST_F(Slabs, NextChunkMessageAfterAResetDoesNothing)
{
    TMainForm& f = ReadyForm();
    Measured(f, 1440, 7000);
    f.SendCaptureScreenshot();
    const int firstSlab = f.FCaptureMsgId;
    chromium->Result(firstSlab, true, CaptureReply(SmallPng()));
    EXPECT_EQ(f.FChunkIndex, 1);
    const size_t calls = chromium->devToolsCalls.size();

    f.ResetCaptureState();
    DeliverPosted();
    EXPECT_EQ(dispatched.nextChunk, 1);
    EXPECT_EQ(chromium->devToolsCalls.size(), calls) << "no slab is asked for";
    EXPECT_EQ(dispatched.shotReady, 0);
    NewLogLines();
    chromium->Result(firstSlab, true, CaptureReply(SmallPng()));
    EXPECT_TRUE(NewLogLines().isEmpty()) << "a slab of the previous capture is dropped";

    // While slabs run and all have arrived, the message hands over to delivery.
    f.FChunked = true;
    f.FChunkCount = 2;
    f.FChunkIndex = 2;
    f.OnNextChunkMsg();
    EXPECT_EQ(chromium->devToolsCalls.size(), calls);
    DeliverPosted();
    EXPECT_EQ(dispatched.shotReady, 1);
}

// Retries run in slabs: a failed single shot is taken again in slabs, a
// failed slab attempt in slabs of half the height.
TEST_F(Slabs, RetriesRunInSlabs)
{
    const std::string good = CaptureReply(SmallPng());
    struct Row {
        const char* name;
        int pageHeight;
        std::vector<std::string> replies; // per capture call; the last repeats
        int exitCode;
        std::vector<std::string> captures;
        QStringList lines;
    } rows[] = {
        { "a failed single shot", 5000, { "{}", good }, 0,
            { Clip(true, 0, 1440, 5000), SlabClip(0, 2777), SlabClip(2777, 2777) },
            { QStringLiteral("OnCaptureErrMsg: retry 1 of 2 (attempt 2/3), reason=response has "
                             "no data field, forceChunk=1, chunkShrink=0"),
                PlanLine(1440, 5000, 7, 2, 2777, 0),
                QStringLiteral("StitchChunks: 2 chunks -> 1440x5000 px, png bytes=") } },
        { "a failed slab attempt", 7000, { good, "{}", good }, 0,
            { SlabClip(0, 2777), SlabClip(2777, 2777), SlabClip(0, 1388), SlabClip(1388, 1388),
                SlabClip(2776, 1388), SlabClip(4164, 1388), SlabClip(5552, 1388),
                SlabClip(6940, 1388) },
            { PlanLine(1440, 7000, 10, 3, 2777, 0),
                QStringLiteral("OnCaptureErrMsg: retry 1 of 2 (attempt 2/3), reason=response has "
                               "no data field, forceChunk=0, chunkShrink=1"),
                PlanLine(1440, 7000, 10, 6, 1388, 1),
                QStringLiteral("StitchChunks: 6 chunks -> 1440x7000 px, png bytes=") } },
        { "slabs that keep failing", 30000, { "{}" }, 4,
            { SlabClip(0, 2777), SlabClip(0, 1388), SlabClip(0, 694) },
            { PlanLine(1440, 30000, 43, 11, 2777, 0),
                QStringLiteral("OnCaptureErrMsg: retry 1 of 2 (attempt 2/3), reason=response has "
                               "no data field, forceChunk=0, chunkShrink=1"),
                PlanLine(1440, 30000, 43, 22, 1388, 1),
                QStringLiteral("OnCaptureErrMsg: retry 2 of 2 (attempt 3/3), reason=response has "
                               "no data field, forceChunk=0, chunkShrink=2"),
                PlanLine(1440, 30000, 43, 44, 694, 2),
                QStringLiteral("OnCaptureErrMsg: giving up after 3 attempts, reason=response has "
                               "no data field") } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TShotOptions options = AutoOptions(QString::fromUtf8(row.name) + ".png");
        ReadyForm(options);
        pageHeight = row.pageHeight;
        captureReply = [&row](int n) {
            const size_t i = std::min(static_cast<size_t>(n), row.replies.size() - 1);
            return std::make_pair(true, row.replies[i]);
        };
        NewLogLines();
        chromium->LoadEnd(options.Url);
        StdoutCatcher out;
        Pump(2000);
        const QByteArray printed = out.Take();
        EXPECT_EQ(exitCodes, std::vector<int> { row.exitCode });
        EXPECT_EQ(CaptureParams(*chromium), row.captures);
        QStringList lines = NewLogLines();
        // The stitch line ends in a byte count the test does not fix.
        for (QString& line : lines)
            if (line.startsWith(QStringLiteral("StitchChunks: ")) && line.contains("png bytes="))
                line.truncate(line.indexOf(QStringLiteral("png bytes=")) + 10);
        ExpectInOrder(lines, row.lines);
        if (row.exitCode == 0) {
            EXPECT_EQ(printed, ("OK " + options.OutPath + "\r\n").toUtf8());
            EXPECT_EQ(QImageReader(options.OutPath).size(), QSize(1440, row.pageHeight));
        } else {
            EXPECT_TRUE(printed.isEmpty()) << printed.data();
            EXPECT_FALSE(QFile::exists(options.OutPath));
        }
        form.reset();
        exitCodes.clear();
    }
}

} // namespace
