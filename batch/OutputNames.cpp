/*
 * Derives a file name from each page's address and settles clashes over the entire list. An
 * address is taken apart, stripped of its user name and password, decoded, sanitized and cut to
 * length. Planning then runs in passes: paths given by the list are fixed first, made names shared
 * by different addresses get a hash, and whatever still clashes gets a counter. Clashes are judged
 * by FileKey, so two spellings of one path count as the same file.
 */
#include "OutputNames.h"

#include <QCryptographicHash>
#include <QDir>
#include <QHash>
#include <QSet>

namespace {

bool IsKept(char32_t c)
{
    if (c == U'.' || c == U'-' || c == U'_')
        return true;
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
        return true;
    default:
        return false;
    }
}

// Kept characters as they are, every run of others as one "_", and no "_",
// "." or "-" at the start or "_" at the end.
QString Sanitize(const QString& text)
{
    QString out;
    // A gap is only remembered, and its "_" written once a kept character follows. That folds runs
    // and leaves none at either end: "/a//b/" gives "a_b".
    bool gap = false;
    for (const char32_t c : text.toUcs4()) {
        if (!IsKept(c) || c == U'_') {
            gap = true;
            continue;
        }
        if (gap && !out.isEmpty())
            out += u'_';
        gap = false;
        if (out.isEmpty() && (c == U'.' || c == U'-'))
            continue;
        out += QString::fromUcs4(&c, 1);
    }
    return out;
}

// The longest start of text within maxBytes of UTF-8, cut between characters.
QString CutToBytes(const QString& text, int maxBytes)
{
    int bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        // A surrogate pair is one step of 4 bytes, so the cut cannot split it. With maxBytes 4,
        // "aéé" (1 + 2 + 2 bytes) is cut to "aé".
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size();
        const char32_t c = pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode();
        const int size = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        i += pair ? 2 : 1;
    }
    return text.left(i);
}

// Everything of the address that tells pages apart, as text.
QString ReadablePart(const QString& url)
{
    const qsizetype colon = url.indexOf(u':');
    const QString scheme = url.left(colon).toLower();
    QString rest = url.mid(colon + 1);
    QString head = scheme;
    if (rest.startsWith(QStringLiteral("//"))) {
        rest = rest.mid(2);
        qsizetype end = 0;
        while (end < rest.size() && rest[end] != u'/' && rest[end] != u'?' && rest[end] != u'#')
            ++end;
        // A user name or password never goes into a file name.
        QString authority = rest.left(end);
        // The last "@" counts, so one inside a password goes too. Without any, -1 + 1 keeps the
        // authority entire.
        authority = authority.mid(authority.lastIndexOf(u'@') + 1).toLower();
        rest = rest.mid(end);
        head = scheme == QStringLiteral("http") || scheme == QStringLiteral("https")
            ? authority
            : scheme + u'_' + authority;
    }
    const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(rest.toUtf8()));
    return head + u'_' + decoded;
}

QString InFolder(const QString& folder, const QString& name)
{
    return QDir::cleanPath(folder.isEmpty() ? name : QDir(folder).filePath(name));
}

// One spelling per file: the path made absolute against the current folder.
QString FileKey(const QString& path)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

QString WithSuffix(const QString& path, const QString& suffix)
{
    // The suffix goes before the extension: "a.png" with "-2" becomes "a-2.png".
    const qsizetype dot = path.size() - 4;
    if (path.endsWith(QStringLiteral(".png")))
        return path.left(dot) + suffix + QStringLiteral(".png");
    return path + suffix;
}

QString MadeName(const QString& url, bool* cut)
{
    QString stem = Sanitize(ReadablePart(url));
    if (stem.isEmpty())
        stem = QStringLiteral("page");
    const bool tooLong = stem.toUtf8().size() > kMaxStemBytes;
    if (tooLong) {
        stem = CutToBytes(stem, kMaxStemBytes);
        // A cut can end right after a word, on its "_"; dropping that leaves just the "-" before
        // the hash. The hash keeps long addresses with the same beginning apart.
        while (stem.endsWith(u'_'))
            stem.chop(1);
        stem += u'-' + AddressHash(url);
    }
    // Tells the planner that the name already carries its hash, so that it is not added a second
    // time.
    if (cut)
        *cut = tooLong;
    return stem + QStringLiteral(".png");
}

} // namespace

