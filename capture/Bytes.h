// Screenshot bytes: the base64 text of a reply decoded, and a whole file
// written or none.
#pragma once

#include "CaptureTypes.h"

#include <string_view>

// Standard base64 in whole groups of four, or nothing.
PngBytes DecodeBase64Bytes(std::string_view text);
PngBytes DecodeBase64Bytes(const QByteArray& text);
// Writes the bytes whole or not at all (temporary file, then rename; a
// symlink's target is the file written; a target that is not a regular
// writable file is refused). On failure *reason says why, in the system's
// words.
bool SaveBytesToFile(const QByteArray& bytes, const QString& path, QString* reason = nullptr);
// Claims stem + suffix, else stem_2 + suffix, stem_3 + suffix... as a new
// empty file that no other run can claim too, and returns its path.
QString ClaimNumberedFile(const QString& stem, const QString& suffix);
