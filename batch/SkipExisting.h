// --skip-existing: a page whose output file is already there is not taken
// again, so that a run after an interrupted one finishes the rest.
#pragma once

#include <QString>
#include <cstdint>

// What is at a page's output path.
struct TExistingOutput {
    bool Exists = false;
    bool RegularFile = false; // after following symlinks
    int64_t Size = 0;
};

// Only a non-empty regular file counts: an empty one is what a run that was
// stopped before its write leaves of a claimed name, and a folder or a device
// in its place is no image (the page is taken, and its write fails).
bool SkipPage(bool skipExisting, const TExistingOutput& output);

TExistingOutput LookAtOutput(const QString& path);
