#include "ui/chat/PicturePreview.h"

#include "core/FileDialogs.h"
#include "ui/chat/MessageWindows.h"
#include "ui/common/PeerFetcher.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

using namespace Zorvanta;

namespace {

const QString Failed = QStringLiteral("[图片加载失败]");

} // namespace

PicturePreview *PicturePreview::open(const MessagePtr &message, const QUrl &url, ProposedName proposedName,
                                     QWidget *from, const MessageBubble::Prompts &prompts)
{
    auto *preview =
        new PicturePreview(message, url, std::move(proposedName), from ? from->window() : nullptr, prompts);
    preview->show();
    QTimer::singleShot(0, preview, [preview] { preview->fit(); });
    return preview;
}

PicturePreview::PicturePreview(const MessagePtr &message, const QUrl &url, ProposedName proposedName,
                               QWidget *window, const MessageBubble::Prompts &prompts)
    : QDialog(window)
    , m_url(url)
    , m_proposedName(std::move(proposedName))
    , m_prompts(prompts)
{
    // Modal as before, but with no event loop of its own in the bubble that opened it, which
    // the view may delete while the preview is open.
    setWindowModality(Qt::ApplicationModal);
    MessageWindows::mark(this, message);
    setAttribute(Qt::WA_DeleteOnClose);
    connect(this, &QDialog::finished, this, &QObject::deleteLater);
    setWindowTitle(QStringLiteral("图片预览"));
    resize(900, 700);
    setStyleSheet(QStringLiteral(
        "QDialog { background-color: #F7F8FA; }"
        "QPushButton { background-color: #FFFFFF; color: #1F2329; border: 1px solid #D0D7DE;"
        " border-radius: 8px; padding: 0 14px; font-size: 13px; font-weight: 500; }"
        "QPushButton:hover { background-color: #F3F4F6; border-color: #B8C0CC; }"
        "QPushButton:pressed { background-color: #EDEFF2; }"
        "QPushButton:disabled { color: #A0A7B1; }"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *tools = new QHBoxLayout;
    tools->setContentsMargins(16, 12, 16, 0);
    tools->setSpacing(8);
    tools->addStretch();
    m_rotateButton = new QPushButton(QStringLiteral("旋转"), this);
    m_rotateButton->setFixedHeight(32);
    m_downloadButton = new QPushButton(QStringLiteral("下载"), this);
    m_downloadButton->setFixedHeight(32);
    tools->addWidget(m_rotateButton);
    tools->addWidget(m_downloadButton);
    layout->addLayout(tools);

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setAlignment(Qt::AlignCenter);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_imageLabel = new QLabel;
    m_imageLabel->setAlignment(Qt::AlignCenter);
    m_imageLabel->setScaledContents(false);
    m_imageLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_imageLabel->setMinimumSize(0, 0);
    m_scrollArea->setWidget(m_imageLabel);
    layout->addWidget(m_scrollArea);

    // Nothing to turn until the picture shows, and nothing to save until its bytes are held.
    m_rotateButton->setEnabled(false);
    m_downloadButton->setEnabled(false);
    connect(m_rotateButton, &QPushButton::clicked, this, &PicturePreview::turn);
    connect(m_downloadButton, &QPushButton::clicked, this, &PicturePreview::save);

    // The bytes the thumbnail came from, when still kept: 下载 saves them at once.
    hold(PeerFetcher::shared()->keptBytes(m_url));
    const QScreen *screen = window ? window->screen() : this->screen();
    const QSize screenPixels =
        screen ? (QSizeF(screen->availableSize()) * screen->devicePixelRatio()).toSize() : QSize();
    const bool asked = PeerFetcher::shared()->fullPicture(
        m_url, screenPixels, this, [this](const QImage &picture, const QByteArray &bytes) { arrived(picture, bytes); });
    if (!asked)
        arrived(QImage(), QByteArray());
}

void PicturePreview::arrived(const QImage &picture, const QByteArray &bytes)
{
    if (picture.isNull()) {
        // Nothing that can be shown is saved either.
        m_bytes.clear();
        m_imageLabel->setText(Failed);
        m_downloadButton->setEnabled(false);
        m_downloadButton->setToolTip(QStringLiteral("图片未能加载，无法保存"));
        return;
    }
    m_picture = picture;
    hold(bytes);
    m_rotateButton->setEnabled(true);
    fit();
}

void PicturePreview::hold(const QByteArray &bytes)
{
    if (bytes.isEmpty() || !m_bytes.isEmpty())
        return;
    m_bytes = bytes;
    m_downloadButton->setEnabled(true);
}

void PicturePreview::fit()
{
    if (m_picture.isNull())
        return;
    QSize target = m_scrollArea->viewport()->size();
    if (target.width() < 1 || target.height() < 1)
        target = QSize(qMax(width(), 368) - 48, qMax(height(), 350) - 110);
    const QPixmap shown = QPixmap::fromImage(m_picture.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_imageLabel->setPixmap(shown);
    m_imageLabel->resize(shown.size());
    m_imageLabel->setMinimumSize(shown.size());
}

void PicturePreview::turn()
{
    if (m_picture.isNull())
        return;
    m_picture = m_picture.transformed(QTransform().rotate(90), Qt::SmoothTransformation);
    ++m_turns;
    fit();
}

void PicturePreview::save()
{
    // What the user sees as they choose: the picture turned as shown now.
    const QByteArray bytes = m_bytes;
    const int turns = m_turns;
    if (bytes.isEmpty())
        return;
    const QPointer<PicturePreview> self(this);
    const QPointer<QWidget> window(parentWidget());
    const QString chosen = m_prompts.saveFileName(
        this, QStringLiteral("保存图片"), m_proposedName(bytes),
        QStringLiteral("PNG Images (*.png);;JPEG Images (*.jpg *.jpeg);;WebP Images (*.webp);;All Files (*)"));
    // A recall closed the preview while the dialog was open: the writer took the picture back.
    if (!self || chosen.isEmpty())
        return;
    // A typed name whose suffix is no picture format's ("meeting 12.16") gets its picture's, as a
    // proposed one does; one without a suffix is written as PNG.
    const QString path =
        QFileInfo(chosen).suffix().isEmpty() ? chosen : PeerFetcher::withPictureSuffix(chosen, PeerFetcher::formatOf(bytes));
    // Written off the window's thread, to its end even when the preview is closed meanwhile; a
    // failure is told over the preview, or over the window once the preview has gone.
    QObject *context = window ? static_cast<QObject *>(window.data()) : this;
    const MessageBubble::Prompts prompts = m_prompts;
    PeerFetcher::shared()->savePicture(bytes, turns, path, context, [self, window, path, prompts](const QString &error) {
        if (error.isEmpty()) {
            FileDialogs::savedTo(path);
            return;
        }
        QWidget *over = self ? static_cast<QWidget *>(self.data()) : window.data();
        prompts.warn(over, QStringLiteral("保存失败"),
                     QStringLiteral("图片未能保存到: %1\n原因: %2").arg(path, error));
    });
}
