#include "PageShaping.h"

#include "CssSelector.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>

namespace {

constexpr qint64 MostFileBytes = 16 << 20;

const QStringList kValueOptions = { "--hide", "--remove", "--selector", "--wait-for", "--script",
    "--style", "--cookies", "--cookie", "--header", "--user-agent", "--color-scheme", "--timeout" };
const QString kNoAnimations = QStringLiteral("--no-animations");
const QString kScriptPrefix = QStringLiteral("js:");

bool IsControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

// An HTTP token: what a header's name is made of.
bool IsHeaderName(const QString& name)
{
    static const QString extra = QStringLiteral("!#$%&'*+-.^_`|~");
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
            || extra.contains(c);
    });
}

bool CheckSelector(const QString& option, const QString& value, QString& error)
{
    QString why;
    if (value.trimmed().isEmpty()) {
        error = option + QStringLiteral(": an empty selector");
        return false;
    }
    if (!CheckCssSelector(value, why)) {
        error = QStringLiteral("%1: '%2' is not a valid CSS selector: %3").arg(option, value, why);
        return false;
    }
    return true;
}

// The whole of a small UTF-8 text file.
bool ReadTextFile(const QString& option, const QString& path, QString& text, QString& error)
{
    const auto fail = [&](const QString& why) {
        error = QStringLiteral("%1 %2: %3").arg(option, path, why);
        return false;
    };
    if (path.isEmpty())
        return fail(QStringLiteral("no file name"));
    if (QFileInfo(path).isDir())
        return fail(QStringLiteral("is a folder, not a file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    const QByteArray bytes = file.read(MostFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return fail(file.errorString());
    if (bytes.size() > MostFileBytes)
        return fail(QStringLiteral("larger than 16 MiB"));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    text = utf8(bytes);
    if (utf8.hasError())
        return fail(QStringLiteral("not UTF-8 text"));
    if (text.startsWith(QChar(0xfeff)))
        text.remove(0, 1);
    return true;
}

bool ReadCookieOption(const QString& value, TPageShaping& shaping, QString& error)
{
    const qsizetype eq = value.indexOf(QLatin1Char('='));
    if (eq < 0) {
        error = QStringLiteral("--cookie: NAME=VALUE expected (no '=' found)");
        return false;
    }
    TShapingCookie cookie;
    cookie.Name = value.left(eq).trimmed();
    cookie.Value = value.mid(eq + 1).trimmed();
    QString why;
    if (cookie.Name.isEmpty()) {
        error = QStringLiteral("--cookie: NAME=VALUE expected (no name before '=')");
        return false;
    }
    if (!CheckCookieText(cookie.Name, cookie.Value, why)) {
        error = QStringLiteral("--cookie: ") + why;
        return false;
    }
    shaping.Cookies << cookie;
    return true;
}

bool ReadHeaderOption(const QString& value, TPageShaping& shaping, QString& error)
{
    const auto fail = [&](const QString& why) {
        error = QStringLiteral("--header: ") + why;
        return false;
    };
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')))
        return fail(QStringLiteral("a line break in it (one header per --header)"));
    const qsizetype colon = value.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return fail(QStringLiteral("'Name: value' expected (no ':' found)"));
    const QString name = value.left(colon).trimmed();
    const QString text = value.mid(colon + 1).trimmed();
    if (name.isEmpty())
        return fail(QStringLiteral("'Name: value' expected (no name before ':')"));
    if (!IsHeaderName(name) || value.left(colon) != value.left(colon).trimmed())
        return fail(
            QStringLiteral("'%1' is not a header name (letters, digits and !#$%&'*+-.^_`|~, "
                           "nothing between it and ':')")
                .arg(value.left(colon)));
    if (std::any_of(text.begin(), text.end(), [](QChar c) { return IsControl(c) && c != u'\t'; }))
        return fail(QStringLiteral("a control character in the value of %1").arg(name));
    for (THttpHeader& header : shaping.Headers) {
        if (header.Name.compare(name, Qt::CaseInsensitive) == 0) {
            header.Value += QStringLiteral(", ") + text;
            return true;
        }
    }
    shaping.Headers << THttpHeader { name, text };
    return true;
}

bool ReadTimeout(const QString& value, TPageShaping& shaping, QString& error)
{
    bool ok
        = std::all_of(value.begin(), value.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })
        && !value.isEmpty() && value.size() <= 6;
    const int seconds = ok ? value.toInt(&ok) : 0;
    if (!ok || seconds < 1 || seconds > MostPageTimeoutSeconds) {
        error = QStringLiteral("--timeout: a whole number of seconds from 1 to %1, not '%2'")
                    .arg(MostPageTimeoutSeconds)
                    .arg(value);
        return false;
    }
    shaping.TimeoutSeconds = seconds;
    return true;
}

// The user information of an address: between "://" and the last '@' of
// its authority, as the browser reads it.
bool UserInfoSpan(const QString& url, qsizetype& from, qsizetype& to)
{
    const qsizetype scheme = url.indexOf(QLatin1String("://"));
    if (scheme <= 0)
        return false;
    from = scheme + 3;
    qsizetype end = from;
    while (end < url.size() && url[end] != u'/' && url[end] != u'?' && url[end] != u'#'
        && url[end] != u'\\')
        ++end;
    to = url.lastIndexOf(QLatin1Char('@'), end - 1);
    return to >= from;
}

QString MaskAfter(const QString& value, QChar separator)
{
    const qsizetype at = value.indexOf(separator);
    if (at < 0)
        return QStringLiteral("***");
    return value.left(at + 1)
        + (separator == u':' ? QStringLiteral(" ***") : QStringLiteral("***"));
}

} // namespace

