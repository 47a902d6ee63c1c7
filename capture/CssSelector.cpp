/*
 * Checks the syntax of a CSS selector list by recursive descent and reports the first mistake with
 * its position. One cursor moves forward through the text: a list is read as complex selectors,
 * these as compounds, and a compound as names, attributes and pseudo-classes, whose arguments may
 * be selector lists again. Nothing is built from what is read; the result is true or false. The
 * first error recorded is kept, so a method may go on a few steps after a failure without spoiling
 * the message, but it has to return false in the end.
 */
#include "CssSelector.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// The blanks of CSS and no others: a no-break space, for one, is a name character here.
bool IsSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}
bool IsHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
// Works on UTF-16 units. Both halves of a surrogate pair are above 0x80, so a character such as an
// emoji passes as two name units.
bool IsNameStart(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c.unicode() >= 0x80;
}
bool IsNameChar(QChar c)
{
    return IsNameStart(c) || (c >= u'0' && c <= u'9') || c == u'-';
}
bool IsCombinator(QChar c)
{
    return c == u'>' || c == u'+' || c == u'~';
}

// The pseudo-classes and pseudo-elements whose argument is a selector list.
const QStringList kSelectorFunctions = { "is", "where", "matches", "-webkit-any", "-moz-any", "not",
    "host", "host-context", "slotted", "cue", "current", "past", "future" };
const QStringList kNthFunctions = { "nth-child", "nth-last-child", "nth-of-type",
    "nth-last-of-type", "nth-col", "nth-last-col" };

// Good for one parse: the cursor and the error are not reset. It keeps a reference to the text,
// which must outlive it.
class TSelectorParser {
public:
    explicit TSelectorParser(const QString& text)
        : s(text)
    {
    }

    // The outermost list has no closing character, so close is a null QChar, which is also what
    // Peek gives at the end. A real null character in the text can stop the list early; the AtEnd
    // test then sends it to Unexpected.
    bool Parse(QString& error)
    {
        const bool ok = SelectorList(QChar(), false, QString()) && (AtEnd() || Unexpected());
        error = FError;
        return ok;
    }

private:
    const QString& s;
    qsizetype i = 0;
    QString FError;

    bool AtEnd() const { return i >= s.size(); }
    // Past the end this gives a null QChar, which is no blank, name character or bracket, so loops
    // that test Peek stop there without a bounds check.
    QChar Peek(qsizetype ahead = 0) const { return i + ahead < s.size() ? s[i + ahead] : QChar(); }
    // Returns false in every case so that callers can return it directly. Positions are kept from
    // 0 and shown from 1: in "a > " the '>' is at index 2 and is reported as character 3.
    bool Fail(const QString& what, qsizetype at)
    {
        if (FError.isEmpty())
            FError = QStringLiteral("%1 (character %2)").arg(what).arg(at + 1);
        return false;
    }
    bool Fail(const QString& what) { return Fail(what, i); }
    // What a character where none can stand says about the selector.
    bool Unexpected()
    {
        const QChar c = Peek();
        // Tested before the control characters, since the null that Peek gives at the end would
        // pass for one.
        if (AtEnd())
            return Fail(QStringLiteral("the selector ends too early"));
        if (c == u')' || c == u']' || c == u'}')
            return Fail(QStringLiteral("'%1' without its opening bracket").arg(c));
        if (c == u',')
            return Fail(QStringLiteral("nothing before ','"));
        if (IsCombinator(c))
            return Fail(QStringLiteral("nothing before '%1'").arg(c));
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return Fail(QStringLiteral("a control character"));
        return Fail(QStringLiteral("unexpected '%1'").arg(c));
    }

    // Whitespace and comments; true when there was whitespace (a comment
    // alone separates nothing).
    bool SkipSpace()
    {
        bool space = false;
        for (;;) {
            if (IsSpace(Peek())) {
                space = true;
                ++i;
            } else if (Peek() == u'/' && Peek(1) == u'*') {
                if (!SkipComment())
                    return space;
            } else {
                return space;
            }
        }
    }
    bool SkipComment()
    {
        const qsizetype start = i;
        const qsizetype end = s.indexOf(QLatin1String("*/"), i + 2);
        if (end < 0) {
            // The cursor goes to the end so that no loop reads the inside of the comment as a
            // selector.
            i = s.size();
            return Fail(QStringLiteral("a comment that is never closed"), start);
        }
        i = end + 2;
        return true;
    }
    bool SkipComments()
    {
        while (Peek() == u'/' && Peek(1) == u'*') {
            if (!SkipComment())
                return false;
        }
        return true;
    }

