/*
 * Answers HTTP requests on a loopback socket, and drives one browser page by sending commands and
 * pumping the event loop until each reply or a timeout. Open comes first: it finds the transport,
 * registers a listener, then creates and attaches a target. The session id it gets addresses later
 * commands and picks this page's events out of the shared transport. Replies pass from Call
 * through Result to the helpers, while events go to OnEvent and then into Events, which Navigate
 * counts to notice a finished load.
 */
#include "RawPage.h"

#include "CefApplication.h"

#include <QPointer>

namespace enginetest {

HandlerHttpServer::HandlerHttpServer(std::function<HttpResponse(const HttpRequest&)> handler)
    : FHandler(std::move(handler))
{
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = nextPendingConnection()) {
            connect(s, &QTcpSocket::readyRead, s, [this, s] { Serve(s); });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    // Port 0 lets the system pick a free port; Url reads it back through serverPort().
    listen(QHostAddress::LocalHost, 0);
}

QString HandlerHttpServer::Url(const QString& path, const QString& host) const
{
    // The path goes in last, so an escape such as %20 in it is not taken for a placeholder by a
    // later arg.
    return QStringLiteral("http://%1:%2%3").arg(host).arg(serverPort()).arg(path);
}

void HandlerHttpServer::Serve(QTcpSocket* socket)
{
    // A request may arrive in pieces, so the bytes so far are kept on the socket until the blank
    // line that ends the headers is there.
    QByteArray data = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", data);
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QList<QByteArray> lines = data.left(end).split('\n');
    HttpRequest request;
    // "GET /a HTTP/1.1" gives the method GET and the path /a; value() yields an empty word where
    // the line is too short.
    const QList<QByteArray> words = lines.value(0).trimmed().split(' ');
    request.Method = words.value(0);
    request.Path = QString::fromLatin1(words.value(1));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.Headers[lines[i].left(colon).trimmed().toLower()]
                = lines[i].mid(colon + 1).trimmed();
    }
    request.Host = QString::fromLatin1(request.Headers[QByteArrayLiteral("host")]);
    Requests.push_back(request);
    const HttpResponse r = FHandler(request);
    QByteArray head = "HTTP/1.1 " + r.Status + "\r\nContent-Type: " + r.ContentType
        + "\r\nContent-Length: " + QByteArray::number(r.Body.size()) + "\r\nConnection: close\r\n";
    for (const QByteArray& h : r.Headers)
        head += h + "\r\n";
    socket->write(head + "\r\n" + r.Body);
    // Qt sends what is still queued before it disconnects; the disconnected signal then deletes
    // the socket.
    socket->disconnectFromHost();
}

RawPage::~RawPage()
{
    // Also closes a target whose attaching failed in Open. Nothing waits for the reply.
    if (FTransport && !FTargetId.empty()) {
        auto close = TCefDictionaryValue::New();
        close->SetString("targetId", QString::fromStdString(FTargetId));
        FTransport->Send("Target.closeTarget", close->ToJson());
    }
    // The listener captures this, so it must go before the page does; 0 means none was added.
    if (FTransport && FListener)
        FTransport->RemoveListener(FListener);
}

bool RawPage::Open()
{
    FTransport = GlobalCEFApp ? GlobalCEFApp->Transport() : nullptr;
    if (!FTransport)
        return false;
    FListener = FTransport->AddListener([this](const TDevToolsMessage& m) {
        // Messages of the browser itself carry no session id and would match FSessionId while it
        // is still empty, hence the last test.
        if (m.Closed || m.SessionId() != FSessionId || FSessionId.empty())
            return;
        const std::string method(m.Method());
        const TCefValue params = m.Value.GetValue("params");
        if (OnEvent)
            OnEvent(method, params);
        Events.push_back({ method, params });
    });
    const TCefValue created
        = Result("Target.createTarget", R"({"url":"about:blank"})").GetValue("targetId");
    FTargetId = created.GetString().toStdString();
    if (FTargetId.empty())
        return false;
    auto attach = TCefDictionaryValue::New();
    attach->SetString("targetId", QString::fromStdString(FTargetId));
    // With flatten, the session's messages travel over this same transport, marked with their
    // session id.
    attach->SetBool("flatten", true);
    FSessionId = Result("Target.attachToTarget", attach->ToJson())
                     .GetValue("sessionId")
                     .GetString()
                     .toStdString();
    if (FSessionId.empty())
        return false;
    return Result("Page.enable").IsValid() && Result("Runtime.enable").IsValid();
}

TCefValue RawPage::Call(const std::string& method, const std::string& paramsJson, int timeoutMs)
{
    if (!FTransport)
        return TCefValue();
    // Shared with the callback, because a reply that comes after the timeout still writes here
    // when this call has long returned.
    auto reply = std::make_shared<TCefValue>();
    auto done = std::make_shared<bool>(false);
    FTransport->Send(method, paramsJson, FSessionId, [reply, done](const TDevToolsMessage& m) {
        *reply = m.Value;
        *done = true;
    });
    PumpUntil([&] { return *done; }, timeoutMs);
    return *reply;
}

void RawPage::Send(const std::string& method, const std::string& paramsJson)
{
    if (FTransport)
        FTransport->Send(method, paramsJson, FSessionId);
}

TCefValue RawPage::Result(const std::string& method, const std::string& paramsJson)
{
    const TCefValue reply = Call(method, paramsJson);
    if (!reply.IsValid() || reply.HasKey("error"))
        return TCefValue();
    return reply.GetValue("result");
}

bool RawPage::Navigate(const QString& url, int timeoutMs)
{
    // Counted before sending, since the load event may arrive while Result is still pumping for
    // the reply. After one earlier load, the wait ends at two.
    const size_t loads = Count("Page.loadEventFired");
    auto params = TCefDictionaryValue::New();
    params->SetString("url", url);
    const TCefValue reply = Result("Page.navigate", params->ToJson());
    // A navigation that fails, on a refused connection for instance, is still a reply with a
    // result; only errorText tells.
    if (!reply.IsValid() || reply.HasKey("errorText"))
        return false;
    return PumpUntil([&] { return Count("Page.loadEventFired") > loads; }, timeoutMs);
}

std::string RawPage::Eval(const QString& expression)
{
    auto params = TCefDictionaryValue::New();
    params->SetString("expression", expression);
    params->SetBool("returnByValue", true);
    params->SetBool("awaitPromise", true);
    const TCefValue reply = Call("Runtime.evaluate", params->ToJson());
    if (!reply.IsValid())
        return "<no answer>";
    const TCefValue result = reply.GetValue("result");
    // A script that throws also gets a normal reply, with the details inside its result.
    if (result.HasKey("exceptionDetails"))
        return "<exception> " + result.GetValue("exceptionDetails").ToJson();
    // The outer result belongs to the reply, the inner one is the evaluated object: 6*7 comes back
    // as 42, and 'ab' as ab without quotes.
    const TCefValue value = result.GetValue("result").GetValue("value");
    return value.GetType() == TCefValue::Kind::String ? value.GetString().toStdString()
                                                      : value.ToJson();
}

QByteArray RawPage::Screenshot(const std::string& paramsJson)
{
    const TCefValue r = Result("Page.captureScreenshot", paramsJson);
    return QByteArray::fromBase64(r.GetValue("data").GetString().toLatin1());
}

size_t RawPage::Count(const std::string& method) const
{
    size_t n = 0;
    for (const Event& e : Events)
        n += e.Method == method;
    return n;
}

} // namespace enginetest
