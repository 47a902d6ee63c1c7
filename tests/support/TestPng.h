// PNG files made for tests: an image as Qt writes it, or one colour all over.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>

inline QByteArray SavePng(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// With an alpha format the file carries an alpha channel, even where the colour is opaque.
inline QByteArray SolidPng(int w, int h, QRgb colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(w, h, format);
    image.fill(colour);
    return SavePng(image);
}
