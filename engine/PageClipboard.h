// The live page and the desktop's clipboard. The browser keeps a clipboard of
// its own that nothing else on the desktop sees, so the clipboard keys and the
// primary selection are answered here instead:
//   paste (Ctrl+V, Shift+Insert)  the desktop's text goes in as Input.insertText;
//   copy and cut (Ctrl+C, Ctrl+Insert, Ctrl+X, Shift+Delete)
//                                 the page's selection is read first and put on the
//                                 desktop's clipboard; the key still reaches the
//                                 page, so a cut removes what it copied;
//   a selection made with the mouse  becomes the primary selection (X11);
//   a middle click on a text field   pastes the primary selection there;
//   the context menu                 Cut, Copy, Paste and Select All.
#pragma once

#include "CefValue.h"

#include <QClipboard>
#include <QPointF>
#include <functional>
#include <string_view>

class QEvent;
class QKeyEvent;
class QWidget;
class TCEFWindowParent;

class TPageClipboard {
public:
    using TReply = std::function<void(const TCefValue& result)>;
    // Sends a command to the page; onReply (when given) gets the result, or
    // an invalid value for an error.
    using TCall = std::function<void(
        std::string_view method, const ICefDictionaryValue& params, TReply onReply)>;

    // Holds back the page's input from now on; the function returned lets it
    // go again. The selection is read over another channel than keys travel:
    // a cut sent at once could empty it before it is read.
    using THold = std::function<std::function<void()>()>;

    // True when the event was taken whole (nobody else should pass it on).
    bool Handle(
        QEvent* event, const TCEFWindowParent& view, const TCall& call, const THold& hold = {});

    // The context menu's commands, also for tests.
    enum class TCommand { Cut, Copy, Paste, SelectAll };
    static void Run(TCommand command, const TCall& call);

    // The script that reads the page's selection as text: the selected part of
    // the focused text field (none of a password field), else the document's,
    // followed into frames of the same origin.
    static QString SelectionScript();

private:
    static void CopySelection(
        const TCall& call, QClipboard::Mode mode, std::function<void()> then = {});
    static void Paste(const QString& text, const TCall& call);
    static void PastePrimaryAt(const QPointF& pagePoint, const TCall& call);
    // The menu belongs to owner, the view: it goes when the view does.
    static void ShowMenu(QWidget* owner, const QPoint& globalPos, const TCall& call);

    int FSwallowRelease = 0; // the key whose release belongs to a key taken here
    bool FSwallowMiddleRelease = false;
};
