/*
 * Turns UTF-16 text into a quoted JSON string one code point at a time: surrogate pairs are joined
 * first, then the code point is escaped or written as UTF-8. Bytes are decoded to UTF-16 and take
 * the same path, so both entry points escape alike.
 */
#include "Json.h"

#include <QString>

namespace {

void AppendUtf8(QByteArray& out, char32_t c)
{
    // The bounds pick the sequence length; the lead byte takes the top bits and each following
    // byte six more. U+00E9 gives C3 A9.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendEscaped(QByteArray& out, char32_t c)
{
    static const char hex[] = "0123456789abcdef";
    switch (c) {
    case '"':
        out += "\\\"";
        return;
    case '\\':
        out += "\\\\";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    default:
        break;
    }
    if (c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += hex[(c >> shift) & 0xF];
        return;
    }
    AppendUtf8(out, c);
}

} // namespace

QByteArray JsonString(QStringView text)
{
    QByteArray out;
    out.reserve(text.size() + 2);
    out += '"';
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        char32_t c = u;
        if (QChar::isHighSurrogate(u)) {
            if (i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
                c = QChar::surrogateToUcs4(u, text[i + 1].unicode());
                // The low half is used up here; otherwise the next round would add a U+FFFD for
                // it.
                ++i;
            } else {
                c = 0xFFFD;
            }
        } else if (QChar::isLowSurrogate(u)) {
            c = 0xFFFD;
        }
        AppendEscaped(out, c);
    }
    out += '"';
    return out;
}

QByteArray JsonStringFromUtf8(const QByteArray& bytes)
{
    // Qt's decoder puts U+FFFD for every invalid sequence.
    return JsonString(QString::fromUtf8(bytes));
}
