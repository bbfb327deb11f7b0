// Avatar, image thumbnail and the image preview with its turn and save.
#include "ui/chat/MessageBubble.h"

#include "core/Config.h"
#include "core/Helpers.h"
#include "core/I18nManager.h"
#include "ui/chat/BubbleWidget.h"
#include "ui/chat/PictureLoader.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

using namespace Zorvanta;

namespace {

constexpr int AvatarSide = 36;
constexpr int AvatarRadius = 6;
constexpr int ThumbnailSide = 240;
constexpr int ThumbnailRadius = 8;

const QString DefaultAvatarPath = QStringLiteral("/avatars/default_avatar.png");

QPixmap roundedPixmap(const QImage &image, const QRect &source, qreal radius)
{
    QPixmap pixmap(source.size());
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(source.size())), radius, radius);
    painter.setClipPath(clip);
    painter.drawImage(QPoint(0, 0), image, source);
    return pixmap;
}

// The centred square of the picture, scaled to cover the avatar.
QPixmap makeAvatar(const QImage &picture)
{
    const QImage scaled = picture.scaled(AvatarSide, AvatarSide, Qt::KeepAspectRatioByExpanding,
                                         Qt::SmoothTransformation);
    const int side = qMin(scaled.width(), scaled.height());
    const QRect square((scaled.width() - side) / 2, (scaled.height() - side) / 2, side, side);
    return roundedPixmap(scaled, square, AvatarRadius);
}

// Fitted into the thumbnail box; small pictures are enlarged to it as well.
QPixmap makeThumbnail(const QImage &picture)
{
    const QImage scaled = picture.scaled(ThumbnailSide, ThumbnailSide, Qt::KeepAspectRatio,
                                         Qt::SmoothTransformation);
    return roundedPixmap(scaled, scaled.rect(), ThumbnailRadius);
}

enum class Shape { Avatar, Thumbnail, FullSize };

QPixmap make(Shape shape, const QImage &picture)
{
    switch (shape) {
    case Shape::Avatar: return makeAvatar(picture);
    case Shape::Thumbnail: return makeThumbnail(picture);
    case Shape::FullSize: break;
    }
    return QPixmap::fromImage(picture);
}

// The picture loader hands every bubble waiting for one download the same decoded picture,
// all within one turn of the event loop. A shape made from it is made once for all of them
// and dropped when that turn ends, so later renderings ask the network again.
class ShapesOfOneDelivery : public QObject
{
public:
    using QObject::QObject;

    static QPixmap get(const QImage &picture, Shape shape)
    {
        static QPointer<ShapesOfOneDelivery> current;
        if (!current) {
            // The application takes it along should it quit before the loop turns.
            current = new ShapesOfOneDelivery(QCoreApplication::instance());
            current->deleteLater();
        }
        const QPair<qint64, int> key(picture.cacheKey(), int(shape));
        auto it = current->m_shapes.constFind(key);
        if (it == current->m_shapes.cend())
            it = current->m_shapes.insert(key, make(shape, picture));
        return *it;
    }

private:
    QHash<QPair<qint64, int>, QPixmap> m_shapes;
};

} // namespace

QUrl MessageBubble::requestUrl(const QString &address, bool allowData)
{
    const auto allowed = [allowData](const QString &scheme) {
        return scheme == QLatin1String("http") || scheme == QLatin1String("https")
            || (allowData && scheme == QLatin1String("data"));
    };
    if (!allowed(QUrl(address).scheme().toLower()))
        return QUrl();
    const QUrl url = QUrl::fromUserInput(address);
    if (!allowed(url.scheme()) || !PictureLoader::isFetchable(url))
        return QUrl();
    return url;
}

QString MessageBubble::normalizeMediaUrl(const QString &url) const
{
    const QString text = url.trimmed();
    if (text.isEmpty())
        return QString();
    const QUrl parsed(text, QUrl::TolerantMode);
    if (parsed.isValid() && !parsed.scheme().isEmpty())
        return parsed.toString();
    const QString base = Config::instance()->getApiUrl();
    if (base.isEmpty())
        return text;
    return PictureLoader::resolveOnApiBase(text, base);
}

QString MessageBubble::normalizeAvatarUrl(const QString &url) const
{
    const QString text = url.trimmed();
    if (text.isEmpty() || text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0
        || text.compare(QLatin1String("undefined"), Qt::CaseInsensitive) == 0)
        return normalizeMediaUrl(DefaultAvatarPath);
    const QString lower = text.toLower();
    for (const char *prefix : {"http://", "https://", "file:", "data:", "blob:"}) {
        if (lower.startsWith(QLatin1String(prefix)))
            return text;
    }
    return normalizeMediaUrl(text);
}

void MessageBubble::loadAvatar(const QString &url)
{
    const auto fallback = [this] {
        QString name;
        if (m_isSent && m_currentUser)
            name = m_currentUser->nickname.isEmpty() ? m_currentUser->username : m_currentUser->nickname;
        else if (m_message)
            name = I18nManager::translateDisplayName(m_message->userName);
        showAvatarFallback(name);
    };
    const QUrl request = requestUrl(normalizeAvatarUrl(url), true);
    const bool asked = request.isValid()
        && PictureLoader::shared()->load(request, this, [this, fallback](const QImage &picture) {
               if (picture.isNull()) {
                   fallback();
                   return;
               }
               m_avatarLabel->clear();
               m_avatarLabel->setAlignment(Qt::AlignCenter);
               m_avatarLabel->setPixmap(ShapesOfOneDelivery::get(picture, Shape::Avatar));
               m_avatarLabel->show();
           });
    if (!asked)
        fallback();
}

