// What one rendering sets on the row: content text and format, time, delivery mark, colours,
// content style, avatar and nickname. The text itself comes from BubbleRender.
#include "ui/chat/MessageBubble.h"

#include "core/Theme.h"
#include "ui/chat/BubbleRender.h"
#include "ui/chat/BubbleWidget.h"

#include <QHash>
#include <QLabel>
#include <QRegularExpression>

using namespace Zorvanta;

namespace {

// The cards' fixed inks are chosen for a white bubble. On another fill each one that reads below
// 3:1 there takes the nearest shade of its own hue that reads.
QString inkedForFill(const QString &html, bool sent, bool dark)
{
    using Inks = QHash<QString, QString>;
    static const Inks lightSent{
        {"5B7DA8", "587AA5"}, {"7B7B7B", "777777"}, {"999999", "777777"}, {"E26D42", "CE4E20"}};
    static const Inks lightReceived{{"999999", "8C8C8C"}};
    static const Inks darkSent{{"4F7F52", "99C09C"}, {"555555", "B6B6B6"}, {"5B7DA8", "A5B8CF"},
                               {"666666", "B6B6B6"}, {"7B7B7B", "B6B6B6"}, {"999999", "B6B6B6"},
                               {"E26D42", "EDA58A"}};
    static const Inks darkReceived{{"4F7F52", "508153"}, {"555555", "767676"}, {"666666", "767676"}};
    const Inks &inks = dark ? (sent ? darkSent : darkReceived) : (sent ? lightSent : lightReceived);
    // Only inside a style attribute: escaped message text cannot open one.
    static const QRegularExpression ink(QStringLiteral("(style='[^']*color:\\s*#)([0-9A-Fa-f]{6})"));
    QString out;
    qsizetype last = 0;
    for (auto it = ink.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(html).mid(last, m.capturedStart(2) - last);
        out += inks.value(m.captured(2).toUpper(), m.captured(2));
        last = m.capturedEnd(2);
    }
    out += QStringView(html).mid(last);
    return out;
}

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
    m_richText = output.format == Qt::RichText ? output.text : QString();
    m_inkedDark = Theme::isDarkTheme();
    m_contentLabel->setText(m_richText.isEmpty() ? output.text : inkedForFill(m_richText, m_isSent, m_inkedDark));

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
        // A name of nothing that shows is no name: the uid stands in, as for an empty one.
        QString shownName = BubbleRender::shownName(message.userName);
        if (shownName.isEmpty())
            shownName = BubbleRender::shownName(message.userUid);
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
    const bool dark = Theme::isDarkTheme();
    if (!m_isSystem) {
        // Time and mark in the nearest grey that still reads on this fill.
        const QString footer = m_isSent ? (dark ? QStringLiteral("#B6B6B6") : QStringLiteral("#777777"))
                                        : (dark ? QStringLiteral("#999999") : QStringLiteral("#8C8C8C"));
        m_timeLabel->setStyleSheet(QStringLiteral("QLabel#timeLabel { color: %1; font-size: 11px;"
                                                  " background-color: transparent; padding: 0px 2px; }")
                                       .arg(footer));
        if (m_isSent)
            m_statusLabel->setStyleSheet(
                QStringLiteral("QLabel#statusLabel { color: %1; font-size: 10px; background-color: transparent; }")
                    .arg(footer));
    }
    // A picture is shown without bubble and text style.
    if (!m_contentLabel->pixmap().isNull())
        return;
    // Inked again only for another theme; the rendering itself does not depend on it.
    if (!m_richText.isEmpty() && m_contentLabel->textFormat() == Qt::RichText && m_inkedDark != dark) {
        m_inkedDark = dark;
        m_contentLabel->setText(inkedForFill(m_richText, m_isSent, dark));
    }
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
                       " line-height: 1.4; padding: 10px 14px; %2 }")
            .arg(QLatin1String(dark ? "#E5E5E5" : "#191919"), Theme::selectionStyle(dark)));
    const MessageType type = m_message->type;
    if (type == MessageType::GOODS || type == MessageType::ORDER) {
        m_contentLabel->setCursor(Qt::PointingHandCursor);
        m_contentLabel->setToolTip(QStringLiteral("点击查看详情"));
    }
}
