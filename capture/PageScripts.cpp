#include "PageScripts.h"

#include <algorithm>

namespace {

constexpr int MostUrlsNamed = 5;

// The value of a Runtime.evaluate answer, invalid when the script threw.
TCefValue ScriptValue(bool success, const ICefValue& result)
{
    if (!success || !result.IsValid() || result.HasKey("exceptionDetails"))
        return TCefValue();
    const TCefValue value = result.GetValue("result").GetValue("value");
    return value.IsDictionary() ? value : TCefValue();
}

} // namespace

ICefDictionaryValue EvaluateParams(const QString& expression)
{
    ICefDictionaryValue params = TCefDictionaryValue::New();
    params->SetString("expression", expression);
    params->SetBool("returnByValue", true);
    params->SetBool("awaitPromise", true);
    return params;
}

QString QuietProbeScript()
{
    // Images without a box, or lazy ones the layout does not reach, are not
    // loading and never will be: they do not count. Decoding is bounded so
    // that one broken image cannot hold the answer.
    return QStringLiteral(R"JS((async () => {
  const vh = innerHeight;
  const loading = Array.from(document.images).filter((i) => {
    if (i.complete || i.getClientRects().length === 0) return false;
    if (i.loading === 'lazy') {
      const r = i.getBoundingClientRect();
      return r.bottom >= 0 && r.top <= vh;
    }
    return true;
  });
  const fonts = !!document.fonts && document.fonts.status !== 'loaded';
  if (!loading.length && !fonts) {
    await Promise.race([
      Promise.all(Array.from(document.images, (i) => i.decode().catch(() => 0))),
      new Promise((r) => setTimeout(r, 1000))]);
  }
  return { fonts, images: loading.length,
    urls: loading.slice(0, %1).map((i) => i.currentSrc || i.src) };
})())JS")
        .arg(MostUrlsNamed);
}

TPageQuiet ReadPageQuiet(bool success, const ICefValue& result)
{
    TPageQuiet page;
    const TCefValue value = ScriptValue(success, result);
    if (!value.IsValid())
        return page;
    page.FontsLoading = value.GetValue("fonts").GetBool();
    page.ImagesLoading = std::max(0, value.GetValue("images").GetInt());
    const TCefValue urls = value.GetValue("urls");
    for (size_t i = 0; i < urls.GetSize() && i < MostUrlsNamed; ++i)
        page.ImageUrls << urls.GetListValue(i).GetString();
    return page;
}

QString PendingText(const TPageQuiet& page, int requests)
{
    QStringList parts;
    if (requests > 0)
        parts << QStringLiteral("%1 request%2").arg(requests).arg(requests == 1 ? "" : "s");
    if (page.FontsLoading)
        parts << QStringLiteral("web fonts");
    if (page.ImagesLoading > 0) {
        parts << QStringLiteral("%1 image%2")
                     .arg(page.ImagesLoading)
                     .arg(page.ImagesLoading == 1 ? "" : "s");
    }
    return parts.join(QStringLiteral(", "));
}

QString PreparePageScript()
{
    // Every change is an inline style marked important, and the undo puts
    // each element's style attribute back as it was. The scroller: the
    // document itself does not scroll, and one element covering at least
    // half the viewport scrolls vertically; the largest such one wins, and
    // it and its ancestors lose their height limit and their clipping.
    return QStringLiteral(R"JS((() => {
  const key = Symbol.for('lumacap.restore');
  if (globalThis[key]) globalThis[key]();
  const saved = new Map();
  const set = (el, prop, value) => {
    if (!saved.has(el)) saved.set(el, el.getAttribute('style'));
    el.style.setProperty(prop, value, 'important');
  };
  let cv = 0;
  for (const el of document.querySelectorAll('*')) {
    if (getComputedStyle(el).contentVisibility === 'auto') {
      set(el, 'content-visibility', 'visible');
      cv++;
    }
  }
  const out = { contentVisibility: cv };
  const vw = innerWidth, vh = innerHeight;
  const root = document.scrollingElement || document.documentElement;
  let best = null, bestArea = 0, top = 0;
  if (root.scrollHeight <= vh + 1 && document.body) {
    for (const el of document.body.querySelectorAll('*')) {
      if (el.scrollHeight <= el.clientHeight + 1) continue;
      const oy = getComputedStyle(el).overflowY;
      if (oy !== 'auto' && oy !== 'scroll') continue;
      const r = el.getBoundingClientRect();
      const w = Math.max(0, Math.min(r.right, vw) - Math.max(r.left, 0));
      const h = Math.max(0, Math.min(r.bottom, vh) - Math.max(r.top, 0));
      if (w * h > bestArea) { best = el; bestArea = w * h; }
    }
    if (best && bestArea < 0.5 * vw * vh) best = null;
  }
  if (best) {
    const from = best.clientHeight, to = best.scrollHeight;
    top = best.scrollTop;
    for (let el = best; el; el = el.parentElement) {
      const cs = getComputedStyle(el);
      set(el, 'height', 'auto');
      set(el, 'max-height', 'none');
      set(el, 'overflow', 'visible');
      if (cs.position === 'fixed') set(el, 'position', 'absolute');
      if (cs.position === 'fixed' || cs.position === 'absolute') set(el, 'bottom', 'auto');
    }
    let name = best.tagName.toLowerCase();
    if (best.id) name += '#' + best.id;
    for (const c of Array.from(best.classList).slice(0, 2)) name += '.' + c;
    out.scroller = { name, from, to };
  }
  globalThis[key] = () => {
    for (const [el, style] of saved) {
      if (style === null) el.removeAttribute('style');
      else el.setAttribute('style', style);
    }
    if (best) best.scrollTop = top;
    delete globalThis[key];
  };
  return out;
})())JS");
}

TPagePrepared ReadPagePrepared(bool success, const ICefValue& result)
{
    TPagePrepared prepared;
    const TCefValue value = ScriptValue(success, result);
    if (!value.IsValid())
        return prepared;
    prepared.ContentVisibility = std::max(0, value.GetValue("contentVisibility").GetInt());
    const TCefValue scroller = value.GetValue("scroller");
    if (scroller.IsDictionary()) {
        prepared.Scroller = scroller.GetValue("name").GetString();
        prepared.ScrollerFrom
            = std::max(0, static_cast<int>(scroller.GetValue("from").GetDouble()));
        prepared.ScrollerTo = std::max(0, static_cast<int>(scroller.GetValue("to").GetDouble()));
    }
    return prepared;
}

QString RestorePageScript()
{
    return QStringLiteral(R"JS((() => {
  const restore = globalThis[Symbol.for('lumacap.restore')];
  if (restore) restore();
  return { restored: !!restore };
})())JS");
}
