/*
 * Turns a TPageShaping into the parameters of DevTools calls, and reads answers and events back
 * into texts and decisions. Parameters with a list are put together as JSON text by
 * ObjectWithList, the others as dictionaries. The request gate goes in steps: NeedsRequestGate
 * tells whether it is wanted, FetchEnableParamsJson names the addresses to pause, then
 * ContinueRequestParamsJson and TAuthAnswers::Answer let a paused request or a login challenge go
 * on. Both of these ask IsAddressOwnRequest again, so the patterns alone do not decide who gets
 * the headers and the login. The one state kept between calls is the set of request ids in
 * TAuthAnswers.
 */
#include "ShapingParams.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <algorithm>

namespace {

// {"key":[...items...]} followed by the rest's own keys.
std::string ObjectWithList(const char* key, const std::vector<ICefDictionaryValue>& items,
    const ICefDictionaryValue& rest = nullptr)
{
    // The key is written as it stands, without escaping, so it must be a plain literal.
    std::string json = std::string("{\"") + key + "\":[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            json += ',';
        json += items[i]->ToJson();
    }
    json += ']';
    // The rest's own opening brace is cut off, so that its keys and its closing brace finish the
    // object: {"handleAuthRequests":true} after a patterns list gives
    // {"patterns":[...],"handleAuthRequests":true}. An empty rest has to take the other branch, or
    // a comma would stand right before the brace.
    if (rest && rest->GetSize() > 0)
        json += ',' + rest->ToJson().substr(1);
    else
        json += '}';
    return json;
}

ICefDictionaryValue NameValue(const QString& name, const QString& value)
{
    ICefDictionaryValue entry = TCefDictionaryValue::New();
    entry->SetString("name", name);
    entry->SetString("value", value);
    return entry;
}

// scheme://host[:port]/ of an address, without its login.
QString OriginOf(const QString& address)
{
    const QUrl url(AddressWithoutCredentials(address));
    if (!url.isValid() || url.host().isEmpty())
        return QString();
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
               .toString(QUrl::FullyEncoded)
        + QLatin1Char('/');
}

