/*
 * Builds the scripts that run in the page and reads their answers back. The style sheets go in by
 * two ways, ShapingDocumentScript for a document about to load and ApplyShapingScript for one
 * already there; both adopt under the same keys, so running the second after the first replaces
 * the rules and adds no sheet. Selectors and style texts go in quoted by JsString, while the wait
 * expression goes in as code. The readers take the script's object through ScriptValue, where a
 * failed call, an exception and an answer of another kind all count as no object. Nothing is kept
 * here between calls; the sheets live on the page's document.
 */
#include "ShapingScripts.h"

#include "ShapingParams.h"

#include <algorithm>

namespace {

// Counted in UTF-16 units, without the dots added after a cut.
constexpr int MostExpressionShown = 60;

// The value of a Runtime.evaluate answer; invalid when the call failed, the
// script threw or the value is not an object.
TCefValue ScriptValue(bool success, const ICefValue& result)
{
    // An answer with an exception carries a result too, the thrown value, so it has to be ruled
    // out first or a thrown object could pass for the script's own.
    if (!success || !result.IsValid() || result.HasKey("exceptionDetails"))
        return TCefValue();
    // The object itself is here only when the call asked for the result by value and not as a
    // handle.
    const TCefValue value = result.GetValue("result").GetValue("value");
    return value.IsDictionary() ? value : TCefValue();
}

// No items give [], on which ApplyShapingScript can still call map.
QString JsArray(const QStringList& items)
{
    QStringList quoted;
    for (const QString& item : items)
        quoted << JsString(item);
    return QLatin1Char('[') + quoted.join(QLatin1Char(',')) + QLatin1Char(']');
}

// Adopts css as the document's sheet under key, once: a second call
// replaces its rules. The sheets are the page's last, so they win ties.
const char kAdopt[] = R"JS(const adopt = (key, css) => {
    const k = Symbol.for('lumacap.sheet.' + key);
    let sheet = document[k];
    if (!sheet) {
      sheet = new CSSStyleSheet();
      Object.defineProperty(document, k, { value: sheet });
    }
    sheet.replaceSync(css);
    if (!document.adoptedStyleSheets.includes(sheet))
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
  };
)JS";

// Animations of the document's own timeline brought to their end; one that
// never ends is held at its start. Scroll-driven ones follow the scroll and
// are left alone.
const char kSettle[] = R"JS(const settle = () => {
    let n = 0;
    for (const a of document.getAnimations()) {
      if (a.timeline !== document.timeline) continue;
      try {
        const end = a.effect ? a.effect.getComputedTiming().endTime : 0;
        if (end === Infinity) {
          a.pause();
          a.currentTime = 0;
        } else {
          a.finish();
        }
        n++;
      } catch (e) {}
    }
    for (const svg of document.querySelectorAll('svg')) {
      if (svg.pauseAnimations) {
        svg.pauseAnimations();
        svg.setCurrentTime(0);
      }
    }
    return n;
  };
)JS";

// The adoptions of the shaping sheet and the user's, as statements.
QString AdoptCalls(const TPageShaping& shaping)
{
    QString calls;
    // The shaping sheet goes first and the user's after it, so when both are new the user's rules
    // win ties between them. An empty text makes no call, and so leaves a sheet adopted earlier as
    // it is.
    const QString sheet = ShapingStyleSheet(shaping);
    if (!sheet.isEmpty())
        calls += QStringLiteral("  adopt('shaping', %1);\n").arg(JsString(sheet));
    if (!shaping.StyleText.isEmpty())
        calls += QStringLiteral("  adopt('style', %1);\n").arg(JsString(shaping.StyleText));
    return calls;
}

QString Shown(const QString& expression)
{
    const QString line = expression.simplified();
    return line.size() > MostExpressionShown
        ? line.left(MostExpressionShown) + QStringLiteral("...")
        : line;
}

} // namespace

