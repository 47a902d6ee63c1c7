// What a user types or a file holds for page shaping: the first byte picks
// the reader (a cookies.txt file, a CSS selector, an option and its value,
// an address with a login), the rest is its input.
#include "CssSelector.h"
#include "PageShaping.h"
#include "ShapingScripts.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(
        reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    const QString text = QString::fromUtf8(rest);
    QString error;
    switch (data[0] % 4) {
    case 0: {
        QList<TShapingCookie> cookies;
        (void)ReadCookiesTxt(rest, cookies, error);
        break;
    }
    case 1:
        if (CheckCssSelector(text, error)) {
            TPageShaping s;
            s.HideSelectors << text;
            (void)ShapingStyleSheet(s);
        }
        break;
    case 2: {
        // An option name, NUL, its value; the options that read files are left out.
        const qsizetype nul = rest.indexOf('\0');
        const QString name = QString::fromUtf8(rest.left(nul < 0 ? 0 : nul));
        const QString value = QString::fromUtf8(nul < 0 ? rest : rest.mid(nul + 1));
        if (IsPageShapingOption(name) && name != QLatin1String("--script")
            && name != QLatin1String("--style") && name != QLatin1String("--cookies")) {
            TPageShaping s;
            (void)ParsePageShapingOption(name, value, s, error);
        }
        (void)MaskShapingArguments({ name, value, name });
        (void)JsString(value);
        break;
    }
    default: {
        QString user, password;
        (void)ReadAddressCredentials(text, user, password);
        (void)AddressWithoutCredentials(text);
        (void)AddressHost(text);
        break;
    }
    }
    return 0;
}
