// Clearing the browser's caches under cef_userdata, now or at the next start.
#pragma once

#include <QString>

// The marker a clearing that could not finish leaves for the next start.
QString ClearCacheMarkerPath();
// Deletes the files of every cache folder; returns how many went, and in
// failed how many could not be deleted (plus one per unreadable folder).
int ClearCacheFolders(int& failed);
// Finishes a clearing left over from the previous run; silent.
void ClearCacheAtStart();
