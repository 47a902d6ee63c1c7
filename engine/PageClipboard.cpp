/*
 * Carries text between the desktop's clipboards and the page by sending scripts and input through
 * the caller's call function. Handle returns true for an event it consumes and false for one that
 * should go on to the page. Reading the selection is asynchronous, so the clipboard changes only
 * when the reply arrives, whereas a paste reads the clipboard at once. A swallowed press is
 * remembered so that its release is swallowed too. The context menu leads to Run, which shares the
 * copy and paste helpers with Handle.
 */
#include "PageClipboard.h"

#include "WindowParent.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QWidget>

namespace {

ICefDictionaryValue Expression(const QString& script)
{
    auto params = TCefDictionaryValue::New();
    params->SetString("expression", script);
    // Without this the reply would describe an object by a remote handle instead of carrying its
    // value.
    params->SetBool("returnByValue", true);
    return params;
}

// The value of a Runtime.evaluate result; a thrown script gives nothing.
TCefValue Value(const TCefValue& result)
{
    if (!result.IsValid() || result.HasKey("exceptionDetails"))
        return TCefValue();
    // The reply nests twice: the outer result is the evaluated object, its value the plain data.
    return result.GetValue("result").GetValue("value");
}

void LeftButton(const TPageClipboard::TCall& call, bool pressed, const QPointF& at)
{
    auto params = TCefDictionaryValue::New();
    params->SetString(
        "type", pressed ? QStringLiteral("mousePressed") : QStringLiteral("mouseReleased"));
    params->SetDouble("x", at.x());
    params->SetDouble("y", at.y());
    params->SetString("button", QStringLiteral("left"));
    // The mask of buttons held after the event: 1 is the left one, and on release none is left.
    params->SetInt("buttons", pressed ? 1 : 0);
    params->SetInt("clickCount", 1);
    call("Input.dispatchMouseEvent", params, {});
}

bool IsPaste(const QKeyEvent& e)
{
    return e.matches(QKeySequence::Paste);
}

bool IsCopyOrCut(const QKeyEvent& e)
{
    return e.matches(QKeySequence::Copy) || e.matches(QKeySequence::Cut);
}

} // namespace

QString TPageClipboard::SelectionScript()
{
    // Follows the focus down through nested frames, at most eight documents deep. A frame of
    // another origin has no readable contentDocument, so d becomes null and the answer is empty.
    // Fields keep their selection apart from the document's, hence the substring: "hello" selected
    // from 1 to 3 gives "el". Password fields, and input types without a selectionStart, give
    // nothing.
    return QStringLiteral(
        "(() => { let d = document;"
        " for (let depth = 0; d && depth < 8; ++depth) {"
        "  const e = d.activeElement, tag = e ? e.tagName : '';"
        "  if (tag === 'IFRAME' || tag === 'FRAME') {"
        "   let inner = null; try { inner = e.contentDocument; } catch (x) {}"
        "   d = inner; continue; }"
        "  if (tag === 'INPUT' || tag === 'TEXTAREA')"
        "   return e.type === 'password' || typeof e.selectionStart !== 'number' ? ''"
        "    : e.value.substring(e.selectionStart, e.selectionEnd);"
        "  return String(d.getSelection()); }"
        " return ''; })()");
}

bool TPageClipboard::Handle(
    QEvent* event, const TCEFWindowParent& view, const TCall& call, const THold& hold)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (IsPaste(*key)) {
            // An auto-repeated press pastes again, as a held key does in a text field.
            Paste(QGuiApplication::clipboard()->text(QClipboard::Clipboard), call);
            // The page never saw this press, so it must not see a lone release. The key itself is
            // remembered, not the shortcut, because the modifier may be let go first.
            FSwallowRelease = key->key();
            return true;
        }
        // Read before the key goes on: a cut removes the selection.
        if (IsCopyOrCut(*key) && !key->isAutoRepeat())
            CopySelection(call, QClipboard::Clipboard, hold ? hold() : std::function<void()>());
        return false;
    }
    case QEvent::KeyRelease: {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Zero means no release is awaited. Releases of other keys, such as the modifier, pass
        // through.
        if (FSwallowRelease == 0 || key->key() != FSwallowRelease || key->isAutoRepeat())
            return false;
        FSwallowRelease = 0;
        return true;
    }
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::MiddleButton
            || !QGuiApplication::clipboard()->supportsSelection())
            return false;
        // No page point means the click missed the page, so the event is left to others.
        const auto at = view.PagePoint(mouse->position());
        if (!at)
            return false;
        PastePrimaryAt(*at, call);
        // Set even when the paste comes to nothing, since the press is consumed either way.
        FSwallowMiddleRelease = true;
        return true;
    }
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Swallowed only after a swallowed press, so that the page gets both halves of a middle
        // click or neither.
        if (mouse->button() == Qt::MiddleButton && FSwallowMiddleRelease) {
            FSwallowMiddleRelease = false;
            return true;
        }
        // The end of a drag or of a double click: what it selected is the
        // primary selection, as everywhere on an X11 desktop.
        if (mouse->button() == Qt::LeftButton && QGuiApplication::clipboard()->supportsSelection())
            CopySelection(call, QClipboard::Selection);
        return false;
    }
    case QEvent::ContextMenu:
        // The view serves as the menu's parent, which takes a non-const widget.
        ShowMenu(const_cast<TCEFWindowParent*>(&view),
            static_cast<QContextMenuEvent*>(event)->globalPos(), call);
        return true;
    default:
        return false;
    }
}

