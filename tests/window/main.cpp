// Window tests: a real QApplication on Qt's offscreen platform, with one
// 1920 x 1200 screen so that a 1440 x 900 viewport fits as on a desktop.
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

// Writes a screen description to a temporary file, points Qt's platform variable at it, runs the
// tests and removes the file. The variable must be set before QApplication is constructed, which
// is when Qt picks its platform. Another platform already named in the environment is kept.
int main(int argc, char** argv)
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen") {
        // The process id keeps test runs going on at the same time from overwriting each other's
        // file.
        const QString config
            = QDir::temp().filePath(QStringLiteral("lumacap_window_tests_screen_%1.json")
                                        .arg(QCoreApplication::applicationPid()));
        QFile file(config);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(
                R"({"windowFrameMargins": true, "screens": [{"name": "Screen1", "x": 0, "y": 0,
                "width": 1920, "height": 1200, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
            file.close();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
        } else {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    QFile::remove(QString::fromLocal8Bit(qgetenv("QT_QPA_PLATFORM")).section(QLatin1Char('='), 1));
    return result;
}
