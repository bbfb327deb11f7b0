#include "ui/main/LabelAvatar.h"

#include "core/Helpers.h"
#include "core/I18nManager.h"
#include "core/LogWindow.h"
#include "network/ReplySizeLimit.h"

#include <QImage>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QUrl>

using namespace Zorvanta;

namespace {

const char *const AvatarUrlProperty = "avatarUrl";

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// The picture cut to a square that fills the label, with corners rounded by a fifth of its side,
// drawn at the label's pixel ratio so it stays sharp on dense screens.
QPixmap roundedSquare(const QImage &image, int side, qreal ratio)
{
    const int deviceSide = qRound(side * ratio);
    QPixmap pixmap(deviceSide, deviceSide);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);

    const QImage scaled = image.scaled(pixmap.size(), Qt::KeepAspectRatioByExpanding,
                                       Qt::SmoothTransformation);
    const QRect source((scaled.width() - pixmap.width()) / 2,
                       (scaled.height() - pixmap.height()) / 2, pixmap.width(), pixmap.height());

    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), side / 5.0, side / 5.0);
    painter.setClipPath(clip);
    painter.drawImage(QRectF(0, 0, side, side), scaled, source);
    return pixmap;
}

} // namespace

QString memberDisplayName(const QJsonObject &member)
{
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
    return I18nManager::translateDisplayName(name);
}

void loadLabelAvatar(QLabel *label, QNetworkAccessManager *manager, const QString &avatarUrl,
                     const QString &displayName)
{
    if (!label)
        return;
    label->setProperty(AvatarUrlProperty, avatarUrl);
    label->setPixmap(QPixmap());
    // A whole character, so a name that starts outside the basic plane shows no broken half.
    const QString letter = Helpers::firstCharacter(displayName);
    label->setText(letter.isEmpty() ? QStringLiteral("澜") : letter);

    if (!manager || avatarUrl.isEmpty())
        return;
    const QUrl url(avatarUrl, QUrl::TolerantMode);
    if (!isWebAddress(url))
        return;

    QNetworkReply *reply = manager->get(QNetworkRequest(url));
    limitReplySize(reply);
    QPointer<QLabel> target(label);
    QObject::connect(reply, &QNetworkReply::finished, reply, [target, reply, avatarUrl] {
        reply->deleteLater();
        if (!target || target->property(AvatarUrlProperty).toString() != avatarUrl)
            return;
        QImage image;
        if (reply->error() == QNetworkReply::NoError && image.loadFromData(reply->readAll())) {
            target->setPixmap(roundedSquare(image, target->width(), target->devicePixelRatioF()));
            return;
        }
        LogWindow::warning(QStringLiteral("Avatar"),
                           QObject::tr("头像加载失败：%1").arg(reply->errorString()));
    });
}