bool IsHttps(const QString& url)
{
    return url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// A literal part of a Fetch URL pattern, where '*' and '?' are wildcards.
QString Escaped(const QString& literal)
{
    QString out;
    for (const QChar c : literal) {
        // The backslash is the pattern's own escape sign, so it needs one as well.
        if (c == u'*' || c == u'?' || c == u'\\')
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

} // namespace

// Null when the cookie names no domain and the address has no host to stand in for it; a caller
// has to test for that.
ICefDictionaryValue CookieParam(const TShapingCookie& cookie, const QString& address)
{
    ICefDictionaryValue param = TCefDictionaryValue::New();
    param->SetString("name", cookie.Name);
    param->SetString("value", cookie.Value);
    if (cookie.Domain.isEmpty()) {
        const QString origin = OriginOf(address);
        if (origin.isEmpty())
            return nullptr;
        param->SetString("url", origin);
    } else if (cookie.IncludeSubdomains) {
        // The leading dot makes it a domain cookie, sent to subdomains too: example.org becomes
        // .example.org.
        param->SetString("domain", QLatin1Char('.') + cookie.Domain);
    } else {
        // A host's own cookie: set through an address of that host, as the
        // browser would have received it.
        param->SetString("url",
            (cookie.Secure ? QStringLiteral("https://") : QStringLiteral("http://")) + cookie.Domain
                + cookie.Path);
    }
    // Named on its own in all three cases: the url of the first ends at the origin's slash, and
    // the second has no url at all.
    param->SetString("path", cookie.Path);
    param->SetBool("secure", cookie.Secure);
    param->SetBool("httpOnly", cookie.HttpOnly);
    // Zero or less stands for no expiry; with the key left out the browser keeps a session cookie.
    if (cookie.Expires > 0)
        param->SetDouble("expires", static_cast<double>(cookie.Expires));
    return param;
}

std::string SetCookiesParamsJson(const QList<TShapingCookie>& cookies, const QString& address)
{
    std::vector<ICefDictionaryValue> items;
    for (const TShapingCookie& cookie : cookies) {
        // A cookie without a place to go is left out and the others still go, so the list may be
        // shorter than cookies, or empty.
        if (ICefDictionaryValue param = CookieParam(cookie, address))
            items.push_back(param);
    }
    return ObjectWithList("cookies", items);
}

ICefDictionaryValue UserAgentParams(const QString& userAgent)
{
    ICefDictionaryValue params = TCefDictionaryValue::New();
    params->SetString("userAgent", userAgent);
    return params;
}

bool NeedsEmulatedMedia(const TPageShaping& shaping)
{
    return shaping.ColorScheme != TColorScheme::None || shaping.NoAnimations;
}

std::string EmulatedMediaParamsJson(const TPageShaping& shaping)
{
    std::vector<ICefDictionaryValue> features;
    if (shaping.ColorScheme != TColorScheme::None) {
        features.push_back(NameValue(QStringLiteral("prefers-color-scheme"),
            shaping.ColorScheme == TColorScheme::Dark ? QStringLiteral("dark")
                                                      : QStringLiteral("light")));
    }
    if (shaping.NoAnimations)
        features.push_back(
            NameValue(QStringLiteral("prefers-reduced-motion"), QStringLiteral("reduce")));
    return ObjectWithList("features", features);
}

ICefDictionaryValue NewDocumentScriptParams(const QString& source)
{
    ICefDictionaryValue params = TCefDictionaryValue::New();
    params->SetString("source", source);
    return params;
}

ICefDictionaryValue UserScriptParams(const QString& text, const QString& fileName)
{
    // The name goes into a comment line: only characters that cannot end it.
    QString name;
    for (const QChar c : fileName)
        name += c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_' ? c : QChar(u'_');
    ICefDictionaryValue params = TCefDictionaryValue::New();
    // The script comes first, so its line numbers stay those of its file, which ReadExceptionText
    // counts on. The line break keeps a // comment on the script's last line from swallowing the
    // name. A file called "my login.js" is shown as my_login.js.
    params->SetString("expression",
        text + QStringLiteral("\n//# sourceURL=")
            + (name.isEmpty() ? QStringLiteral("script") : name));
    params->SetBool("awaitPromise", true);
    params->SetBool("userGesture", true);
    return params;
}

QString PageTextLine(const QString& text, int most)
{
    QString line = text;
    // Blanks are put in, not nothing, so that words parted only by a line break do not run
    // together.
    for (QChar& c : line) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format
            || category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            c = u' ';
    }
    // Runs of blanks are folded before the length is measured, so they do not use up the limit. A
    // text of nothing but control characters comes out empty.
    line = line.simplified();
    if (line.size() > most) {
        qsizetype cut = most;
        // A cut between the halves of a surrogate pair would leave half a character. With most at
        // 300 and a pair at indexes 299 and 300, the cut moves to 299 and the pair goes whole. The
        // dots come on top of most, which must be at least 1 for the index to hold.
        if (line[cut - 1].isHighSurrogate())
            --cut;
        line = line.left(cut) + QStringLiteral("...");
    }
    return line;
}

QString ReadExceptionText(const ICefValue& result)
{
    const TCefValue details = result.GetValue("exceptionDetails");
    if (!details.IsDictionary())
        return QString();
    const TCefValue exception = details.GetValue("exception");
    // An Error's description carries its stack below the first line, so just that line is taken.
    QString text = exception.GetValue("description").GetString().section(QLatin1Char('\n'), 0, 0);
    if (text.isEmpty()) {
        // A thrown string has no description: throw 'no form' is shown by its value, without
        // quotes. Other values are shown as JSON; null or a missing value falls through to the
        // text of the details.
        const TCefValue value = exception.GetValue("value");
        text = value.GetType() == TCefValue::Kind::String ? value.GetString()
            : value.IsValid() && value.GetType() != TCefValue::Kind::Null
            ? QString::fromStdString(value.ToJson())
            : QString();
    }
    if (text.isEmpty())
        text = details.GetValue("text").GetString();
    text = PageTextLine(text);
    // ReadUserScriptOutcome takes an empty text for a script that ran to its end, so something
    // thrown without words still needs some.
    if (text.isEmpty())
        text = QStringLiteral("an exception");
    // The line of the evaluated script it was thrown in: its own frame of
    // the stack where there is one (a rejected promise's lineNumber is not
    // that line), else the answer's.
    const QString scriptId = details.GetValue("scriptId").GetString();
    if (!scriptId.isEmpty() && details.GetValue("lineNumber").GetType() == TCefValue::Kind::Int) {
        int line = details.GetValue("lineNumber").GetInt();
        const TCefValue frames = details.GetValue("stackTrace").GetValue("callFrames");
        for (size_t i = 0; i < frames.GetSize(); ++i) {
            if (frames.GetListValue(i).GetValue("scriptId").GetString() == scriptId) {
                // Frames run from the innermost outward, so the first one of this script is
                // nearest to the throw, even when a function of the page that it called did the
                // throwing.
                line = frames.GetListValue(i).GetValue("lineNumber").GetInt();
                break;
            }
        }
        text += QStringLiteral(" (line %1)").arg(line + 1);
    }
    return text;
}

bool ReadUserScriptOutcome(
    bool success, const ICefValue& result, const QString& fileName, QString& reason)
{
    reason.clear();
    const QString prefix = QStringLiteral("--script %1: ").arg(fileName);
    if (!success || !result.IsValid()) {
        reason = prefix + QStringLiteral("the page did not run it (it may have navigated away)");
        return false;
    }
    const QString thrown = ReadExceptionText(result);
    if (thrown.isEmpty())
        return true;
    reason = prefix + thrown;
    return false;
}

bool NeedsRequestGate(const TPageShaping& shaping)
{
    // A user without a password, or a password without a user, counts as a login;
    // FetchEnableParamsJson and Answer test it the same way.
    return !shaping.Headers.isEmpty() || !shaping.AuthUser.isEmpty()
        || !shaping.AuthPassword.isEmpty();
}

std::string FetchEnableParamsJson(const TPageShaping& shaping, const QString& address)
{
    std::vector<ICefDictionaryValue> patterns;
    const QString host = AddressHost(address);
    if (!host.isEmpty()) {
        QStringList schemes { QStringLiteral("https") };
        if (!IsHttps(address))
            schemes.prepend(QStringLiteral("http"));
        for (const QString& scheme : schemes) {
            for (const QString& rest : { QStringLiteral("/*"), QStringLiteral(":*") }) {
                ICefDictionaryValue pattern = TCefDictionaryValue::New();
                pattern->SetString(
                    "urlPattern", scheme + QStringLiteral("://") + Escaped(host) + rest);
                patterns.push_back(pattern);
            }
        }
    }
    ICefDictionaryValue rest = TCefDictionaryValue::New();
    // The browser refuses auth handling without a pattern; no host, no login.
    if (!patterns.empty() && (!shaping.AuthUser.isEmpty() || !shaping.AuthPassword.isEmpty()))
        rest->SetBool("handleAuthRequests", true);
    return ObjectWithList("patterns", patterns, rest);
}

bool IsAddressOwnRequest(const QString& url, const QString& address)
{
    const QString host = AddressHost(address);
    if (host.isEmpty() || AddressHost(url) != host)
        return false;
    // The scheme may go up but not down: with an http address a request over https passes, with an
    // https address one over http does not. Other schemes are refused in both cases.
    if (IsHttps(address))
        return IsHttps(url);
    return url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) || IsHttps(url);
}

