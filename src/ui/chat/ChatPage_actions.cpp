// Bubble actions: recall, favourite, forward, quote reply.
#include "ui/chat/ChatPage.h"

using namespace Zorvanta;

// Placeholders until the bubble actions are built.
void ChatPage::onBubbleRecallRequested(const MessagePtr &) {}
void ChatPage::onBubbleFavoriteRequested(const MessagePtr &) {}
void ChatPage::onBubbleForwardRequested(const MessagePtr &) {}
void ChatPage::onBubbleQuoteRequested(const MessagePtr &) {}
void ChatPage::applyRecallLocally(const QString &) {}
void ChatPage::forwardMessageToThread(const MessagePtr &, const ThreadPtr &) {}
void ChatPage::startQuoteReply(const MessagePtr &) {}
