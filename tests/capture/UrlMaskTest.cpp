// The password and the query values of an address never leave in a log line
// or a status text.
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

TEST(MaskUrlQueries, HidesEveryValueAndKeepsTheNames)
{
    const std::pair<QString, QString> rows[] = {
        { "url=[https://h/p?token=S3cr3t&page=2#top]", "url=[https://h/p?token=***&page=***#top]" },
        { "cmdline   : lumacap --shot http://h/?token=S3cr3t --out x.png",
            "cmdline   : lumacap --shot http://h/?token=*** --out x.png" },
        { "http://h/?a=1;b=2&&c=", "http://h/?a=***;b=***&&c=" }, // an empty value stays empty
        { "http://h/?S3cr3t", "http://h/?***" }, // a part without a name may be all secret
        { "http://h/?a=x=y", "http://h/?a=***" },
        { "http://h/?", "http://h/?" },
        { "two http://a/?k=1 and https://b/?k=2", "two http://a/?k=*** and https://b/?k=***" },
        // An address inside a value is part of the value.
        { "http://h/?next=http://i/?k=1&t=2 rest", "http://h/?next=***&t=*** rest" },
        { "\"http://h/?k=v\" <http://i/?k=w>", "\"http://h/?k=***\" <http://i/?k=***>" },
        { "ws://h:81/s?k=v", "ws://h:81/s?k=***" },
        // Nothing to hide: no query, or a '?' that is no address's.
        { "http://h/a#?k=v", "http://h/a#?k=v" },
        { "what? k=v", "what? k=v" },
        { "http://h/a b?k=v", "http://h/a b?k=v" },
        { "", "" },
    };
    for (const auto& [text, masked] : rows)
        EXPECT_EQ(MaskUrlQueries(text), masked) << text.toStdString();
}

TEST(MaskUrlSecrets, MasksBothOrKeepsTheQueryButNeverThePassword)
{
    const QString url = "http://u:pw@h/?k=v";
    EXPECT_EQ(MaskUrlSecrets(url), "http://u:***@h/?k=***");
    EXPECT_EQ(MaskUrlSecrets(url, true), "http://u:***@h/?k=v");
}

} // namespace