bool IsPageShapingOption(const QString& name)
{
    return name == kNoAnimations || kValueOptions.contains(name);
}

bool PageShapingOptionTakesValue(const QString& name)
{
    return kValueOptions.contains(name);
}

bool ParsePageShapingOption(
    const QString& name, const QString& value, TPageShaping& shaping, QString& error)
{
    error.clear();
    if (name == kNoAnimations) {
        shaping.NoAnimations = true;
        return true;
    }
    if (name == QLatin1String("--hide") || name == QLatin1String("--remove")) {
        if (!CheckSelector(name, value, error))
            return false;
        (name == QLatin1String("--hide") ? shaping.HideSelectors : shaping.RemoveSelectors)
            << value.trimmed();
        return true;
    }
    if (name == QLatin1String("--selector")) {
        if (!CheckSelector(name, value, error))
            return false;
        shaping.ElementSelector = value.trimmed();
        return true;
    }
    if (name == QLatin1String("--wait-for")) {
        if (value.startsWith(kScriptPrefix)) {
            QString expression = value.mid(kScriptPrefix.size()).trimmed();
            while (expression.endsWith(QLatin1Char(';')))
                expression = expression.chopped(1).trimmed();
            if (expression.isEmpty()) {
                error = QStringLiteral("--wait-for: no expression after 'js:'");
                return false;
            }
            shaping.WaitForExpression = expression;
            shaping.WaitForSelector.clear();
            return true;
        }
        if (!CheckSelector(name, value, error))
            return false;
        shaping.WaitForSelector = value.trimmed();
        shaping.WaitForExpression.clear();
        return true;
    }
    if (name == QLatin1String("--script") || name == QLatin1String("--style")) {
        QString text;
        if (!ReadTextFile(name, value, text, error))
            return false;
        const bool script = name == QLatin1String("--script");
        (script ? shaping.ScriptName : shaping.StyleName) = QFileInfo(value).fileName();
        (script ? shaping.ScriptText : shaping.StyleText) = text;
        return true;
    }
    if (name == QLatin1String("--cookies")) {
        QFile file(value);
        QString why;
        if (QFileInfo(value).isDir()) {
            why = QStringLiteral("is a folder, not a file");
        } else if (!file.open(QIODevice::ReadOnly)) {
            why = file.errorString();
        } else {
            const QByteArray bytes = file.read(MostFileBytes + 1);
            if (file.error() != QFileDevice::NoError)
                why = file.errorString();
            else if (bytes.size() > MostFileBytes)
                why = QStringLiteral("larger than 16 MiB");
            else if (ReadCookiesTxt(bytes, shaping.Cookies, why))
                return true;
        }
        error = QStringLiteral("--cookies %1: %2").arg(value, why);
        return false;
    }
    if (name == QLatin1String("--cookie"))
        return ReadCookieOption(value, shaping, error);
    if (name == QLatin1String("--header"))
        return ReadHeaderOption(value, shaping, error);
    if (name == QLatin1String("--user-agent")) {
        const QString agent = value.trimmed();
        if (agent.isEmpty() || std::any_of(agent.begin(), agent.end(), IsControl)) {
            error = QStringLiteral("--user-agent: %1")
                        .arg(agent.isEmpty() ? QStringLiteral("an empty text")
                                             : QStringLiteral("a control character in it"));
            return false;
        }
        shaping.UserAgent = agent;
        return true;
    }
    if (name == QLatin1String("--color-scheme")) {
        if (value == QLatin1String("dark")) {
            shaping.ColorScheme = TColorScheme::Dark;
        } else if (value == QLatin1String("light")) {
            shaping.ColorScheme = TColorScheme::Light;
        } else {
            error = QStringLiteral("--color-scheme: dark or light, not '%1'").arg(value);
            return false;
        }
        return true;
    }
    if (name == QLatin1String("--timeout"))
        return ReadTimeout(value, shaping, error);
    error = QStringLiteral("unknown option %1").arg(name);
    return false;
}

