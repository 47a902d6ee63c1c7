#include "Bytes.h"

#include "Platform.h"

#include <QFile>
#include <cerrno>
#include <utility>

PngBytes DecodeBase64Bytes(const QByteArray& text)
{
    // Standard base64 comes in whole groups of four; Qt would otherwise drop
    // a dangling character of a cut-off text without a word.
    if (text.size() % 4 != 0)
        return {};
    auto decoded = QByteArray::fromBase64Encoding(
        text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return {};
    return std::move(decoded.decoded);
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
