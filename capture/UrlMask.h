// Passwords in addresses (scheme://user:password@host) kept out of what is
// written or shown: logs, status texts, output.
#pragma once

#include <QString>

// Every "scheme://user:password@" in text becomes "scheme://user:***@".
QString MaskUrlPasswords(const QString& text);
