/*
 * Reads the shard request in two stages. ParseShardSpec checks the text and, for "auto/N", leaves
 * Index at 0 because the number is not known yet; ResolveShardIndex later derives it from the job
 * index. Both read numbers through ReadCount, and write spec or index only on success.
 */
#include "BatchOptions.h"

namespace {

// Decimal digits only, without sign, blanks or leading zeros beyond one "0".
bool ReadCount(QStringView text, int& out)
{
    // Nine digits at most keep value below 1000000000, so the int cannot overflow.
    if (text.isEmpty() || text.size() > 9 || (text.size() > 1 && text[0] == u'0'))
        return false;
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c.unicode() - u'0');
    }
    out = value;
    return true;
}

} // namespace

bool ParseShardSpec(const QString& text, TShardSpec& spec)
{
    const qsizetype slash = text.indexOf(u'/');
    if (slash < 0)
        return false;
    const QStringView k = QStringView(text).left(slash);
    const QStringView n = QStringView(text).mid(slash + 1);
    TShardSpec read;
    read.Set = true;
    // N is read first because K is checked against it. In "1/2/3" n is "2/3", which ReadCount
    // refuses.
    if (!ReadCount(n, read.Count) || read.Count < 1 || read.Count > kMaxShards)
        return false;
    if (k == u"auto") {
        read.FromJobIndex = true;
        read.Index = 0;
    } else if (!ReadCount(k, read.Index) || read.Index < 1 || read.Index > read.Count) {
        return false;
    }
    spec = read;
    return true;
}

bool ResolveShardIndex(const TShardSpec& spec, const QString& jobIndex, int& index, QString& error)
{
    if (!spec.Set) {
        index = 1;
        return true;
    }
    if (!spec.FromJobIndex) {
        index = spec.Index;
        return true;
    }
    const QString prefix = QStringLiteral("--shard auto/%1: ").arg(spec.Count);
    if (jobIndex.isNull()) {
        error = prefix + QStringLiteral("JOB_COMPLETION_INDEX is not set");
        return false;
    }
    int zeroBased = 0;
    // For auto/4, "3" gives shard 4 and "4" is refused.
    if (!ReadCount(jobIndex, zeroBased) || zeroBased >= spec.Count) {
        error = prefix
            + QStringLiteral("JOB_COMPLETION_INDEX is \"%1\", not a number from 0 to %2")
                  .arg(jobIndex.left(40))
                  .arg(spec.Count - 1);
        return false;
    }
    index = zeroBased + 1;
    return true;
}
