// Sending: the outgoing message JSON, MQTT while connected, REST otherwise.
#include "ui/chat/ChatPage.h"

using namespace Zorvanta;

// Placeholders until sending is built.
void ChatPage::onSendMessage() {}
void ChatPage::onMessageReturnPressed() {}
void ChatPage::sendOutgoingMessage(const QString &, const QJsonValue &, const QString &) {}
void ChatPage::sendMqttMessage(const QString &, const QString &, const QString &, const QString &) {}
QJsonObject ChatPage::buildOutgoingMessageJson(const ThreadPtr &, const UserPtr &, const QString &,
                                               const QString &, const QJsonValue &, const QString &)
{
    return QJsonObject();
}
