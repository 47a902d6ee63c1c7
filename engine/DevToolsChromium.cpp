#include "DevToolsChromium.h"

#include "CefApplication.h"
#include "EngineLog.h"
#include "WindowParent.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <memory>
#include <vector>

namespace {

// Every request for a local file stops for a look first (FileRequestPaused).
const char* const kFileUrlPattern = "file://*";
const char* const kFileRequestStage = "Request";

QJsonObject FileRequestPattern()
{
    return { { QStringLiteral("urlPattern"), QLatin1String(kFileUrlPattern) },
        { QStringLiteral("requestStage"), QLatin1String(kFileRequestStage) } };
}

// The page's own Fetch.enable (a request gate of its setup) replaces the
// patterns the browser pauses on, and its Fetch.disable would drop them
// all: the local files' pattern goes with each, so that the gate on local
// files holds whatever else is paused.
void KeepFileGate(std::string& method, std::string& paramsJson)
{
    if (method == "Fetch.disable") {
        method = "Fetch.enable";
        paramsJson = QJsonDocument(
            QJsonObject { { QStringLiteral("patterns"), QJsonArray { FileRequestPattern() } } })
                         .toJson(QJsonDocument::Compact)
                         .toStdString();
        return;
    }
    if (method != "Fetch.enable")
        return;
    QJsonObject params = QJsonDocument::fromJson(QByteArray::fromStdString(paramsJson)).object();
    // Without patterns every request pauses, local files among them.
    if (!params.contains(QLatin1String("patterns")))
        return;
    QJsonArray patterns = params.value(QLatin1String("patterns")).toArray();
    patterns.append(FileRequestPattern());
    params.insert(QStringLiteral("patterns"), patterns);
    paramsJson = QJsonDocument(params).toJson(QJsonDocument::Compact).toStdString();
}

std::string Str(const TCefValue& v)
{
    return std::string(v.GetStringView());
}

QString ErrorJson(const TDevToolsMessage& reply)
{
    return QString::fromStdString(reply.Value.GetValue("error").ToJson());
}

} // namespace

TDevToolsChromium::TDevToolsChromium(TDevToolsTransportSource transport, QObject* owner)
    : TChromium(owner)
    , FTransportSource(std::move(transport))
{
    FLoads.OnLoadEnd
        = [this](const TCefFrame& frame, int status) { emit OnLoadEnd(this, &frame, status); };
    FLoads.OnLoadError
        = [this](const TCefFrame& frame, int code, const QString& text, const QString& url) {
              emit OnLoadError(this, &frame, code, text, url);
          };
    FLoads.OnCrash = [this](int status, int code, const QString& text) {
        FScreencasting = false; // the renderer that ran it is gone
        emit OnRenderProcessTerminated(this, status, code, text);
    };
    FLoads.OnAddressChange = [this](const QString& url) { emit OnAddressChange(this, url); };
    FLoads.OnNewDocument = [this](const QString& url) { emit OnNewDocument(this, url); };
    FLoads.Later = [this](std::function<void()> step) {
        QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
    };
}

TDevToolsChromium::~TDevToolsChromium()
{
    if (FConn && !FConn->IsClosed()) {
        if (!FTargetId.empty() && !FClosing)
            CloseTarget();
        DisposeContext();
    }
    Detach();
}

bool TDevToolsChromium::GlobalContextInitialized() const
{
    return FTransportSource && FTransportSource();
}

void TDevToolsChromium::Detach()
{
    if (FConn && FListener)
        FConn->RemoveListener(FListener);
    FListener = 0;
    FConn = nullptr;
    if (FParent) {
        FParent->removeEventFilter(this);
        FParent->OnResized = nullptr;
    }
}

void TDevToolsChromium::SendToPage(
    std::string_view method, const ICefDictionaryValue& params, TReply onReply)
{
    if (!FConn || FSessionId.empty())
        return;
    FConn->Send(
        method, params ? params->ToJson() : std::string("{}"), FSessionId, std::move(onReply));
}

void TDevToolsChromium::SendToBrowser(
    std::string_view method, const ICefDictionaryValue& params, TReply onReply)
{
    if (!FConn)
        return;
    FConn->Send(method, params ? params->ToJson() : std::string("{}"), {}, std::move(onReply));
}

