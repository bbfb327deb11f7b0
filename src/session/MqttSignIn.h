#pragma once

#include "core/User.h"

#include <QString>

namespace Zorvanta {

class MqttClient;

// How every sign-in opens its MQTT session, so the session manager, the start-up and the main
// window connect alike.
namespace MqttSignIn {

// The user name, else the uid.
QString userName(const User &user);

// Connects to the broker URL of the settings with the user name, the access token as password
// and a client id made afresh from the uid.
void connect(MqttClient *client, const User &user, const QString &accessToken);

} // namespace MqttSignIn

} // namespace Zorvanta
