#include "Bytes.h"

#include "Platform.h"

#include <QFile>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace {

// The value of each base64 character placed where it goes in a group's 24
// bits, one table per position; anything outside the standard alphabet has
// bit 24 set, so that one test of a whole group finds a bad character.
struct TBase64Tables {
    uint32_t At[4][256];
    constexpr TBase64Tables()
        : At {}
    {
        constexpr char alphabet[]
            = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (auto& table : At)
            for (uint32_t& v : table)
                v = kBad;
        for (uint32_t i = 0; i < 64; ++i) {
            const auto c = static_cast<unsigned char>(alphabet[i]);
            At[0][c] = i << 18;
            At[1][c] = i << 12;
            At[2][c] = i << 6;
            At[3][c] = i;
        }
    }
    static constexpr uint32_t kBad = 1u << 24;
};
constexpr TBase64Tables kBase64;

uint32_t Group(const unsigned char* in)
{
    return kBase64.At[0][in[0]] | kBase64.At[1][in[1]] | kBase64.At[2][in[2]]
        | kBase64.At[3][in[3]];
}

} // namespace

PngBytes DecodeBase64Bytes(std::string_view text)
{
    // Standard base64 comes in whole groups of four; a dangling character of
    // a cut-off text would otherwise be dropped without a word. Padding ends
    // the text: one or two '=' in its last group, nowhere else.
    const size_t n = text.size();
    if (n == 0 || n % 4 != 0)
        return {};
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* last = in + n - 4;
    const int padding = last[3] != '=' ? 0 : last[2] != '=' ? 1 : 2;
    const size_t size = (n / 4) * 3 - static_cast<size_t>(padding);
    PngBytes out(static_cast<qsizetype>(size), Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // Screenshots are megabytes of text: the groups are checked together and
    // the text read once.
    uint32_t bad = 0;
    for (const unsigned char* p = in; p < last; p += 4, o += 3) {
        const uint32_t v = Group(p);
        bad |= v;
        o[0] = static_cast<unsigned char>(v >> 16);
        o[1] = static_cast<unsigned char>(v >> 8);
        o[2] = static_cast<unsigned char>(v);
    }
    // The padding stands for zero bits ('A').
    const unsigned char zero = 'A';
    const unsigned char tail[4]
        = { last[0], last[1], padding >= 2 ? zero : last[2], padding >= 1 ? zero : last[3] };
    const uint32_t v = Group(tail);
    bad |= v;
    if (bad & TBase64Tables::kBad)
        return {};
    o[0] = static_cast<unsigned char>(v >> 16);
    if (padding < 2)
        o[1] = static_cast<unsigned char>(v >> 8);
    if (padding < 1)
        o[2] = static_cast<unsigned char>(v);
    return out;
}

PngBytes DecodeBase64Bytes(const QByteArray& text)
{
    return DecodeBase64Bytes(std::string_view(text.constData(), static_cast<size_t>(text.size())));
}

bool SaveBytesToFile(const QByteArray& bytes, const QString& path, QString* reason)
{
    if (bytes.isEmpty() || path.isEmpty()) {
        if (reason)
            *reason = bytes.isEmpty() ? QStringLiteral("there is no image")
                                      : QStringLiteral("no file name");
        return false;
    }
    std::string why;
    const bool ok = platform::WriteFileAtomic(QFile::encodeName(path).toStdString(),
        bytes.constData(), static_cast<size_t>(bytes.size()), &why);
    if (!ok && reason)
        *reason = QFile::decodeName(QByteArray::fromStdString(why));
    return ok;
}

QString ClaimNumberedFile(const QString& stem, const QString& suffix)
{
    for (int n = 1; n < 10000; ++n) {
        const QString path
            = stem + (n == 1 ? QString() : QStringLiteral("_") + QString::number(n)) + suffix;
        int error = 0;
        if (platform::ClaimNewFile(QFile::encodeName(path).toStdString(), &error))
            return path;
        if (error != EEXIST)
            return path; // the write that follows fails and tells why
    }
    return {};
}
