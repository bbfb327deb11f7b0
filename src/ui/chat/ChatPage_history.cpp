// Chat view: history, appended messages, time separators, bubble index, header avatar.
#include "ui/chat/ChatPage.h"

using namespace Zorvanta;

// Placeholders until the chat view is built.
void ChatPage::loadMessages(const QString &) {}
void ChatPage::appendMessage(const MessagePtr &) {}
MessageBubble *ChatPage::createAndWireBubble(const MessagePtr &) { return nullptr; }
void ChatPage::maybeAddTimeSeparator(const QDateTime &) {}
void ChatPage::clearChatView() {}
void ChatPage::loadHeaderAvatar(const QString &) {}
void ChatPage::cancelQuoteReply() {}
QString ChatPage::formatChatTime(const QDateTime &) { return QString(); }
QString ChatPage::formatChatTime(const QDateTime &, const QDateTime &) { return QString(); }
