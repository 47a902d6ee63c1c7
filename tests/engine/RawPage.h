// A page target driven straight over the engine's transport, as a capture
// session drives its own: commands with JSON parameters, each reply waited
// for, every event of the page recorded. And a web server on 127.0.0.1 whose
// answers a test writes as a function of the request.
#pragma once

#include "BrowserTestSupport.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace enginetest {

struct HttpRequest {
    QByteArray Method;
    QString Path;
    QString Host; // the Host header as sent
    std::map<QByteArray, QByteArray> Headers; // names in lower case
};
struct HttpResponse {
    QByteArray Status = "200 OK";
    QList<QByteArray> Headers; // "Name: value" lines
    QByteArray ContentType = "text/html; charset=utf-8";
    QByteArray Body;
};

// One request per connection, answered by Handler.
class HandlerHttpServer : public QTcpServer {
public:
    explicit HandlerHttpServer(std::function<HttpResponse(const HttpRequest&)> handler);
    QString Url(const QString& path, const QString& host = QStringLiteral("127.0.0.1")) const;
    std::vector<HttpRequest> Requests;

private:
    void Serve(QTcpSocket* socket);
    std::function<HttpResponse(const HttpRequest&)> FHandler;
};

class RawPage {
public:
    RawPage() = default;
    RawPage(const RawPage&) = delete;
    RawPage& operator=(const RawPage&) = delete;
    ~RawPage();

    // A new page target, attached, with Page and Runtime on.
    bool Open();
    // The whole reply ("result" or "error"); invalid when none came in time.
    TCefValue Call(
        const std::string& method, const std::string& paramsJson = "{}", int timeoutMs = 10000);
    // Sends without waiting (from inside an event, say); the reply is dropped.
    void Send(const std::string& method, const std::string& paramsJson);
    // The "result" of a reply without "error"; invalid otherwise.
    TCefValue Result(const std::string& method, const std::string& paramsJson = "{}");
    // Navigates and waits for the load event of the new document.
    bool Navigate(const QString& url, int timeoutMs = 15000);
    // Runtime.evaluate of an expression; its value as JSON text (a string as itself).
    std::string Eval(const QString& expression);
    // A PNG of the viewport, decoded from the reply.
    QByteArray Screenshot(const std::string& paramsJson = R"({"format":"png"})");

    struct Event {
        std::string Method;
        TCefValue Params;
    };
    std::vector<Event> Events;
    // Called for each event as it arrives, before it is recorded.
    std::function<void(const std::string& method, const TCefValue& params)> OnEvent;
    size_t Count(const std::string& method) const;

private:
    TDevToolsTransport* FTransport = nullptr;
    int FListener = 0;
    std::string FTargetId;
    std::string FSessionId;
};

} // namespace enginetest
