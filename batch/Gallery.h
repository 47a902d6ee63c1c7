// --gallery: index.html in the output folder, a thumbnail of every page with
// its address, size, notes and failure, for people who would rather look
// than read.
#pragma once

#include "Report.h"

#include <QByteArray>
#include <QString>
#include <vector>

// Text from outside, fit for HTML text and attribute values: & < > " ' as
// entities, control characters other than tab and line feed as U+FFFD.
QString HtmlEscape(const QString& text);

// A relative link to path from folder, each segment percent-encoded (so that
// no part of a file name reads as a scheme or markup); a path outside folder
// is linked as a file:// address.
QString RelativeHref(const QString& folder, const QString& path);

struct TGalleryEntry {
    TReportRecord Record;
    QString ImageHref; // empty: no image
    QString ThumbnailHref; // empty: none (ThumbnailError says why, if anything)
    int ThumbnailWidth = 0;
    int ThumbnailHeight = 0;
    QString ThumbnailError;
};

// The whole page, entries in the order given. It runs no script, and its
// content security policy lets none run.
QByteArray GalleryHtml(const std::vector<TGalleryEntry>& entries);

// The folder of the thumbnails, inside the output folder.
QString ThumbnailFolder(const QString& outDir);

// The thumbnail file of each record with an image, in outDir/thumbnails/:
// the image's file name, with the hash of its path where two records share one.
std::vector<QString> ThumbnailPaths(
    const QString& outDir, const std::vector<TReportRecord>& records);

// Makes the thumbnails that are missing or older than their image, then
// writes outDir/index.html (whole or not at all). A thumbnail that cannot be
// made is shown as such; only a failure to write the page is an error.
bool WriteGallery(
    const QString& outDir, const std::vector<TReportRecord>& records, QString& reason);
