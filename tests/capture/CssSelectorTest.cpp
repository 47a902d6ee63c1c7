// The selector check that runs before any browser: what the browser reads
// passes, and each way of getting a selector wrong is named with its place.
// tests/engine/PageShapingTests.cpp holds the same verdicts against the
// browser's own parser.
#include "CssSelector.h"

#include <gtest/gtest.h>

namespace {

// Pseudo-elements differ in what may follow them: a pseudo-class is accepted after ::part(label),
// ::selection and the scrollbar thumb, while the table of mistakes refuses it after ::first-line.
// A rule that treats them alike would break one of the two tables.
TEST(CssSelector, WhatTheBrowserReadsPasses)
{
    // The backslashes are doubled for C++, so the checker sees one. In "#\31 23" the escape is hex
    // 31, the character '1', and the space ends it: the id is "123", which cannot be written
    // plainly because a name may not start with a digit. A comment with spaces around it may stand
    // before a combinator, and white space at either end is ignored.
    const char* rows[] = {
        "div",
        "*",
        "#cookie-banner",
        ".a.b.c",
        "div > p + span ~ em",
        "div>p+span~em",
        "ul li",
        "a, b , c",
        "[data-x]",
        "[data-x=\"a b\"]",
        "[data-x='it\\'s']",
        "[lang|=en]",
        "[href^='https://'][href$=\".pdf\" i]",
        "[ data-x = y ]",
        "svg|circle",
        "*|*",
        "|a",
        "[xlink|href]",
        "a:hover",
        "p::before",
        "::part(label):hover",
        "::part(label)::before",
        "::-webkit-scrollbar-thumb:hover",
        "::selection:window-inactive",
        "p::before, a",
        ":root",
        ":not(.a, .b)",
        ":is(header, footer) nav",
        ":where(.x)",
        "div:has(> img)",
        "section:has(+ aside, ~ p)",
        ":nth-child(2n+1)",
        ":nth-child(2n + 1 of .card)",
        ":nth-last-child(-n+3)",
        ":nth-of-type(odd)",
        ":nth-child(EVEN)",
        ":nth-child(5)",
        ":lang(en, \"de\")",
        ":dir(rtl)",
        "::part(label)",
        "#\\31 23",
        ".\\@media",
        ".a\\:b",
        "#-x",
        "#--x",
        ".caf\xc3\xa9",
        "div /* the banner */ > p",
        "& p",
        "  div  ",
        "div\n>\tp",
    };
    for (const char* row : rows) {
        // The rows have no names, so the selector itself is added to a failure's message.
        SCOPED_TRACE(row);
        // Starting from a leftover text shows that a passing check clears the error, so a caller
        // may reuse one string for several checks.
        QString error = QStringLiteral("stale");
        // The source bytes are read as UTF-8, which turns the last two bytes of the ".caf" row
        // into a single letter.
        EXPECT_TRUE(CheckCssSelector(QString::fromUtf8(row), error)) << error.toStdString();
        EXPECT_TRUE(error.isEmpty());
    }
}

// Places count from 1. A missing part is placed at the sign that asks for it: "div > " names the
// '>' at 5, not the end. An empty selector is placed where its text should have begun, after any
// spaces, so three spaces give 4. An unclosed '[', string or comment is placed at its opening,
// since the end of the text would not tell which one is open; a bracket nested in :lang() is the
// exception and is placed at the end.
TEST(CssSelector, EachMistakeIsNamedWhereItIs)
{
    const std::pair<const char*, const char*> rows[] = {
        { "", "an empty selector (character 1)" },
        { "   ", "an empty selector (character 4)" },
        { "div >", "nothing after '>' (character 5)" },
        { "div > ", "nothing after '>' (character 5)" },
        { "> div", "a selector cannot start with '>' (character 1)" },
        { "+ div", "a selector cannot start with '+' (character 1)" },
        { "a > > b", "two combinators in a row (character 5)" },
        { "a >+ b", "two combinators in a row (character 4)" },
        { "a,", "nothing after ',' (character 2)" },
        { "a, ", "nothing after ',' (character 2)" },
        { ",a", "nothing before ',' (character 1)" },
        { "a,,b", "nothing before ',' (character 3)" },
        { "a > ,b", "nothing after '>' (character 3)" },
        { "div)", "')' without its opening bracket (character 4)" },
        { "div]", "']' without its opening bracket (character 4)" },
        { "div }", "'}' without its opening bracket (character 5)" },
        { "div {", "unexpected '{' (character 5)" },
        { "div; p", "unexpected ';' (character 4)" },
        { "a!", "unexpected '!' (character 2)" },
        { "div p!", "unexpected '!' (character 6)" },
        { "a || b", "expected a name (character 3)" },
        { "[data-x='a''b']", "expected ']' (character 12)" },
        { "#", "no name after '#' (character 2)" },
        { "#1a", "no name after '#' (character 2)" },
        { ".", "no name after '.' (character 2)" },
        { ".1", "no name after '.' (character 2)" },
        { "div.", "no name after '.' (character 5)" },
        { ":", "no name after ':' (character 1)" },
        { "a:", "no name after ':' (character 2)" },
        { "a::", "no name after ':' (character 2)" },
        { "[", "expected a name (character 2)" },
        { "[]", "expected a name (character 2)" },
        { "[data-x", "'[' that is never closed (character 1)" },
        { "[data-x=", "the value in '[...]' must be a name or a quoted string (character 9)" },
        { "[data-x=]", "the value in '[...]' must be a name or a quoted string (character 9)" },
        { "[data-x=1]", "the value in '[...]' must be a name or a quoted string (character 9)" },
        { "[data-x=a b]", "'b' is not a flag of '[...]' (only i is) (character 11)" },
        { "[class~=x s]", "'s' is not a flag of '[...]' (only i is) (character 11)" },
        { "p::before > a", "nothing may follow '::before' but a comma (character 11)" },
        { "p::before a", "nothing may follow '::before' but a comma (character 11)" },
        { "p::before.a", "nothing may follow '::before' but a comma (character 10)" },
        { "p::first-line:hover", "nothing may follow '::first-line' but a comma (character 14)" },
        { "p::before::after", "nothing may follow '::before' but a comma (character 10)" },
        { "[data-x==a]", "the value in '[...]' must be a name or a quoted string (character 9)" },
        { "[data-x!=a]", "expected ']' or a comparison such as '=' in '[...]' (character 8)" },
        { "[data-x=a", "'[' that is never closed (character 1)" },
        { "[data-x=\"a]", "a string that is never closed (character 9)" },
        { "[data-x='a\nb']", "a line break inside a string (character 11)" },
        { "[*]", "expected a name (character 2)" },
        { ":not(", "an empty :not() (character 6)" },
        { ":not()", "an empty :not() (character 6)" },
        { ":not(.a", "'(' that is never closed (character 5)" },
        { ":not(.a,)", "nothing after ',' (character 8)" },
        { ":is(> a)", "a selector cannot start with '>' (character 5)" },
        { ":has()", "an empty :has() (character 6)" },
        { ":has(> )", "nothing after '>' (character 6)" },
        { ":nth-child()", "an empty :nth-child() (character 12)" },
        { ":nth-child(2x+1)",
            "'2x+1' is not a formula such as 2n+1, odd or 3 in :nth-child() (character 12)" },
        { ":nth-child(+ 2n)",
            "'+ 2n' is not a formula such as 2n+1, odd or 3 in :nth-child() (character 12)" },
        { ":nth-of-type(2n of .a)",
            "'of' only belongs in :nth-child() and :nth-last-child() (character 17)" },
        { ":nth-child(2n of )", "an empty :nth-child() (character 18)" },
        { ":lang()", "an empty :lang() (character 7)" },
        { ":lang(en", "'(' that is never closed (character 6)" },
        { ":lang((en", "a bracket that is never closed (character 10)" },
        { ":lang(en]", "']' without its opening bracket (character 9)" },
        { ":lang([en)", "')' where ']' was expected (character 10)" },
        { "div /* open", "a comment that is never closed (character 5)" },
        { "div/**/p", "unexpected 'p' (character 8)" },
        { "a\\", "a '\\' at the end (character 2)" },
        { ".a\\\nb", "a '\\' before a line break (character 3)" },
        { "[data-x=\"a\\", "a '\\' at the end (character 11)" },
        { "a\x01", "a control character (character 2)" },
    };
    // Rows are compared to the end even after a failure, so one run shows all the messages that a
    // change in the checker has moved or reworded.
    for (const auto& [selector, message] : rows) {
        SCOPED_TRACE(selector);
        QString error;
        EXPECT_FALSE(CheckCssSelector(QString::fromUtf8(selector), error));
        // The whole message is compared, place included, so a new wording needs its rows changed
        // too. std::string makes a failure print readable text.
        EXPECT_EQ(error.toStdString(), message);
    }
}

} // namespace
