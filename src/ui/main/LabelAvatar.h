#pragma once

#include <QJsonObject>
#include <QString>

class QLabel;
class QNetworkAccessManager;

// The name a member record is shown under: its nickname, its user's nickname, its e-mail or its
// mobile number, the first that is not empty, else "-"; robot and agent names in the chosen
// language.
QString memberDisplayName(const QJsonObject &member);

// Shows the first character of displayName ("澜" for an empty name) in the label at once and,
// for an http or https address, the picture behind it as a rounded square once it arrives. The
// label's "avatarUrl" property names the picture it waits for: a reply that finds another value
// there, or no label, changes nothing. Without a manager only the letter is shown.
void loadLabelAvatar(QLabel *label, QNetworkAccessManager *manager, const QString &avatarUrl,
                     const QString &displayName);
