#pragma once

#include "ui/chat/MessageBubble.h"

// A bubble for a voice message: the bubble row as it is, under a name of its own.
class VoiceMessageBubble : public MessageBubble
{
    Q_OBJECT

public:
    using MessageBubble::MessageBubble;
};