void TDevToolsChromium::CloseTarget(TReply onReply)
{
    auto params = TCefDictionaryValue::New();
    params->SetString("targetId", QString::fromStdString(FTargetId));
    SendToBrowser("Target.closeTarget", params, std::move(onReply));
}

void TDevToolsChromium::DisposeContext()
{
    // Whatever is still open in it closes with it.
    if (FContextId.empty() || FDisposing)
        return;
    auto params = TCefDictionaryValue::New();
    params->SetString("browserContextId", QString::fromStdString(FContextId));
    SendToBrowser("Target.disposeBrowserContext", params);
    FContextId.clear();
}

// ---------------------------------------------------------------------------
// Creation

void TDevToolsChromium::SetInitialViewport(int width, int height, bool hideScrollbars)
{
    FInitialViewport = width > 0 && height > 0 ? QSize(width, height) : QSize();
    FHideScrollbars = hideScrollbars;
}

bool TDevToolsChromium::CreateBrowser(TCEFWindowParent* parent)
{
    // As the engine does before its context is ready: refused, try again later.
    TDevToolsTransport* transport = FTransportSource ? FTransportSource() : nullptr;
    if (!transport)
        return false;
    if ((FCreating || FInitialized) && !FConn) {
        // The engine replaced its browser under this page: the page went with the old one.
        FCreating = false;
        FInitialized = false;
        FScreencasting = false;
        FTargetId.clear();
        FSessionId.clear();
        FContextId.clear();
        Detach();
    }
    if (FCreating || FInitialized)
        return false; // one page per component
    if (FConn != transport) {
        // A page closed on an earlier browser: nothing of it is left on this one.
        Detach();
        FContextId.clear();
    }
    FConn = transport;
    FParent = parent;
    FCreating = true;
    FClosing = false;
    FBeforeCloseRaised = false;
    FDisposing = false;
    FTargetId.clear();
    FSessionId.clear();
    const int creation = ++FCreation;

    QPointer<TDevToolsChromium> self(this);
    if (!FListener) {
        FListener = FConn->AddListener([self](const TDevToolsMessage& m) {
            if (self)
                self->OnMessage(m);
        });
    }
    // A browser that ended before the page was asked for has already told
    // of its end: say so now, not after the window's load wait runs out.
    if (FConn->IsClosed()) {
        QTimer::singleShot(0, this, [self] {
            if (self && self->FCreating)
                self->OnPipeClosed(false);
        });
        return true;
    }

    // Nothing the page asks to download is saved anywhere; the page's
    // Page.downloadWillBegin tells of it.
    auto downloads = TCefDictionaryValue::New();
    downloads->SetString("behavior", QStringLiteral("deny"));
    downloads->SetBool("eventsEnabled", true);
    SendToBrowser("Browser.setDownloadBehavior", downloads);

    // Target events tell us of crashes and of the page's end.
    auto discover = TCefDictionaryValue::New();
    discover->SetBool("discover", true);
    SendToBrowser("Target.setDiscoverTargets", discover);

    DisposeContext(); // a context is never handed on from one page to the next
    if (!FPrivateContext) {
        CreateTarget(creation);
        return true;
    }
    SendToBrowser("Target.createBrowserContext", TCefDictionaryValue::New(),
        [self, creation](const TDevToolsMessage& reply) {
            const std::string context
                = Str(reply.Value.GetValue("result").GetValue("browserContextId"));
            if (!self || !self->CreationStillWanted(creation, std::string(), context))
                return;
            if (context.empty())
                return self->CreationFailed(QStringLiteral("Target.createBrowserContext"), reply);
            self->FContextId = context;
            self->CreateTarget(creation);
        });
    return true;
}

