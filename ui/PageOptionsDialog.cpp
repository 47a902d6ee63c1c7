/*
 * Carries page options between the dialog's widgets and a checked TPageShaping. SetOptions() fills
 * the widgets and Options() reads them back into a plain TPageOptions. ShapingFromPageOptions()
 * then runs the text values through the option parser. accept() joins the last two: the dialog
 * closes only when every value passes, and the result stays in FShaping for the caller to fetch.
 */
#include "PageOptionsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

bool ShapingFromPageOptions(const TPageOptions& options, TPageShaping& shaping, QString& error)
{
    // Values gather in a local object, so a failure at the third selector, say, leaves the
    // caller's shaping untouched rather than half filled.
    TPageShaping read;
    for (const QString& selector : options.HideSelectors)
        if (!ParsePageShapingOption(QStringLiteral("--hide"), selector, read, error))
            return false;
    if (!options.CookieFile.isEmpty()
        && !ParsePageShapingOption(QStringLiteral("--cookies"), options.CookieFile, read, error))
        return false;
    // These two are already typed values, with no text to parse, so they are copied without a
    // check.
    read.ColorScheme = options.ColorScheme;
    read.NoAnimations = options.NoAnimations;
    shaping = read;
    return true;
}

TPageOptionsDialog::TPageOptionsDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("PageOptionsDialog"));
    setWindowTitle(QStringLiteral("Page Options"));
    edtHide = new QPlainTextEdit(this);
    edtHide->setObjectName(QStringLiteral("edtHide"));
    edtHide->setPlaceholderText(QStringLiteral("#cookie-banner\n.chat-bubble"));
    // Without this, Tab would put a tab character into the selector text instead of moving to the
    // next field.
    edtHide->setTabChangesFocus(true);
    edtCookieFile = new QLineEdit(this);
    edtCookieFile->setObjectName(QStringLiteral("edtCookieFile"));
    edtCookieFile->setPlaceholderText(QStringLiteral("cookies.txt"));
    auto* browse = new QPushButton(QStringLiteral("&Browse..."), this);
    browse->setObjectName(QStringLiteral("btnCookieFile"));
    connect(browse, &QPushButton::clicked, this, &TPageOptionsDialog::BrowseCookieFile);
    auto* cookieRow = new QHBoxLayout;
    cookieRow->addWidget(edtCookieFile, 1);
    cookieRow->addWidget(browse);
    cboColorScheme = new QComboBox(this);
    cboColorScheme->setObjectName(QStringLiteral("cboColorScheme"));
    // The order is significant: SetOptions() and Options() cast between the list index and
    // TColorScheme, so the entries must follow that enum's numeric values.
    cboColorScheme->addItems(
        { QStringLiteral("The page's own"), QStringLiteral("Dark"), QStringLiteral("Light") });
    chkNoAnimations
        = new QCheckBox(QStringLiteral("&Animations off (the same pixels every time)"), this);
    chkNoAnimations->setObjectName(QStringLiteral("chkNoAnimations"));
    lblError = new QLabel(this);
    lblError->setObjectName(QStringLiteral("lblError"));
    lblError->setWordWrap(true);
    lblError->setStyleSheet(QStringLiteral("color: #b00020"));
    // Takes no room in the layout until accept() has an error to show.
    lblError->hide();

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Hide (one CSS selector a line):"), edtHide);
    form->addRow(QStringLiteral("&Cookie file:"), cookieRow);
    form->addRow(QStringLiteral("Colour &scheme:"), cboColorScheme);
    form->addRow(QString(), chkNoAnimations);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // OK reaches the overridden accept(), so the values are checked before the dialog can close.
    connect(buttons, &QDialogButtonBox::accepted, this, &TPageOptionsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TPageOptionsDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(lblError);
    layout->addWidget(buttons);
    // Comes after the layout is filled, because the height hint depends on the rows in it.
    resize(520, sizeHint().height());
}

void TPageOptionsDialog::SetOptions(const TPageOptions& options)
{
    edtHide->setPlainText(options.HideSelectors.join(QLatin1Char('\n')));
    edtCookieFile->setText(options.CookieFile);
    cboColorScheme->setCurrentIndex(static_cast<int>(options.ColorScheme));
    chkNoAnimations->setChecked(options.NoAnimations);
}

TPageOptions TPageOptionsDialog::Options() const
{
    TPageOptions options;
    // Blank lines and outer spaces are dropped: "#a", an empty line and " .b " give the two
    // selectors "#a" and ".b".
    for (const QString& line : edtHide->toPlainText().split(QLatin1Char('\n'))) {
        const QString selector = line.trimmed();
        if (!selector.isEmpty())
            options.HideSelectors << selector;
    }
    options.CookieFile = edtCookieFile->text().trimmed();
    options.ColorScheme = static_cast<TColorScheme>(cboColorScheme->currentIndex());
    options.NoAnimations = chkNoAnimations->isChecked();
    return options;
}

void TPageOptionsDialog::accept()
{
    QString error;
    // FShaping is written only on success, so a refused attempt keeps its earlier value and leaves
    // the dialog open for correction.
    if (!ShapingFromPageOptions(Options(), FShaping, error)) {
        lblError->setText(error);
        lblError->show();
        return;
    }
    QDialog::accept();
}

void TPageOptionsDialog::BrowseCookieFile()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Cookie file"),
        edtCookieFile->text(), QStringLiteral("Cookie files (*.txt);;All files (*)"));
    // A cancelled file dialog returns an empty string; the path typed before then stays.
    if (!path.isEmpty())
        edtCookieFile->setText(path);
}
