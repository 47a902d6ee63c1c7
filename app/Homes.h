// Where Lumacap keeps its files. A portable copy (its folder is writable)
// keeps everything beside the executable; an installed one, whose folder
// belongs to the system, uses the user's freedesktop folders.
#pragma once

#include "Home.h"

#include <QString>
#include <optional>

// What an installed home is made of. Empty (or relative, as the base
// directory rules say) XDG values take their defaults under UserHome.
struct THomeEnvironment {
    QString UserHome; // $HOME
    QString StateHome; // $XDG_STATE_HOME
    QString CacheHome; // $XDG_CACHE_HOME
    QString PicturesDir; // the user's pictures folder; empty: ~/Pictures
    QString ConfigHome; // $XDG_CONFIG_HOME
};

THome PortableHome(const QString& exeDir);
THome InstalledHome(const THomeEnvironment& env);
// This process's user and environment.
THomeEnvironment CurrentHomeEnvironment();

// Portable when exeDir is writable; otherwise installed, once its log and
// cache folders exist (they are made) and are writable. Neither: nullopt,
// with a one-line reason in *error.
std::optional<THome> ChooseHome(
    const QString& exeDir, const THomeEnvironment& env, QString* error = nullptr);

// The home chosen at startup; before that, the portable one of the
// executable's folder.
const THome& CurrentHome();
void UseHome(const THome& home);

// Where the window remembers the user's last address, width and geometry:
// beside the executable in a portable copy, $XDG_CONFIG_HOME/lumacap/ when
// installed.
QString SettingsFilePath(const THome& home, const THomeEnvironment& env);

// "home      : portable (...)" or "home      : installed (...)", for the log header.
QString HomeLogLine(const THome& home);
