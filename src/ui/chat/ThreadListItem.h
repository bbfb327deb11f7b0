#pragma once

#include "core/Message.h"
#include "core/Thread.h"

#include <QDateTime>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class ElidedLabel;
class QLabel;
class QMenu;

// One row of the chat page's thread list: avatar with unread badge, title with its kind,
// preview of the last message, short time, pin and mute marks, and a pin/mute context menu.
class ThreadListItem : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool selected READ isSelected WRITE setSelected NOTIFY selectedChanged)

public:
    explicit ThreadListItem(QWidget *parent = nullptr);
    ~ThreadListItem() override;

    void setThread(const Zorvanta::ThreadPtr &thread);
    Zorvanta::ThreadPtr thread() const { return m_thread; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    // The keyboard's mark: the row Return would open, shown while the list has the focus.
    bool isCurrent() const { return m_current; }
    void setCurrent(bool current);
    void updateLastMessage(const Zorvanta::MessagePtr &message);
    // The text of a draft left in the thread, shown in place of its last message; none by default.
    void setDraft(const std::optional<QString> &text);
    QSize sizeHint() const override;

    // The row's open context menu. It is the window's, not the row's: it stays where it opened while
    // the list moves its rows, hides them out of view and makes them again, and the row made again
    // for the same thread takes it over from the one before, whose choices it carries from then on.
    QMenu *menu() const;
    void takeMenu(ThreadListItem *before);

    // "HH:mm" today, "昨天", "M/d" this year, else "yyyy/M/d"; empty for an invalid time.
    static QString formatTime(const QDateTime &dateTime);
    static QString formatTime(const QDateTime &dateTime, const QDateTime &now);
    // The wait of a queue notice: a given text, else whole seconds or minutes, else "soon".
    static QString formatQueueWaitTime(const QJsonObject &object);

signals:
    void clicked();
    void selectedChanged(bool selected);
    void toggleTopRequested();
    void toggleMuteRequested();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setHovered(bool hovered);
    // The menu's entries answer to this row and name what choosing them does to its thread now.
    void holdMenu(QMenu *menu);
    void labelMenu();
    void updateDisplay();
    void showPreview();
    void refreshStyle();
    void applyAvatarStyle();
    QString translatedTitle() const;
    QString resolvePreviewText() const;
    void loadAvatar(const QString &url);
    void showAvatarPicture(const QPixmap &picture);
    void showAvatarFallback();
    QString avatarFallbackText() const;

    Zorvanta::ThreadPtr m_thread;
    std::optional<QString> m_draft;
    bool m_selected = false;
    bool m_current = false;
    bool m_hovered = false;
    // Set when the row's menu closes, until the pointer moves over the row or leaves it.
    bool m_hoverHeldBack = false;
    // A theme switch came while the row was out of view: it restyles when shown.
    bool m_restyleWhenShown = false;
    bool m_fallbackShown = false;
    // The context menu this row answers for while it is open.
    QPointer<QMenu> m_menu;

    QLabel *m_avatarLabel = nullptr;
    QLabel *m_titleLabel = nullptr;
    ElidedLabel *m_messageLabel = nullptr;
    QLabel *m_timeLabel = nullptr;
    QLabel *m_unreadBadge = nullptr;
    QLabel *m_pinnedLabel = nullptr;
    QLabel *m_mutedLabel = nullptr;
};
