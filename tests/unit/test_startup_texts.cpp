// The startup sequence's name tables and its failure message.
#include "Startup.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

// Checks the start-up texts as exact strings: the names given to status and process type numbers,
// the failure text of several lines and its short form for the terminal. The name functions are
// fed plain integers, so gaps such as 7 and values outside the range are covered along with the
// known ones. The long text is first taken apart for an empty reason, and its tail then serves as
// the measure for a text that has one.
TEST(StartupTexts, StatusAndProcessTypeNames)
{
    const std::pair<int, QString> statuses[] = {
        { 0, "asLoading" },
        { 1, "asLoaded" },
        { 2, "asInitialized" },
        { 3, "asShuttingDown" },
        { 4, "asUnloaded" },
        { 5, "asErrorMissingFiles (runtime files missing)" },
        { 6, "asErrorDLLVersion (libcef.dll version mismatch)" },
        { 7, "(unknown status 7)" },
        { 8, "asErrorLoadingLibrary (libcef.dll failed to load)" },
        { 9, "asErrorInitializingLibrary (cef_initialize failed)" },
        { 10, "asErrorExecutingProcess (sub-process failed to start)" },
        { 11, "(unknown status 11)" },
        { -1, "(unknown status -1)" },
    };
    for (const auto& [value, name] : statuses)
        EXPECT_EQ(CefStatusName(value), name) << value;

    const std::pair<int, QString> types[] = {
        { 0, "ptBrowser" },
        { 1, "ptRenderer" },
        { 2, "ptZygote" },
        { 3, "ptGPU" },
        { 4, "ptUtility" },
        { 5, "(unknown process type 5)" },
        { 6, "(unknown process type 6)" },
        { 7, "ptOther" },
        { 8, "(unknown process type 8)" },
    };
    for (const auto& [value, name] : types)
        EXPECT_EQ(ProcessTypeName(value), name) << value;
}

TEST(StartupTexts, FailureMessage)
{
    const QString none = StartupFailureText(QString());
    EXPECT_FALSE(none.endsWith('\n'));
    EXPECT_FALSE(none.contains('\r'));
    const QStringList lines = none.split('\n');
    // Six head lines, at least one line for step 1 and the two last steps make nine. The assert
    // ends the test on a shorter text, before lines[6] is read.
    ASSERT_GE(lines.size(), 9);
    EXPECT_EQ(lines.mid(0, 6),
        (QStringList { "Lumacap could not start its browser.", "", "Reason:",
            "(no reason given - see startup.log and cef_debug.log)", "", "How to fix:" }));
    EXPECT_TRUE(lines[6].startsWith("  1. "));
    // Counted from the end: step 1 may run over several lines, so steps 2 and 3 have no fixed
    // place from the top.
    EXPECT_EQ(lines.mid(lines.size() - 2),
        (QStringList { "  2. Check the last lines of startup.log.",
            "  3. See the manual page: man lumacap." }));
    // Linux names: the browser and how to point lumacap at it, no Windows files.
    EXPECT_TRUE(none.contains("LUMACAP_BROWSER"));
    EXPECT_TRUE(none.contains("chromium"));
    EXPECT_FALSE(none.contains('\\'));
    EXPECT_FALSE(none.contains(".dll"));
    EXPECT_FALSE(none.contains(".exe"));
    EXPECT_FALSE(none.contains("CEF"));
    EXPECT_FALSE(none.contains("engine"));

    // A reason keeps its own line breaks; the fixed tail is unchanged.
    const QString raised = StartupFailureText("first\nsecond");
    EXPECT_TRUE(raised.startsWith(
        "Lumacap could not start its browser.\n\nReason:\nfirst\nsecond\n\nHow to fix:\n"));
    // Cuts the tail out of the text without a reason, from the blank line before the steps on.
    EXPECT_TRUE(raised.endsWith(none.mid(none.indexOf("\n\nHow to fix:"))));
}

// The terminal gets one line, whatever the reason's own lines.
TEST(StartupTexts, FailureLine)
{
    const std::pair<QString, QString> rows[] = {
        { "no browser found: chromium-headless-shell",
            "no browser found: chromium-headless-shell" },
        { "first\n  second\n", "first second" },
        { "", "no reason given (see startup.log)" },
    };
    // In the second row the line break and the two spaces after it become one space and the last
    // break is dropped, which gives "first second".
    for (const auto& [reason, said] : rows)
        EXPECT_EQ(StartupFailureLine(reason), "lumacap: the browser did not start: " + said);
}

} // namespace