// Gives a JavaScript string literal with its quotes, fit to be put into a script as it stands. A
// quote, a backslash or a line break left bare would end the literal early or change its text.
QString JsString(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    const auto unit = [&](char16_t u) {
        out += QStringLiteral("\\u%1").arg(static_cast<int>(u), 4, 16, QLatin1Char('0'));
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        switch (c) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        default:
            // U+2028 and U+2029 are line ends to JavaScript, and older engines do not take them
            // bare in a string.
            if (c < 0x20 || c == 0x7f || c == 0x2028 || c == 0x2029) {
                unit(c);
            } else if (QChar::isHighSurrogate(c) && i + 1 < text.size()
                && text[i + 1].isLowSurrogate()) {
                // Both halves are copied in one turn, the index stepping over the second, or the
                // next turn would take it for a lone one.
                out += text[i];
                out += text[++i];
            } else if (QChar::isSurrogate(c)) {
                // A lone half has no UTF-8 form and would not survive the way to the page; written
                // as an escape it reaches the script as the same unit.
                unit(c);
            } else {
                out += QChar(c);
            }
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString ShapingStyleSheet(const TPageShaping& shaping)
{
    QString css;
    // A child may ask to be visible inside a hidden parent; inside a hidden
    // match nothing may.
    for (const QString& s : shaping.HideSelectors) {
        // Each selector gets rules of its own: CSS drops a whole rule for one selector it cannot
        // parse, so joined ones would fall together.
        css += s + QStringLiteral(" { visibility: hidden !important; }\n");
        // The :is() keeps a selector list in one piece. For "a, b" the plain form "a, b *" would
        // mean every a and what is inside b, and miss what is inside a.
        css += QStringLiteral(":is(%1) * { visibility: hidden !important; }\n").arg(s);
    }
    for (const QString& s : shaping.RemoveSelectors)
        css += s + QStringLiteral(" { display: none !important; }\n");
    // Animations and transitions end as soon as they start, and stay at
    // their end state; an endless one runs once. The caret does not blink
    // and scrolling does not glide.
    if (shaping.NoAnimations) {
        css += QStringLiteral(
            "*, *::before, *::after { transition: none !important; "
            "animation-duration: 0s !important; animation-delay: 0s !important; "
            "animation-iteration-count: 1 !important; caret-color: transparent !important; "
            "scroll-behavior: auto !important; }\n");
    }
    return css;
}

QString ShapingDocumentScript(const TPageShaping& shaping)
{
    const QString calls = AdoptCalls(shaping);
    // With nothing to adopt there is no script at all, rather than one that does nothing.
    if (calls.isEmpty())
        return QString();
    // Frames have documents of their own: the selectors are the page's.
    return QStringLiteral("(() => {\n  if (window !== window.top) return;\n  ")
        + QString::fromLatin1(kAdopt) + calls + QStringLiteral("})();\n");
}

QString ApplyShapingScript(const TPageShaping& shaping)
{
    QString script = QStringLiteral("(() => {\n  ") + QString::fromLatin1(kAdopt)
        + QStringLiteral("  ") + QString::fromLatin1(kSettle) + AdoptCalls(shaping);
    // The sheets are adopted before this part runs, so settle() meets the animations as they are
    // under the new rules. A selector the page refuses counts as 0 and is listed in refused, so
    // the counts keep the order and number of the selectors given. The three texts go in by one
    // call of arg, which does not look for placeholders inside them; a selector holding "%2" stays
    // whole.
    script += QStringLiteral(R"JS(  const refused = [];
  const count = (s) => {
    try {
      return document.querySelectorAll(s).length;
    } catch (e) {
      refused.push(s);
      return 0;
    }
  };
  return { hidden: %1.map(count), removed: %2.map(count), refused, settled: %3 };
})())JS")
                  .arg(JsArray(shaping.HideSelectors), JsArray(shaping.RemoveSelectors),
                      shaping.NoAnimations ? QStringLiteral("settle()") : QStringLiteral("0"));
    return script;
}

TShapingApplied ReadShapingApplied(bool success, const ICefValue& result)
{
    TShapingApplied applied;
    const TCefValue value = ScriptValue(success, result);
    if (!value.IsValid())
        return applied;
    // Tells an answer whose counts are all 0 from no answer at all.
    applied.Ran = true;
    const auto counts = [](const TCefValue& list) {
        QList<int> out;
        // The numbers come from the page, so a negative one is raised to 0.
        for (size_t i = 0; i < list.GetSize(); ++i)
            out << std::max(0, list.GetListValue(i).GetInt());
        return out;
    };
    applied.Hidden = counts(value.GetValue("hidden"));
    applied.Removed = counts(value.GetValue("removed"));
    const TCefValue refused = value.GetValue("refused");
    for (size_t i = 0; i < refused.GetSize(); ++i)
        applied.Refused << refused.GetListValue(i).GetString();
    applied.AnimationsSettled = std::max(0, value.GetValue("settled").GetInt());
    return applied;
}

QString RefusedSelectorReason(const TPageShaping& shaping, const TShapingApplied& applied)
{
    if (applied.Refused.isEmpty())
        return QString();
    // Only the first refused selector is told. One given to both options is named under --hide,
    // which is looked up first.
    const QString selector = applied.Refused.first();
    const QString option = shaping.HideSelectors.contains(selector) ? QStringLiteral("--hide")
                                                                    : QStringLiteral("--remove");
    return QStringLiteral("%1 '%2': the page does not accept this selector").arg(option, selector);
}

