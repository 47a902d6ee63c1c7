// The stitch: each slab at its own rows, an empty slab leaving a white band,
// a broken one failing it, the last slab cropped, slabs of another size clipped or
// padded with white, and the canvas cut to the memory budget.
#include "Stitch.h"

#include "TestPng.h"
#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>
#include <string>

namespace {

TSlabPlan Plan(int width, int slabHeight, int count, int totalHeight)
{
    TSlabPlan plan;
    plan.Width = width;
    plan.SlabHeight = slabHeight;
    plan.Count = count;
    plan.TotalHeight = totalHeight;
    return plan;
}

TEST(Stitch, EachSlabInItsBand)
{
    const QByteArray r = SolidPng(6, 4, qRgb(255, 0, 0)), g = SolidPng(6, 4, qRgb(0, 255, 0)),
                     b = SolidPng(6, 4, qRgb(0, 0, 255)), broken("not a png");
    struct Row {
        const char* name;
        QList<QByteArray> slabs;
        int pageHeight;
        const char* left; // the colour of each row at x = 0 and at x = 5
        const char* right;
    } rows[] = {
        { "in place, last cropped", { r, g, b }, 10, "RRRRGGGGBB", "RRRRGGGGBB" },
        { "empty slab", { r, QByteArray(), b }, 10, "RRRRWWWWBB", "RRRRWWWWBB" },
        { "narrower and shorter slab", { SolidPng(3, 2, qRgb(255, 0, 0)), g, b }, 10, "RRWWGGGGBB",
            "WWWWGGGGBB" },
        { "wider and taller slab", { SolidPng(9, 7, qRgb(255, 0, 0)), g, b }, 10, "RRRRGGGGBB",
            "RRRRGGGGBB" },
        { "a tall last slab is cropped", { r, SolidPng(6, 50, qRgb(0, 0, 255)) }, 7, "RRRRBBB",
            "RRRRBBB" },
        { "fewer slabs than the page: white below", { r, g }, 10, "RRRRGGGGWW", "RRRRGGGGWW" },
        { "no page height: slab height x slabs", { r, g, b }, 0, "RRRRGGGGBBBB", "RRRRGGGGBBBB" },
        // Slabs that start at or below the page's end are not even decoded.
        { "slabs past the end", { r, g, broken, broken }, 6, "RRRRGG", "RRRRGG" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QStringList lines;
        const TLogLine log = [&lines](const QString& line) { lines << line; };
        TStitchCanvas canvas;
        QString reason;
        ASSERT_TRUE(PlanStitch(Plan(6, 4, static_cast<int>(row.slabs.size()), row.pageHeight),
            row.slabs.size(), canvas, reason, log));
        EXPECT_FALSE(canvas.Cut);
        PngBytes png;
        ASSERT_TRUE(StitchSlabs(canvas, row.slabs, png, reason, log)) << reason.toStdString();
        EXPECT_TRUE(reason.isEmpty());

        const QImage image = QImage::fromData(png, "PNG");
        ASSERT_EQ(image.size(), QSize(6, static_cast<int>(strlen(row.left))));
        EXPECT_FALSE(image.hasAlphaChannel());
        EXPECT_EQ(ColumnColours(image, 0), row.left);
        EXPECT_EQ(ColumnColours(image, 5), row.right);
        EXPECT_EQ(lines,
            QStringList { QStringLiteral("StitchChunks: %1 chunks -> 6x%2 px, png bytes=%3")
                              .arg(row.slabs.size())
                              .arg(image.height())
                              .arg(png.size()) });
    }
}

// A slab that does not decode, whole or part way, leaves no white band: the
// stitch fails and names the first such slab.
TEST(Stitch, ABrokenSlabFailsTheStitch)
{
    const QByteArray r = SolidPng(6, 4, qRgb(255, 0, 0)), broken("not a png");
    const QByteArray cut = SolidPng(6, 4, qRgb(0, 255, 0)).left(40);
    struct Row {
        const char* name;
        QList<QByteArray> slabs;
        const char* reason;
    } rows[] = {
        { "undecodable middle slab", { r, broken, r }, "slab 2 did not decode (" },
        { "first and last broken", { broken, r, broken }, "slab 1 did not decode (" },
        { "a slab cut short", { r, r, cut }, "slab 3 did not decode (" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TStitchCanvas canvas;
        QString reason;
        ASSERT_TRUE(PlanStitch(Plan(6, 4, 3, 10), 3, canvas, reason, nullptr));
        PngBytes png;
        EXPECT_FALSE(StitchSlabs(canvas, row.slabs, png, reason, nullptr));
        EXPECT_TRUE(reason.startsWith(QLatin1String(row.reason))) << reason.toStdString();
        EXPECT_TRUE(png.isEmpty());
    }
}

// The canvas is counted at 4 bytes a pixel against 200 MB; beyond that the
// height is cut to the rows that fit.
TEST(Stitch, CanvasAndItsBudget)
{
    struct Row {
        const char* name;
        TSlabPlan plan;
        qsizetype slabs;
        bool ok;
        int width, height;
        int64_t band;
        bool cut;
        QString reason;
        QStringList lines;
    } rows[] = {
        { "within the budget", Plan(1440, 2777, 11, 30000), 11, true, 1440, 30000, 2777, false, {},
            {} },
        { "the last page height within it", Plan(1440, 2777, 14, 36408), 14, true, 1440, 36408,
            2777, false, {}, {} },
        { "one row more", Plan(1440, 2777, 14, 36409), 14, true, 1440, 36408, 2777, true, {},
            { QStringLiteral("StitchChunks: canvas 1440x36409 would need 200 MB, budget is 200 "
                             "MB -> truncating output height to 36408") } },
        { "5000 x 30000", Plan(5000, 800, 38, 30000), 38, true, 5000, 10485, 800, true, {},
            { QStringLiteral("StitchChunks: canvas 5000x30000 would need 572 MB, budget is 200 "
                             "MB -> truncating output height to 10485") } },
        { "no page height", Plan(6, 4, 3, 0), 3, true, 6, 12, 4, false, {}, {} },
        { "no slab height: one band", Plan(6, 0, 3, 10), 3, true, 6, 10, 10, false, {}, {} },
        { "no slabs", Plan(1440, 2777, 3, 7000), 0, false, 0, 0, 0, false,
            QStringLiteral("No chunk data was received."), {} },
        { "no width", Plan(0, 2777, 3, 7000), 3, false, 0, 0, 0, false,
            QStringLiteral("Invalid chunk width."), {} },
        { "negative width", Plan(-1440, 2777, 3, 7000), 3, false, 0, 0, 0, false,
            QStringLiteral("Invalid chunk width."), {} },
        { "not one row fits", Plan(60'000'000, 1, 2, 1), 2, false, 0, 0, 0, false,
            QStringLiteral("The stitched canvas exceeds the memory budget."),
            { QStringLiteral("StitchChunks: canvas 60000000x1 would need 228 MB, budget is 200 "
                             "MB -> truncating output height to 0") } },
        { "no height at all", Plan(1440, 0, 3, 0), 3, false, 0, 0, 0, false,
            QStringLiteral("The stitched canvas exceeds the memory budget."), {} },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QStringList lines;
        TStitchCanvas canvas;
        QString reason = QStringLiteral("stale");
        EXPECT_EQ(PlanStitch(row.plan, row.slabs, canvas, reason,
                      [&lines](const QString& line) { lines << line; }),
            row.ok);
        EXPECT_EQ(reason, row.reason);
        EXPECT_EQ(lines, row.lines);
        EXPECT_EQ(canvas.Width, row.width);
        EXPECT_EQ(canvas.Height, row.height);
        EXPECT_EQ(canvas.Band, row.band);
        EXPECT_EQ(canvas.Cut, row.cut);
    }
}

// A canvas the stitch cannot write gives a reason and no image; it never
// needs a log to be connected.
TEST(Stitch, RefusesAnEmptyCanvas)
{
    const QList<PngBytes> slabs { SolidPng(6, 4, qRgb(255, 0, 0)) };
    struct Row {
        TStitchCanvas canvas;
        QString reason;
    } rows[] = {
        { { 0, 4, 4, false }, QStringLiteral("Invalid chunk width.") },
        { { 6, 0, 4, false }, QStringLiteral("The stitched canvas exceeds the memory budget.") },
    };
    for (const Row& row : rows) {
        PngBytes png = "kept";
        QString reason;
        EXPECT_FALSE(StitchSlabs(row.canvas, slabs, png, reason, nullptr));
        EXPECT_EQ(reason, row.reason);
        EXPECT_EQ(png, QByteArray("kept"));
    }
    // Without a log the stitch runs as well.
    PngBytes png;
    QString reason;
    ASSERT_TRUE(StitchSlabs({ 6, 4, 4, false }, slabs, png, reason, nullptr));
    EXPECT_EQ(QImage::fromData(png, "PNG").size(), QSize(6, 4));
}

} // namespace