void MessageBubble::showAvatarFallback(const QString &name)
{
    const QString trimmed = name.trimmed();
    m_avatarLabel->clear();
    m_avatarLabel->setTextFormat(Qt::PlainText);
    m_avatarLabel->setAlignment(Qt::AlignCenter);
    m_avatarLabel->setText(trimmed.isEmpty() ? QStringLiteral("?") : Helpers::firstCharacter(trimmed).toUpper());
    m_avatarLabel->show();
}

void MessageBubble::loadImageContent(const QString &url)
{
    if (url.isEmpty()) {
        m_imageUrl.clear();
        m_imagePixmap = QPixmap();
        return;
    }
    const QString normalized = normalizeMediaUrl(url);
    const QUrl request = requestUrl(normalized, false);
    const bool asked = request.isValid()
        && PictureLoader::shared()->load(request, this, [this, normalized](const QImage &picture) {
               if (picture.isNull()) {
                   showImageFailure(QStringLiteral("[图片加载失败]"));
                   return;
               }
               m_imageUrl = normalized;
               m_imagePixmap = ShapesOfOneDelivery::get(picture, Shape::FullSize);
               showThumbnail(ShapesOfOneDelivery::get(picture, Shape::Thumbnail));
           });
    if (!asked)
        showImageFailure(QStringLiteral("[图片地址无效]"));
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
    m_imagePixmap = QPixmap();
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
    // Only a base name: a peer's name must not steer the dialog into another folder.
    const QString base = Helpers::sanitizeFileName(QFileInfo(name).fileName());
    return base.isEmpty() ? fallback : base;
}

void MessageBubble::showImagePreview()
{
    if (m_imagePixmap.isNull())
        return;

    QPointer<QDialog> dialog = new QDialog(this);
    dialog->setWindowTitle(QStringLiteral("图片预览"));
    dialog->resize(900, 700);
    dialog->setStyleSheet(QStringLiteral(
        "QDialog { background-color: #F7F8FA; }"
        "QPushButton { background-color: #FFFFFF; color: #1F2329; border: 1px solid #D0D7DE;"
        " border-radius: 8px; padding: 0 14px; font-size: 13px; font-weight: 500; }"
        "QPushButton:hover { background-color: #F3F4F6; border-color: #B8C0CC; }"
        "QPushButton:pressed { background-color: #EDEFF2; }"));

    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *tools = new QHBoxLayout;
    tools->setContentsMargins(16, 12, 16, 0);
    tools->setSpacing(8);
    tools->addStretch();
    auto *rotateButton = new QPushButton(QStringLiteral("旋转"), dialog);
    rotateButton->setFixedHeight(32);
    auto *downloadButton = new QPushButton(QStringLiteral("下载"), dialog);
    downloadButton->setFixedHeight(32);
    tools->addWidget(rotateButton);
    tools->addWidget(downloadButton);
    layout->addLayout(tools);

    auto *scrollArea = new QScrollArea(dialog);
    scrollArea->setWidgetResizable(true);
    scrollArea->setAlignment(Qt::AlignCenter);
    scrollArea->setFrameShape(QFrame::NoFrame);
    auto *imageLabel = new QLabel;
    imageLabel->setAlignment(Qt::AlignCenter);
    imageLabel->setScaledContents(false);
    imageLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    imageLabel->setMinimumSize(0, 0);
    imageLabel->setPixmap(m_imagePixmap);
    scrollArea->setWidget(imageLabel);
    layout->addWidget(scrollArea);

    // The dialog turns its own copy; the bubble's picture stays as it was.
    auto current = std::make_shared<QPixmap>(m_imagePixmap);
    QDialog *preview = dialog;
    const auto fit = [preview, scrollArea, imageLabel, current] {
        QSize target = scrollArea->viewport()->size();
        if (target.width() < 1 || target.height() < 1)
            target = QSize(qMax(preview->width(), 368) - 48, qMax(preview->height(), 350) - 110);
        const QPixmap shown = current->scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        imageLabel->setPixmap(shown);
        imageLabel->resize(shown.size());
        imageLabel->setMinimumSize(shown.size());
    };
    QTimer::singleShot(0, dialog, fit);

    connect(rotateButton, &QPushButton::clicked, dialog, [current, fit] {
        *current = current->transformed(QTransform().rotate(90), Qt::SmoothTransformation);
        fit();
    });

    const QString proposed = proposedSaveName(
        m_imageUrl.isEmpty() ? QString() : QUrl(m_imageUrl).path(QUrl::FullyDecoded),
        QStringLiteral("image.png"));
    connect(downloadButton, &QPushButton::clicked, dialog, [preview, current, proposed] {
        const QString path = prompts().saveFileName(
            preview, QStringLiteral("保存图片"), proposed,
            QStringLiteral("PNG Images (*.png);;JPEG Images (*.jpg *.jpeg);;WebP Images (*.webp);;All Files (*)"));
        if (path.isEmpty())
            return;
        const QString suffix = QFileInfo(path).suffix().toUpper();
        current->save(path, suffix.isEmpty() ? "PNG" : suffix.toLatin1().constData());
    });

    dialog->exec();
    delete dialog;
}
