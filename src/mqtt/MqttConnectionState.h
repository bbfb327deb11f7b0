/*
 * Names the connection's phases and registers the type for use in QVariant.
 */
#pragma once

#include <QMetaType>

namespace Zorvanta {

enum class MqttConnectionState {
    Disconnected = 0,
    Connecting = 1,
    Connected = 2,
    Reconnecting = 3,
    Error = 4,
};

} // namespace Zorvanta

Q_DECLARE_METATYPE(Zorvanta::MqttConnectionState)
