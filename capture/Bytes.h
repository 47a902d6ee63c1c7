// Screenshot bytes: the base64 text of a reply decoded, and a whole file
// written or none.
#pragma once

#include "CaptureTypes.h"

// Standard base64 in whole groups of four, or nothing.
PngBytes DecodeBase64Bytes(const QByteArray& text);
// Writes the bytes whole or not at all (temporary file, then rename); a
// failure's cause goes to reason when given, in the system's words.
bool SaveBytesToFile(const QByteArray& bytes, const QString& path, QString* reason = nullptr);
