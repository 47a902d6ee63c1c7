// Cookies as a capture sets them in the browser, and the reader of the
// Netscape cookies.txt files that command-line downloaders and browser
// extensions write: one cookie a line, seven fields separated by tabs
// (domain, include subdomains, path, secure, expiry, name, value), "#"
// comments, and "#HttpOnly_" in front of the domain of an HttpOnly cookie.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

struct TShapingCookie {
    QString Name;
    QString Value;
    // The host or domain it belongs to; empty: the host of the captured address.
    QString Domain;
    bool IncludeSubdomains = false; // false: the host alone
    QString Path = QStringLiteral("/");
    bool Secure = false;
    bool HttpOnly = false;
    int64_t Expires = 0; // seconds since 1970; 0: ends with the browser
};

// Reads a whole file. On false, error names the line and what is wrong with
// it, never a cookie's value: "line 4: 5 fields where 7 were expected".
bool ReadCookiesTxt(const QByteArray& text, QList<TShapingCookie>& cookies, QString& error);

// A name and a value the browser accepts as a cookie (no control
// characters, no ';', no '=' in the name, not both empty); on false, why.
bool CheckCookieText(const QString& name, const QString& value, QString& error);
