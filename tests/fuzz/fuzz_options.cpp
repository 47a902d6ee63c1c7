// The command line as a user or a script gives it: NUL-separated arguments,
// parsed, and every argument and the parsed address normalised.
#include "Types.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QStringList args;
    const char* text = reinterpret_cast<const char*>(data);
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || text[i] == '\0') {
            args << QString::fromUtf8(text + start, static_cast<qsizetype>(i - start));
            start = i + 1;
        }
    }
    TShotOptions options;
    if (ParseCommandLine(options, args))
        (void)NormalizeUrl(options.Url);
    TShotOptions batchOptions;
    TBatchOptions batch;
    if (ParseCommandLine(batchOptions, batch, args))
        (void)batch.IsBatch();
    for (const QString& arg : args)
        (void)NormalizeUrl(arg);
    (void)IsHelpRequest(args);
    return 0;
}
