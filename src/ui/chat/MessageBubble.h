#pragma once

#include "core/Message.h"
#include "core/User.h"

#include <QDateTime>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class BubbleWidget;
class QHBoxLayout;
class QLabel;
class QMenu;
class QVBoxLayout;

// True for the notice types shown as a centred grey row without bubble or avatar.
bool isSystemMessage(const Zorvanta::Message &message);

// One message row of the chat view: a centred system notice, an own message on the right, or
// another person's message on the left with avatar and name. The shape is fixed when the row
// is built; the content is rendered again on every message update and theme change.
// Implementation by duty: MessageBubble.cpp (frame, menu, recall), _render (what a rendering
// sets on the row), _media (avatar, image and preview), _details (goods and order details).
class MessageBubble : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool isSent READ isSent NOTIFY isSentChanged)
    Q_PROPERTY(bool isSystem READ isSystem NOTIFY isSystemChanged)

public:
    // The modal questions every bubble asks; tests replace them so that nothing blocks.
    struct Prompts
    {
        std::function<QString(QWidget *parent, const QString &caption, const QString &proposedName,
                              const QString &filter)> saveFileName;
        std::function<void(QWidget *parent, const QString &title, const QString &text)> warn;
    };
    // Process-wide; an empty member falls back to the standard dialog.
    static void setPrompts(const Prompts &prompts);

    MessageBubble(const Zorvanta::MessagePtr &message, const Zorvanta::UserPtr &currentUser,
                  QWidget *parent = nullptr);
    ~MessageBubble() override;

    bool isSent() const { return m_isSent; }
    bool isSystem() const { return m_isSystem; }
    Zorvanta::MessagePtr message() const { return m_message; }

    // Replaces the shown message and renders it; the row keeps its shape. When only its status
    // changed (a receipt), only the delivery mark is set again: what is shown, a picture too, stays.
    void updateMessage(const Zorvanta::MessagePtr &message);
    // The user's own message, younger than two minutes (or of unknown age).
    bool canRecall() const;
    bool canRecall(const QDateTime &now) const;
    // What 复制 takes: the part of the text the user selected, as Ctrl+C copies it, else what
    // the message shows, whole.
    QString messageCopyText() const;
    void updateBubbleMaxWidth();
    // Its open context menu. The menu is the window's, marked with the message: the view may drop
    // the bubble while it is open, and the bubble then lives on out of the view until the menu has
    // gone, carrying its choices to the page.
    QMenu *menu() const;

    static QString formatFileSize(qint64 bytes);
    QString formatMessageTime(const QDateTime &time) const;
    static QString formatMessageTime(const QDateTime &time, const QDateTime &now);

signals:
    // Declared for the two properties; never emitted, as both are fixed at construction.
    void isSentChanged(bool isSent);
    void isSystemChanged(bool isSystem);
    void recallRequested(const Zorvanta::MessagePtr &message);
    void favoriteRequested(const Zorvanta::MessagePtr &message);
    void forwardRequested(const Zorvanta::MessagePtr &message);
    void quoteRequested(const Zorvanta::MessagePtr &message);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

    void setupUI();
    void setupSystemMessageUI();
    void setupSentMessageUI();
    void setupReceivedMessageUI();
    void updateDisplay();
    void showGoodsOrOrderDetail();

    void loadAvatar(const QString &url);
    void showAvatarFallback(const QString &name);
    void loadImageContent(const QString &url);
    void showImagePreview();

    static Prompts &prompts();
    // The name a save dialog proposes: the base name alone, made safe and cut to what a file
    // system holds, else the fallback.
    static QString proposedSaveName(const QString &name, const QString &fallback);
    // The same for a picture of the given format (QImageReader's name; empty: unknown), whose
    // name ends in a suffix a picture is written as or in its own format's: that one is added
    // to any other.
    static QString proposedPictureName(const QString &name, const QByteArray &format);

    Zorvanta::UserPtr m_currentUser;
    bool m_isSent = false;
    bool m_isSystem = false;
    Zorvanta::MessagePtr m_message;
    QLabel *m_avatarLabel = nullptr;
    QLabel *m_nicknameLabel = nullptr;
    QLabel *m_contentLabel = nullptr;
    QLabel *m_timeLabel = nullptr;
    QLabel *m_statusLabel = nullptr;
    QHBoxLayout *m_mainLayout = nullptr;
    QVBoxLayout *m_bubbleLayout = nullptr;
    BubbleWidget *m_bubbleWidget = nullptr;
    // The address of the picture shown, whose whole form the preview fetches.
    QString m_imageUrl;
    // Addresses whose picture could not be had: asked for again when the bubble is shown again.
    QString m_failedAvatarUrl;
    QString m_failedImageUrl;
    // What the last rendering was made from: a message of the same uid, type and content shows the same.
    Zorvanta::MessageType m_renderedType = Zorvanta::MessageType::TEXT;
    QString m_renderedUid;
    QString m_renderedRaw;
    QString m_renderedText;
    QPointer<QMenu> m_menu;
    // A rich rendering before it was inked for the fill, and the theme it was inked for.
    QString m_richText;
    bool m_inkedDark = false;

private:
    // What the context menu asks of the chat page.
    enum class Request { Favorite, Forward, Quote, Recall };
    // Whether the message can be asked for it now: the menu's enabling, checked again when the
    // choice runs.
    bool offers(Request request) const;
    void emitRequest(Request request, const Zorvanta::MessagePtr &message);

    void createBubbleWidgets();
    void finishBubbleShape();
    void setBubbleMaxWidth(int width);
    void showImageFailure(const QString &text);
    void askAgainForFailedPictures();
    void showThumbnail(const QPixmap &thumbnail);
    void applyContentStyle();
    // The bubble's fill and tail and the text's style for the theme; a shown picture keeps its own.
    void applyThemeColours();
    void showStatusMark();
    void layOutContentNow();

    // Tests reach the members through this class (tests/ui/chat/MessageBubbleAccess.h).
    friend class MessageBubbleAccess;
};