bool TDevToolsChromium::CreationStillWanted(
    int creation, const std::string& madeTarget, const std::string& madeContext)
{
    if (creation == FCreation && FCreating && !FClosing)
        return true;
    // Closed, given up or begun again meanwhile: what this step made goes.
    if (FConn && !FConn->IsClosed()) {
        if (!madeTarget.empty()) {
            auto params = TCefDictionaryValue::New();
            params->SetString("targetId", QString::fromStdString(madeTarget));
            SendToBrowser("Target.closeTarget", params);
        }
        if (!madeContext.empty()) {
            auto params = TCefDictionaryValue::New();
            params->SetString("browserContextId", QString::fromStdString(madeContext));
            SendToBrowser("Target.disposeBrowserContext", params);
        }
    }
    if (creation == FCreation) {
        // Closed while it was being made: it ends here, with what it had made so far.
        FCreating = false;
        DisposeContext();
        if (FClosing)
            RaiseBeforeClose();
    }
    return false;
}

void TDevToolsChromium::CreateTarget(int creation)
{
    auto create = TCefDictionaryValue::New();
    create->SetString("url", QStringLiteral("about:blank"));
    if (!FInitialViewport.isEmpty()) {
        // The window is made at the size asked for, so that the page never
        // lays out at the browser's default size, override or not.
        create->SetInt("width", FInitialViewport.width());
        create->SetInt("height", FInitialViewport.height());
    }
    if (!FContextId.empty())
        create->SetString("browserContextId", QString::fromStdString(FContextId));
    QPointer<TDevToolsChromium> self(this);
    SendToBrowser("Target.createTarget", create, [self, creation](const TDevToolsMessage& reply) {
        const std::string target = Str(reply.Value.GetValue("result").GetValue("targetId"));
        if (!self || !self->CreationStillWanted(creation, target))
            return;
        self->FTargetId = target;
        if (self->FTargetId.empty())
            return self->CreationFailed(QStringLiteral("Target.createTarget"), reply);
        self->FLoads.Reset(self->FTargetId);
        self->FNetwork.Reset();
        self->AttachToTarget(creation);
    });
}

void TDevToolsChromium::AttachToTarget(int creation)
{
    auto attach = TCefDictionaryValue::New();
    attach->SetString("targetId", QString::fromStdString(FTargetId));
    attach->SetBool("flatten", true);
    QPointer<TDevToolsChromium> self(this);
    SendToBrowser("Target.attachToTarget", attach, [self, creation](const TDevToolsMessage& r) {
        if (!self || !self->CreationStillWanted(creation, std::string()))
            return;
        self->FSessionId = Str(r.Value.GetValue("result").GetValue("sessionId"));
        if (self->FSessionId.empty())
            return self->CreationFailed(QStringLiteral("Target.attachToTarget"), r);
        self->PrepareSession(creation);
    });
}

void TDevToolsChromium::PrepareSession(int creation)
{
    // Every domain the events need is on, and the viewport asked for is in
    // place, before anything loads: the page's own domains answer from its
    // renderer, later than the browser's, so every reply is waited for.
    // Every request for a local file stops for a look first (FileRequestPaused).
    auto pattern = TCefDictionaryValue::New();
    pattern->SetString("urlPattern", QLatin1String(kFileUrlPattern));
    pattern->SetString("requestStage", QLatin1String(kFileRequestStage));
    auto files = TCefDictionaryValue::New();
    files->SetList("patterns", { pattern });
    std::vector<std::pair<const char*, ICefDictionaryValue>> steps { { "Page.enable", nullptr },
        { "Network.enable", nullptr }, { "Inspector.enable", nullptr }, { "Fetch.enable", files } };
    if (!FInitialViewport.isEmpty()) {
        auto metrics = TCefDictionaryValue::New();
        metrics->SetInt("width", FInitialViewport.width());
        metrics->SetInt("height", FInitialViewport.height());
        metrics->SetDouble("deviceScaleFactor", 1.0);
        metrics->SetBool("mobile", false);
        steps.emplace_back("Emulation.setDeviceMetricsOverride", metrics);
        if (FHideScrollbars) {
            auto hidden = TCefDictionaryValue::New();
            hidden->SetBool("hidden", true);
            steps.emplace_back("Emulation.setScrollbarsHidden", hidden);
        }
    }
    QPointer<TDevToolsChromium> self(this);
    auto waiting = std::make_shared<int>(static_cast<int>(steps.size()));
    for (const auto& [method, params] : steps) {
        SendToPage(method, params,
            [self, waiting, creation, method = method](const TDevToolsMessage& reply) {
                if (!self || *waiting <= 0)
                    return;
                if (!self->CreationStillWanted(creation, std::string())) {
                    *waiting = 0;
                    return;
                }
                if (reply.Value.HasKey("error")) {
                    *waiting = 0;
                    return self->CreationFailed(QString::fromLatin1(method), reply);
                }
                if (--*waiting == 0)
                    self->PageReady();
            });
    }
}

