// Secrets in addresses (scheme://user:password@host, ?token=value) kept out
// of what is written or shown: logs, status texts, output.
#pragma once

#include <QString>

// Every "scheme://user:password@" in text becomes "scheme://user:***@".
QString MaskUrlPasswords(const QString& text);
// Every value in the query of an address in text becomes "***", its name
// kept: "https://h/p?token=abc&page=2#top" becomes
// "https://h/p?token=***&page=***#top". A part without a name is masked
// whole; an empty value stays empty.
QString MaskUrlQueries(const QString& text);
// Both; keepQueries leaves the query values (a developer's trace), never a password.
QString MaskUrlSecrets(const QString& text, bool keepQueries = false);
