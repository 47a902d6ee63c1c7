// An address list as anyone may write it: parsed, every page's file planned,
// and the report line of what it holds, which must stay one valid JSON object.
#include "AddressList.h"
#include "OutputNames.h"
#include "Report.h"

#include <QJsonDocument>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::vector<TBatchPage> pages;
    QString error;
    if (ParseAddressList(text, QStringLiteral("list"), pages, error)) {
        QStringList paths;
        if (PlanOutputPaths(pages, QStringLiteral("out"), QStringLiteral("list"), paths, error)) {
            for (const TBatchPage& page : pages) {
                const QString name = MadeOutputName(page.Url);
                if (name.contains(u'/') || name.startsWith(u'.') || name.toUtf8().size() > 255)
                    std::abort();
            }
        }
    }
    // Any text, broken UTF-16 included, in every string field.
    TReportRecord record;
    record.Address = QString::fromUtf16(
        reinterpret_cast<const char16_t*>(data), static_cast<qsizetype>(size / 2));
    record.Error = QString::fromUtf8(text);
    record.Notes = { record.Address, record.Error };
    const QByteArray line = ReportLine(record);
    QJsonParseError parse {};
    if (line.count('\n') != 1 || !QJsonDocument::fromJson(line, &parse).isObject())
        std::abort();
    return 0;
}
