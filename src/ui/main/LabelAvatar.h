#pragma once

#include <QJsonObject>
#include <QString>

class QLabel;
class PeerFetcher;

// The name a member record is shown under: its nickname, its user's nickname, its e-mail or its
// mobile number, the first that is not empty, else "-"; robot and agent names in the chosen
// language; bounded as a chat bubble bounds a peer's value.
QString memberDisplayName(const QJsonObject &member);

// Shows the first visible character of displayName ("澜" when none shows) in the label at once
// and the picture the address names, as a square with corners rounded by a fifth of its side,
// once it arrives. A later call for the label drops what an earlier one waited for. Without a fetcher
// only the letter is shown.
void loadLabelAvatar(QLabel *label, PeerFetcher *fetcher, const QString &avatarUrl, const QString &displayName);
