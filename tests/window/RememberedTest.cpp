// What the window remembers between runs: the last address, the width, the
// address history and its geometry, in the settings file it is handed.
#include "ScriptedPage.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QCompleter>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace {

class Remembered : public ScriptedPageTest {
protected:
    void SetUp() override
    {
        ScriptedPageTest::SetUp();
        services.SettingsFile = AppFolder() + QStringLiteral("lumacap.conf");
    }

    // The window's close, as the user's close box does it.
    void Close()
    {
        form->close();
        chromium->BeforeClose();
        QCoreApplication::processEvents();
    }

    QStringList History() const
    {
        QStringList out;
        const QAbstractItemModel* model = edtUrl()->completer()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            out << model->index(row, 0).data().toString();
        return out;
    }
};

TEST_F(Remembered, TheNextRunStartsWhereThisOneEnded)
{
    const QString a = QStringLiteral("http://127.0.0.1:8000/a.html");
    const QString b = QStringLiteral("http://127.0.0.1:8000/b.html");
    TMainForm& first = LiveForm();
    first.setGeometry(300, 200, 900, 700);
    for (const QString& url : { a, b, a }) {
        edtUrl()->setText(url);
        btnOpen()->click();
        chromium->LoadEnd(url);
    }
    cboWidth()->setEditText(QStringLiteral("1100"));
    Close();
    EXPECT_TRUE(QFile::exists(services.SettingsFile));

    TMainForm& second = LiveForm();
    EXPECT_EQ(edtUrl()->text(), a);
    EXPECT_EQ(cboWidth()->currentText(), QStringLiteral("1100"));
    EXPECT_EQ(second.geometry(), QRect(300, 200, 900, 700));
    // The newest first, each once.
    EXPECT_EQ(History(), QStringList({ a, b }));
    // Typing part of an address offers the ones that contain it.
    QCompleter* completer = edtUrl()->completer();
    completer->setCompletionPrefix(QStringLiteral("b.ht"));
    EXPECT_EQ(completer->currentCompletion(), b);
}

// A geometry saved on a screen that is gone puts the window in the work area.
TEST_F(Remembered, AGeometryOffEveryScreenIsNotRestored)
{
    TMainForm& first = LiveForm();
    first.setGeometry(5000, 4000, 900, 700);
    Close();
    TMainForm& second = MakeForm();
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(work.contains(second.geometry())) << testing::PrintToString(second.geometry());
}

// Without a settings file (window tests, a home that cannot be written)
// nothing is read or written. (An automated run has no window to remember.)
TEST_F(Remembered, NothingIsWrittenWithoutAFile)
{
    services.SettingsFile.clear();
    LiveForm();
    btnOpen()->click();
    Close();
    EXPECT_FALSE(QFile::exists(AppFolder() + QStringLiteral("lumacap.conf")));
    EXPECT_EQ(edtUrl()->completer()->model()->rowCount(), 1); // this run's own history
}

} // namespace
