// Small images of written pages for the gallery, made row by row: the memory
// a thumbnail takes is a row of the page and a row of sums, whatever the
// page's height.
#pragma once

#include <QByteArray>
#include <QString>

constexpr int kThumbnailWidth = 320;

// The PNG of png box-averaged to at most maxWidth pixels wide (never wider
// than it is), height in proportion, at least 1. Interlaced files decode
// whole, so only small ones are taken.
bool ThumbnailPng(const QByteArray& png, int maxWidth, QByteArray& thumbnail, int& width,
    int& height, QString& reason);

// Reads the PNG file at pngPath through a memory map and writes its
// thumbnail to thumbnailPath (whole or not at all).
bool MakeThumbnail(
    const QString& pngPath, const QString& thumbnailPath, int maxWidth, QString& reason);

// The width and height a PNG file's header declares, read from its first
// bytes only.
bool ReadPngFileSize(const QString& path, int& width, int& height);
