// The preview's zoom: View > Zoom In, Zoom Out, Actual Size and Fit to Width.
// A new result always opens at its actual size, one image pixel per screen
// pixel; the zoomed picture is made from that one.
#include "MainForm.h"

// The generated setupUi() names its argument after the form, as the global
// MainForm is named.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include "ui_MainForm.h"
#pragma GCC diagnostic pop

#include <QAction>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

constexpr double kZoomSteps[] = { 0.1, 0.25, 0.33, 0.5, 0.67, 0.8, 1, 1.25, 1.5, 2, 3, 4 };
// A zoomed picture is a pixmap of its own; beyond this many pixels it is not made.
constexpr double kMostZoomedPixels = 120e6;

} // namespace

void TMainForm::InstallPreviewZoom()
{
    const std::pair<QAction*, void (TMainForm::*)()> commands[] = {
        { ui->mnuZoomIn, &TMainForm::mnuZoomInClick },
        { ui->mnuZoomOut, &TMainForm::mnuZoomOutClick },
        { ui->mnuActualSize, &TMainForm::mnuActualSizeClick },
        { ui->mnuFitWidth, &TMainForm::mnuFitWidthClick },
    };
    for (const auto& [action, handler] : commands) {
        // Ctrl+0 and Ctrl+- belong to the live page in the Browser tab.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        if (tsResult)
            tsResult->addAction(action);
        connect(action, &QAction::triggered, this, handler);
    }
    // Ctrl+= as well, where a US keyboard has its plus.
    ui->mnuZoomIn->setShortcuts({ QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal) });
}

bool TMainForm::TakePreviewSource()
{
    if (!imgPreview)
        return false;
    const QPixmap shown = imgPreview->pixmap();
    if (shown.isNull())
        return false;
    // A picture other than the last zoomed one is a new result at 1:1.
    if (shown.cacheKey() != FPreviewShownKey) {
        FPreviewSource = shown;
        FPreviewZoom = 1;
        FPreviewShownKey = shown.cacheKey();
    }
    return true;
}

void TMainForm::ShowPreviewAt(double zoom)
{
    if (!sbPreview || FPreviewSource.isNull())
        return;
    const QSize source = FPreviewSource.size();
    const double pixels = source.width() * zoom * source.height() * zoom;
    if (zoom > 1 && pixels > kMostZoomedPixels)
        return;
    // The same part of the picture stays at the top of the view.
    QScrollBar* bar = sbPreview->verticalScrollBar();
    const double along
        = bar->maximum() > 0 ? double(bar->value()) / (bar->maximum() + bar->pageStep()) : 0;
    FPreviewZoom = zoom;
    QPixmap shown = zoom == 1
        ? FPreviewSource
        : FPreviewSource.scaled(std::max(1, int(std::lround(source.width() * zoom))),
            std::max(1, int(std::lround(source.height() * zoom))), Qt::IgnoreAspectRatio,
            Qt::SmoothTransformation);
    FPreviewShownKey = shown.cacheKey();
    imgPreview->setPixmap(shown);
    imgPreview->resize(shown.size());
    bar->setValue(int(std::lround(along * (bar->maximum() + bar->pageStep()))));
    if (sbStatus)
        sbStatus->showMessage(QStringLiteral("Preview at %1%").arg(std::lround(zoom * 100)));
}

void TMainForm::StepPreviewZoom(int direction)
{
    if (!TakePreviewSource())
        return;
    ui->mnuFitWidth->setChecked(false);
    double next = FPreviewZoom;
    if (direction > 0) {
        const auto* it
            = std::upper_bound(std::begin(kZoomSteps), std::end(kZoomSteps), FPreviewZoom + 1e-9);
        if (it != std::end(kZoomSteps))
            next = *it;
    } else {
        const auto* it
            = std::lower_bound(std::begin(kZoomSteps), std::end(kZoomSteps), FPreviewZoom - 1e-9);
        if (it != std::begin(kZoomSteps))
            next = *std::prev(it);
    }
    if (next != FPreviewZoom)
        ShowPreviewAt(next);
}

void TMainForm::mnuZoomInClick()
{
    StepPreviewZoom(+1);
}

void TMainForm::mnuZoomOutClick()
{
    StepPreviewZoom(-1);
}

void TMainForm::mnuActualSizeClick()
{
    if (!TakePreviewSource())
        return;
    ui->mnuFitWidth->setChecked(false);
    ShowPreviewAt(1);
}

void TMainForm::mnuFitWidthClick()
{
    if (!TakePreviewSource())
        return; // the mode is kept for the next result
    if (!ui->mnuFitWidth->isChecked()) {
        ShowPreviewAt(1);
        return;
    }
    FitPreviewWidth();
}

void TMainForm::FitPreviewWidth()
{
    if (!sbPreview || !ui->mnuFitWidth->isChecked() || !TakePreviewSource())
        return;
    // The picture keeps its proportions; a tall one scrolls up and down, so
    // room is left for that bar.
    const int room = sbPreview->viewport()->width()
        - (sbPreview->verticalScrollBar()->isVisible()
                ? 0
                : sbPreview->verticalScrollBar()->sizeHint().width());
    if (room <= 0)
        return;
    // Never larger than the picture itself: fitting only shrinks.
    const double zoom = std::min(1.0, double(room) / FPreviewSource.width());
    if (std::abs(zoom - FPreviewZoom) > 1e-6)
        ShowPreviewAt(zoom);
}
