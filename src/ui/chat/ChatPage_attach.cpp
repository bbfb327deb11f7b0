// Attachments, emoji and screenshots: uploads sent as messages, the emoji pop-up, the overlay.
#include "ui/chat/ChatPage.h"

#include "core/LogWindow.h"
#include "core/PeerText.h"
#include "network/HttpClient.h"
#include "ui/chat/EmojiPanel.h"
#include "ui/chat/ScreenshotFiles.h"
#include "ui/chat/ScreenshotWidget.h"
#include "ui/common/PeerFetcher.h"

#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QPointer>
#include <QTextEdit>
#include <QVBoxLayout>

using namespace Zorvanta;

namespace {

const QString Category = QStringLiteral("ChatPage");
const QString UploadPath = QStringLiteral("/api/v1/upload/file");
const QString UploadField = QStringLiteral("file");
const QString FailureTitle = QStringLiteral("上传失败");

// Voice files are taken as 16 kB per second, and last at least one second.
constexpr qint64 VoiceBytesPerSecond = 16000;

// What a chosen file is as its upload starts: read once then, never from the disk again.
struct PickedFile
{
    QString name;
    qint64 size = 0;
    QString mime; // empty when unknown
    bool picture = false;
};

// As much of a file's start as the MIME database reads to tell its kind.
constexpr qint64 HeadBytes = 16 * 1024;

// A file is a picture only when its bytes are a kind the client draws, as its decoder and the
// MIME database both read them, whatever its name. Its MIME type is the one its bytes show; for a
// text or bytes of no known kind, the one its name gives, unless that names a picture. A file not
// open is only named: its upload fails.
PickedFile pickedFile(QFile &file)
{
    PickedFile picked;
    picked.name = QFileInfo(file.fileName()).fileName();
    if (!file.isReadable())
        return picked;
    picked.size = file.size();
    const QByteArray head = file.peek(HeadBytes);
    const QMimeDatabase database;
    QMimeType type = database.mimeTypeForData(head);
    picked.picture =
        type.name().startsWith(QLatin1String("image/")) && PeerFetcher::draws(PeerFetcher::formatOf(head));
    if (type.isDefault() || type.name() == QLatin1String("text/plain")) {
        const QMimeType byName = database.mimeTypeForFile(picked.name, QMimeDatabase::MatchExtension);
        if (!byName.isDefault() && !byName.name().startsWith(QLatin1String("image/")))
            type = byName;
    }
    picked.mime = type.isValid() ? type.name() : QString();
    return picked;
}

// The stored file's address of an accepted upload; empty when the service refused it.
QString acceptedFileUrl(const QJsonObject &reply)
{
    if (reply.value(QLatin1String("code")).toInt(0) != 200)
        return QString();
    return reply.value(QLatin1String("data")).toObject().value(QLatin1String("fileUrl")).toString();
}

QString refusalMessage(const QJsonObject &reply, const QString &fallback)
{
    const QString message = reply.value(QLatin1String("message")).toString();
    // Shown in a message box: cut like any peer text.
    return message.isEmpty() ? fallback : PeerText::bounded(message);
}

// The 图片 filter of the file dialogs: the kinds of picture the client draws, nothing else.
QString pictureFilter()
{
    QStringList patterns;
    for (const QString &suffix : PeerFetcher::pictureSuffixes())
        patterns << QStringLiteral("*.") + suffix;
    return QStringLiteral("图片 (%1)").arg(patterns.join(QLatin1Char(' ')));
}

QJsonObject imageContent(const QString &url, const PickedFile &file)
{
    QJsonObject content{{QStringLiteral("url"), url},
                        {QStringLiteral("thumbnail"), url},
                        {QStringLiteral("size"), double(file.size)},
                        {QStringLiteral("label"), file.name}};
    if (!file.mime.isEmpty())
        content.insert(QStringLiteral("mimeType"), file.mime);
    return content;
}

QJsonObject fileContent(const QString &url, const PickedFile &file)
{
    QJsonObject content{{QStringLiteral("url"), url},
                        {QStringLiteral("name"), file.name},
                        {QStringLiteral("size"), double(file.size)}};
    if (!file.mime.isEmpty()) {
        content.insert(QStringLiteral("type"), file.mime);
        content.insert(QStringLiteral("mimeType"), file.mime);
    }
    return content;
}

QJsonObject voiceContent(const QString &url, const PickedFile &file)
{
    const qint64 seconds = qMax<qint64>(1, file.size / VoiceBytesPerSecond);
    QJsonObject content{{QStringLiteral("url"), url},
                        {QStringLiteral("label"), file.name},
                        {QStringLiteral("duration"), QString::number(seconds)}};
    if (!file.mime.isEmpty()) {
        content.insert(QStringLiteral("format"), QFileInfo(file.name).suffix().toLower());
        content.insert(QStringLiteral("mimeType"), file.mime);
    }
    return content;
}

} // namespace

