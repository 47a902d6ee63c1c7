// The usage text, line by line as the program prints it: what its unit test
// and the real binary's output are both held to.
#pragma once

#include <QByteArray>

// clang-format off
inline QByteArray ExpectedUsage()
{
    return QByteArrayLiteral(
        "Lumacap - webpage full-page screenshot tool\n"
        "\n"
        "Interactive:\n"
        "  lumacap\n"
        "\n"
        "Automated (no dialogs):\n"
        "  lumacap --shot <url> [options]\n"
        "\n"
        "Options:\n"
        "  --out <file.png>   output path (default: <lumacap's "
        "folder>/shots/shot_<timestamp>.png)\n"
        "  --width <px>       viewport width  (default 1440)\n"
        "  --height <px>      viewport height (default 900)\n"
        "  --wait <ms>        wait after load for lazy content (default 1500)\n"
        "  --viewport-only    capture the first screen only (default: full page)\n"
        "  --single-process   run the browser in one process (default: multi-process,\n"
        "                     which lays text out as the browser itself does)\n"
        "  --no-sandbox       disable the CEF sandbox\n"
        "  --hide-window      hide the main window in --shot mode (off-screen by default)\n"
        "  --allow-file-access <dir>\n"
        "                     let a file:// page also read the files under <dir>\n"
        "                     (repeatable; by default only those under its own folder)\n"
        "  --log-full-urls    keep the query values of addresses in the log\n"
        "                     (masked as ***; also LUMACAP_LOG_FULL_URLS=1)\n"
        "  --help, -h, /?     show this text\n"
        "\n"
        "Exit codes:\n"
        "  0 success   1 CEF init failed   2 bad arguments\n"
        "  3 load failed   4 capture failed\n"
        "\n"
        "Notes:\n"
        "  Output is always 100% scale (one PNG pixel per CSS pixel).\n"
        "  Pages too tall for a single capture are grabbed in horizontal\n"
        "  slabs and stitched back into one image automatically.\n"
        "  The \"viewport width\" above really sets the layout viewport\n"
        "  (via DevTools emulation), independent of the window size.\n"
        "  Removed options: --scale (always 100%) and --mobile (desktop only).\n"
        "  Passing either one is a bad-argument error (exit code 2).\n"
        "\n"
        "On success the output path is printed to stdout as a single line:\n"
        "  OK <path>\n"
        "\n"
        "Lines starting with \"NOTE:\" may precede it when the realised size\n"
        "differs from what was asked, namely:\n"
        "  * a page taller than the internal cap (output height truncated);\n"
        "  * a document wider than the viewport (document width wins);\n"
        "  * a wide page beyond the stitch memory budget (height truncated);\n"
        "  * a page that scrolls inside an element (the element expanded);\n"
        "and when the server answered with an HTTP error status (404, 500).\n"
        "Those lines are informational only; keep parsing the \"OK \" line.\n");
}
// clang-format on
