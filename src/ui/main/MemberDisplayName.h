#pragma once

#include <QJsonObject>
#include <QString>

// The name a member record is shown under: its nickname, its user's nickname, its e-mail or its
// mobile number, the first that is not empty, else "-"; robot and agent names in the chosen
// language; bounded as a chat bubble bounds a peer's value.
QString memberDisplayName(const QJsonObject &member);