void TDevToolsChromium::CreationFailed(const QString& step, const TDevToolsMessage& reply)
{
    EngineLog(QStringLiteral("TChromium: creating the page failed at %1: %2")
                  .arg(step, reply.Closed ? QStringLiteral("pipe closed") : ErrorJson(reply)));
    // Leave nothing half made behind, so that a later CreateBrowser starts clean.
    if (FConn && !FTargetId.empty())
        CloseTarget();
    DisposeContext();
    FCreating = false;
    FTargetId.clear();
    FSessionId.clear();
    FLoads.Reset(std::string());
    FNetwork.Reset();
    Detach();
    if (FClosing)
        RaiseBeforeClose(); // nobody else will tell of the end now
}

void TDevToolsChromium::PageReady()
{
    FCreating = false;
    FInitialized = true;
    AttachView();

    QPointer<TDevToolsChromium> guard(this);
    emit OnAfterCreated(this);
    if (guard && FInitialized && !FDefaultUrl.isEmpty())
        LoadURL(FDefaultUrl);
}

// ---------------------------------------------------------------------------
// Commands

void TDevToolsChromium::LoadURL(const QString& url)
{
    if (!FInitialized)
        return;
    if (FBoundsInFlight > 0) {
        // Laid out at the view's new size from its first layout on.
        QPointer<TDevToolsChromium> self(this);
        FAfterBounds.push_back([self, url] {
            if (self)
                self->LoadURL(url);
        });
        return;
    }
    auto params = TCefDictionaryValue::New();
    params->SetString("url", url);
    QPointer<TDevToolsChromium> self(this);
    FDialogsOpened = 0;
    FFiles.SetPage(url);
    const int serial = FLoads.OnNavigateSent();
    SendToPage("Page.navigate", params, [self, url, serial](const TDevToolsMessage& reply) {
        if (self)
            self->FLoads.OnNavigateReply(serial, url, reply.Value);
    });
}

void TDevToolsChromium::StopLoad()
{
    if (!FInitialized)
        return;
    FLoads.OnStopSent();
    SendToPage("Page.stopLoading", nullptr);
}

void TDevToolsChromium::Reload()
{
    if (!FInitialized)
        return;
    FLoads.OnReloadSent();
    SendToPage("Page.reload", nullptr);
}

void TDevToolsChromium::CloseBrowser(bool /*forceClose: nothing on the page can veto a close*/)
{
    if (FClosing)
        return;
    FClosing = true;
    if (!FConn || FConn->IsClosed() || FTargetId.empty()) {
        // Nothing left to close: report it as the engine would, later, not inside the caller.
        QMetaObject::invokeMethod(
            this, [this] { RaiseBeforeClose(); }, Qt::QueuedConnection);
        return;
    }
    QPointer<TDevToolsChromium> self(this);
    CloseTarget([self](const TDevToolsMessage& reply) {
        // A refused close leaves the page (its context still takes it along),
        // but whoever waits must not wait forever.
        if (self && reply.Value.HasKey("error"))
            self->TargetGone();
    });
}

void TDevToolsChromium::ExecuteDevToolsMethod(
    int messageId, const QString& method, const ICefDictionaryValue& params, TDevToolsReply onReply)
{
    ExecuteDevToolsMethodJson(
        messageId, method, params ? params->ToJson() : std::string("{}"), std::move(onReply));
}

