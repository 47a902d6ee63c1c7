// What the window remembers between runs: the last address, the viewport
// width, a short history of addresses (offered as the address box is typed
// into) and the window's geometry, in the settings file the services name.
#include "MainForm.h"

#include <QComboBox>
#include <QCompleter>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QStringListModel>

namespace {

// The thirteenth distinct address pushes out the oldest one.
constexpr int kHistoryLength = 12;

// A geometry saved on another screen layout may lie where no screen is now.
bool OnSomeScreen(const QRect& frame)
{
    // Each screen is judged alone: a window showing 60 px of its width on one screen and 60 px on
    // the next fails, since neither reaches 100. A frame wholly outside a screen gives an empty
    // intersection of width 0.
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().intersected(frame).width() >= 100
            && screen->availableGeometry().intersected(frame).height() >= 50)
            return true;
    return false;
}

} // namespace

// The completer is installed before the settings file is looked at, so RememberAddress() has a
// history to add to even when no file is named and nothing is saved.
void TMainForm::RestoreSettings()
{
    auto* history = new QStringListModel(this);
    auto* completer = new QCompleter(history, this);
    completer->setObjectName(QStringLiteral("cmpAddressHistory"));
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    // Typed text matches in the middle of an address too, not just at its start.
    completer->setFilterMode(Qt::MatchContains);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    edtUrl->setCompleter(completer);
    if (FServices.SettingsFile.isEmpty())
        return;
    QSettings settings(FServices.SettingsFile, QSettings::IniFormat);
    history->setStringList(settings.value(QStringLiteral("address/history")).toStringList());
    const QString last = settings.value(QStringLiteral("address/last")).toString();
    if (!last.isEmpty())
        edtUrl->setText(last);
    const QString width = settings.value(QStringLiteral("viewport/width")).toString();
    if (!width.isEmpty() && cboWidth) {
        // findText() returns -1 for a width that is not in the list, such as one the user typed;
        // it then goes back in as text.
        const int preset = cboWidth->findText(width);
        if (preset >= 0)
            cboWidth->setCurrentIndex(preset);
        else
            cboWidth->setEditText(width);
    }
    const QByteArray geometry = settings.value(QStringLiteral("window/geometry")).toByteArray();
    if (!geometry.isEmpty()) {
        // Taken before restoreGeometry() moves the window, as it is the place to return to when
        // the saved geometry is unreadable or lies off screen.
        const QRect placed = this->geometry();
        if (!restoreGeometry(geometry) || !OnSomeScreen(frameGeometry()))
            setGeometry(placed);
    }
    FormLog(QStringLiteral("RestoreSettings: [") + FServices.SettingsFile + QStringLiteral("]"));
}

void TMainForm::RememberAddress(const QString& url)
{
    // The history lives in the completer's model, so a change is offered at once but reaches the
    // disk only through SaveSettings().
    auto* completer = edtUrl->completer();
    auto* history = completer ? qobject_cast<QStringListModel*>(completer->model()) : nullptr;
    if (!history || url.isEmpty())
        return;
    QStringList list = history->stringList();
    // Removing first keeps addresses unique and moves a repeated one to the front: A, B, C becomes
    // C, A, B when C is used again.
    list.removeAll(url);
    list.prepend(url);
    while (list.size() > kHistoryLength)
        list.removeLast();
    history->setStringList(list);
}

void TMainForm::SaveSettings()
{
    if (FServices.SettingsFile.isEmpty())
        return;
    QSettings settings(FServices.SettingsFile, QSettings::IniFormat);
    settings.setValue(QStringLiteral("address/last"), edtUrl->text().trimmed());
    if (auto* completer = edtUrl->completer())
        if (auto* history = qobject_cast<QStringListModel*>(completer->model()))
            settings.setValue(QStringLiteral("address/history"), history->stringList());
    if (cboWidth)
        settings.setValue(QStringLiteral("viewport/width"), cboWidth->currentText().trimmed());
    settings.setValue(QStringLiteral("window/geometry"), saveGeometry());
    // Forces the write now, so that status() below reports its outcome; left to the destructor, a
    // failure would come too late to be logged.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        FormLog(QStringLiteral("SaveSettings: [") + FServices.SettingsFile
            + QStringLiteral("] could not be written"));
}
