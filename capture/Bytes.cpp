#include "Bytes.h"

#include "Pipe.h"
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

bool SaveBytesToFile(const QByteArray& bytes, const QString& path, QString* reason)
{
    if (bytes.isEmpty() || path.isEmpty()) {
        if (reason)
            *reason = bytes.isEmpty() ? QStringLiteral("there is no image")
                                      : QStringLiteral("no file name");
        return false;
    }
    int error = 0;
    const bool ok = platform::WriteFileAtomic(QFile::encodeName(path).toStdString(),
        bytes.constData(), static_cast<size_t>(bytes.size()), &error);
    if (!ok && reason)
        *reason = QString::fromLocal8Bit(platform::ErrorText(error));
    return ok;
}
