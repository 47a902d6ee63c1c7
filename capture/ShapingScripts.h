// The page scripts of a shaped capture, and the readers of their answers:
// the stylesheets that hide and remove elements and hold animations still,
// the user's stylesheet, the settling of animations, the wait-for probe and
// the box of the element to capture. Every text of the user's reaches a
// script as a quoted string literal, never as code (the js: expression of
// --wait-for, which is code by intent, excepted).
#pragma once

#include "CefValue.h"
#include "PageShaping.h"

#include <QList>
#include <QString>
#include <QStringList>

// A JavaScript string literal holding text exactly (JSON quoting, with the
// line separators U+2028/U+2029 and lone surrogates escaped as well).
QString JsString(const QString& text);

// The rules of --hide (visibility: hidden, its room kept, children that ask
// to be visible too), --remove (display: none) and --no-animations, one rule
// per selector so that one the browser refuses costs only itself. Empty
// when none applies.
QString ShapingStyleSheet(const TPageShaping& shaping);

// For Page.addScriptToEvaluateOnNewDocument, before the navigation: the
// shaping rules and the user's stylesheet adopted by the top document as it
// starts, before the page's own scripts and first paint. Empty when there
// is nothing to add.
QString ShapingDocumentScript(const TPageShaping& shaping);

// Runtime.evaluate after the load, before the user's script and the waits:
// the same stylesheets again (the page may have replaced its adopted ones,
// or the document was one the new-document script never ran in), the
// animations settled, and how many elements each selector matches.
QString ApplyShapingScript(const TPageShaping& shaping);
struct TShapingApplied {
    bool Ran = false; // false: no usable answer
    QList<int> Hidden; // per --hide selector, the elements it matches
    QList<int> Removed; // per --remove selector
    QStringList Refused; // selectors the page's own parser refused
    int AnimationsSettled = 0;
};
TShapingApplied ReadShapingApplied(bool success, const ICefValue& result);
// "--hide 'x:hoverr': the page does not accept this selector" for the first
// refused one; empty when none was.
QString RefusedSelectorReason(const TPageShaping& shaping, const TShapingApplied& applied);

// With --no-animations, right before each capture: animations that the
// page started since are brought to their end (infinite ones held at their
// start), SVG animations paused at their start. The answer is the count.
QString SettleAnimationsScript();

// The --wait-for probe, polled until it is ready or the bound is out.
QString WaitForProbeScript(const TPageShaping& shaping);
struct TWaitProbe {
    bool Ready = false;
    bool Fatal
        = false; // it can never be ready: a selector refused, an expression that does not parse
    QString Error; // what the page said (the expression threw, say)
    int Matches = 0; // elements the selector matched, none of them visible
};
TWaitProbe ReadWaitProbe(bool success, const ICefValue& result);
// The reason of a wait that ran out: "--wait-for '.chart': no visible
// element matched within 30 s (2 matched, none visible)".
QString WaitForTimeoutReason(const TPageShaping& shaping, const TWaitProbe& last, int seconds);
// The reason of a probe that can never be ready.
QString WaitForFatalReason(const TPageShaping& shaping, const TWaitProbe& probe);

// The box of the first element matching selector that has one, in CSS
// pixels of the document (its viewport position plus the scroll offsets),
// rounded outward to whole pixels.
QString ElementBoxScript(const QString& selector);
struct TElementBox {
    bool Found = false;
    bool Fatal = false; // the selector was refused
    int X = 0, Y = 0, Width = 0, Height = 0;
    int Matches = 0; // elements matched, when none had a box
    QString Reason; // why not found, ready for the user
};
TElementBox ReadElementBox(bool success, const ICefValue& result, const QString& selector);

// The element at a point of the viewport (CSS pixels), named by a selector
// that matches it alone: its own id where that is unique, else its place
// under its parent, up to an ancestor with a unique id or the root. For the
// window's "Capture This Element".
QString ElementAtPointScript(double x, double y);
// The selector; empty when there is no element at the point.
QString ReadElementAtPoint(bool success, const ICefValue& result);
