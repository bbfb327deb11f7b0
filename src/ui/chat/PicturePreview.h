#pragma once

#include "core/Message.h"
#include "ui/chat/MessageBubble.h"

#include <QByteArray>
#include <QDialog>
#include <QImage>
#include <QUrl>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;

// A picture shown large, to turn and to save. Opened from its bubble, it lives apart from it:
// owned by the bubble's window and holding its own copy of the picture (the bytes it came in and
// a copy decoded at the size the screen shows), so it stays open, turned as the user left it,
// while the thread goes on and the view drops the bubble. It closes when the user closes it,
// when the picture's writer recalls it and when the signed-in user changes (the chat page's doing,
// through MessageWindows).
class PicturePreview : public QDialog
{
    Q_OBJECT

public:
    // The name 下载 proposes for the picture, given its bytes.
    using ProposedName = std::function<QString(const QByteArray &bytes)>;

    // Opens, modally without a loop of its own, the preview of the picture at `url` (an address
    // the fetcher gave) of `message` over the window of `from`. The prompts ask for the path and
    // tell a failed save.
    static PicturePreview *open(const Zorvanta::MessagePtr &message, const QUrl &url, ProposedName proposedName,
                                QWidget *from, const MessageBubble::Prompts &prompts);
    // Quarter turns clockwise, as shown.
    int turns() const { return m_turns; }

private:
    PicturePreview(const Zorvanta::MessagePtr &message, const QUrl &url, ProposedName proposedName,
                   QWidget *window, const MessageBubble::Prompts &prompts);

    void arrived(const QImage &picture, const QByteArray &bytes);
    // 下载 saves these, whether or not the preview's own copy is decoded yet.
    void hold(const QByteArray &bytes);
    void fit();
    void turn();
    void save();

    QUrl m_url;
    ProposedName m_proposedName;
    MessageBubble::Prompts m_prompts;
    // Decoded at the size the screen shows, turned as shown.
    QImage m_picture;
    // As they came: 下载 writes these, at full size.
    QByteArray m_bytes;
    int m_turns = 0;
    QScrollArea *m_scrollArea = nullptr;
    QLabel *m_imageLabel = nullptr;
    QPushButton *m_rotateButton = nullptr;
    QPushButton *m_downloadButton = nullptr;
};
