// The installed manual, and opening it and other links on the desktop.
#pragma once

#include <QString>
#include <functional>

class QUrl;

// The HTML manual of this copy: beside the executable in a build or portable
// copy, under share/doc when installed; empty when there is none. appDir
// ends in '/'.
QString ManualFilePath(const QString& appDir);

// Hands a URL to the desktop's default handler; a failure is silent.
void ShellOpenUrl(const QUrl& url);
// Asks the desktop's file manager (org.freedesktop.FileManager1 on the
// session bus) to show the folder of file with the file selected; without
// an answer, or with a refusal, the folder is opened through shellOpen.
void ShowFileInFileManager(const QString& file);
void ShowFileInFileManager(const QString& file, const std::function<void(const QUrl&)>& shellOpen);
using TShellOpen = std::function<void(const QUrl& url)>;
// Opens a web address or "mailto:" address in the user's own programs;
// an empty target does nothing.
void OpenInShell(const QString& target, const TShellOpen& shellOpen = ShellOpenUrl);