    // One escape: up to six hexadecimal digits and one blank, or any other
    // character but a line break.
    bool Escape()
    {
        // Called with the cursor on the backslash.
        const qsizetype start = i++;
        if (AtEnd())
            return Fail(QStringLiteral("a '\\' at the end"), start);
        if (Peek() == u'\n' || Peek() == u'\r' || Peek() == u'\f')
            return Fail(QStringLiteral("a '\\' before a line break"), start);
        if (IsHex(Peek())) {
            for (int n = 0; n < 6 && IsHex(Peek()); ++n)
                ++i;
            // One blank belongs to the escape: in "\31 23" it ends the code 31, and "23" goes on
            // as part of the same name.
            if (IsSpace(Peek()))
                ++i;
        } else {
            // A character outside the basic plane takes two units; stepping over one would split
            // it.
            i += Peek().isHighSurrogate() && Peek(1).isLowSurrogate() ? 2 : 1;
        }
        return true;
    }
    bool StartsIdent(qsizetype at) const
    {
        const QChar c = at < s.size() ? s[at] : QChar();
        const QChar d = at + 1 < s.size() ? s[at + 1] : QChar();
        // A '-' alone starts no name; "-a", "--" and "-\" with something after it do. A digit
        // starts none either, so ".1a" is refused.
        if (c == u'-')
            return d == u'-' || IsNameStart(d) || (d == u'\\' && at + 2 < s.size());
        return IsNameStart(c) || c == u'\\';
    }
    // An identifier; false with no error when there is none here.
    bool Ident()
    {
        if (!StartsIdent(i))
            return false;
        while (!AtEnd()) {
            if (Peek() == u'\\') {
                if (!Escape())
                    return false;
            } else if (IsNameChar(Peek())) {
                ++i;
            } else {
                break;
            }
        }
        return true;
    }
    bool RequireIdent(const QString& after)
    {
        const qsizetype at = i;
        if (Ident())
            return true;
        // A broken escape has already left its own, more exact error; only a name that is not
        // there at all gets this one.
        return FError.isEmpty() ? Fail(QStringLiteral("no name after '%1'").arg(after), at) : false;
    }
    bool String()
    {
        const qsizetype start = i;
        // The string ends at the same kind of quote that opened it, so "it's" in double quotes is
        // one string.
        const QChar quote = s[i++];
        for (;;) {
            if (AtEnd())
                return Fail(QStringLiteral("a string that is never closed"), start);
            const QChar c = Peek();
            if (c == quote) {
                ++i;
                return true;
            }
            if (c == u'\n' || c == u'\r' || c == u'\f')
                return Fail(QStringLiteral("a line break inside a string"));
            if (c == u'\\') {
                if (i + 1 >= s.size())
                    return Fail(QStringLiteral("a '\\' at the end"));
                // The escaped character is passed unseen, so \" does not close the string and a
                // backslash before a line break continues it.
                i += 2;
            } else {
                ++i;
            }
        }
    }

    // (ident | '*')? '|' (ident | '*'), or ident | '*' alone.
    bool QualifiedName(bool allowStar)
    {
        const qsizetype start = i;
        bool first = false;
        if (allowStar && Peek() == u'*') {
            ++i;
            // When a '|' follows, this star was the prefix, and the test further down reads the
            // name after it.
            first = true;
        } else if (Peek() == u'*' && Peek(1) == u'|' && Peek(2) != u'=') {
            ++i;
            first = true;
        } else if (Ident()) {
            first = true;
        } else if (!FError.isEmpty()) {
            return false;
        }
        // In "[lang|=en]" the '|' belongs to the comparison, and "||" is no prefix either. A '|'
        // with nothing before it is accepted, as in "|a".
        if (Peek() == u'|' && Peek(1) != u'=' && Peek(1) != u'|') {
            ++i;
            if (allowStar && Peek() == u'*') {
                ++i;
                return true;
            }
            return RequireIdent(QStringLiteral("|"));
        }
        if (!first)
            return Fail(QStringLiteral("expected a name"), start);
        return true;
    }

