// Tools > Page Options...: how the window's Capture and Open shape the page
// (elements hidden, cookies from a file, the colour scheme, animations at
// rest), as the command line's --hide, --cookies, --color-scheme and
// --no-animations do.
#pragma once

#include "PageShaping.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

// What the dialog holds.
struct TPageOptions {
    QStringList HideSelectors;
    QString CookieFile; // empty: none
    TColorScheme ColorScheme = TColorScheme::None;
    bool NoAnimations = false;
};

// The shaping of these options, every value checked as the command line
// checks it (the cookie file read now); on false, error is the one line
// for the user.
bool ShapingFromPageOptions(const TPageOptions& options, TPageShaping& shaping, QString& error);

class TPageOptionsDialog : public QDialog {
    Q_OBJECT
public:
    explicit TPageOptionsDialog(QWidget* parent = nullptr);

    void SetOptions(const TPageOptions& options);
    TPageOptions Options() const;
    // Valid once accepted.
    const TPageShaping& Shaping() const { return FShaping; }

    void accept() override; // refused, with the reason shown, while a value is wrong

private:
    void BrowseCookieFile();

    QPlainTextEdit* edtHide = nullptr;
    QLineEdit* edtCookieFile = nullptr;
    QComboBox* cboColorScheme = nullptr;
    QCheckBox* chkNoAnimations = nullptr;
    QLabel* lblError = nullptr;
    TPageShaping FShaping;
};
