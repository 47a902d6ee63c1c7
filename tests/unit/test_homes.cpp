// Where the files go: the two homes, the freedesktop defaults, the choice
// between them, and the usage line that names the default output.
#include "Homes.h"
#include "Types.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct InstalledRow {
    const char* what;
    THomeEnvironment env;
    QString logDir, cacheDir, shotsDir;
};

const InstalledRow kInstalledRows[] = {
    { "defaults", { "/home/u", "", "", "", "" }, "/home/u/.local/state/lumacap/",
        "/home/u/.cache/lumacap/", "/home/u/Pictures/lumacap" },
    { "XDG folders given", { "/home/u", "/var/st/", "/fast/cache", "/home/u/Bilder", "/etc/u" },
        "/var/st/lumacap/", "/fast/cache/lumacap/", "/home/u/Bilder/lumacap" },
    // Relative base directories are invalid and ignored.
    { "relative XDG folders", { "/home/u/", "state", "./cache", "pics", "conf" },
        "/home/u/.local/state/lumacap/", "/home/u/.cache/lumacap/", "/home/u/Pictures/lumacap" },
};

TEST(Homes, InstalledHomeFollowsTheBaseDirectoryRules)
{
    for (const InstalledRow& row : kInstalledRows) {
        const THome home = InstalledHome(row.env);
        EXPECT_EQ(home.Kind, THomeKind::Installed) << row.what;
        EXPECT_EQ(home.LogDir, row.logDir) << row.what;
        EXPECT_EQ(home.CacheDir, row.cacheDir) << row.what;
        EXPECT_EQ(home.ShotsDir, row.shotsDir) << row.what;
    }
}

// The window's settings: beside a portable copy, in the XDG config folder
// of an installed one.
TEST(Homes, SettingsFileFollowsTheHome)
{
    EXPECT_EQ(
        SettingsFilePath(PortableHome("/opt/lc"), kInstalledRows[1].env), "/opt/lc/lumacap.conf");
    const std::pair<int, const char*> rows[] = {
        { 0, "/home/u/.config/lumacap/lumacap.conf" },
        { 1, "/etc/u/lumacap/lumacap.conf" },
        { 2, "/home/u/.config/lumacap/lumacap.conf" },
    };
    for (const auto& [row, path] : rows) {
        const InstalledRow& r = kInstalledRows[row];
        EXPECT_EQ(SettingsFilePath(InstalledHome(r.env), r.env), path) << r.what;
    }
}

TEST(Homes, PortableHomeKeepsEverythingBesideTheExecutable)
{
    for (const QString& dir : { QStringLiteral("/opt/lc"), QStringLiteral("/opt/lc/") }) {
        const THome home = PortableHome(dir);
        EXPECT_EQ(home.Kind, THomeKind::Portable);
        EXPECT_EQ(home.LogDir, "/opt/lc/");
        EXPECT_EQ(home.CacheDir, "/opt/lc/");
        EXPECT_EQ(home.ShotsDir, "/opt/lc/shots");
    }
}

class HomeChoice : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Path(const QString& name) const { return dir.filePath(name); }
    THomeEnvironment Env(const QString& state, const QString& cache) const
    {
        return { Path("home"), state, cache, QString(), QString() };
    }

    QTemporaryDir dir;
};

TEST_F(HomeChoice, AWritableExecutableFolderIsPortableAndMakesNothingElse)
{
    const auto home = ChooseHome(dir.path(), Env(Path("state"), Path("cache")));
    ASSERT_TRUE(home);
    EXPECT_EQ(home->Kind, THomeKind::Portable);
    EXPECT_EQ(home->LogDir, dir.path() + "/");
    EXPECT_FALSE(QFileInfo::exists(Path("state")));
    EXPECT_FALSE(QFileInfo::exists(Path("cache")));
}

TEST_F(HomeChoice, AnUnwritableExecutableFolderMakesThePrivateFreedesktopFolders)
{
    // A folder that is not there cannot be written, by root neither.
    const auto home = ChooseHome(Path("no-such-bin"), Env(Path("a/state"), Path("b/cache")));
    ASSERT_TRUE(home);
    EXPECT_EQ(home->Kind, THomeKind::Installed);
    EXPECT_EQ(home->LogDir, Path("a/state") + "/lumacap/");
    EXPECT_EQ(home->CacheDir, Path("b/cache") + "/lumacap/");
    for (const QString& made : { Path("a"), Path("a/state"), home->LogDir, home->CacheDir }) {
        const QFileInfo info(made);
        EXPECT_TRUE(info.isDir()) << made.toStdString();
        const auto shared = QFileDevice::ReadGroup | QFileDevice::WriteGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther;
        EXPECT_EQ((info.permissions() & shared).toInt(), 0) << made.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(Path("no-such-bin")));
}

TEST_F(HomeChoice, NeitherHomeWritableGivesOneLineNamingBoth)
{
    QFile blocker(Path("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A folder under a plain file can never be made.
    const struct {
        const char* what;
        QString state, cache, named;
    } rows[] = {
        { "state", Path("file/state"), Path("cache"), Path("file/state") + "/lumacap/" },
        { "cache", Path("state"), Path("file/cache"), Path("file/cache") + "/lumacap/" },
    };
    for (const auto& row : rows) {
        QString error;
        EXPECT_FALSE(ChooseHome(Path("bin"), Env(row.state, row.cache), &error)) << row.what;
        EXPECT_TRUE(error.startsWith("lumacap: nowhere to keep its files: ")) << row.what;
        EXPECT_TRUE(error.contains(Path("bin") + "/")) << error.toStdString();
        EXPECT_TRUE(error.contains(row.named)) << error.toStdString();
        EXPECT_FALSE(error.contains('\n'));
    }
}

TEST(Homes, UsageNamesTheDefaultOutputOfTheHomeInUse)
{
    const THome saved = CurrentHome();
    UseHome(InstalledHome({ "/home/u", "", "", "", "" }));
    const QByteArray installed = UsageText();
    UseHome(saved);
    EXPECT_TRUE(installed.contains("  --out <file.png>   output path (default: "
                                   "/home/u/Pictures/lumacap/shot_<timestamp>.png)\n"))
        << installed.toStdString();
    EXPECT_TRUE(UsageText().contains("(default: <lumacap's folder>/shots/shot_<timestamp>.png)"));
}

} // namespace
