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

// Connects to brokerUrl, the broker the session was issued for (not whatever the settings name
// by now), with the user name, the access token as password and a client id made afresh from
// the uid.
void connect(MqttClient *client, const User &user, const QString &accessToken, const QString &brokerUrl);

} // namespace MqttSignIn

} // namespace Zorvanta
