#pragma once

#include "ui/chat/MessageBubble.h"

// A bubble for an image message: the bubble row as it is, under a name of its own.
class ImageMessageBubble : public MessageBubble
{
    Q_OBJECT

public:
    using MessageBubble::MessageBubble;
};
