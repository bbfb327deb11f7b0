// What one rendering sets on the row: content text and format, time, delivery mark, colours,
// content style, avatar and nickname. The text itself comes from BubbleRender.
#include "ui/chat/MessageBubble.h"

#include "core/I18nManager.h"
#include "core/Theme.h"
#include "ui/chat/BubbleRender.h"
#include "ui/chat/BubbleWidget.h"

#include <QLabel>

using namespace Zorvanta;

namespace {

QString deliveryMark(MessageStatus status)
{
    switch (status) {
    case MessageStatus::SENDING: return QStringLiteral("⏳");
    case MessageStatus::SENT: return QStringLiteral("✓");
    case MessageStatus::DELIVERED:
    case MessageStatus::READ: return QStringLiteral("✓✓");
    case MessageStatus::FAILED: return QStringLiteral("❌");
    default: return QString();
    }
}

} // namespace

void MessageBubble::updateDisplay()
{
    if (!m_message)
        return;
    const Message &message = *m_message;

    const BubbleRender::Output output = BubbleRender::render(message);
    m_renderedUid = message.uid;
    m_renderedType = message.type;
    m_renderedRaw = message.rawContent;
    m_renderedText = message.getContentString();
    // Before the text is set: an unusable address leaves the bracket text in place.
    if (!output.imageUrl.isEmpty())
        loadImageContent(output.imageUrl);
    m_contentLabel->setTextFormat(output.format);
    m_contentLabel->setText(output.text);

    if (message.createdAt.isValid()) {
        m_timeLabel->setText(formatMessageTime(message.createdAt));
        m_timeLabel->show();
    } else {
        m_timeLabel->hide();
    }

    if (m_isSystem)
        return;

    showStatusMark();
    // An IMAGE shows text too until its picture arrives, or instead of it: that text needs the
    // theme's colour like any other. The picture replaces the style when it comes.
    applyThemeColours();

    if (m_isSent) {
        if (m_currentUser)
            loadAvatar(m_currentUser->avatar);
        if (m_nicknameLabel)
            m_nicknameLabel->hide();
    } else {
        const QString shownName = I18nManager::translateDisplayName(
            message.userName.isEmpty() ? message.userUid : message.userName);
        loadAvatar(message.userAvatar);
        if (m_nicknameLabel) {
            m_nicknameLabel->setText(shownName);
            m_nicknameLabel->setVisible(!shownName.isEmpty());
        }
    }

    updateGeometry();
    // A new rendering of a row on screen changes its size at once, not some turns later.
    if (isVisible())
        layOutContentNow();
}

void MessageBubble::showStatusMark()
{
    if (!m_isSent || !m_message)
        return;
    const QString mark = deliveryMark(m_message->status);
    m_statusLabel->setText(mark);
    m_statusLabel->setVisible(!mark.isEmpty());
}

void MessageBubble::applyThemeColours()
{
    // A picture is shown without bubble and text style.
    if (!m_contentLabel->pixmap().isNull())
        return;
    const bool dark = Theme::isDarkTheme();
    if (m_isSent) {
        m_bubbleWidget->m_fillColor = QColor(dark ? "#3A6B4A" : "#95EC69");
        m_bubbleWidget->m_tailSide = BubbleWidget::RightTail;
    } else {
        m_bubbleWidget->m_fillColor = QColor(dark ? "#2C2C2C" : "#FFFFFF");
        m_bubbleWidget->m_tailSide = BubbleWidget::LeftTail;
    }
    m_bubbleWidget->m_borderColor = Qt::transparent;
    m_bubbleWidget->update();
    applyContentStyle();
}

void MessageBubble::applyContentStyle()
{
    const bool dark = Theme::isDarkTheme();
    m_contentLabel->setStyleSheet(
        QStringLiteral("QLabel#contentLabel { background-color: transparent; color: %1; font-size: 14px;"
                       " line-height: 1.4; padding: 10px 14px; selection-background-color: %2; }")
            .arg(QLatin1String(dark ? "#E5E5E5" : "#191919"), QLatin1String(dark ? "#2F5D3F" : "#C9EBD3")));
    const MessageType type = m_message->type;
    if (type == MessageType::GOODS || type == MessageType::ORDER) {
        m_contentLabel->setCursor(Qt::PointingHandCursor);
        m_contentLabel->setToolTip(QStringLiteral("点击查看详情"));
    }
}
