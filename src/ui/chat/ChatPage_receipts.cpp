// Receipts and recalls reported by the service, and the message search dialog.
#include "ui/chat/ChatPage.h"

using namespace Zorvanta;

// Placeholders until receipts and search are built.
void ChatPage::onReadReceiptReceived(const QString &, const QString &) {}
void ChatPage::onDeliveredReceiptReceived(const QString &, const QString &) {}
void ChatPage::onMessageRecalled(const QString &, const QString &) {}
void ChatPage::showMessageSearchPanel() {}