void ChatPage::createScreenshotOverlay()
{
    m_screenshotWidget = new ScreenshotWidget();
    connect(m_screenshotWidget, &ScreenshotWidget::screenshotCompleted, this, &ChatPage::onScreenshotCompleted);
    connect(m_screenshotWidget, &ScreenshotWidget::screenshotCancelled, this, &ChatPage::onScreenshotCancelled);
    m_screenshotWidget->hide();
}

void ChatPage::deleteScreenshotOverlay()
{
    delete m_screenshotWidget;
    m_screenshotWidget = nullptr;
}

void ChatPage::onEmojiButtonClicked()
{
    if (!m_inputEdit)
        return;
    auto *popup = new QDialog(this, Qt::Popup | Qt::FramelessWindowHint);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *panel = new EmojiPanel(popup);
    layout->addWidget(panel);
    connect(panel, &EmojiPanel::emojiPicked, popup, [this, popup](const QString &emoji) {
        m_inputEdit->insertEmoji(emoji);
        m_inputEdit->setFocus(Qt::OtherFocusReason);
        popup->close();
    });
    popup->adjustSize();
    const QPoint mouse = QCursor::pos();
    popup->move(mouse.x() - 160, mouse.y() - popup->height() - 8);
    m_prompts.runDialog(popup);
}

QString ChatPage::chooseUploadFile(const QString &refusal, const QString &caption, const QString &filter)
{
    if (!m_currentThread || !m_currentUser) {
        LogWindow::warning(Category, refusal);
        return QString();
    }
    const QString threadUid = m_currentThread->uid;
    const UserPtr user = m_currentUser;
    const QString path = m_prompts.openFileName(this, caption, QDir::homePath(), filter);
    // Chosen for the thread and the user the dialog was opened for, or for no one.
    if (!path.isEmpty() && (!m_currentThread || m_currentThread->uid != threadUid || !isSignedIn(user))) {
        LogWindow::warning(Category, QStringLiteral("会话或用户已变更，不再上传: %1").arg(QFileInfo(path).fileName()));
        return QString();
    }
    return path;
}

void ChatPage::onFileButtonClicked()
{
    const QString path = chooseUploadFile(
        QStringLiteral("无法上传文件：未选择会话或未登录"), QStringLiteral("选择文件"),
        QStringLiteral("所有文件 (*);;%1;;文档 (*.pdf *.doc *.docx *.xls *.xlsx *.ppt *.pptx *.txt *.zip *.rar)")
            .arg(pictureFilter()));
    if (!path.isEmpty())
        uploadAndSendFile(path);
}

void ChatPage::onImageButtonClicked()
{
    const QString path =
        chooseUploadFile(QStringLiteral("无法上传图片：未选择会话或未登录"), QStringLiteral("选择图片"), pictureFilter());
    if (!path.isEmpty())
        uploadAndSendFile(path);
}

void ChatPage::onVoiceButtonClicked()
{
    const QString path = chooseUploadFile(
        QStringLiteral("无法上传语音：未选择会话或未登录"), QStringLiteral("选择语音文件"),
        QStringLiteral("语音 (*.mp3 *.wav *.aac *.m4a *.ogg *.amr *.wma *.flac);;所有文件 (*)"));
    if (path.isEmpty())
        return;
    if (!m_httpClient) {
        m_prompts.warn(this, FailureTitle, QStringLiteral("HttpClient 未设置，无法上传文件"));
        return;
    }
    // A missing file is reported by the upload itself; the input stays usable meanwhile.
    startUpload(path, UploadKind::Voice);
}

void ChatPage::uploadAndSendFile(const QString &path)
{
    if (!m_httpClient) {
        m_prompts.warn(this, FailureTitle, QStringLiteral("HttpClient 未设置，无法上传文件"));
        return;
    }
    if (!QFileInfo(path).isFile()) {
        m_prompts.warn(this, FailureTitle, QStringLiteral("所选文件不存在"));
        return;
    }
    LogWindow::info(Category, QStringLiteral("开始上传文件: %1").arg(path));
    m_inputEdit->setEnabled(false);
    startUpload(path, UploadKind::File);
}