std::string ContinueRequestParamsJson(
    const ICefValue& pausedEvent, const TPageShaping& shaping, const QString& address)
{
    ICefDictionaryValue id = TCefDictionaryValue::New();
    id->SetString("requestId", pausedEvent.GetValue("requestId").GetString());
    const TCefValue request = pausedEvent.GetValue("request");
    // The id alone lets the request go on as it was.
    if (shaping.Headers.isEmpty()
        || !IsAddressOwnRequest(request.GetValue("url").GetString(), address))
        return id->ToJson();
    // The headers given replace the request's, so its own go along.
    std::vector<ICefDictionaryValue> entries;
    const QByteArray own = QByteArray::fromStdString(request.GetValue("headers").ToJson());
    const QJsonObject headers = QJsonDocument::fromJson(own).object();
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        const bool replaced = std::any_of(
            shaping.Headers.begin(), shaping.Headers.end(), [&](const THttpHeader& h) {
                // Header names have no case in HTTP: a given user-agent takes the place of the
                // request's User-Agent, where a plain comparison would send both.
                return h.Name.compare(it.key(), Qt::CaseInsensitive) == 0;
            });
        if (!replaced && it.value().isString())
            entries.push_back(NameValue(it.key(), it.value().toString()));
    }
    for (const THttpHeader& header : shaping.Headers)
        entries.push_back(NameValue(header.Name, header.Value));
    return ObjectWithList("headers", entries, id);
}

ICefDictionaryValue TAuthAnswers::Answer(
    const ICefValue& authEvent, const TPageShaping& shaping, const QString& address)
{
    const QString requestId = authEvent.GetValue("requestId").GetString();
    const TCefValue challenge = authEvent.GetValue("authChallenge");
    ICefDictionaryValue response = TCefDictionaryValue::New();
    const bool hasLogin = !shaping.AuthUser.isEmpty() || !shaping.AuthPassword.isEmpty();
    // The proxy is ruled out before the login is looked at, so that the address's login is not
    // offered to it.
    if (challenge.GetValue("source").GetString() == QLatin1String("Proxy")) {
        response->SetString("response", QStringLiteral("Default"));
    } else if (hasLogin && !FAnswered.contains(requestId)
        && IsAddressOwnRequest(
            challenge.GetValue("origin").GetString() + QLatin1Char('/'), address)) {
        // Noted before the answer leaves: a second challenge with the same id means the login was
        // refused, and falls to the cancelling branch.
        FAnswered.insert(requestId);
        response->SetString("response", QStringLiteral("ProvideCredentials"));
        response->SetString("username", shaping.AuthUser);
        response->SetString("password", shaping.AuthPassword);
    } else {
        response->SetString("response", QStringLiteral("CancelAuth"));
    }
    ICefDictionaryValue params = TCefDictionaryValue::New();
    params->SetString("requestId", requestId);
    params->SetDictionary("authChallengeResponse", response);
    return params;
}