    // Stops on the closing character without taking it; the caller checks and consumes it.
    // relative lets each selector start with a combinator, and inside is the function's name for
    // the message about an empty list, empty itself at the top level.
    bool SelectorList(QChar close, bool relative, const QString& inside)
    {
        for (;;) {
            SkipSpace();
            if (!FError.isEmpty())
                return false;
            if (AtEnd() || Peek() == close || Peek() == u',') {
                if (Peek() == u',')
                    return Fail(QStringLiteral("nothing before ','"));
                if (!inside.isEmpty())
                    return Fail(QStringLiteral("an empty %1").arg(inside));
                return Fail(QStringLiteral("an empty selector"));
            }
            if (!Complex(close, relative))
                return false;
            if (Peek() != u',')
                return true;
            // The comma's place is kept so that "a," is reported at the comma, character 2, and
            // not at the end. In "a,,b" the next turn of the loop finds the second comma.
            const qsizetype comma = i++;
            SkipSpace();
            if (!FError.isEmpty())
                return false;
            if (AtEnd() || Peek() == close)
                return Fail(QStringLiteral("nothing after ','"), comma);
        }
    }

    // Expects the cursor past any whitespace, and leaves it at the end, at a comma or at close
    // when it succeeds.
    bool Complex(QChar close, bool relative)
    {
        if (IsCombinator(Peek())) {
            // Only the list inside :has() is relative: ":has(> img)" passes, while "> img" alone
            // does not.
            if (!relative)
                return Fail(QStringLiteral("a selector cannot start with '%1'").arg(Peek()));
            const qsizetype at = i++;
            SkipSpace();
            if (!FError.isEmpty())
                return false;
            if (AtEnd() || Peek() == u',' || Peek() == close)
                return Fail(QStringLiteral("nothing after '%1'").arg(s[at]), at);
        }
        for (;;) {
            // Fresh for each compound, because a pseudo-element restricts only what follows it.
            QString element;
            if (!Compound(element))
                return false;
            const bool space = SkipSpace();
            if (!FError.isEmpty())
                return false;
            const QChar c = Peek();
            // In "a::before b" the blank would be a descendant combinator, so it is refused; in
            // "a::before , b" it is mere spacing.
            if (!element.isEmpty()
                && (IsCombinator(c) || (space && !AtEnd() && c != u',' && c != close)))
                return Fail(QStringLiteral("nothing may follow '::%1' but a comma").arg(element));
            if (IsCombinator(c)) {
                const qsizetype at = i++;
                SkipSpace();
                if (!FError.isEmpty())
                    return false;
                if (AtEnd() || Peek() == u',' || Peek() == close)
                    return Fail(QStringLiteral("nothing after '%1'").arg(c), at);
                if (IsCombinator(Peek()))
                    return Fail(QStringLiteral("two combinators in a row"));
                continue;
            }
            if (AtEnd() || c == u',' || c == close)
                return true;
            if (!space)
                return Unexpected();
        }
    }

