// What the main window needs of the world around it, handed to its
// constructor: the startup sequence passes the real ones, window tests their
// own, so that an ended run, a dialog or the hard-exit thread neither ends nor
// blocks a test, and every test keeps its log lines and files to itself.
#pragma once

#include "CallDeadlines.h"
#include "HelpLinks.h"
#include "Home.h"

#include <QString>
#include <cstdint>
#include <functional>

class QDialog;
class QFileDialog;
class QObject;
class QWidget;
class TChromium;

// Takes one line of text.
using TLogSink = std::function<void(const QString& text)>;

// The icon of a message box: news, a request that went wrong, or a failure.
enum class TMessageKind { Information, Warning, Error };

struct TMainFormServices {
    TLogSink Log; // the window's trace lines
    TLogSink LogMemorySnapshot; // a memory line under the given tag
    THome Home; // where this copy keeps its log, browser profile and shots
    QString ExeDir; // the executable's own folder, with its trailing '/'
    // The address typed into the window, as the command line would take it.
    std::function<QString(const QString& text)> NormalizeUrl;
    // False for a completed address that cannot name a page.
    std::function<bool(const QString& url)> IsValidAddress;
    // The browser component the window drives, owned by owner.
    std::function<TChromium*(QObject* owner)> CreateChromium;

    std::function<void(int code)> ExitProcess; // ends the process at once
    std::function<void(QWidget* parent, const QString& text, TMessageKind kind)>
        ShowMessage; // modal box
    // A Yes/No question box; true only for Yes.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> AskYesNo;
    // Runs the prepared save dialog; true when the user chose a path.
    std::function<bool(QFileDialog& dialog)> RunSaveDialog;
    // Runs another prepared modal dialog; true when it was accepted. Unset:
    // the dialog's own exec().
    std::function<bool(QDialog& dialog)> RunDialog = {};
    // Help > About...: the modal About box; manualPath is empty without a manual.
    std::function<void(QWidget* owner, const QString& productTitle, const THome& home,
        const QString& manualPath, const TShellOpen& shellOpen)>
        ShowAbout;
    TShellOpen OpenUrl; // the desktop's handler for files, folders and links

    std::function<void()> StartHardExitThread; // the close sequence's last resort
    std::function<uint32_t()> TickCount; // unsigned 32-bit milliseconds
    // Ends the message loop once the main window has closed. Qt ends it only
    // when a visible window closes, and the close sequence hides the window
    // at the first request.
    std::function<void()> QuitMessageLoop;
    // Starts a new browser process after the last one ended; false when it
    // could not be started.
    std::function<bool()> RestartBrowser;
    // False when the address needs the browser run by the other user (as
    // root: a file:// address needs root's, a web address the unprivileged
    // one); RestartBrowserFor then starts that one instead, false when it could not.
    std::function<bool(const QString& url)> BrowserFitsAddress;
    std::function<bool(const QString& url)> RestartBrowserFor;
    // The longest a capture waits for one DevTools answer before it fails.
    uint32_t CallBoundMs = kCallBoundMs;
    // Where the window remembers the last address, width, history and its
    // geometry between runs; empty: nothing is remembered.
    QString SettingsFile {};
    // Shows the file selected in the desktop's file manager, or opens its
    // folder where no file manager can be asked.
    std::function<void(const QString& file)> ShowFileInFolder {};
};
