#include "UrlMask.h"

#include <QRegularExpression>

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
