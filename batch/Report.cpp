/*
 * Writes the outcome of each page as a line of JSON and reads such lines back into records.
 * ReportLine joins the object by hand with a fixed set of keys, masking passwords before the text
 * is escaped, and TReportWriter hands each line over in a single append. Reading uses Qt's JSON
 * parser and falls back to defaults for null or absent values. Because masking happens on writing,
 * a record read back holds the masked text.
 */
#include "Report.h"

#include "Json.h"
#include "UrlMask.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const char* StatusName(TPageStatus status)
{
    // ParseReportLine compares against these same words, so a change here needs one there.
    switch (status) {
    case TPageStatus::Captured:
        return "captured";
    case TPageStatus::Failed:
        return "failed";
    case TPageStatus::Skipped:
        return "skipped";
    }
    return "failed";
}

QByteArray TextOrNull(const QString& text)
{
    // Reading turns null back into an empty string, so empty texts survive the round trip.
    return text.isEmpty() ? QByteArrayLiteral("null") : JsonString(MaskUrlPasswords(text));
}

QByteArray NumberOrNull(std::optional<int64_t> value)
{
    return value ? QByteArray::number(static_cast<qlonglong>(*value)) : QByteArrayLiteral("null");
}

std::optional<int64_t> Positive(int value)
{
    // Makes a width or height of 0, meaning no image, null in the report; toInt reads that null as
    // 0 again.
    return value > 0 ? std::optional<int64_t>(value) : std::nullopt;
}

} // namespace

QByteArray ReportLine(const TReportRecord& r)
{
    QByteArray notes = "[";
    for (qsizetype i = 0; i < r.Notes.size(); ++i) {
        if (i > 0)
            notes += ',';
        notes += JsonString(MaskUrlPasswords(r.Notes[i]));
    }
    notes += ']';
    const std::optional<int64_t> status
        = r.HttpStatus ? std::optional<int64_t>(*r.HttpStatus) : std::nullopt;
    // Line feeds inside texts are escaped by JsonString, so the LF at the end is the only one and
    // a record cannot spread over two lines.
    return "{\"address\":" + JsonString(MaskUrlPasswords(r.Address)) + ",\"final_address\":"
        + TextOrNull(r.FinalAddress) + ",\"output\":" + TextOrNull(r.OutputPath) + ",\"status\":\""
        + StatusName(r.Status) + "\",\"width\":" + NumberOrNull(Positive(r.Width)) + ",\"height\":"
        + NumberOrNull(Positive(r.Height)) + ",\"notes\":" + notes + ",\"http_status\":"
        + NumberOrNull(status) + ",\"exit_code\":" + QByteArray::number(r.ExitCode)
        + ",\"error\":" + TextOrNull(r.Error) + ",\"attempts\":" + QByteArray::number(r.Attempts)
        + ",\"ms\":" + QByteArray::number(static_cast<qlonglong>(r.Milliseconds)) + "}\n";
}

bool ParseReportLine(const QByteArray& line, TReportRecord& record)
{
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    // The address is the one required key; any other may be missing or of the wrong type.
    if (!o.value(QLatin1String("address")).isString())
        return false;
    TReportRecord r;
    r.Address = o.value(QLatin1String("address")).toString();
    r.FinalAddress = o.value(QLatin1String("final_address")).toString();
    r.OutputPath = o.value(QLatin1String("output")).toString();
    const QString status = o.value(QLatin1String("status")).toString();
    // An unknown or missing status counts as failed, so a page is never taken for captured without
    // the report saying so.
    r.Status = status == QLatin1String("captured") ? TPageStatus::Captured
        : status == QLatin1String("skipped")       ? TPageStatus::Skipped
                                                   : TPageStatus::Failed;
    r.Width = o.value(QLatin1String("width")).toInt();
    r.Height = o.value(QLatin1String("height")).toInt();
    for (const QJsonValue& note : o.value(QLatin1String("notes")).toArray())
        r.Notes << note.toString();
    const QJsonValue http = o.value(QLatin1String("http_status"));
    // Checked first because toInt would turn null into 0, and "no answer" would become a status.
    if (http.isDouble())
        r.HttpStatus = http.toInt();
    r.ExitCode = o.value(QLatin1String("exit_code")).toInt();
    r.Error = o.value(QLatin1String("error")).toString();
    r.Attempts = o.value(QLatin1String("attempts")).toInt(1);
    r.Milliseconds = o.value(QLatin1String("ms")).toInteger();
    // Assigned only after all checks, so the caller's record is unchanged when the line is
    // refused.
    record = r;
    return true;
}

std::vector<TReportRecord> ReadReport(const QString& path)
{
    std::vector<TReportRecord> records;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return records;
    while (!file.atEnd()) {
        // The bound keeps a file without line ends from being loaded in one piece; a longer line
        // arrives in parts, each parsed on its own.
        const QByteArray line = file.readLine(16 * 1024 * 1024);
        TReportRecord record;
        if (ParseReportLine(line.trimmed(), record))
            records.push_back(std::move(record));
    }
    return records;
}

bool TReportWriter::Open(const QString& path, QString& reason)
{
    std::string why;
    if (FFile.Open(QFile::encodeName(path).toStdString(), true, &why))
        return true;
    reason = QString::fromLocal8Bit(why);
    return false;
}

bool TReportWriter::Write(const TReportRecord& record, QString& reason)
{
    const QByteArray line = ReportLine(record);
    std::string why;
    // The view points into line, which has to stay alive until Append returns.
    if (FFile.Append(std::string_view(line.constData(), line.size()), &why))
        return true;
    reason = QString::fromLocal8Bit(why);
    return false;
}
