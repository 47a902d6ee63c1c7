/*
 * Builds a static index.html that shows each record's image, or says that there is none.
 * WriteGallery names the thumbnails, makes those that are absent or outdated, and turns every
 * record into an entry; GalleryHtml renders the entries without touching the disk, and the result
 * is saved last. Links to files inside the output folder are relative, which lets the folder be
 * moved as a whole. Addresses, notes and errors pass through Shown before they enter the HTML.
 */
#include "Gallery.h"

#include "Bytes.h"
#include "OutputNames.h"
#include "Thumbnail.h"
#include "UrlMask.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QUrl>

namespace {

QString StatusClass(TPageStatus status)
{
    switch (status) {
    case TPageStatus::Captured:
        return QStringLiteral("captured");
    case TPageStatus::Failed:
        return QStringLiteral("failed");
    case TPageStatus::Skipped:
        return QStringLiteral("skipped");
    }
    // Reached only by a value outside the enum's cases, which then looks like a failure on the
    // page.
    return QStringLiteral("failed");
}

// Outside text as shown: passwords masked, then escaped.
QString Shown(const QString& text)
{
    return HtmlEscape(MaskUrlPasswords(text));
}

// .shot has a fixed height and hides what overflows, so a tall thumbnail shows only its top part.
// The class names must match those written by StatusClass and GalleryHtml.
const char* const kStyle = R"(
body { font: 14px/1.4 sans-serif; margin: 1.5em; color: #222; background: #fafafa; }
h1 { font-size: 1.3em; font-weight: normal; }
ul.pages { list-style: none; padding: 0; display: grid; gap: 1.2em;
  grid-template-columns: repeat(auto-fill, minmax(320px, 1fr)); }
ul.pages > li { background: #fff; border: 1px solid #ddd; padding: 8px; overflow-wrap: anywhere; }
ul.pages > li.failed { border-color: #c33; }
.shot { display: block; height: 400px; overflow: hidden; background: #eee; }
.shot img { display: block; width: 100%; height: auto; }
.none { display: flex; align-items: center; justify-content: center; height: 400px;
  background: #eee; color: #777; }
.address { font-family: monospace; margin: 6px 0 2px; }
.size, .notes { color: #555; margin: 2px 0; }
.error { color: #a00; margin: 2px 0; }
)";

} // namespace

QString HtmlEscape(const QString& text)
{
    // A single pass over the characters, so the "&" of an entity just written is not escaped
    // again. Quotes are replaced as well because results also stand inside attributes. Escaping a
    // text twice would show "&amp;" to the reader.
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QStringLiteral("&amp;");
            break;
        case u'<':
            out += QStringLiteral("&lt;");
            break;
        case u'>':
            out += QStringLiteral("&gt;");
            break;
        case u'"':
            out += QStringLiteral("&quot;");
            break;
        case u'\'':
            out += QStringLiteral("&#39;");
            break;
        default:
            if ((c.unicode() < 0x20 && c != u'\t' && c != u'\n') || c.unicode() == 0x7F)
                out += QChar(0xFFFD);
            else
                out += c;
        }
    }
    return out;
}

QString RelativeHref(const QString& folder, const QString& path)
{
    // Both paths are made absolute against the current folder first, so that a relative folder and
    // a relative file are compared from the same base.
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    const QString relative
        = QDir(QDir::current().absoluteFilePath(folder)).relativeFilePath(absolute);
    // A file outside folder gets a full file: address. relativeFilePath can also give back an
    // absolute path, as for another drive on Windows.
    if (relative.startsWith(QStringLiteral("../")) || QDir::isAbsolutePath(relative))
        return QString::fromLatin1(QUrl::fromLocalFile(absolute).toEncoded());
    QStringList parts;
    // Encoding part by part keeps the slashes: "a b/c#1.png" becomes "a%20b/c%231.png". Left as it
    // is, "#1.png" would be read as a fragment and the link would miss the file.
    for (const QString& part : relative.split(u'/'))
        parts << QString::fromLatin1(QUrl::toPercentEncoding(part));
    return parts.join(u'/');
}

QByteArray GalleryHtml(const std::vector<TGalleryEntry>& entries)
{
    int captured = 0, failed = 0, skipped = 0;
    for (const TGalleryEntry& e : entries) {
        captured += e.Record.Status == TPageStatus::Captured;
        failed += e.Record.Status == TPageStatus::Failed;
        skipped += e.Record.Status == TPageStatus::Skipped;
    }
    QString summary = QStringLiteral("%1 pages: %2 captured, %3 failed")
                          .arg(entries.size())
                          .arg(captured)
                          .arg(failed);
    if (skipped > 0)
        summary += QStringLiteral(", %1 skipped (taken before)").arg(skipped);

    // The policy lets the page load images and its own inline style and nothing else. A script, a
    // font or a separate style sheet added to the gallery would not work until this line allows
    // it.
    QString html = QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "img-src 'self' file: data:; style-src 'unsafe-inline'\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
    html += QStringLiteral("<title>%1</title>\n<style>%2</style>\n</head>\n<body>\n<h1>%1</h1>\n")
                .arg(HtmlEscape(summary), QString::fromLatin1(kStyle));
    html += QStringLiteral("<ul class=\"pages\">\n");
    for (const TGalleryEntry& e : entries) {
        const TReportRecord& r = e.Record;
        html += QStringLiteral("<li class=\"%1\">\n").arg(StatusClass(r.Status));
        // Three cases: a thumbnail linked to its image, an image without a thumbnail (with the
        // reason when there is one), and no image at all. An empty href is what tells them apart.
        if (!e.ThumbnailHref.isEmpty()) {
            html += QStringLiteral("<a class=\"shot\" href=\"%1\"><img src=\"%2\" width=\"%3\" "
                                   "height=\"%4\" alt=\"\" loading=\"lazy\"></a>\n")
                        .arg(HtmlEscape(e.ImageHref), HtmlEscape(e.ThumbnailHref))
                        .arg(e.ThumbnailWidth)
                        .arg(e.ThumbnailHeight);
        } else if (!e.ImageHref.isEmpty()) {
            html += QStringLiteral("<a class=\"none\" href=\"%1\">no thumbnail%2</a>\n")
                        .arg(HtmlEscape(e.ImageHref),
                            e.ThumbnailError.isEmpty()
                                ? QString()
                                : QStringLiteral(": ") + Shown(e.ThumbnailError));
        } else {
            html += QStringLiteral("<div class=\"none\">no image</div>\n");
        }
        html += QStringLiteral("<p class=\"address\">%1</p>\n").arg(Shown(r.Address));
        if (!r.FinalAddress.isEmpty() && r.FinalAddress != r.Address)
            html
                += QStringLiteral("<p class=\"size\">ended at %1</p>\n").arg(Shown(r.FinalAddress));
        // The line is put together from the parts that are known, with a comma only between two of
        // them: "1280 x 4000 px, HTTP 200", or just "HTTP 404" when there is no size.
        QString size = r.Width > 0 && r.Height > 0
            ? QStringLiteral("%1 x %2 px").arg(r.Width).arg(r.Height)
            : QString();
        if (r.HttpStatus)
            size += (size.isEmpty() ? QString() : QStringLiteral(", "))
                + QStringLiteral("HTTP %1").arg(*r.HttpStatus);
        if (r.Status == TPageStatus::Skipped)
            size += (size.isEmpty() ? QString() : QStringLiteral(", "))
                + QStringLiteral("skipped: taken before");
        if (!size.isEmpty())
            html += QStringLiteral("<p class=\"size\">%1</p>\n").arg(size);
        for (const QString& note : r.Notes)
            html += QStringLiteral("<p class=\"notes\">%1</p>\n").arg(Shown(note));
        // A failed page without an error text still gets this line, with its exit code alone.
        if (r.Status == TPageStatus::Failed || !r.Error.isEmpty())
            html += QStringLiteral("<p class=\"error\">failed (exit code %1)%2</p>\n")
                        .arg(r.ExitCode)
                        .arg(r.Error.isEmpty() ? QString() : QStringLiteral(": ") + Shown(r.Error));
        html += QStringLiteral("</li>\n");
    }
    html += QStringLiteral("</ul>\n</body>\n</html>\n");
    return html.toUtf8();
}

QString ThumbnailFolder(const QString& outDir)
{
    return QDir::cleanPath(QDir(outDir).filePath(QStringLiteral("thumbnails")));
}

// The result runs parallel to records: one path for each, empty where the record has no file, so
// that WriteGallery can use the same index for both.
std::vector<QString> ThumbnailPaths(
    const QString& outDir, const std::vector<TReportRecord>& records)
{
    // The folders each file name is used in: one name in two folders is two images.
    QHash<QString, QSet<QString>> uses;
    // The sets hold cleaned absolute paths, so two records of one file count as one use and do not
    // force a longer name.
    for (const TReportRecord& r : records)
        if (!r.OutputPath.isEmpty())
            uses[QFileInfo(r.OutputPath).fileName()].insert(
                QDir::cleanPath(QDir::current().absoluteFilePath(r.OutputPath)));
    const QDir folder(ThumbnailFolder(outDir));
    std::vector<QString> paths;
    for (const TReportRecord& r : records) {
        QString name = QFileInfo(r.OutputPath).fileName();
        if (r.OutputPath.isEmpty() || name.isEmpty()) {
            paths.emplace_back();
            continue;
        }
        // Makes sure that the name ends in ".png", which the chopped(4) below relies on.
        if (!name.endsWith(QStringLiteral(".png")))
            name += QStringLiteral(".png");
        // The thumbnails share one folder, so "a/x.png" and "b/x.png" would overwrite each other
        // there. Each of them gets the hash of its own full path: "x-<hash>.png".
        if (uses.value(QFileInfo(r.OutputPath).fileName()).size() > 1) {
            const QString key = QDir::cleanPath(QDir::current().absoluteFilePath(r.OutputPath));
            name = name.chopped(4) + u'-' + AddressHash(key) + QStringLiteral(".png");
        }
        paths.push_back(folder.filePath(name));
    }
    return paths;
}

bool WriteGallery(const QString& outDir, const std::vector<TReportRecord>& records, QString& reason)
{
    const std::vector<QString> thumbnails = ThumbnailPaths(outDir, records);
    // Made with the umask's mode: a gallery is there to be looked at.
    const bool folderMade = QDir().mkpath(ThumbnailFolder(outDir));
    std::vector<TGalleryEntry> entries;
    for (size_t i = 0; i < records.size(); ++i) {
        TGalleryEntry e;
        e.Record = records[i];
        const QFileInfo image(records[i].OutputPath);
        // A failed page may still have a file from an earlier run at its path; it is left out, as
        // it does not show this run's result.
        const bool hasImage = !records[i].OutputPath.isEmpty() && image.isFile()
            && records[i].Status != TPageStatus::Failed;
        if (hasImage) {
            e.ImageHref = RelativeHref(outDir, records[i].OutputPath);
            const QFileInfo thumb(thumbnails[i]);
            // A thumbnail at least as new as its image is used again; an image taken anew since
            // then makes it outdated.
            bool ready = thumb.isFile() && thumb.lastModified() >= image.lastModified();
            if (!ready && !folderMade)
                e.ThumbnailError = QStringLiteral("the thumbnails folder cannot be made");
            else if (!ready)
                ready = MakeThumbnail(
                    records[i].OutputPath, thumbnails[i], kThumbnailWidth, e.ThumbnailError);
            // The size comes from the thumbnail's own header. If that cannot be read, the href
            // stays empty and the entry falls back to "no thumbnail".
            if (ready && ReadPngFileSize(thumbnails[i], e.ThumbnailWidth, e.ThumbnailHeight))
                e.ThumbnailHref = RelativeHref(outDir, thumbnails[i]);
        }
        entries.push_back(std::move(e));
    }
    const QString index = QDir(outDir).filePath(QStringLiteral("index.html"));
    // Only a failure to save the page makes the gallery fail; thumbnail errors are shown inside
    // it. SaveBytesToFile puts its text in reason, and the file's path is then set before it.
    if (SaveBytesToFile(GalleryHtml(entries), index, &reason))
        return true;
    reason = index + QStringLiteral(": ") + reason;
    return false;
}
