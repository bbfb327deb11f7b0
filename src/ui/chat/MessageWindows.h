#pragma once

#include "core/Message.h"

#include <QList>
#include <QString>

class QWidget;

// The windows opened from a message that live apart from its bubble (its menu, a picture's preview,
// a card's details): owned by the bubble's window and marked with the message they show, so the
// chat page finds them once the view has dropped the bubble, to close them on a recall or when the
// signed-in user changes.
class MessageWindows
{
public:
    // Marks `opened`, a window over the bubble's window, as showing `message`.
    static void mark(QWidget *opened, const Zorvanta::MessagePtr &message);
    // The message `opened` was marked with; null for any other window.
    static Zorvanta::MessagePtr messageOf(const QWidget *opened);
    // The marked windows open over `window`: all of them, or those of one message (none for an
    // empty uid).
    static QList<QWidget *> openIn(const QWidget *window);
    static QList<QWidget *> showing(const QWidget *window, const QString &messageUid);
};
