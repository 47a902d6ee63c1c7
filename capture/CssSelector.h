// A syntax check of CSS selectors without a browser, so that a selector typed
// on the command line is refused before anything starts. It checks the shape
// (brackets, strings, escapes, compounds, combinators, the arguments of the
// functional pseudo-classes), not the names: an unknown pseudo-class passes
// here and is refused by the page.
#pragma once

#include <QString>

// True for a selector list the browser's parser can read. On false, error
// says what is wrong and where ("nothing after '>' (character 5)").
bool CheckCssSelector(const QString& selector, QString& error);
