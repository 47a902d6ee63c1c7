// The completion of typed addresses and their check.
#include "Address.h"

#include <QStringList>
#include <algorithm>

namespace {

bool IsTrimmed(QChar c)
{
    return c.unicode() <= 0x20 || c.isSpace() || c.category() == QChar::Other_Control;
}

// The host:port part of an address: up to the path, query or fragment.
QString AuthorityOf(const QString& rest)
{
    qsizetype end = 0;
    while (end < rest.size() && rest[end] != QLatin1Char('/') && rest[end] != QLatin1Char('?')
        && rest[end] != QLatin1Char('#'))
        ++end;
    return rest.left(end);
}

// Splits host and port at the port's colon; an IPv6 host keeps its brackets.
void SplitHostPort(const QString& authority, QString& host, QString& port, bool& hasPort)
{
    QString hostPort = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    qsizetype colon = -1;
    if (hostPort.startsWith(QLatin1Char('['))) {
        const qsizetype close = hostPort.indexOf(QLatin1Char(']'));
        colon = close < 0 ? -1 : hostPort.indexOf(QLatin1Char(':'), close);
    } else {
        colon = hostPort.indexOf(QLatin1Char(':'));
    }
    hasPort = colon >= 0;
    host = hasPort ? hostPort.left(colon) : hostPort;
    port = hasPort ? hostPort.mid(colon + 1) : QString();
}

bool IsIpv4(const QString& host)
{
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok, 10);
        if (!ok || part.isEmpty() || part.size() > 3 || value < 0 || value > 255)
            return false;
    }
    return true;
}

// Hosts of this machine and the local network serve plain http as a rule.
bool IsLocalHost(const QString& host)
{
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || IsIpv4(host)
        || (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')));
}

bool IsHostName(const QString& host)
{
    if (host.isEmpty())
        return false;
    if (host.startsWith(QLatin1Char('['))) {
        if (!host.endsWith(QLatin1Char(']')) || host.size() < 4)
            return false;
        for (const QChar c : host.mid(1, host.size() - 2))
            if (!c.isDigit()
                && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))
                && c != QLatin1Char(':') && c != QLatin1Char('.'))
                return false;
        return true;
    }
    for (const QChar c : host)
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('.')
            && c != QLatin1Char('_'))
            return false;
    return true;
}

} // namespace

QString NormalizeUrl(const QString& text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && IsTrimmed(text[from]))
        ++from;
    while (to > from && IsTrimmed(text[to - 1]))
        --to;
    QString s = text.mid(from, to - from);
    if (s.isEmpty())
        return {};
    for (const char* prefix : { "http://", "https://", "file://", "about:", "data:" }) {
        if (s.startsWith(QLatin1String(prefix)))
            return s;
    }
    if (s.size() > 2
        && (s.startsWith(QLatin1String("//"))
            || (s[1] == QLatin1Char(':') && s[2] == QLatin1Char('\\')))) {
        s.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return QStringLiteral("file:///") + s;
    }
    // An absolute path of this platform is what a drive path is elsewhere.
    if (s.startsWith(QLatin1Char('/')) && !s.startsWith(QLatin1String("//")))
        return QStringLiteral("file://") + s;
    QString host, port;
    bool hasPort = false;
    SplitHostPort(AuthorityOf(s), host, port, hasPort);
    if (IsLocalHost(host))
        return QStringLiteral("http://") + s;
    return QStringLiteral("https://") + s;
}

bool IsValidAddress(const QString& url)
{
    for (const char* scheme : { "file://", "about:", "data:" })
        if (url.startsWith(QLatin1String(scheme)))
            return true;
    qsizetype from = -1;
    for (const char* scheme : { "http://", "https://" })
        if (url.startsWith(QLatin1String(scheme)))
            from = static_cast<qsizetype>(qstrlen(scheme));
    if (from < 0)
        return false;
    QString host, port;
    bool hasPort = false;
    SplitHostPort(AuthorityOf(url.mid(from)), host, port, hasPort);
    if (!IsHostName(host))
        return false;
    if (!hasPort)
        return true;
    bool ok = false;
    const int number = port.toInt(&ok, 10);
    return ok && port.size() <= 5 && number > 0 && number <= 65535
        && std::all_of(port.begin(), port.end(), [](QChar c) { return c.isDigit(); });
}
