// Shared records and small operations used across the program.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

struct TShotOptions {
    QString Url;
    int32_t Width = 1440;
    int32_t Height = 900;
    bool FullPage = true;
    int32_t WaitMs = 1500;
    int32_t MaxPageHeight = 30000;
    bool AutoMode = false;
    QString OutPath;
};

// args excludes the program itself (argument 0).
bool ParseCommandLine(TShotOptions& options, const QStringList& args);
// True when one of the arguments is exactly "--help", "-h" or "/?".
bool IsHelpRequest(const QStringList& args);
QString NormalizeUrl(const QString& text);

QByteArray UsageText();
void PrintUsage();

// One complete PNG file, byte for byte.
using PngBytes = QByteArray;

PngBytes DecodeBase64Bytes(const QByteArray& text);
// Writes the bytes whole or not at all (temporary file, then rename).
bool SaveBytesToFile(const QByteArray& bytes, const QString& path);
