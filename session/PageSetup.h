// What a page is given before it navigates, for a shaped capture: its
// cookies, user agent and emulated media, the stylesheets its documents
// adopt as they start, and the request gate that adds the request headers
// and answers the address's basic authentication. The gate answers every
// request the browser pauses for it for as long as it is up.
#pragma once

#include "PageShaping.h"
#include "ShapingParams.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class TChromium;

class TPageSetup : public QObject {
    Q_OBJECT
public:
    TPageSetup(TChromium* page, std::function<void(const QString&)> log, QObject* parent);

    // True when shaping gives the page anything before it navigates.
    static bool Needed(const TPageShaping& shaping);
    // The address to navigate to: without its login, which the gate gives
    // its host's server when asked (the browser would not).
    static QString NavigationAddress(const TPageShaping& shaping, const QString& address);

    // Gives the page shaping for address, replacing an earlier setup. done
    // runs once, when the browser has taken every part (error empty) or
    // refused one (error names the option).
    using TDone = std::function<void(const QString& error)>;
    void Apply(const TPageShaping& shaping, const QString& address, TDone done);
    // What Apply gave the page, taken off again; the gate lets requests go.
    void Clear();
    bool GateUp() const { return FGateUp; }

private:
    void FetchEvent(TChromium* sender, const QString& method, const ICefValue& params);
    void Send(const QString& method, const std::string& paramsJson, const QString& option);
    void Answered(uint64_t generation, bool success, const QString& option);
    int NextId() { return FNextId = FNextId >= 99990 ? 90000 : FNextId + 1; }
    void Log(const QString& line) const;

    QPointer<TChromium> FPage;
    const std::function<void(const QString&)> FLog;
    TPageShaping FShaping;
    QString FAddress;
    TAuthAnswers FAuth;
    TDone FDone;
    uint64_t FGeneration = 0; // answers to an earlier Apply find nothing to do
    int FWaiting = 0; // answers still to come
    int FNextId = 90000;
    bool FGateUp = false;
    QString FScriptId; // the new-document script's identifier, once known
    bool FAgentSet = false;
    bool FMediaSet = false;
};
