// The screenshot's base64 text as the browser sends it.
#include "Bytes.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const PngBytes bytes = DecodeBase64Bytes(text);
    // Whole groups of four give at most three bytes each; nothing else gives any.
    if (bytes.size() > text.size() / 4 * 3)
        std::abort();
    if (!bytes.isEmpty() && text.size() % 4 != 0)
        std::abort();
    return 0;
}
