// Addresses as the user types them: the completion of a typed address and
// the test whether the completed one can name a page at all.
#pragma once

#include <QString>

QString NormalizeUrl(const QString& text);
// False for a completed address whose host or port cannot be one.
bool IsValidAddress(const QString& url);