void ChatPage::startUpload(const QString &path, UploadKind kind)
{
    // The message belongs where the upload began, whatever is open when the reply comes.
    const ThreadPtr thread = m_currentThread;
    const UserPtr user = m_currentUser;
    // What goes is what the file is now: the upload opens it in this same call and sends what it
    // opened, whatever becomes of the path before the answer.
    QFile opened(path);
    opened.open(QIODevice::ReadOnly);
    const PickedFile file = pickedFile(opened);
    opened.close();
    QPointer<ChatPage> self(this);
    m_httpClient->upload(
        UploadPath, UploadField, path, QJsonObject(),
        [self, thread, user, file, kind](const QJsonObject &reply) {
            if (!self || !self->settleUpload(user, file.name, kind))
                return;
            const QString url = acceptedFileUrl(reply);
            if (url.isEmpty()) {
                self->reportUploadFailure(kind, refusalMessage(reply, kind == UploadKind::Voice
                                                                          ? QStringLiteral("语音上传失败")
                                                                          : QStringLiteral("文件上传失败")));
                return;
            }
            if (kind == UploadKind::Voice) {
                self->sendOutgoingMessage(thread, user, QStringLiteral("VOICE"), voiceContent(url, file),
                                          QStringLiteral("[语音] %1").arg(file.name));
            } else if (file.picture) {
                self->sendOutgoingMessage(thread, user, QStringLiteral("IMAGE"), imageContent(url, file),
                                          QStringLiteral("[图片] %1").arg(file.name));
            } else {
                self->sendOutgoingMessage(thread, user, QStringLiteral("FILE"), fileContent(url, file),
                                          QStringLiteral("[文件] %1").arg(file.name));
            }
        },
        [self, user, name = file.name, kind](const QString &error) {
            if (self && self->settleUpload(user, name, kind))
                self->reportUploadFailure(kind, error);
        });
}

bool ChatPage::settleUpload(const UserPtr &starter, const QString &fileName, UploadKind kind)
{
    if (starter && (!m_currentUser || m_currentUser->uid != starter->uid)) {
        // Nothing of it reaches the next user's session, not even its input.
        LogWindow::warning(Category, QStringLiteral("用户已变更，丢弃上传结果: %1").arg(fileName));
        return false;
    }
    if (kind == UploadKind::File)
        m_inputEdit->setEnabled(true);
    return true;
}

void ChatPage::reportUploadFailure(UploadKind kind, const QString &message)
{
    const QString line = kind == UploadKind::Voice ? QStringLiteral("语音上传失败: %1") : QStringLiteral("文件上传失败: %1");
    LogWindow::warning(Category, line.arg(message));
    m_prompts.warn(this, FailureTitle, message);
}

void ChatPage::onScreenshotClicked()
{
    if (!m_screenshotWidget) {
        LogWindow::warning(Category, QStringLiteral("截图工具未初始化"));
        return;
    }
    LogWindow::info(Category, QStringLiteral("启动截图工具"));
    m_screenshotWidget->startScreenshot();
}

void ChatPage::onScreenshotCompleted(const QPixmap &pixmap)
{
    if (pixmap.isNull()) {
        LogWindow::warning(Category, QStringLiteral("截图失败或为空"));
        return;
    }
    LogWindow::info(Category, QStringLiteral("截图完成，尺寸: %1 x %2，直接添加到输入框")
                                  .arg(pixmap.width())
                                  .arg(pixmap.height()));
    const QString path = ScreenshotFiles::save(pixmap);
    if (path.isEmpty()) {
        LogWindow::error(Category, QStringLiteral("保存截图失败"));
        return;
    }
    LogWindow::info(Category, QStringLiteral("截图已保存到: %1").arg(path));
    // The picture stays in the folder; the input only gets its placeholder.
    const QString placeholder = ScreenshotFiles::placeholder(pixmap.size());
    m_inputEdit->appendInputText(m_inputEdit->toPlainText().isEmpty() ? placeholder : QLatin1Char(' ') + placeholder);
}

void ChatPage::onScreenshotCancelled()
{
    LogWindow::info(Category, QStringLiteral("截图已取消"));
}
