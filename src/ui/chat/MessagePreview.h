#pragma once

#include "core/Message.h"

#include <QString>

// The one line a list shows for a message (a thread row's preview): what its bubble shows, a
// card by its kind and name, a reply by its own text, all on one line.
class MessagePreview
{
public:
    static QString line(const Zorvanta::Message &message);
    // Line breaks read as spaces.
    static QString oneLine(QString text);
};