QString SettleAnimationsScript()
{
    // The count comes back under the same name as in ApplyShapingScript.
    return QStringLiteral("(() => {\n  ") + QString::fromLatin1(kSettle)
        + QStringLiteral("  return { settled: settle() };\n})()");
}

QString WaitForProbeScript(const TPageShaping& shaping)
{
    // The expression goes before a selector when both are set. It stands on a line of its own, so
    // a // comment at its end does not swallow the closing bracket. A promise is awaited, and !!
    // makes 0, '' and null count as not ready. An error while it runs comes back without fatal,
    // since a later try may do better, as when it reads an element that is not there yet.
    if (!shaping.WaitForExpression.isEmpty()) {
        // The expression is the user's code: a syntax error in it fails the
        // whole probe, which reads as an error that waiting cannot mend.
        return QStringLiteral(R"JS((async () => {
  let value;
  try {
    value = await (
%1
    );
  } catch (e) {
    return { error: e instanceof Error ? e.name + ': ' + e.message : String(e) };
  }
  return { ready: !!value };
})())JS")
            .arg(shaping.WaitForExpression);
    }
    // Visible: a box of some size, not hidden by visibility or an ancestor's
    // display or content-visibility; transparent counts as visible.
    return QStringLiteral(R"JS((() => {
  let found;
  try {
    found = document.querySelectorAll(%1);
  } catch (e) {
    return { error: String(e.message), fatal: true };
  }
  for (const el of found) {
    const r = el.getBoundingClientRect();
    if (r.width > 0 && r.height > 0
        && (!el.checkVisibility
            || el.checkVisibility({ checkVisibilityCSS: true, visibilityProperty: true })))
      return { ready: true };
  }
  return { ready: false, matches: found.length };
})())JS")
        .arg(JsString(shaping.WaitForSelector));
}

TWaitProbe ReadWaitProbe(bool success, const ICefValue& result)
{
    TWaitProbe probe;
    // What the expression throws is caught inside the script, so an exception here comes from
    // outside that try, as a syntax error does, and would come again on each probe.
    if (success && result.IsValid() && result.HasKey("exceptionDetails")) {
        probe.Fatal = true;
        probe.Error = ReadExceptionText(result);
        return probe;
    }
    const TCefValue value = ScriptValue(success, result);
    if (!value.IsValid())
        return probe; // no answer this time (a navigation, say): ask again
    probe.Ready = value.GetValue("ready").GetBool();
    probe.Error = PageTextLine(value.GetValue("error").GetString());
    // Set by the selector's script when querySelectorAll throws; the expression's script does not
    // send it.
    probe.Fatal = value.GetValue("fatal").GetBool();
    probe.Matches = std::max(0, value.GetValue("matches").GetInt());
    return probe;
}

QString WaitForTimeoutReason(const TPageShaping& shaping, const TWaitProbe& last, int seconds)
{
    if (!shaping.WaitForExpression.isEmpty()) {
        QString reason = QStringLiteral("--wait-for js:%1: not true within %2 s")
                             .arg(Shown(shaping.WaitForExpression), QString::number(seconds));
        // The last error often tells why it never came true, such as a misspelt name that threw on
        // each try.
        if (!last.Error.isEmpty())
            reason += QStringLiteral(" (last: %1)").arg(last.Error);
        return reason;
    }
    // The count of the last probe tells an element that is there but hidden from one that is not
    // there: "3 matched, none visible" against "none matched".
    return QStringLiteral("--wait-for '%1': no visible element within %2 s (%3)")
        .arg(shaping.WaitForSelector, QString::number(seconds),
            last.Matches > 0 ? QStringLiteral("%1 matched, none visible").arg(last.Matches)
                             : QStringLiteral("none matched"));
}

QString WaitForFatalReason(const TPageShaping& shaping, const TWaitProbe& probe)
{
    if (!shaping.WaitForExpression.isEmpty())
        return QStringLiteral("--wait-for js:%1: %2")
            .arg(Shown(shaping.WaitForExpression), probe.Error);
    return QStringLiteral("--wait-for '%1': the page does not accept this selector (%2)")
        .arg(shaping.WaitForSelector, probe.Error);
}

