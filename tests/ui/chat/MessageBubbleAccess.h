/*
 * Forwards to the members and methods of one MessageBubble so that a test can inspect its parts
 * and trigger its steps directly. Widgets and layouts come back as the bubble's own pointers,
 * while the image URL is a copy. The object holds only a reference, so the bubble must outlive it.
 */
#pragma once

#include "ui/chat/BubbleWidget.h"
#include "ui/chat/MessageBubble.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

// Reaches a bubble's members for tests; the bubble names this class its friend.
class MessageBubbleAccess
{
public:
    explicit MessageBubbleAccess(MessageBubble &bubble) : m_bubble(bubble) {}

    QLabel *avatarLabel() const { return m_bubble.m_avatarLabel; }
    QLabel *nicknameLabel() const { return m_bubble.m_nicknameLabel; }
    QLabel *contentLabel() const { return m_bubble.m_contentLabel; }
    QLabel *timeLabel() const { return m_bubble.m_timeLabel; }
    QLabel *statusLabel() const { return m_bubble.m_statusLabel; }
    QHBoxLayout *mainLayout() const { return m_bubble.m_mainLayout; }
    QVBoxLayout *bubbleLayout() const { return m_bubble.m_bubbleLayout; }
    BubbleWidget *bubbleWidget() const { return m_bubble.m_bubbleWidget; }
    QString imageUrl() const { return m_bubble.m_imageUrl; }

    void updateDisplay() { m_bubble.updateDisplay(); }
    void loadAvatar(const QString &url) { m_bubble.loadAvatar(url); }
    void loadImageContent(const QString &url) { m_bubble.loadImageContent(url); }
    void showImagePreview() { m_bubble.showImagePreview(); }
    // Static, like the method it forwards to, so naming can be tested without building a bubble.
    static QString proposedSaveName(const QString &name, const QString &fallback)
    {
        return MessageBubble::proposedSaveName(name, fallback);
    }

private:
    MessageBubble &m_bubble;
};