void TPageClipboard::Run(TCommand command, const TCall& call)
{
    // These commands work on whatever has the focus in the page, so they need no position.
    switch (command) {
    case TCommand::Cut:
        // The deletion runs where the selection is read, so it comes after.
        CopySelection(call, QClipboard::Clipboard);
        call("Runtime.evaluate", Expression(QStringLiteral("document.execCommand('delete')")), {});
        break;
    case TCommand::Copy:
        CopySelection(call, QClipboard::Clipboard);
        break;
    case TCommand::Paste:
        Paste(QGuiApplication::clipboard()->text(QClipboard::Clipboard), call);
        break;
    case TCommand::SelectAll:
        call("Runtime.evaluate", Expression(QStringLiteral("document.execCommand('selectAll')")),
            {});
        break;
    }
}

void TPageClipboard::CopySelection(
    const TCall& call, QClipboard::Mode mode, std::function<void()> then)
{
    // The mode and the follow-up step travel with the handler, because this function returns
    // before the reply comes.
    call("Runtime.evaluate", Expression(SelectionScript()),
        [mode, then = std::move(then)](const TCefValue& result) {
            const QString text = Value(result).GetString();
            // Nothing selected leaves the clipboard as it was, as browsers do.
            if (!text.isEmpty())
                QGuiApplication::clipboard()->setText(text, mode);
            // Runs even when nothing was selected or the script threw; otherwise whoever holds the
            // key back would wait for good.
            if (then)
                then();
        });
}

void TPageClipboard::Paste(const QString& text, const TCall& call)
{
    // A clipboard without text, for example one holding only an image, sends nothing.
    if (text.isEmpty())
        return;
    auto params = TCefDictionaryValue::New();
    params->SetString("text", text);
    call("Input.insertText", params, {});
}

void TPageClipboard::PastePrimaryAt(const QPointF& pagePoint, const TCall& call)
{
    // Read at the time of the click, so that a selection made while the probe is under way does
    // not change what is pasted.
    const QString text = QGuiApplication::clipboard()->text(QClipboard::Selection);
    if (text.isEmpty())
        return;
    // Only a text field takes it: a click that places the caret elsewhere
    // would follow a link or press a button.
    const QString probe = QStringLiteral(
        "(() => { const e = document.elementFromPoint(%1, %2); if (!e) return false;"
        " if (e.isContentEditable) return true;"
        " if (e.disabled || e.readOnly) return false;"
        " if (e.tagName === 'TEXTAREA') return true;"
        " return e.tagName === 'INPUT' && !['button', 'checkbox', 'radio', 'submit', 'reset',"
        "  'file', 'image', 'color', 'range', 'hidden'].includes(e.type); })()")
                              .arg(pagePoint.x())
                              .arg(pagePoint.y());
    // The probe's answer decides whether anything is sent, so the click and the text have to wait
    // in the handler. It holds copies of call, the point and the text, as the arguments are gone
    // by then.
    call("Runtime.evaluate", Expression(probe), [call, pagePoint, text](const TCefValue& result) {
        if (!Value(result).GetBool())
            return;
        // The click focuses the field and sets the caret; it must come before the text, which goes
        // in wherever the focus is.
        LeftButton(call, true, pagePoint);
        LeftButton(call, false, pagePoint);
        auto params = TCefDictionaryValue::New();
        params->SetString("text", text);
        call("Input.insertText", params, {});
    });
}

void TPageClipboard::ShowMenu(QWidget* owner, const QPoint& globalPos, const TCall& call)
{
    auto* menu = new QMenu(owner);
    // popup does not wait for a choice, so the menu has to delete itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const std::pair<const char*, TCommand> items[] = {
        { "Cu&t", TCommand::Cut },
        { "&Copy", TCommand::Copy },
        { "&Paste", TCommand::Paste },
        { "Select &All", TCommand::SelectAll },
    };
    for (const auto& [caption, command] : items) {
        QAction* action = menu->addAction(QString::fromLatin1(caption));
        // Decided once, as the menu opens: a later change of the clipboard does not alter the
        // item.
        if (command == TCommand::Paste)
            action->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
        // call is captured by value because the action fires after this function has returned.
        // With the menu as context, the connection ends when the menu is deleted.
        QObject::connect(
            action, &QAction::triggered, menu, [call, command = command] { Run(command, call); });
    }
    menu->popup(globalPos);
}
