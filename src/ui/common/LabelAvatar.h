#pragma once

#include <QString>

class QLabel;
class PeerFetcher;

// Shows the first visible character of displayName ("澜" when none shows) in the label at once
// and the picture the address names, as a square with corners rounded by a fifth of its side,
// once it arrives; a picture kept for the label's shape shows at once instead of the letter. The
// letter stays while the picture is on the way and when it cannot be had. A later call for the
// label drops what an earlier one waited for. Without a fetcher only the letter is shown. False
// when the address is refused (only the letter, and no request).
bool loadLabelAvatar(QLabel *label, PeerFetcher *fetcher, const QString &avatarUrl, const QString &displayName);
