#include "UrlMask.h"

#include <QRegularExpression>

namespace {

// Where the query of an address in a line of text ends: its fragment, a
// blank or a character an address never holds unescaped. A log's own
// "[address]" ends at its bracket.
bool EndsQuery(QChar c)
{
    return c == QLatin1Char('#') || c.isSpace() || c.category() == QChar::Other_Control
        || c == QLatin1Char('"') || c == QLatin1Char('<') || c == QLatin1Char('>')
        || c == QLatin1Char(']');
}

bool SeparatesPairs(QChar c)
{
    return c == QLatin1Char('&') || c == QLatin1Char(';');
}

} // namespace

QString MaskUrlPasswords(const QString& text)
{
    // Most lines hold no address with a user part: skip the expression.
    if (!text.contains(QLatin1Char('@')) || !text.contains(QStringLiteral("://")))
        return text;
    // The user part ends at the first '@' before any '/', '?' or '#'; the
    // password is what follows its first ':'.
    static const QRegularExpression userInfo(
        QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.\-]*://[^/?#@\s:]*):[^/?#@\s]*@)"));
    QString masked = text;
    masked.replace(userInfo, QStringLiteral("\\1:***@"));
    return masked;
}

QString MaskUrlQueries(const QString& text)
{
    if (!text.contains(QLatin1Char('?')) || !text.contains(QStringLiteral("://")))
        return text;
    // An address up to and including the '?' that starts its query.
    static const QRegularExpression start(
        QStringLiteral(R"([A-Za-z][A-Za-z0-9+.\-]*://[^\s?#"<>\]]*\?)"));
    QString masked;
    qsizetype from = 0;
    QRegularExpressionMatchIterator it = start.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedStart() < from)
            continue; // an address inside a value already masked
        masked += QStringView(text).mid(from, m.capturedEnd() - from);
        qsizetype i = m.capturedEnd();
        while (i < text.size() && !EndsQuery(text[i])) {
            qsizetype end = i;
            while (end < text.size() && !EndsQuery(text[end]) && !SeparatesPairs(text[end]))
                ++end;
            const QStringView pair = QStringView(text).mid(i, end - i);
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            // An empty value has nothing to hide; a part without a name may be all secret.
            if (eq >= 0)
                masked += pair.left(eq + 1);
            if (eq < 0 ? !pair.isEmpty() : eq + 1 < pair.size())
                masked += QStringLiteral("***");
            i = end;
            if (i < text.size() && SeparatesPairs(text[i]))
                masked += text[i++];
        }
        from = i;
    }
    masked += QStringView(text).mid(from);
    return masked;
}

QString MaskUrlSecrets(const QString& text, bool keepQueries)
{
    const QString masked = MaskUrlPasswords(text);
    return keepQueries ? masked : MaskUrlQueries(masked);
}
