// Help > About...: a small fixed dialog with the product title, its folders
// and its manual.
#pragma once

#include "HelpLinks.h"
#include "Home.h"

#include <QDialog>

class QLabel;
class QPushButton;

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    // owner: the main window, on which the box is centred. manualPath: the
    // installed manual, empty when there is none. shellOpen opens the link.
    TAboutBox(QWidget* owner, const QString& productTitle, const THome& home,
        const QString& manualPath, TShellOpen shellOpen = ShellOpenUrl);

    void ManualLinkClick();

    QLabel* lblTitle = nullptr;
    QLabel* lblTagline = nullptr;
    QLabel* lblManual = nullptr;
    // The manual's path as a link; "man lumacap" as plain text without one.
    QLabel* lblManualLink = nullptr;
    // Where this copy keeps its files: the log, the browser profile, the shots.
    QLabel* lblLogFolder = nullptr;
    QLabel* lblProfileFolder = nullptr;
    QLabel* lblShotsFolder = nullptr;
    QPushButton* btnOk = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QString FManualPath;
    TShellOpen FShellOpen;
};

// Builds the About box, shows it modally and frees it when it closes.
void ShowAboutBox(QWidget* owner, const QString& productTitle, const THome& home,
    const QString& manualPath, const TShellOpen& shellOpen = ShellOpenUrl);

// Building blocks of small dialogs made in code.
void SetupDialogForm(QDialog* form, const QString& caption, int clientWidth, int clientHeight);
QLabel* AddLabel(QWidget* parent, const QString& caption, int left, int top, bool bold = false);
QPushButton* AddButton(
    QWidget* form, const QString& caption, int left, int top, int width, int height);
void MakeLinkLabel(QLabel* label, const QString& text);

// A Yes/No question box with the question icon; true only for Yes.
bool AskYesNoBox(QWidget* parent, const QString& title, const QString& text);
