// The report: JSON strings for any input, whole lines, reading it back.
#include "Report.h"
#include "Json.h"
#include "Progress.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(JsonString, EscapesWhatBreaksALine)
{
    const std::pair<QString, QByteArray> rows[] = {
        { "", "\"\"" },
        { "plain", "\"plain\"" },
        { "a\"b\\c/d", "\"a\\\"b\\\\c/d\"" },
        { "\n\r\t", "\"\\n\\r\\t\"" },
        { QString(QChar(0)) + "\x01\x1f\x7f", "\"\\u0000\\u0001\\u001f\\u007f\"" },
        { QString::fromUtf8("caf\xC3\xA9 \xE6\x97\xA5"), "\"caf\xC3\xA9 \xE6\x97\xA5\"" },
        { QString::fromUcs4(U"\U0001F600"), "\"\xF0\x9F\x98\x80\"" },
        { QString(QChar(0x2028)) + QChar(0x2029), "\"\\u2028\\u2029\"" },
        // Broken UTF-16: lone surrogates become U+FFFD.
        { QString(QChar(0xD800)) + "x" + QChar(0xDC00), "\"\xEF\xBF\xBDx\xEF\xBF\xBD\"" },
    };
    for (const auto& [text, json] : rows)
        EXPECT_EQ(JsonString(text), json) << json.toStdString();
    EXPECT_EQ(JsonStringFromUtf8("a\xFF"
                                 "b\xC3"),
        "\"a\xEF\xBF\xBD"
        "b\xEF\xBF\xBD\"");
}

TReportRecord Hostile()
{
    TReportRecord r;
    r.Address = "https://user:secret@a.org/\"x\"\n";
    r.FinalAddress = "https://a.org/" + QString(QChar(0xDFFF)) + "\x01";
    r.OutputPath = "/out/a \"b\".png";
    r.Status = TPageStatus::Failed;
    r.Notes = { "NOTE one\ttab", "two\u2028" };
    r.HttpStatus = 404;
    r.ExitCode = 3;
    r.Error = "net::ERR_NAME_NOT_RESOLVED\r\n";
    r.Attempts = 2;
    r.Milliseconds = 12345678901;
    return r;
}

TEST(ReportLine, OneValidObjectPerLine)
{
    const QByteArray line = ReportLine(Hostile());
    ASSERT_TRUE(line.endsWith('\n'));
    EXPECT_EQ(line.count('\n'), 1);
    EXPECT_FALSE(line.contains("secret"));
    QJsonParseError error {};
    const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    EXPECT_EQ(o["address"].toString(), "https://user:***@a.org/\"x\"\n");
    EXPECT_EQ(o["final_address"].toString(), "https://a.org/\uFFFD\x01");
    EXPECT_EQ(o["status"].toString(), "failed");
    EXPECT_TRUE(o["width"].isNull());
    EXPECT_EQ(o["notes"].toArray().size(), 2);
    EXPECT_EQ(o["http_status"].toInt(), 404);
    EXPECT_EQ(o["exit_code"].toInt(), 3);
    EXPECT_EQ(o["ms"].toInteger(), 12345678901);

    TReportRecord back;
    ASSERT_TRUE(ParseReportLine(line, back));
    EXPECT_EQ(back.OutputPath, "/out/a \"b\".png");
    EXPECT_EQ(back.Notes, (QStringList { "NOTE one\ttab", "two\u2028" }));
    EXPECT_EQ(back.HttpStatus, 404);
    EXPECT_EQ(back.Attempts, 2);
    EXPECT_EQ(back.Error, "net::ERR_NAME_NOT_RESOLVED\r\n");

    TReportRecord ok;
    ok.Address = "https://a.org";
    ok.OutputPath = "a.png";
    ok.Width = 1440;
    ok.Height = 5000;
    EXPECT_EQ(ReportLine(ok),
        "{\"address\":\"https://a.org\",\"final_address\":null,\"output\":\"a.png\","
        "\"status\":\"captured\",\"width\":1440,\"height\":5000,\"notes\":[],"
        "\"http_status\":null,\"exit_code\":0,\"error\":null,\"attempts\":1,\"ms\":0}\n");
    EXPECT_FALSE(ParseReportLine("[1]", back));
    EXPECT_FALSE(ParseReportLine("{\"address\":1}", back));
}

// Each record lands whole; a report opened again starts empty; a line cut
// short (by hand, or by a disk that filled) is passed over on reading.
TEST(ReportWriter, WholeLinesAndReadBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("report.jsonl");
    {
        TReportWriter writer;
        QString reason;
        ASSERT_TRUE(writer.Open(path, reason)) << reason.toStdString();
        for (int i = 0; i < 3; ++i) {
            TReportRecord r = Hostile();
            r.Milliseconds = i;
            ASSERT_TRUE(writer.Write(r, reason));
        }
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[3].isEmpty());
    file.close();

    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("{\"address\":\"cut");
    file.close();
    const std::vector<TReportRecord> back = ReadReport(path);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[2].Milliseconds, 2);

    TReportWriter again;
    QString reason;
    ASSERT_TRUE(again.Open(path, reason));
    EXPECT_TRUE(ReadReport(path).empty());

    EXPECT_FALSE(again.Open(dir.filePath("no/such/folder/r.jsonl"), reason));
    EXPECT_FALSE(reason.isEmpty());
    // A full disk: the write fails and says so.
    TReportWriter full;
    if (full.Open("/dev/full", reason)) {
        EXPECT_FALSE(full.Write(Hostile(), reason));
        EXPECT_EQ(reason, "No space left on device");
    }
}

TEST(Progress, Table)
{
    struct Row {
        TProgress p;
        const char* text;
    } rows[] = {
        { { 40, 0, 0, 0, 0 }, "0/40 done, 0 failed, -- pages/min, --:-- left" },
        { { 40, 10, 1, 0, 60000 }, "10/40 done, 1 failed, 10.0 pages/min, 3:00 left" },
        { { 40, 12, 0, 0, 90000 }, "12/40 done, 0 failed, 8.0 pages/min, 3:30 left" },
        // Skipped pages count as done but not in the rate.
        { { 40, 30, 0, 20, 60000 }, "30/40 done, 0 failed, 20 skipped, 10.0 pages/min, 1:00 left" },
        { { 40, 20, 0, 20, 5000 }, "20/40 done, 0 failed, 20 skipped, -- pages/min, --:-- left" },
        { { 10000, 1, 0, 0, 60000 }, "1/10000 done, 0 failed, 1.0 pages/min, 166:39:00 left" },
        { { 5, 5, 5, 0, 1000 }, "5/5 done, 5 failed, 300.0 pages/min, 0:00 left" },
    };
    for (const Row& row : rows)
        EXPECT_EQ(FormatProgress(row.p), row.text);
    EXPECT_EQ(ProgressLine(rows[1].p), "\r\x1b[K" + QByteArray(rows[1].text));
    EXPECT_EQ(ClearProgressLine(), "\r\x1b[K");
    EXPECT_FALSE(ProgressLine(rows[1].p).contains('\n'));
}

TEST(Progress, OnlyOnATerminal)
{
    EXPECT_TRUE(ShowProgress(true, "xterm-256color"));
    EXPECT_TRUE(ShowProgress(true, QString()));
    EXPECT_FALSE(ShowProgress(true, "dumb"));
    EXPECT_FALSE(ShowProgress(false, "xterm"));
}

} // namespace
