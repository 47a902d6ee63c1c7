/*
 * Builds small fixed-size dialogs in code, with widgets placed at pixel positions instead of by
 * layouts. SetupDialogForm prepares the window, and AddLabel, AddButton and MakeLinkLabel fill it;
 * it has to run first because the labels take their font from the dialog and are sized to it.
 * TAboutBox uses these helpers to show the folders and the manual, whose link is opened through a
 * function the caller passes in. ShowAboutBox and AskYesNoBox both block until the user answers.
 */
#include "AboutBox.h"

#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QUrl>

// Call it before the dialog is shown, since changing window flags hides a visible window. The
// parent must be set by then as well, or the position is left to the system.
void SetupDialogForm(QDialog* form, const QString& caption, int clientWidth, int clientHeight)
{
    form->setWindowTitle(caption);
    // A dialog border: no resizing, no minimise or maximise.
    form->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
        | Qt::MSWindowsFixedSizeDialogHint);
    form->setFixedSize(clientWidth, clientHeight);
    QFont font = form->font();
    font.setFamilies(
        { QStringLiteral("Segoe UI"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans") });
    font.setPointSize(9);
    form->setFont(font);
    // Centres over the owner's top-level window, even if the owner is a widget inside it. For a
    // 440 by 286 dialog and a centre of (800, 500), the corner lands at (580, 357).
    if (QWidget* owner = form->parentWidget()) {
        const QPoint centre = owner->window()->frameGeometry().center();
        form->move(centre.x() - clientWidth / 2, centre.y() - clientHeight / 2);
    }
}

// The label fits its text at the time of the call. Whoever changes the text or font later must
// call adjustSize again, or the text may be cut off. The parent owns the label.
QLabel* AddLabel(QWidget* parent, const QString& caption, int left, int top, bool bold)
{
    auto* label = new QLabel(caption, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAutoFillBackground(false);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    label->move(left, top);
    label->adjustSize();
    return label;
}

QPushButton* AddButton(
    QWidget* form, const QString& caption, int left, int top, int width, int height)
{
    auto* button = new QPushButton(caption, form);
    button->setGeometry(left, top, width, height);
    return button;
}

// Changes only the looks. The label does not react to clicks until the caller adds that, as
// TAboutBox does with an event filter.
void MakeLinkLabel(QLabel* label, const QString& text)
{
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 102, 204));
    label->setPalette(palette);
    QFont font = label->font();
    font.setUnderline(true);
    label->setFont(font);
    label->setCursor(Qt::PointingHandCursor);
    label->setAutoFillBackground(false);
    label->adjustSize();
}

TAboutBox::TAboutBox(QWidget* owner, const QString& productTitle, const THome& home,
    const QString& manualPath, TShellOpen shellOpen)
    : QDialog(owner)
    , FManualPath(manualPath)
    , FShellOpen(std::move(shellOpen))
{
    SetupDialogForm(this, QStringLiteral("About Lumacap"), 440, 286);

    lblTitle = AddLabel(this, productTitle, 20, 18, true);
    // The copy keeps the bold set by AddLabel and changes only the size.
    QFont titleFont = lblTitle->font();
    titleFont.setPointSize(14);
    lblTitle->setFont(titleFont);
    lblTitle->adjustSize();

    lblTagline = AddLabel(this, QStringLiteral("Full-page screenshot tool for Linux"), 20, 52);

    // Each row holds the address of the member that receives its label, so one loop can create all
    // three. The profile path is joined without a separator, so CacheDir has to end with one.
    const struct {
        const char* caption;
        QString path;
        int top;
        QLabel** label;
    } folders[] = {
        { "Log:", home.LogDir, 80, &lblLogFolder },
        { "Profile:", home.CacheDir + QStringLiteral("cef_userdata"), 98, &lblProfileFolder },
        { "Shots:", home.ShotsDir, 116, &lblShotsFolder },
    };
    // Values start at x = 98 and stop 20 short of the right edge, which leaves 440 - 98 - 20 = 322
    // pixels for a path.
    for (const auto& folder : folders) {
        AddLabel(this, QLatin1String(folder.caption), 20, folder.top);
        *folder.label = AddLabel(this, folder.path, 98, folder.top);
        // A long path keeps both ends in view; the whole one is the tip.
        constexpr int kRoom = 440 - 98 - 20;
        (*folder.label)
            ->setText(
                (*folder.label)->fontMetrics().elidedText(folder.path, Qt::ElideMiddle, kRoom));
        (*folder.label)->setToolTip(folder.path);
        (*folder.label)->setTextInteractionFlags(Qt::TextSelectableByMouse);
        (*folder.label)->adjustSize();
    }

    // The product has no web site: its help is what is installed with it.
    lblManual = AddLabel(this, QStringLiteral("Manual:"), 20, 140);
    // Without a manual file this stays plain text, naming the command to type.
    lblManualLink = AddLabel(this, QStringLiteral("man lumacap"), 98, 140);
    if (!FManualPath.isEmpty()) {
        constexpr int kRoom = 440 - 98 - 20;
        MakeLinkLabel(lblManualLink,
            lblManualLink->fontMetrics().elidedText(FManualPath, Qt::ElideMiddle, kRoom));
        lblManualLink->setToolTip(FManualPath);
        // QLabel has no clicked signal for plain text, so the dialog watches the label's mouse
        // events in eventFilter.
        lblManualLink->installEventFilter(this);
    }

    // The right edge is 344 + 76 = 420, the same margin of 20 as on the left.
    btnOk = AddButton(this, QStringLiteral("OK"), 344, 228, 76, 28);
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
}

void TAboutBox::ManualLinkClick()
{
    // Does nothing without a path or without a function to open it.
    if (!FManualPath.isEmpty() && FShellOpen)
        FShellOpen(QUrl::fromLocalFile(FManualPath));
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* e)
{
    // A click is a left-button release over the link that was pressed.
    if (e->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
        // The cast comes before the check of which object it is, so this filter may be installed
        // only on labels.
        auto* label = static_cast<QLabel*>(watched);
        // Qt sends the release to the widget that was pressed, even if the pointer has moved off
        // it. The position is relative to the label, so this test lets the user cancel by dragging
        // away.
        if (label->rect().contains(static_cast<QMouseEvent*>(e)->position().toPoint())) {
            if (watched == lblManualLink)
                ManualLinkClick();
        }
    }
    return QDialog::eventFilter(watched, e);
}

void ShowAboutBox(QWidget* owner, const QString& productTitle, const THome& home,
    const QString& manualPath, const TShellOpen& shellOpen)
{
    // The box lives on the stack; its labels and button are its children and go with it when exec
    // returns.
    TAboutBox box(owner, productTitle, home, manualPath, shellOpen);
    box.exec();
}

bool AskYesNoBox(QWidget* parent, const QString& title, const QString& text)
{
    // The texts break lines the way message boxes elsewhere expect; Qt wants '\n'.
    QString shown = text;
    // Works on a copy, as the caller's text is const. "a\r\nb" becomes "a\nb"; a single '\r'
    // stays.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // No is the default: Enter must not delete or replace anything.
    return QMessageBox::question(
               parent, title, shown, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}
