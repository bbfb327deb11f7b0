#include "session/MqttSignIn.h"

#include "core/Config.h"
#include "mqtt/MqttClient.h"

#include <QUuid>

namespace Zorvanta::MqttSignIn {

QString userName(const User &user)
{
    return user.username.isEmpty() ? user.uid : user.username;
}

void connect(MqttClient *client, const User &user, const QString &accessToken, const QString &brokerUrl)
{
    if (!client)
        return;
    const Config *config = Config::instance();
    const QString clientId =
        config->generateMqttClientId(user.uid, QUuid::createUuid().toString(QUuid::WithoutBraces));
    // The URL's scheme picks the transport, so a WebSocket broker address works as well.
    client->connectToUrl(brokerUrl, userName(user), accessToken, clientId);
}

} // namespace Zorvanta::MqttSignIn