void TDevToolsChromium::ExecuteDevToolsMethodJson(
    int messageId, const QString& method, const std::string& paramsJson, TDevToolsReply onReply)
{
    if (!FInitialized || !FConn || FSessionId.empty()) {
        EngineLog(
            QStringLiteral("TChromium: no page, %1 (id=%2) not sent").arg(method).arg(messageId));
        return;
    }
    std::string name = method.toStdString();
    std::string params = paramsJson.empty() ? std::string("{}") : paramsJson;
    KeepFileGate(name, params);
    QPointer<TDevToolsChromium> self(this);
    FConn->Send(name, params, FSessionId,
        [self, onReply = std::move(onReply)](const TDevToolsMessage& reply) {
            if (!self || !onReply)
                return;
            const bool success = !reply.Value.HasKey("error");
            const TCefValue result = success ? reply.Value.GetValue("result") : TCefValue();
            onReply(success, result);
        });
}

void TDevToolsChromium::ShowLoadFailure(const QStringList& lines)
{
    const QString texts = QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(lines)).toJson(QJsonDocument::Compact));
    const QString script = QStringLiteral(
        "(() => { if (location.protocol !== 'chrome-error:') return; const [h, ...ps] = %1;"
        " const d = document; if (!d.body) d.documentElement.appendChild(d.createElement('body'));"
        " d.body.textContent = ''; d.body.style.cssText = 'font: 15px sans-serif; margin: 40px;"
        " color: #222; background: #fff';"
        " for (const [tag, text] of [['h2', h], ...ps.map(p => ['p', p])]) {"
        "  const e = d.createElement(tag); e.textContent = text; d.body.appendChild(e); } })()")
                               .arg(texts);
    auto params = TCefDictionaryValue::New();
    params->SetString("expression", script);
    // The browser commits its error page a moment after it reports the failure.
    QPointer<TDevToolsChromium> self(this);
    QTimer::singleShot(300, this, [self, params] {
        if (self && self->FInitialized)
            self->SendToPage("Runtime.evaluate", params);
    });
}

void TDevToolsChromium::NotifyMoveOrResizeStarted()
{
    // A headless page has no popups or menus to move with the window; the
    // page's size follows the panel through UpdateSize.
}

// ---------------------------------------------------------------------------
// Events

void TDevToolsChromium::OnMessage(const TDevToolsMessage& message)
{
    if (message.Closed)
        return OnPipeClosed(message.Oversized);
    const std::string_view method = message.Method();
    const std::string_view session = message.SessionId();
    if (session.empty())
        OnBrowserEvent(method, message);
    else if (!FSessionId.empty() && session == FSessionId)
        OnPageEvent(method, message);
}

void TDevToolsChromium::OnBrowserEvent(std::string_view method, const TDevToolsMessage& message)
{
    const TCefValue params = message.Value.GetValue("params");
    if (method == "Target.targetCrashed") {
        FLoads.OnBrowserEvent(method, params);
    } else if (method == "Target.targetDestroyed") {
        if (!FTargetId.empty() && Str(params.GetValue("targetId")) == FTargetId)
            TargetGone();
    } else if (method == "Target.detachedFromTarget") {
        if (!FSessionId.empty() && Str(params.GetValue("sessionId")) == FSessionId)
            TargetGone();
    }
}

void TDevToolsChromium::OnPageEvent(std::string_view method, const TDevToolsMessage& message)
{
    if (method == "Page.screencastFrame")
        return ShowScreencastFrame(message);
    if (method == "Page.loadEventFired")
        RestartScreencast();
    const TCefValue params = message.Value.GetValue("params");
    // Local files are the engine's to let through or refuse; every other
    // request the page's setup paused is its own to answer.
    if (method == "Fetch.requestPaused"
        && Str(params.GetValue("request").GetValue("url")).rfind("file:", 0) == 0)
        return FileRequestPaused(params);
    if (method.starts_with("Fetch.")) {
        emit OnFetchEvent(this, QString::fromUtf8(method.data(), method.size()), params);
        return;
    }
    if (method == "Page.javascriptDialogOpening")
        AnswerDialog(params);
    else if (method == "Page.downloadWillBegin")
        EngineLog(QStringLiteral("TChromium: the page asked for a download of [%1] (%2): refused")
                      .arg(params.GetValue("url").GetString(),
                          params.GetValue("suggestedFilename").GetString()));
    FNetwork.OnPageEvent(method, params);
    FLoads.OnPageEvent(method, params);
}

void TDevToolsChromium::SetFileAccessFolders(const QStringList& folders)
{
    FFiles.SetExtraFolders(folders);
}

