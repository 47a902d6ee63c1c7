/*
 * Gathers a run's pages into one vector: the command line's addresses first, then those of the
 * list. CollectPages hands the list to ReadAddressList, which loads the bytes under a size limit
 * and passes them to ParseAddressList. Each step appends to the caller's pages and stops at the
 * first error without taking back what it had added, so pages must not be used after false.
 */
#include "AddressList.h"

#include "Address.h"
#include "UrlMask.h"

#include <QFile>
#include <QStringDecoder>

namespace {

bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f';
}

} // namespace

QString Printable(const QString& text)
{
    QString out = MaskUrlPasswords(text.left(200));
    for (QChar& c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Format)
            c = u'?';
    return text.size() > 200 ? out + QStringLiteral("...") : out;
}

bool ParseAddressList(
    const QByteArray& text, const QString& source, std::vector<TBatchPage>& pages, QString& error)
{
    QByteArrayView rest(text);
    if (rest.startsWith("\xEF\xBB\xBF"))
        rest = rest.sliced(3);
    int line = 0;
    while (!rest.isEmpty()) {
        ++line;
        // The last line may lack its "\n": end is then -1, the line is all that remains, and the
        // loop ends after it.
        const qsizetype end = rest.indexOf('\n');
        QByteArrayView bytes = end < 0 ? rest : rest.first(end);
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
        if (bytes.endsWith('\r'))
            bytes.chop(1);
        const QString where = source + QStringLiteral(": line %1: ").arg(line);
        // hasError tells something only once the result has been turned into a QString. Stateless
        // makes a sequence cut off at the line's end an error too. NUL is valid UTF-8, so it is
        // refused separately.
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString lineText = decode(bytes);
        if (decode.hasError() || lineText.contains(QChar(0))) {
            error = where + QStringLiteral("not UTF-8 text");
            return false;
        }
        qsizetype i = 0;
        while (i < lineText.size() && IsBlank(lineText[i]))
            ++i;
        if (i == lineText.size() || lineText[i] == u'#')
            continue;
        // For "  a.org  my shot.png", i is 2 and j is 7: the address is "a.org" and the path "my
        // shot.png", its inner blank kept.
        qsizetype j = i;
        while (j < lineText.size() && !IsBlank(lineText[j]))
            ++j;
        const QString address = lineText.mid(i, j - i);
        TBatchPage page;
        page.Url = NormalizeUrl(address);
        page.OutPath = lineText.mid(j).trimmed();
        page.Line = line;
        if (page.Url.isEmpty() || !IsValidAddress(page.Url)) {
            error = where + QStringLiteral("\"%1\" is not an address").arg(Printable(address));
            return false;
        }
        pages.push_back(std::move(page));
    }
    return true;
}

bool ReadAddressList(const QString& path, std::vector<TBatchPage>& pages, QString& error)
{
    const bool fromStdin = path == QStringLiteral("-");
    const QString source = fromStdin ? QStringLiteral("standard input") : Printable(path);
    QFile file(path);
    const bool opened
        = fromStdin ? file.open(stdin, QIODevice::ReadOnly) : file.open(QIODevice::ReadOnly);
    if (!opened) {
        error = source + QStringLiteral(": ") + file.errorString();
        return false;
    }
    QByteArray text;
    // The length of standard input is not known beforehand, so the limit is checked as the text
    // grows. An empty chunk means the end or a failed read; file.error() below tells which.
    for (;;) {
        const QByteArray chunk = file.read(1024 * 1024);
        if (chunk.isEmpty())
            break;
        text += chunk;
        if (text.size() > kMaxListBytes) {
            error = source + QStringLiteral(": larger than %1 MiB").arg(kMaxListBytes >> 20);
            return false;
        }
    }
    if (file.error() != QFileDevice::NoError) {
        error = source + QStringLiteral(": ") + file.errorString();
        return false;
    }
    // pages may already hold the command line's addresses, so only its growth shows that the list
    // gave any.
    const size_t before = pages.size();
    if (!ParseAddressList(text, source, pages, error))
        return false;
    if (pages.size() == before) {
        error = source + QStringLiteral(": no address in the list");
        return false;
    }
    return true;
}

bool CollectPages(const QStringList& urls, const QString& listPath, std::vector<TBatchPage>& pages,
    QString& error)
{
    // urls must arrive completed with NormalizeUrl: they are checked here but not completed.
    for (const QString& url : urls) {
        if (!IsValidAddress(url)) {
            error = QStringLiteral("\"%1\" is not an address").arg(Printable(url));
            return false;
        }
        pages.push_back(TBatchPage { url, QString(), 0 });
    }
    return listPath.isEmpty() || ReadAddressList(listPath, pages, error);
}
