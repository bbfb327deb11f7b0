/*
 * Chooses the text a member record is shown under and fills a label with an initial, replaced by a
 * picture once one is fetched. The two functions share no state, and the letter stays whenever the
 * picture comes back null.
 */
#include "ui/main/LabelAvatar.h"

#include "core/Helpers.h"
#include "core/LogWindow.h"
#include "ui/chat/BubbleRender.h"
#include "ui/common/PeerFetcher.h"

#include <QLabel>
#include <QPixmap>
#include <QPointer>

using namespace Zorvanta;

QString memberDisplayName(const QJsonObject &member)
{
    // A record without a "user" object gives an empty one here, whose nickname then reads as empty
    // and is passed over, so no separate check is needed.
    const QJsonObject user = member.value(QLatin1String("user")).toObject();
    const QString candidates[] = {
        member.value(QLatin1String("nickname")).toString(),
        user.value(QLatin1String("nickname")).toString(),
        member.value(QLatin1String("email")).toString(),
        member.value(QLatin1String("mobile")).toString(),
    };
    QString name = QStringLiteral("-");
    for (const QString &candidate : candidates) {
        if (!candidate.isEmpty()) {
            name = candidate;
            break;
        }
    }
    return BubbleRender::shownName(name);
}

void loadLabelAvatar(QLabel *label, PeerFetcher *fetcher, const QString &avatarUrl, const QString &displayName)
{
    if (!label)
        return;
    label->setPixmap(QPixmap());
    // A whole character, so a name that starts outside the basic plane shows no broken half.
    const QString letter = Helpers::firstVisibleCharacter(displayName);
    label->setText(letter.isEmpty() ? QStringLiteral("澜") : letter);

    if (!fetcher) {
        // A request made earlier through the shared fetcher could still deliver and cover the new
        // letter, so it is dropped.
        PeerFetcher::shared()->forget(label);
        return;
    }
    // Read once, so the label needs its final width before the call: 40 gives a corner radius of
    // 8.
    const int side = label->width();
    const QPointer<QLabel> target(label);
    fetcher->picture(avatarUrl, PeerContent::Avatar,
                     PictureShape::covering(side, side / 5.0, label->devicePixelRatioF()), label,
                     [target](const QPixmap &picture, const QString &error) {
                         if (!picture.isNull()) {
                             target->setPixmap(picture);
                             return;
                         }
                         LogWindow::warning(QStringLiteral("Avatar"), QObject::tr("头像加载失败：%1").arg(error));
                     });
}
