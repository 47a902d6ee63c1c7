// Tools > Page Options... and the live page's context menu: the shaping the
// window's Capture and Open give the page, shown in the status bar while
// any is set, and Capture This Element, the element under the mouse whole.
#include "Chromium.h"
#include "MainForm.h"
#include "PageOptionsDialog.h"
#include "PageScripts.h"
#include "ShapingScripts.h"
#include "WindowParent.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QStatusBar>

namespace {

constexpr int kElementAtPointId = 7000; // names the call in the log only

// What the page is given before it navigates: a change needs a new load.
bool SetupDiffers(const TPageShaping& a, const TPageShaping& b)
{
    const auto cookies = [](const TPageShaping& s) {
        QStringList out;
        for (const TShapingCookie& c : s.Cookies)
            out << c.Domain + c.Path + c.Name + QLatin1Char('=') + c.Value;
        return out;
    };
    return a.ColorScheme != b.ColorScheme || a.NoAnimations != b.NoAnimations
        || cookies(a) != cookies(b);
}

} // namespace

void TMainForm::CreatePageOptions()
{
    if (mnuPageOptions)
        connect(mnuPageOptions, &QAction::triggered, this, &TMainForm::mnuPageOptionsClick);
    lblPageOptions = new QLabel(this);
    lblPageOptions->setObjectName(QStringLiteral("lblPageOptions"));
    lblPageOptions->hide();
    if (sbStatus)
        sbStatus->addPermanentWidget(lblPageOptions);

    FLiveMenu = new QMenu(this);
    FLiveMenu->setObjectName(QStringLiteral("mnuLivePage"));
    mnuCaptureElement = FLiveMenu->addAction(QStringLiteral("Capture This &Element"));
    mnuCaptureElement->setObjectName(QStringLiteral("mnuCaptureElement"));
    connect(mnuCaptureElement, &QAction::triggered, this, &TMainForm::mnuCaptureElementClick);
    FWindowParent->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(FWindowParent, &QWidget::customContextMenuRequested, this, &TMainForm::LivePageMenu);
}

void TMainForm::mnuPageOptionsClick()
{
    TPageOptionsDialog dialog(this);
    dialog.SetOptions(FPageOptions);
    const bool accepted
        = FServices.RunDialog ? FServices.RunDialog(dialog) : dialog.exec() == QDialog::Accepted;
    if (!accepted)
        return;
    if (SetupDiffers(FPageShaping, dialog.Shaping()))
        FPageLoaded = false; // the next Capture loads the page with them
    FPageOptions = dialog.Options();
    FPageShaping = dialog.Shaping();
    const QString summary = ShapingSummary(FPageShaping);
    FormLog(QStringLiteral("mnuPageOptionsClick: ")
        + (summary.isEmpty() ? QStringLiteral("none") : summary));
    lblPageOptions->setText(QStringLiteral("Page options: ") + summary);
    lblPageOptions->setVisible(!summary.isEmpty());
}

void TMainForm::LivePageMenu(const QPoint& pos)
{
    FLiveMenuPoint = pos;
    mnuCaptureElement->setEnabled(FBrowserReady && FPageLoaded && !FSession->Running()
        && FWindowParent->PagePoint(QPointF(pos)).has_value());
    FLiveMenu->popup(FWindowParent->mapToGlobal(pos));
}

void TMainForm::mnuCaptureElementClick()
{
    const std::optional<QPointF> point = FWindowParent->PagePoint(QPointF(FLiveMenuPoint));
    if (!point || !FBrowserReady || !FPageLoaded || !FChromium || !FChromium->Initialized()
        || FSession->Running())
        return;
    QPointer<TMainForm> self(this);
    FChromium->ExecuteDevToolsMethod(kElementAtPointId, QStringLiteral("Runtime.evaluate"),
        EvaluateParams(ElementAtPointScript(point->x(), point->y())),
        [self](bool success, const ICefValue& result) {
            if (self && !self->FClosing)
                self->CaptureElement(ReadElementAtPoint(success, result));
        });
}

void TMainForm::CaptureElement(const QString& selector)
{
    if (FSession->Running())
        return;
    if (selector.isEmpty()) {
        SetStatus(stIdle, QStringLiteral("There is no element there to capture."));
        return;
    }
    if (!TakeOptionsFromControls())
        return;
    // The page as the user has it, whatever the address box says by now.
    FOptions.Url = FLastUrl;
    FOptions.Shaping.ElementSelector = selector;
    FormLog(QStringLiteral("mnuCaptureElementClick: capturing '") + selector
        + QStringLiteral("' of the current page"));
    BeginCapture();
    FSession->Start(FOptions, TCaptureStart::CurrentPage);
}
