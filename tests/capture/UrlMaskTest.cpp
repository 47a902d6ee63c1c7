// The password of an address never leaves in a log line or a status text.
#include "UrlMask.h"

#include <gtest/gtest.h>

namespace {

TEST(MaskUrlPasswords, HidesThePasswordAndKeepsEverythingElse)
{
    const std::pair<QString, QString> rows[] = {
        { "url=[http://user:pw@host/]", "url=[http://user:***@host/]" },
        { "https://a:b@example.com:8443/x?y=1#z", "https://a:***@example.com:8443/x?y=1#z" },
        { "http://user:@host/", "http://user:***@host/" }, // an empty password is still one
        { "http://:pw@host/", "http://:***@host/" },
        { "http://user:p%40ss:w!rd@host/", "http://user:***@host/" },
        { "two: http://a:1@h/ and ftp://b:2@h/", "two: http://a:***@h/ and ftp://b:***@h/" },
        // Nothing to hide: no password, or the '@' lies past the host.
        { "http://user@host/", "http://user@host/" },
        { "http://host/a:b@c", "http://host/a:b@c" },
        { "http://host/?q=a:b@c", "http://host/?q=a:b@c" },
        { "mail me: user:pw@host", "mail me: user:pw@host" },
        { "", "" },
    };
    for (const auto& [text, masked] : rows)
        EXPECT_EQ(MaskUrlPasswords(text), masked) << text.toStdString();
}

} // namespace
