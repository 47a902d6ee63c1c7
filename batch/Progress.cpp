/*
 * Formats the counts, rate and remaining time of a run as one terminal line, and decides whether
 * standard error should get it. ProgressLine puts the clearing sequence first, so a shorter line
 * leaves no rest of a longer one.
 */
#include "Progress.h"

#include "Machine.h"

#include <QtGlobal>

namespace {

QByteArray Duration(int64_t seconds)
{
    // 200 seconds give "3:20" and 3725 give "1:02:05"; hours appear only when there are some.
    const int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h > 0)
        return QByteArray::number(h) + ':' + QByteArray::number(m).rightJustified(2, '0') + ':'
            + QByteArray::number(s).rightJustified(2, '0');
    return QByteArray::number(m) + ':' + QByteArray::number(s).rightJustified(2, '0');
}

} // namespace

QByteArray FormatProgress(const TProgress& p)
{
    QByteArray line = QByteArray::number(p.Done) + '/' + QByteArray::number(p.Total) + " done, "
        + QByteArray::number(p.Failed) + " failed";
    if (p.Skipped > 0)
        line += ", " + QByteArray::number(p.Skipped) + " skipped";
    const int taken = p.Done - p.Skipped;
    // Without a taken page or elapsed time there is no rate, and the division below would be by
    // zero.
    if (taken <= 0 || p.ElapsedMs <= 0)
        return line + ", -- pages/min, --:-- left";
    const double perMinute = taken * 60000.0 / static_cast<double>(p.ElapsedMs);
    line += ", " + QByteArray::number(perMinute, 'f', 1) + " pages/min, ";
    const int left = qMax(0, p.Total - p.Done);
    // Rounded to the nearest second: 10 pages in 60000 ms are 10.0 a minute, so 5 left take 30 s.
    const auto seconds = static_cast<int64_t>(left * 60.0 / perMinute + 0.5);
    return line + Duration(seconds) + " left";
}

QByteArray ProgressLine(const TProgress& progress)
{
    return ClearProgressLine() + FormatProgress(progress);
}

QByteArray ClearProgressLine()
{
    return QByteArrayLiteral("\r\x1b[K");
}

bool ShowProgress(bool stderrIsTerminal, const QString& term)
{
    return stderrIsTerminal && term != QStringLiteral("dumb");
}

bool StderrShowsProgress()
{
    return ShowProgress(platform::IsTerminal(2), qEnvironmentVariable("TERM"));
}
