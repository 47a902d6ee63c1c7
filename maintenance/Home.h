// Where this copy keeps its files: beside the executable (portable) or in
// the user's freedesktop folders (installed). Chosen once at startup.
#pragma once

#include <QString>

enum class THomeKind { Portable, Installed };

struct THome {
    THomeKind Kind = THomeKind::Portable;
    QString LogDir; // startup.log and cef_debug.log, with its trailing '/'
    QString CacheDir; // cef_userdata/ and clear_cache.onstart, with its trailing '/'
    QString ShotsDir; // the default output folder, without a trailing '/'
};
