#include "ui/common/LabelAvatar.h"

#include "core/Helpers.h"
#include "core/LogWindow.h"
#include "ui/common/PeerFetcher.h"

#include <QLabel>
#include <QPixmap>
#include <QPointer>

using namespace Zorvanta;

bool loadLabelAvatar(QLabel *label, PeerFetcher *fetcher, const QString &avatarUrl, const QString &displayName)
{
    if (!label)
        return false;
    label->setPixmap(QPixmap());
    // A whole character, so a name that starts outside the basic plane shows no broken half.
    const QString letter = Helpers::firstVisibleCharacter(displayName);
    label->setText(letter.isEmpty() ? QStringLiteral("澜") : letter);

    if (!fetcher) {
        PeerFetcher::shared()->forget(label);
        return false;
    }
    const int side = label->width();
    const PictureShape shape = PictureShape::covering(side, side / 5.0, label->devicePixelRatioF());
    // Shown again (a thread opened anew), a kept face does not blink to the letter for a turn.
    if (const QPixmap kept = fetcher->kept(avatarUrl, PeerContent::Avatar, shape); !kept.isNull())
        label->setPixmap(kept);
    const QPointer<QLabel> target(label);
    return fetcher->picture(avatarUrl, PeerContent::Avatar, shape, label,
                            [target](const QPixmap &picture, const QString &error) {
                                if (!picture.isNull()) {
                                    target->setPixmap(picture);
                                    return;
                                }
                                LogWindow::warning(QStringLiteral("Avatar"),
                                                   QObject::tr("头像加载失败：%1").arg(error));
                            });
}
