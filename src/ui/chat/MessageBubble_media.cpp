// Avatar, image thumbnail and the image preview with its turn and save.
#include "ui/chat/MessageBubble.h"

#include "core/Config.h"
#include "core/Helpers.h"
#include "network/SaveFileWriter.h"
#include "ui/chat/BubbleRender.h"
#include "ui/chat/BubbleWidget.h"
#include "ui/chat/PicturePreview.h"
#include "ui/common/PeerFetcher.h"

#include <QFileInfo>
#include <QLabel>

using namespace Zorvanta;

namespace {

constexpr int AvatarSide = 36;
constexpr int AvatarRadius = 6;
constexpr int ThumbnailSide = 240;
constexpr int ThumbnailRadius = 8;

} // namespace

void MessageBubble::loadAvatar(const QString &url)
{
    m_failedAvatarUrl.clear();
    const auto fallback = [this] {
        QString name;
        if (m_isSent && m_currentUser)
            name = m_currentUser->nickname.isEmpty() ? m_currentUser->username : m_currentUser->nickname;
        else if (m_message)
            name = BubbleRender::shownName(m_message->userName);
        showAvatarFallback(name);
    };
    // A sender without an avatar (a message pushed live often comes without one) shows its
    // letter: the server's default face would show no one.
    if (namesNothing(url)) {
        PeerFetcher::shared()->forget(m_avatarLabel);
        fallback();
        return;
    }
    const auto show = [this](const QPixmap &picture) {
        m_avatarLabel->clear();
        m_avatarLabel->setAlignment(Qt::AlignCenter);
        m_avatarLabel->setPixmap(picture);
        m_avatarLabel->show();
    };
    const PictureShape shape = PictureShape::covering(AvatarSide, AvatarRadius);
    // A message repeated shows a kept face at once; else the letter stands while the face comes.
    const QPixmap kept = PeerFetcher::shared()->kept(url, PeerContent::Avatar, shape);
    if (!kept.isNull())
        show(kept);
    else
        fallback();
    const bool asked = PeerFetcher::shared()->picture(
        url, PeerContent::Avatar, shape, m_avatarLabel,
        [this, url, fallback, show](const QPixmap &picture, const QString &) {
            m_failedAvatarUrl = picture.isNull() ? url : QString();
            if (picture.isNull())
                fallback();
            else
                show(picture);
        },
        m_message ? m_message->userUid : QString());
    if (!asked)
        fallback();
}

void MessageBubble::showAvatarFallback(const QString &name)
{
    const QString letter = Helpers::firstVisibleCharacter(name);
    m_avatarLabel->clear();
    m_avatarLabel->setTextFormat(Qt::PlainText);
    m_avatarLabel->setAlignment(Qt::AlignCenter);
    m_avatarLabel->setText(letter.isEmpty() ? QStringLiteral("?") : letter.toUpper());
    m_avatarLabel->show();
}

void MessageBubble::loadImageContent(const QString &url)
{
    m_failedImageUrl.clear();
    if (url.isEmpty()) {
        PeerFetcher::shared()->forget(m_contentLabel);
        m_imageUrl.clear();
        return;
    }
    const QUrl address = PeerFetcher::address(url, PeerContent::Picture);
    const bool asked = PeerFetcher::shared()->picture(
        url, PeerContent::Picture, PictureShape::fitting(QSize(ThumbnailSide, ThumbnailSide), ThumbnailRadius),
        m_contentLabel, [this, url, address](const QPixmap &thumbnail, const QString &) {
            if (thumbnail.isNull()) {
                m_failedImageUrl = url;
                showImageFailure(QStringLiteral("[图片加载失败]"));
                return;
            }
            m_imageUrl = address.toString();
            showThumbnail(thumbnail);
        },
        // Who sent it: one sender's pictures, on however many hosts, share its places.
        m_message ? m_message->userUid : QString());
    if (!asked)
        showImageFailure(QStringLiteral("[图片地址无效]"));
}

void MessageBubble::askAgainForFailedPictures()
{
    // The fetcher answers from memory while the failure is fresh, and asks the peer after that.
    // Copies: each load clears what it is given.
    if (const QString avatar = m_failedAvatarUrl; !avatar.isEmpty())
        loadAvatar(avatar);
    if (const QString image = m_failedImageUrl; !image.isEmpty())
        loadImageContent(image);
}

void MessageBubble::showImageFailure(const QString &text)
{
    m_contentLabel->clear();
    m_contentLabel->setText(text);
    m_contentLabel->setCursor(Qt::ArrowCursor);
    // A picture shown before fixed the label to its size and dropped the text style.
    m_contentLabel->setMinimumSize(0, 0);
    m_contentLabel->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    applyContentStyle();
    m_imageUrl.clear();
    layOutContentNow();
}

void MessageBubble::showThumbnail(const QPixmap &thumbnail)
{
    m_contentLabel->clear();
    m_contentLabel->setAlignment(Qt::AlignCenter);
    m_contentLabel->setPixmap(thumbnail);
    m_contentLabel->setCursor(Qt::PointingHandCursor);
    m_contentLabel->setMinimumSize(thumbnail.size());
    m_contentLabel->setMaximumSize(thumbnail.size());
    m_contentLabel->setStyleSheet(
        QStringLiteral("QLabel#contentLabel { background-color: transparent; padding: 0px; }"));
    // No bubble is painted around a picture.
    m_bubbleWidget->m_fillColor = Qt::transparent;
    m_bubbleWidget->m_borderColor = Qt::transparent;
    m_bubbleWidget->m_tailSide = BubbleWidget::NoTail;
    m_bubbleWidget->update();
    layOutContentNow();
}

QString MessageBubble::proposedSaveName(const QString &name, const QString &fallback)
{
    // Only a base name: a peer's name must not steer the dialog into another folder. Cut to
    // what the file system holds, or the save would fail.
    const QString base = SaveFileWriter::fittingName(Helpers::sanitizeFileName(QFileInfo(name).fileName()));
    return base.isEmpty() ? fallback : base;
}

QString MessageBubble::proposedPictureName(const QString &name, const QByteArray &format)
{
    const QString base = proposedSaveName(name, QStringLiteral("image"));
    return PeerFetcher::withPictureSuffix(base, format);
}

void MessageBubble::showImagePreview()
{
    if (m_imageUrl.isEmpty())
        return;
    const QUrl url(m_imageUrl);
    const QString name = url.path(QUrl::FullyDecoded);
    // Named for the format its bytes turn out to be in.
    PicturePreview::open(
        m_message, url,
        [name](const QByteArray &bytes) { return proposedPictureName(name, PeerFetcher::formatOf(bytes)); }, this,
        prompts());
}
