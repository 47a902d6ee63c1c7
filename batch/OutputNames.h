// The output file of each page: a name made from its address (host and path,
// "example.com_docs_intro.png") or the path its list line gives.
#pragma once

#include "AddressList.h"

#include <QString>
#include <QStringList>
#include <vector>

// The made name before ".png" is cut to this many UTF-8 bytes (and then gets
// the address's hash), so that the name with a hash, a counter, ".png" and a
// temporary's suffix stays within NAME_MAX (255 bytes).
constexpr int kMaxStemBytes = 180;

// Eight hexadecimal digits of the address's SHA-256: the same in every run.
QString AddressHash(const QString& url);

// The readable name of the address, with ".png": scheme (for other than
// http and https), host, port, path, query and fragment, percent-decoded,
// every character that is not a letter, a digit, ".", "-" or "_" (slashes,
// blanks, control characters, bidirectional marks) turned into one "_";
// no user name or password; never starting with "." or "-"; "page" when
// nothing is left. A name that had to be cut ends in "-" + AddressHash.
QString MadeOutputName(const QString& url);

// The output path of every page, in the order of pages, unique within the run:
// a list line's path first (relative ones inside outDir); two pages with the
// same such path are an error naming both lines. A made name that several
// different addresses share gets "-" + AddressHash on each of them; one that
// is still taken (the same address twice, or a list line's path) gets "-2",
// "-3", ... in list order. Planned over the whole list, before any shard is
// taken, so that shards writing to one folder never share a file.
bool PlanOutputPaths(const std::vector<TBatchPage>& pages, const QString& outDir,
    const QString& source, QStringList& paths, QString& error);