    // element: the pseudo-element the compound ends with, if any.
    bool Compound(QString& element)
    {
        const qsizetype start = i;
        const QChar c = Peek();
        // A type name can only come first. The loop below knows no names, so it stops at one that
        // comes later.
        if (c == u'*' || c == u'|' || StartsIdent(i)) {
            if (!QualifiedName(true))
                return false;
        } else if (c == u'&') {
            ++i; // the nesting selector: the scope at the top level
        }
        for (;;) {
            if (!SkipComments())
                return false;
            const QChar d = Peek();
            // After a pseudo-element only what styles it: the states of a
            // part, a selection or a scroll bar, a part's pseudo-elements.
            if (!element.isEmpty()
                && (d == u'#' || d == u'.' || d == u'[' || d == u'&' || d == u':')) {
                // So "::part(x):hover", "::part(x)::before", "::slotted(a)::before" and
                // "::selection:hover" pass, while "::before:hover" and "::slotted(a):hover" do
                // not.
                const bool another = d == u':' && Peek(1) == u':';
                const bool allowed = d == u':'
                    && (element == QLatin1String("part")
                        || (another ? element == QLatin1String("slotted")
                                    : element == QLatin1String("selection")
                                    || element.startsWith(QLatin1String("-webkit-"))));
                if (!allowed)
                    return Fail(
                        QStringLiteral("nothing may follow '::%1' but a comma").arg(element));
            }
            if (d == u'#') {
                ++i;
                if (!RequireIdent(QStringLiteral("#")))
                    return false;
            } else if (d == u'.') {
                ++i;
                if (!RequireIdent(QStringLiteral(".")))
                    return false;
            } else if (d == u'[') {
                if (!Attribute())
                    return false;
            } else if (d == u':') {
                if (!Pseudo(element))
                    return false;
            } else if (d == u'&') {
                ++i;
            } else {
                break;
            }
        }
        // The callers have skipped whitespace and comments, so an unmoved cursor means that
        // nothing here can start a compound.
        if (i == start)
            return Unexpected();
        return true;
    }

    // Reads from '[' through ']'. Position open is kept for the message about a bracket that is
    // never closed.
    bool Attribute()
    {
        const qsizetype open = i++;
        SkipSpace();
        if (!FError.isEmpty() || !QualifiedName(false))
            return false;
        SkipSpace();
        if (Peek() == u']') {
            ++i;
            return true;
        }
        if (Peek() == u'=') {
            ++i;
        } else if (QStringLiteral("~|^$*").contains(Peek()) && Peek(1) == u'=') {
            i += 2;
        } else if (AtEnd()) {
            return Fail(QStringLiteral("'[' that is never closed"), open);
        } else {
            return Fail(QStringLiteral("expected ']' or a comparison such as '=' in '[...]'"));
        }
        SkipSpace();
        if (Peek() == u'"' || Peek() == u'\'') {
            if (!String())
                return false;
        } else if (!Ident()) {
            return FError.isEmpty()
                ? Fail(QStringLiteral("the value in '[...]' must be a name or a quoted string"))
                : false;
        }
        const bool space = SkipSpace();
        if (StartsIdent(i)) {
            const qsizetype at = i;
            // After a quoted value the flag may follow at once, as in [a="b"i]; after a name it
            // needs a blank, or it would be part of that name.
            if (!space && s[at - 1] != u'"' && s[at - 1] != u'\'')
                return Fail(QStringLiteral("expected ']'"));
            // The result can be ignored: after a broken escape the text is not "i", so the test
            // below fails and the first error stands.
            Ident();
            const QString flag = s.mid(at, i - at).toLower();
            // The browser reads "i" (case-blind); "s" not yet.
            if (flag != QLatin1String("i"))
                return Fail(QStringLiteral("'%1' is not a flag of '[...]' (only i is)")
                                .arg(s.mid(at, i - at)),
                    at);
            SkipSpace();
        }
        if (!FError.isEmpty())
            return false;
        if (Peek() != u']')
            return AtEnd() ? Fail(QStringLiteral("'[' that is never closed"), open)
                           : Fail(QStringLiteral("expected ']'"));
        ++i;
        return true;
    }

    // element: set to the name of a pseudo-element.
    bool Pseudo(QString& element)
    {
        const qsizetype colon = i++;
        const bool isElement = Peek() == u':';
        if (isElement)
            ++i;
        const qsizetype at = i;
        if (!Ident())
            return FError.isEmpty() ? Fail(QStringLiteral("no name after ':'"), colon) : false;
        const QString name = s.mid(at, i - at).toLower();
        if (isElement)
            element = name;
        // Without an argument list the name is enough, known or not.
        if (Peek() != u'(')
            return true;
        const qsizetype open = i++;
        const QString inside = QStringLiteral(":%1()").arg(name);
        // Each reader stops at the ')' of this function or at the end of the text, and the test
        // after them tells the two apart: ":not(a" is reported at its '(', character 5.
        bool ok;
        if (kSelectorFunctions.contains(name))
            ok = SelectorList(u')', false, inside);
        else if (name == QLatin1String("has"))
            ok = SelectorList(u')', true, inside);
        else if (kNthFunctions.contains(name))
            ok = Nth(name, inside);
        else
            ok = Balanced(inside);
        if (!ok)
            return false;
        if (Peek() != u')')
            return AtEnd() ? Fail(QStringLiteral("'(' that is never closed"), open) : Unexpected();
        ++i;
        return true;
    }

