/*
 * Works out the folders for the log, the browser's cache, the shots and the settings, and holds
 * the chosen set for the whole process. ChooseHome tries the executable's folder first and falls
 * back to the user's folders, which it creates and tests. The startup code passes the result to
 * UseHome, and CurrentHome hands it to the log and the captures. UseHome has to run before the
 * first log line, because the log asks for its folder at each line.
 */
#include "Homes.h"

#include "Dirs.h"
#include "Platform.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {

QString WithSlash(const QString& dir)
{
    return dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
}

// The size test keeps the root folder "/" whole, while "/a//" becomes "/a".
QString WithoutSlash(QString dir)
{
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return dir;
}

// A base directory given as a relative path is invalid and must be ignored.
QString BaseDir(const QString& given, const QString& userHome, const char* fallback)
{
    // Empty and relative values both take the fallback: a user home of "/home/u/" with ".cache"
    // gives "/home/u/.cache".
    if (given.startsWith(QLatin1Char('/')))
        return WithoutSlash(given);
    return WithoutSlash(userHome) + QLatin1Char('/') + QLatin1String(fallback);
}

std::string Native(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

bool Usable(const QString& dir)
{
    // The folder has to exist before it can be tested, so the order matters. Asking therefore
    // leaves the folder behind.
    return platform::MakePrivateDirs(Native(dir)) && platform::IsWritableDir(Native(dir));
}

THome& Current()
{
    // Set up on the first call, so a caller that comes before UseHome gets the portable home.
    static THome home
        = PortableHome(QFile::decodeName(QByteArray::fromStdString(platform::ExeDir())));
    return home;
}

} // namespace

THome PortableHome(const QString& exeDir)
{
    // Callers append file names directly to the log and cache folders, so these need the closing
    // slash; the shots folder goes without.
    const QString dir = WithSlash(exeDir);
    return { THomeKind::Portable, dir, dir, dir + QStringLiteral("shots") };
}

THome InstalledHome(const THomeEnvironment& env)
{
    // This only puts paths together. Nothing is created until ChooseHome tests the result.
    const QString pictures = env.PicturesDir.startsWith(QLatin1Char('/'))
        ? WithoutSlash(env.PicturesDir)
        : WithoutSlash(env.UserHome) + QStringLiteral("/Pictures");
    return { THomeKind::Installed,
        BaseDir(env.StateHome, env.UserHome, ".local/state") + QStringLiteral("/lumacap/"),
        BaseDir(env.CacheHome, env.UserHome, ".cache") + QStringLiteral("/lumacap/"),
        pictures + QStringLiteral("/lumacap") };
}

QString SettingsFilePath(const THome& home, const THomeEnvironment& env)
{
    if (home.Kind == THomeKind::Portable)
        return home.LogDir + QStringLiteral("lumacap.conf");
    return BaseDir(env.ConfigHome, env.UserHome, ".config")
        + QStringLiteral("/lumacap/lumacap.conf");
}

THomeEnvironment CurrentHomeEnvironment()
{
    THomeEnvironment env;
    env.UserHome = QFile::decodeName(QByteArray::fromStdString(platform::UserHomeDir()));
    env.StateHome = qEnvironmentVariable("XDG_STATE_HOME");
    env.CacheHome = qEnvironmentVariable("XDG_CACHE_HOME");
    env.ConfigHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Qt reads the user's user-dirs.dirs, where a localised Pictures folder is named.
    env.PicturesDir = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (env.PicturesDir == QDir::homePath())
        env.PicturesDir.clear(); // no pictures folder set up: the default one
    return env;
}

std::optional<THome> ChooseHome(const QString& exeDir, const THomeEnvironment& env, QString* error)
{
    // A writable executable folder settles it, whatever the XDG variables say.
    if (platform::IsWritableDir(Native(exeDir)))
        return PortableHome(exeDir);
    if (env.UserHome.isEmpty() && !env.StateHome.startsWith(QLatin1Char('/'))) {
        if (error) {
            *error = QStringLiteral("lumacap: nowhere to keep its files: %1 is not writable and "
                                    "no home folder is set (HOME)")
                         .arg(WithSlash(exeDir));
        }
        return std::nullopt;
    }
    const THome installed = InstalledHome(env);
    // The error names the first folder that fails. The shots folder is not tested here, so a
    // problem with it does not stop the start.
    for (const QString& dir : { installed.LogDir, installed.CacheDir }) {
        if (!Usable(dir)) {
            if (error) {
                *error = QStringLiteral("lumacap: nowhere to keep its files: neither %1 (beside "
                                        "the executable) nor %2 can be written")
                             .arg(WithSlash(exeDir), dir);
            }
            return std::nullopt;
        }
    }
    return installed;
}

const THome& CurrentHome()
{
    return Current();
}

void UseHome(const THome& home)
{
    // Assigns into the object that CurrentHome returns, so references taken earlier show the new
    // home too.
    Current() = home;
}

QString HomeLogLine(const THome& home)
{
    if (home.Kind == THomeKind::Portable)
        return QStringLiteral("home      : portable (every file beside the executable)");
    // %2 has no slash after it because CacheDir ends in one. The three texts go in with a single
    // arg() call, so a "%1" inside a folder name is not replaced in turn.
    return QStringLiteral(
        "home      : installed (log %1, browser profile %2cef_userdata, shots %3)")
        .arg(home.LogDir, home.CacheDir, home.ShotsDir);
}