bool ReadAddressCredentials(const QString& url, QString& user, QString& password)
{
    user.clear();
    password.clear();
    qsizetype from = 0, to = 0;
    if (!UserInfoSpan(url, from, to))
        return false;
    const QString info = url.mid(from, to - from);
    const qsizetype colon = info.indexOf(QLatin1Char(':'));
    const auto decode
        = [](const QString& part) { return QUrl::fromPercentEncoding(part.toUtf8()); };
    user = decode(colon < 0 ? info : info.left(colon));
    password = colon < 0 ? QString() : decode(info.mid(colon + 1));
    return !user.isEmpty() || !password.isEmpty();
}

QString AddressWithoutCredentials(const QString& url)
{
    qsizetype from = 0, to = 0;
    if (!UserInfoSpan(url, from, to))
        return url;
    return url.left(from) + url.mid(to + 1);
}

void TakeAddressCredentials(TPageShaping& shaping, const QString& url)
{
    ReadAddressCredentials(url, shaping.AuthUser, shaping.AuthPassword);
}

QString AddressHost(const QString& url)
{
    const QUrl parsed(AddressWithoutCredentials(url));
    if (!parsed.isValid() || parsed.host().isEmpty())
        return QString();
    const QString host = parsed.host(QUrl::FullyEncoded).toLower();
    return host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
}

QStringList MaskShapingArguments(const QStringList& args)
{
    QStringList masked = args;
    for (qsizetype i = 0; i + 1 < masked.size(); ++i) {
        const QString& name = masked[i];
        if (name == QLatin1String("--cookie"))
            masked[i + 1] = MaskAfter(masked[i + 1], u'=');
        else if (name == QLatin1String("--header"))
            masked[i + 1] = MaskAfter(masked[i + 1], u':');
        else if (name == QLatin1String("--user-agent"))
            masked[i + 1] = QStringLiteral("***");
        else if (!PageShapingOptionTakesValue(name))
            continue;
        ++i; // a value is never read as an option
    }
    return masked;
}

QString ShapingSummary(const TPageShaping& s)
{
    QStringList parts;
    if (!s.HideSelectors.isEmpty())
        parts << QStringLiteral("hide %1").arg(s.HideSelectors.size());
    if (!s.RemoveSelectors.isEmpty())
        parts << QStringLiteral("remove %1").arg(s.RemoveSelectors.size());
    if (!s.ElementSelector.isEmpty())
        parts << QStringLiteral("selector '%1'").arg(s.ElementSelector);
    if (!s.WaitForSelector.isEmpty())
        parts << QStringLiteral("wait for '%1'").arg(s.WaitForSelector);
    if (!s.WaitForExpression.isEmpty())
        parts << QStringLiteral("wait for a script");
    if (!s.ScriptName.isEmpty())
        parts << QStringLiteral("script %1").arg(s.ScriptName);
    if (!s.StyleName.isEmpty())
        parts << QStringLiteral("style %1").arg(s.StyleName);
    if (!s.Cookies.isEmpty())
        parts << QStringLiteral("cookies %1").arg(s.Cookies.size());
    if (!s.Headers.isEmpty()) {
        QStringList names;
        for (const THttpHeader& h : s.Headers)
            names << h.Name;
        parts << (names.size() == 1 ? QStringLiteral("header ") : QStringLiteral("headers "))
                + names.join(QLatin1Char('/'));
    }
    if (!s.UserAgent.isEmpty())
        parts << QStringLiteral("user agent");
    if (!s.AuthUser.isEmpty() || !s.AuthPassword.isEmpty())
        parts << QStringLiteral("login");
    if (s.ColorScheme != TColorScheme::None)
        parts << (s.ColorScheme == TColorScheme::Dark ? QStringLiteral("dark")
                                                      : QStringLiteral("light"));
    if (s.NoAnimations)
        parts << QStringLiteral("no animations");
    if (s.TimeoutSeconds != DefaultPageTimeoutSeconds)
        parts << QStringLiteral("timeout %1 s").arg(s.TimeoutSeconds);
    return parts.join(QStringLiteral(", "));
}