    // Arguments of a function this parser does not know: brackets and
    // strings balanced, something in them.
    bool Balanced(const QString& inside)
    {
        const qsizetype start = i;
        // The closing brackets still owed, the innermost last. In "x([)" the ')' meets a ']' on
        // top and is refused.
        QString stack;
        while (!AtEnd()) {
            const QChar c = Peek();
            // Strings, escapes and comments are passed whole, so that brackets inside them are not
            // counted.
            if (c == u'"' || c == u'\'') {
                if (!String())
                    return false;
                continue;
            }
            if (c == u'\\') {
                if (!Escape())
                    return false;
                continue;
            }
            if (c == u'/' && Peek(1) == u'*') {
                if (!SkipComment())
                    return false;
                continue;
            }
            if (c == u'(' || c == u'[') {
                stack.append(c == u'(' ? u')' : u']');
            } else if (c == u')' || c == u']') {
                if (stack.isEmpty()) {
                    if (c == u']')
                        return Unexpected();
                    break;
                }
                if (stack.back() != c)
                    return Fail(
                        QStringLiteral("'%1' where '%2' was expected").arg(c, stack.back()));
                stack.chop(1);
            } else if (c == u'{' || c == u'}' || c == u';') {
                return Unexpected();
            }
            ++i;
        }
        if (!stack.isEmpty())
            return Fail(QStringLiteral("a bracket that is never closed"));
        if (s.mid(start, i - start).trimmed().isEmpty())
            return Fail(QStringLiteral("an empty %1").arg(inside));
        return true;
    }

    // An+B, and for the child forms "of" and a selector list.
    bool Nth(const QString& name, const QString& inside)
    {
        // The sign of the first number must touch it, but the one in the middle may have blanks
        // around it: "-n+3" and "2n + 1" pass, "+ 2n" does not.
        static const QRegularExpression anb(
            QStringLiteral(R"(^\s*(odd|even|[+-]?\d+|[+-]?\d*n(\s*[+-]\s*\d+)?)\s*$)"),
            QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression of(
            QStringLiteral(R"(\sof\s)"), QRegularExpression::CaseInsensitiveOption);
        const qsizetype start = i;
        // The window is four characters wide, so the pattern matches only when the cursor is on
        // the blank right before "of". In "2n+1 of .a" it stops after "2n+1", and that is the
        // formula.
        while (!AtEnd() && Peek() != u')' && !of.match(s.mid(i, 4)).hasMatch())
            ++i;
        const QString formula = s.mid(start, i - start);
        if (formula.trimmed().isEmpty())
            return Fail(QStringLiteral("an empty %1").arg(inside), start);
        if (!anb.match(formula).hasMatch())
            return Fail(QStringLiteral("'%1' is not a formula such as 2n+1, odd or 3 in %2")
                            .arg(formula.trimmed(), inside),
                start);
        // At the end of the text this is still true; Pseudo then reports the unclosed '('.
        if (AtEnd() || Peek() == u')')
            return true;
        if (name != QLatin1String("nth-child") && name != QLatin1String("nth-last-child"))
            return Fail(
                QStringLiteral("'of' only belongs in :nth-child() and :nth-last-child()"), i + 1);
        // The blank after "of" is left for SelectorList, which skips leading whitespace.
        i += 3; // the blank before "of" and "of"
        return SelectorList(u')', false, inside);
    }
};

} // namespace

// On success error is left empty, whatever it held before.
bool CheckCssSelector(const QString& selector, QString& error)
{
    error.clear();
    TSelectorParser parser(selector);
    return parser.Parse(error);
}
