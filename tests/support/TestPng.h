// PNG files made for tests: an image as Qt writes it, or one colour all over.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <string>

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

// The colour of each row of an image at one column, as letters: R, G, B and
// W for pure red, green, blue and white, ? for anything else.
inline std::string ColumnColours(const QImage& image, int x)
{
    std::string out;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb c = image.pixel(x, y);
        out += c == qRgb(255, 0, 0)    ? 'R'
            : c == qRgb(0, 255, 0)     ? 'G'
            : c == qRgb(0, 0, 255)     ? 'B'
            : c == qRgb(255, 255, 255) ? 'W'
                                       : '?';
    }
    return out;
}
