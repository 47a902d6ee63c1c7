#include "Bytes.h"

#include "Platform.h"

#include <QFile>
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

bool SaveBytesToFile(const QByteArray& bytes, const QString& path)
{
    if (bytes.isEmpty() || path.isEmpty())
        return false;
    return platform::WriteFileAtomic(QFile::encodeName(path).toStdString(), bytes.constData(),
        static_cast<size_t>(bytes.size()));
}
