// The pages of a run: the addresses of the command line and of --list.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

struct TBatchPage {
    QString Url; // completed with NormalizeUrl, and a valid address
    // The list's second column as written (a path, relative to the output
    // folder unless absolute; one ending in "/" is a folder for the made
    // name); empty: the name is made from the address.
    QString OutPath;
    int Line = 0; // the line of the list; 0 for an address of the command line
};

// The largest list read.
constexpr qsizetype kMaxListBytes = 64 * 1024 * 1024;

// A list: one address a line, then optionally blanks and the output path (the
// rest of the line). Blank lines and lines whose first non-blank character is
// "#" are skipped; CR LF line ends and a UTF-8 byte order mark are taken as
// well. source names the list in the error ("urls.txt: line 4: ..."). False
// at the first bad line: text that is not UTF-8, or an address that cannot be
// one.
bool ParseAddressList(
    const QByteArray& text, const QString& source, std::vector<TBatchPage>& pages, QString& error);

// Reads the list at path ("-": standard input) and parses it. A list with no
// address at all is an error too.
bool ReadAddressList(const QString& path, std::vector<TBatchPage>& pages, QString& error);

// The pages of a run: the command line's addresses (each checked as the
// list's are), then the list's.
bool CollectPages(const QStringList& urls, const QString& listPath, std::vector<TBatchPage>& pages,
    QString& error);

// Text from outside, fit to stand in an error line: control characters as
// "?", passwords of addresses masked, at most 200 characters.
QString Printable(const QString& text);