void TDevToolsChromium::FileRequestPaused(const TCefValue& params)
{
    const QString url = params.GetValue("request").GetValue("url").GetString();
    auto answer = TCefDictionaryValue::New();
    answer->SetString("requestId", params.GetValue("requestId").GetString());
    QString path;
    if (FFiles.Allows(url, &path)) {
        SendToPage("Fetch.continueRequest", answer);
        return;
    }
    // Refused as a web server refuses what lies outside its root.
    answer->SetString("errorReason", QStringLiteral("AccessDenied"));
    SendToPage("Fetch.failRequest", answer);
    const QStringList folders = FFiles.Folders();
    EngineLog(
        QStringLiteral("TChromium: file access refused: [%1] (%2 of the page) is outside "
                       "the folders it may read [%3]; --allow-file-access <dir> widens them")
            .arg(path.isEmpty() ? url : path, params.GetValue("resourceType").GetString(),
                folders.isEmpty() ? QStringLiteral("none") : folders.join(QStringLiteral(", "))));
}

void TDevToolsChromium::AnswerDialog(const TCefValue& params)
{
    // While a dialog is open the page runs no script and answers nothing:
    // every dialog is answered at once, as nobody is there to read it. An
    // alert or a confirm is dismissed, a prompt gets an empty answer. A page
    // that asks to be left (beforeunload) is left: the navigation or close
    // that asked was meant.
    const QString type = params.GetValue("type").GetString();
    const bool prompt = type == QLatin1String("prompt");
    const bool leave = type == QLatin1String("beforeunload");
    ++FDialogsOpened;
    auto answer = TCefDictionaryValue::New();
    answer->SetBool("accept", prompt || leave);
    answer->SetString("promptText", QString());
    SendToPage("Page.handleJavaScriptDialog", answer);
    const QString how = leave ? QStringLiteral("accepted, the page is left as asked")
        : prompt              ? QStringLiteral("answered with an empty text")
                              : QStringLiteral("dismissed");
    EngineLog(QStringLiteral("TChromium: the page opened a dialog (%1) [%2]: %3")
                  .arg(type, params.GetValue("message").GetString(), how));
}

void TDevToolsChromium::OnPipeClosed(bool oversized)
{
    const bool hadPage = FInitialized || FCreating;
    FInitialized = false;
    FCreating = false;
    FScreencasting = false;
    FContextId.clear(); // contexts end with their browser
    FDisposing = false;
    QPointer<TDevToolsChromium> guard(this);
    if (FClosing)
        RaiseBeforeClose();
    else if (hadPage && oversized)
        FLoads.OnConnectionBroken(QStringLiteral("a DevTools message passed the size cap"));
    else if (hadPage)
        FLoads.OnBrowserEnded();
    if (guard)
        Detach();
}

void TDevToolsChromium::TargetGone()
{
    // The page's end is told once its context has gone too, so that whoever
    // makes the next page finds nothing of this one left.
    if (FDisposing)
        return;
    if (FContextId.empty() || !FConn || FConn->IsClosed())
        return RaiseBeforeClose();
    FDisposing = true;
    FInitialized = false;
    FScreencasting = false;
    auto params = TCefDictionaryValue::New();
    params->SetString("browserContextId", QString::fromStdString(FContextId));
    QPointer<TDevToolsChromium> self(this);
    SendToBrowser("Target.disposeBrowserContext", params,
        [self, creation = FCreation](const TDevToolsMessage& reply) {
            if (!self || self->FCreation != creation)
                return; // a new page is being made meanwhile: this one's end is old news
            if (reply.Value.HasKey("error"))
                EngineLog(QStringLiteral("TChromium: disposing of the page's context failed: %1")
                              .arg(ErrorJson(reply)));
            self->FDisposing = false;
            self->FContextId.clear();
            self->RaiseBeforeClose();
        });
}

void TDevToolsChromium::RaiseBeforeClose()
{
    if (FBeforeCloseRaised)
        return;
    FBeforeCloseRaised = true;
    FInitialized = false;
    FCreating = false;
    FScreencasting = false;
    emit OnBeforeClose(this);
}
