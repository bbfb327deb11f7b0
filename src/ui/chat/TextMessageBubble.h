#pragma once

#include "ui/chat/MessageBubble.h"

// A bubble for a text message: the bubble row as it is, under a name of its own.
class TextMessageBubble : public MessageBubble
{
    Q_OBJECT

public:
    using MessageBubble::MessageBubble;
};
