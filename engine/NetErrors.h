// Chromium's network errors, by the texts the browser reports them with.
#pragma once

#include <QString>

// Chromium's network error code for an error text such as
// "net::ERR_CONNECTION_REFUSED" (-102); -2 (ERR_FAILED) when unknown.
int NetErrorCode(const QString& errorText);
// Why such an error happened, in words a user can act on (lower case, no
// full stop): "the server refused the connection (nothing listens there)".
// An error without words of its own names the browser's text.
QString NetErrorReason(const QString& errorText);
