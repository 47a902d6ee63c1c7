// JSON text for the report: strings escaped so that any input (control
// characters, broken UTF-16, text of any language) gives one valid line.
#pragma once

#include <QByteArray>
#include <QStringView>

// The quoted JSON string of text, in UTF-8. Control characters (and DEL and
// the line and paragraph separators, which break line-based readers) are
// escaped; a lone surrogate becomes U+FFFD.
QByteArray JsonString(QStringView text);

// The same for bytes taken as UTF-8: each invalid sequence becomes U+FFFD.
QByteArray JsonStringFromUtf8(const QByteArray& bytes);