QString AddressHash(const QString& url)
{
    const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.left(4).toHex());
}

QString MadeOutputName(const QString& url)
{
    return MadeName(url, nullptr);
}

bool PlanOutputPaths(const std::vector<TBatchPage>& pages, const QString& outDir,
    const QString& source, QStringList& paths, QString& error)
{
    const qsizetype n = static_cast<qsizetype>(pages.size());
    QStringList planned(n);
    QList<bool> made(n, false);
    QList<bool> hashed(n, false);
    QHash<QString, int> takenBy; // file key -> index of a list line's page
    for (qsizetype i = 0; i < n; ++i) {
        const TBatchPage& page = pages[i];
        if (page.OutPath.isEmpty()) {
            made[i] = true;
            bool cut = false;
            planned[i] = InFolder(outDir, MadeName(page.Url, &cut));
            hashed[i] = cut;
            continue;
        }
        // A trailing slash names a folder for a made name. It has to be tested on the list's own
        // text, since cleanPath removes it.
        if (page.OutPath.endsWith(u'/')) {
            made[i] = true;
            const QString folder = QDir::isAbsolutePath(page.OutPath)
                ? page.OutPath
                : InFolder(outDir, page.OutPath);
            bool cut = false;
            planned[i] = InFolder(folder, MadeName(page.Url, &cut));
            hashed[i] = cut;
            continue;
        }
        planned[i] = QDir::isAbsolutePath(page.OutPath) ? QDir::cleanPath(page.OutPath)
                                                        : InFolder(outDir, page.OutPath);
        const QString key = FileKey(planned[i]);
        // Only full paths from the list are entered in takenBy and fail when repeated; made names
        // can still move aside in the later passes.
        const auto earlier = takenBy.constFind(key);
        if (earlier != takenBy.constEnd()) {
            error = source
                + QStringLiteral(": line %1: the output path \"%2\" is line %3's as well")
                      .arg(page.Line)
                      .arg(Printable(page.OutPath))
                      .arg(pages[*earlier].Line);
            return false;
        }
        takenBy.insert(key, static_cast<int>(i));
    }

    // A made name that different addresses would share: each gets its hash.
    QHash<QString, QSet<QString>> addressesOf;
    // Sets, so the same address listed twice counts once: those pages share a name without a hash
    // and are told apart by the counter below.
    for (qsizetype i = 0; i < n; ++i)
        if (made[i])
            addressesOf[FileKey(planned[i])].insert(pages[i].Url);
    // Each page looks up its own path before it is changed, so giving one page its hash does not
    // make the group look smaller to the next.
    for (qsizetype i = 0; i < n; ++i)
        if (made[i] && !hashed[i] && addressesOf[FileKey(planned[i])].size() > 1)
            planned[i] = WithSuffix(planned[i], u'-' + AddressHash(pages[i].Url));

    // What is still taken (the same address twice, a list line's path, a
    // rare equal hash) counts on in list order.
    QSet<QString> used;
    // The list's paths go in before any made name, so a made name gives way even to a path further
    // down the list.
    for (auto it = takenBy.cbegin(); it != takenBy.cend(); ++it)
        used.insert(it.key());
    for (qsizetype i = 0; i < n; ++i) {
        if (!made[i])
            continue;
        QString candidate = planned[i];
        // Each try starts again from planned[i], so counters do not pile up: a third page for
        // "a.png" becomes "a-3.png", not "a-2-3.png".
        for (int k = 2; used.contains(FileKey(candidate)); ++k)
            candidate = WithSuffix(planned[i], QStringLiteral("-%1").arg(k));
        planned[i] = candidate;
        used.insert(FileKey(candidate));
    }
    // Set only here, so a failed plan leaves the caller's paths as they were.
    paths = planned;
    return true;
}
