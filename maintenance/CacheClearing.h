// Clearing the browser's caches under cef_userdata, now or at the next start.
// home names the folder that holds cef_userdata/ and the marker.
#pragma once

#include "Home.h"

#include <QString>
#include <functional>

class QWidget;

// The marker a clearing that could not finish leaves for the next start.
QString ClearCacheMarkerPath(const THome& home);
// Deletes the files of every cache folder; returns how many went, and in
// failed how many could not be deleted (plus one per folder that could not
// be listed, whose files are then left alone).
int ClearCacheFolders(const THome& home, int& failed);
// Finishes a clearing left over from the previous run; silent.
void ClearCacheAtStart(const THome& home);

// The boxes Tools > Clear Cache... shows, so that a caller can answer them.
struct TClearCacheUi {
    // A Yes/No question; true only for Yes.
    std::function<bool(const QString& title, const QString& text)> AskYesNo;
    std::function<void(const QString& text)> ShowMessage; // plain box with OK
};
// Tools > Clear Cache...: refused while a capture runs (busy), otherwise asks,
// clears and reports the counts, leaving the marker when files stayed.
void ClearCacheCommand(const THome& home, bool busy, const TClearCacheUi& ui);