// Takes the first match that has a box, in document order, and rounds its edges outward in page
// coordinates so that nothing of it is cut: a left edge of 10.3 and a right edge of 50.2,
// unscrolled, give x 10 and width 41. With eps a left edge of 99.9995 counts as 100 and a right
// edge of 200.0004 as 200. What lies left of or above the page is clipped at 0.
QString ElementBoxScript(const QString& selector)
{
    // Layout positions are multiples of 1/64 px; a sum with the scroll
    // offset a hair beside a whole pixel does not widen the box.
    return QStringLiteral(R"JS((() => {
  let found;
  try {
    found = document.querySelectorAll(%1);
  } catch (e) {
    return { error: String(e.message), fatal: true };
  }
  const eps = 1e-3;
  for (const el of found) {
    const r = el.getBoundingClientRect();
    const x = Math.max(0, Math.floor(r.left + scrollX + eps));
    const y = Math.max(0, Math.floor(r.top + scrollY + eps));
    const right = Math.ceil(r.right + scrollX - eps);
    const bottom = Math.ceil(r.bottom + scrollY - eps);
    if (right > x && bottom > y)
      return { found: true, x, y, width: right - x, height: bottom - y };
  }
  return { found: false, matches: found.length };
})())JS")
        .arg(JsString(selector));
}

TElementBox ReadElementBox(bool success, const ICefValue& result, const QString& selector)
{
    TElementBox box;
    const QString prefix = QStringLiteral("--selector '%1': ").arg(selector);
    const TCefValue value = ScriptValue(success, result);
    if (!value.IsValid()) {
        box.Reason = prefix + QStringLiteral("the page gave no answer");
        return box;
    }
    if (value.GetValue("fatal").GetBool()) {
        box.Fatal = true;
        box.Reason = prefix
            + QStringLiteral("the page does not accept this selector (%1)")
                  .arg(PageTextLine(value.GetValue("error").GetString()));
        return box;
    }
    // Brings a number from the page into the range of int. A negative one, one too large and NaN,
    // which fails both comparisons, all give -1, so the cast is never made on a value int cannot
    // hold.
    const auto whole = [&](const char* key) {
        const double v = value.GetValue(key).GetDouble();
        return v >= 0 && v < 2147483647.0 ? static_cast<int>(v) : -1;
    };
    box.X = whole("x");
    box.Y = whole("y");
    box.Width = whole("width");
    box.Height = whole("height");
    // The page's own word is not enough: a -1 from whole() in one of the four fails here as well.
    box.Found = value.GetValue("found").GetBool() && box.X >= 0 && box.Y >= 0 && box.Width > 0
        && box.Height > 0;
    if (box.Found)
        return box;
    // Cleared so that a caller does not meet half a box beside Found = false.
    box.X = box.Y = box.Width = box.Height = 0;
    box.Matches = std::max(0, value.GetValue("matches").GetInt());
    box.Reason = prefix
        + (box.Matches > 0
                ? QStringLiteral("%1 element%2 match, none has a box (display: none or no size)")
                      .arg(box.Matches)
                      .arg(box.Matches == 1 ? "" : "s")
                : QStringLiteral("no element matches"));
    return box;
}

// The point is in viewport coordinates, without the scroll offset. The path climbs from the
// element to the nearest one with an id unique in the document, or to the root: "#main >
// div:nth-child(2) > a:nth-child(1)", where the + 1 is there because nth-child counts from 1. It
// is then looked up again, and a path that does not lead back to the same element is given up for
// an empty one. The 'f' format keeps exponents out of the script: 12.34 goes in as 12.3.
QString ElementAtPointScript(double x, double y)
{
    // The document's root and body are the page, not an element of it.
    return QStringLiteral(R"JS((() => {
  let el = document.elementFromPoint(%1, %2);
  if (!el || el === document.documentElement || el === document.body)
    return { selector: '' };
  const unique = (s) => document.querySelectorAll(s).length === 1;
  const parts = [];
  for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
    if (e.id && unique('#' + CSS.escape(e.id))) {
      parts.unshift('#' + CSS.escape(e.id));
      break;
    }
    if (!e.parentElement) {
      parts.unshift(e.localName);
      break;
    }
    parts.unshift(CSS.escape(e.localName) + ':nth-child(' +
        (Array.prototype.indexOf.call(e.parentElement.children, e) + 1) + ')');
  }
  const selector = parts.join(' > ');
  return { selector: document.querySelector(selector) === el ? selector : '' };
})())JS")
        .arg(x, 0, 'f', 1)
        .arg(y, 0, 'f', 1);
}

QString ReadElementAtPoint(bool success, const ICefValue& result)
{
    // The script sends an empty selector for the page itself, so an empty text means there is no
    // element to name and is not an error.
    return ScriptValue(success, result).GetValue("selector").GetString();
}
