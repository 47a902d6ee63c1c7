/*
 * Turns the text of a cookies.txt file into cookie records, and holds the rules a cookie's name
 * and value must meet. ReadCookiesTxt goes line by line, cuts a line at its tabs, checks the
 * fields with the small helpers and stops at the first bad line. The records gather in a list of
 * its own and reach the caller's list only when the whole text has passed.
 */
#include "CookiesTxt.h"

#include <QStringList>
#include <algorithm>
#include <limits>

namespace {

const QString kHttpOnlyPrefix = QStringLiteral("#HttpOnly_");

// A tab counts as a control character; code points from 0x80 up do not.
bool IsControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

// Upper and lower case are both read. Any other word, "1" or an empty field included, returns
// false and leaves flag as it was.
bool ReadFlag(const QString& field, bool& flag)
{
    if (field.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0)
        flag = true;
    else if (field.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0)
        flag = false;
    else
        return false;
    return true;
}

// Whole seconds; a fraction (some writers keep milliseconds) is dropped and
// a date beyond 64 bits is the farthest one.
bool ReadExpiry(const QString& field, int64_t& expires)
{
    // Cut at the first dot: "1700000000.25" gives "1700000000" and "25". A second dot stays in the
    // fraction and is refused below as no digit, as a minus sign is.
    const qsizetype dot = field.indexOf(QLatin1Char('.'));
    const QString whole = dot < 0 ? field : field.left(dot);
    const QString fraction = dot < 0 ? QString() : field.mid(dot + 1);
    if (whole.isEmpty())
        return false;
    // Both parts are checked before any digit is summed, so the early return for a huge date
    // cannot let a bad character through.
    for (const QString& part : { whole, fraction })
        for (const QChar c : part)
            if (c < u'0' || c > u'9')
                return false;
    expires = 0;
    for (const QChar c : whole) {
        const int digit = c.unicode() - u'0';
        // Tested before multiplying, because signed overflow is undefined. With 922337203685477580
        // read so far, a next digit 7 still fits and gives the maximum itself; an 8 does not and
        // ends at the maximum.
        if (expires > (std::numeric_limits<int64_t>::max() - digit) / 10) {
            expires = std::numeric_limits<int64_t>::max();
            return true;
        }
        expires = expires * 10 + digit;
    }
    return true;
}

// A host name or address as cookies name them: letters, digits, '-', '_' and
// dots, or an IPv6 address in brackets.
bool IsCookieDomain(const QString& domain)
{
    // An empty domain in a record means the host of the captured address, so a line that names
    // none must not get through.
    if (domain.isEmpty() || domain == QLatin1String("."))
        return false;
    // More than three characters means at least two between the brackets, so "[::]" is the
    // shortest that passes.
    if (domain.startsWith(QLatin1Char('[')))
        return domain.endsWith(QLatin1Char(']')) && domain.size() > 3
            && std::all_of(domain.begin() + 1, domain.end() - 1, [](QChar c) {
                   return (c >= u'0' && c <= u'9') || (c.toLower() >= u'a' && c.toLower() <= u'f')
                       || c == u':' || c == u'.';
               });
    // No ':' here, so a host with a port is refused.
    return std::all_of(domain.begin(), domain.end(),
        [](QChar c) { return c.isLetterOrNumber() || c == u'-' || c == u'.' || c == u'_'; });
}

} // namespace

bool CheckCookieText(const QString& name, const QString& value, QString& error)
{
    if (name.isEmpty() && value.isEmpty()) {
        error = QStringLiteral("a cookie needs a name or a value");
        return false;
    }
    // '=' is refused in the name alone: a cookie is sent as name=value and split at the first '=',
    // so a value may hold more of them.
    for (const QChar c : name) {
        if (IsControl(c) || c == u';' || c == u'=') {
            error = QStringLiteral("a cookie's name cannot hold ';', '=' or a control character");
            return false;
        }
    }
    for (const QChar c : value) {
        if (IsControl(c) || c == u';') {
            error = QStringLiteral("a cookie's value cannot hold ';' or a control character");
            return false;
        }
    }
    return true;
}

bool ReadCookiesTxt(const QByteArray& text, QList<TShapingCookie>& cookies, QString& error)
{
    QString all = QString::fromUtf8(text);
    // Left in place, the byte order mark would hide a '#' at the start of the first line.
    if (all.startsWith(QChar(0xfeff)))
        all.remove(0, 1);
    const QStringList lines = all.split(QLatin1Char('\n'));
    QList<TShapingCookie> read;
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QString line = lines[n];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const auto fail = [&](const QString& what) {
            // Lines count from 1, with blank lines and comments included.
            error = QStringLiteral("line %1: %2").arg(n + 1).arg(what);
            return false;
        };
        if (line.trimmed().isEmpty())
            continue;
        TShapingCookie cookie;
        // Must come before the comment test, which would otherwise drop these cookies because they
        // start with '#' too.
        if (line.startsWith(kHttpOnlyPrefix)) {
            cookie.HttpOnly = true;
            line.remove(0, kHttpOnlyPrefix.size());
        } else if (line.trimmed().startsWith(QLatin1Char('#'))) {
            continue;
        }
        QStringList fields = line.split(QLatin1Char('\t'));
        // A cookie without a value may lose its last tab.
        if (fields.size() == 6)
            fields << QString();
        if (fields.size() != 7) {
            return fail(QStringLiteral("%1 field%2 where 7 were expected (domain, subdomains, "
                                       "path, secure, expiry, name, value, separated by tabs)")
                            .arg(fields.size())
                            .arg(fields.size() == 1 ? "" : "s"));
        }
        QString domain = fields[0].trimmed();
        if (!ReadFlag(fields[1].trimmed(), cookie.IncludeSubdomains))
            return fail(QStringLiteral("the second field (subdomains) must be TRUE or FALSE"));
        // The leading dot decides nothing: ".example.com" becomes "example.com", and the second
        // field alone says whether subdomains are included.
        if (domain.startsWith(QLatin1Char('.')))
            domain.remove(0, 1);
        if (!IsCookieDomain(domain))
            return fail(QStringLiteral("'%1' is not a host or domain name").arg(fields[0]));
        cookie.Domain = domain.toLower();
        cookie.Path = fields[2].trimmed();
        if (!cookie.Path.startsWith(QLatin1Char('/'))
            || std::any_of(cookie.Path.begin(), cookie.Path.end(),
                [](QChar c) { return IsControl(c) || c == u';'; }))
            return fail(QStringLiteral("the path must start with '/'"));
        if (!ReadFlag(fields[3].trimmed(), cookie.Secure))
            return fail(QStringLiteral("the fourth field (secure) must be TRUE or FALSE"));
        if (!ReadExpiry(fields[4].trimmed(), cookie.Expires))
            return fail(QStringLiteral("the expiry must be a number of seconds since 1970"));
        cookie.Name = fields[5].trimmed();
        cookie.Value = fields[6].trimmed();
        QString why;
        if (!CheckCookieText(cookie.Name, cookie.Value, why))
            return fail(why);
        read << cookie;
    }
    if (read.isEmpty()) {
        error = QStringLiteral("no cookies in it (cookies.txt: one cookie a line, 7 fields "
                               "separated by tabs)");
        return false;
    }
    // Appended, so cookies the caller already holds stay; after a failure the list is unchanged.
    cookies << read;
    return true;
}
