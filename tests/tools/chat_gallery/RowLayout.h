#pragma once

#include "ui/chat/MessageBubble.h"

#include <QLabel>
#include <QList>

namespace Gallery {

// True once every row is laid out whole: as tall as it asks to be, and its content label at
// least the size it asks for (wrapped text: as tall as its width needs). A row that grows when
// a picture or a text arrives gets there only after its column and window took their turns of
// the event loop, so a gallery waits for this before it draws.
inline bool rowsLaidOutWhole(const QList<MessageBubble *> &rows)
{
    for (const MessageBubble *row : rows) {
        if (row->height() < row->sizeHint().height())
            return false;
        const auto *content = row->findChild<QLabel *>(QStringLiteral("contentLabel"));
        if (!content || content->isHidden())
            continue;
        const int tall = content->hasHeightForWidth() ? content->heightForWidth(content->width())
                                                      : content->sizeHint().height();
        if (content->height() < tall || (!content->hasHeightForWidth() && content->width() < content->sizeHint().width()))
            return false;
    }
    return true;
}

} // namespace Gallery
