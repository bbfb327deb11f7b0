/*
 * Keeps the message a window shows as a dynamic property on the window itself, and finds such
 * windows again among the parent's direct children. No list is held, so a closed or destroyed
 * window needs no removal.
 */
#include "ui/chat/MessageWindows.h"

#include <QVariant>
#include <QWidget>

using namespace Zorvanta;

namespace {

const char *const Shown = "zvShownMessage";

} // namespace

void MessageWindows::mark(QWidget *opened, const MessagePtr &message)
{
    if (opened)
        opened->setProperty(Shown, QVariant::fromValue(message));
}

MessagePtr MessageWindows::messageOf(const QWidget *opened)
{
    return opened ? opened->property(Shown).value<MessagePtr>() : MessagePtr();
}

QList<QWidget *> MessageWindows::openIn(const QWidget *window)
{
    QList<QWidget *> open;
    if (!window)
        return open;
    for (QWidget *opened : window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        // The last test keeps null messages out of the result, which showing() relies on when it
        // dereferences messageOf().
        if (opened->isWindow() && opened->isVisible() && messageOf(opened))
            open.append(opened);
    }
    return open;
}

QList<QWidget *> MessageWindows::showing(const QWidget *window, const QString &messageUid)
{
    QList<QWidget *> found;
    if (messageUid.isEmpty())
        return found;
    for (QWidget *opened : openIn(window)) {
        if (messageOf(opened)->uid == messageUid)
            found.append(opened);
    }
    return found;
}
