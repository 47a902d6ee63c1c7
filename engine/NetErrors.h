// Chromium's network errors, by the texts the browser reports them with.
#pragma once

#include <QString>

// Chromium's network error code for an error text such as
// "net::ERR_CONNECTION_REFUSED" (-102); -2 (ERR_FAILED) when unknown.
int NetErrorCode(const QString& errorText);
