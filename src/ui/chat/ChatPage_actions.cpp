// Bubble actions: recall, favourite, forward (quoting lives with sending).
#include "ui/chat/ChatPage.h"

using namespace Zorvanta;

// Placeholders until the bubble actions are built.
void ChatPage::onBubbleRecallRequested(const MessagePtr &) {}
void ChatPage::onBubbleFavoriteRequested(const MessagePtr &) {}
void ChatPage::onBubbleForwardRequested(const MessagePtr &) {}
void ChatPage::applyRecallLocally(const QString &) {}
void ChatPage::forwardMessageToThread(const MessagePtr &, const ThreadPtr &) {}
