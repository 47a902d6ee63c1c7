/*
 * Makes browser components through one replaceable process-wide factory, falling back to
 * TDevToolsChromium.
 */
#include "Chromium.h"

#include "DevToolsChromium.h"

namespace {

TChromiumFactory& Factory()
{
    static TChromiumFactory factory;
    return factory;
}

} // namespace

void SetChromiumFactory(TChromiumFactory factory)
{
    // Setting an empty factory brings the fallback back.
    Factory() = std::move(factory);
}

TChromium* CreateChromium(QObject* owner)
{
    if (Factory())
        return Factory()(owner);
    return new TDevToolsChromium(owner);
}
