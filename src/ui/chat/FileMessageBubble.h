#pragma once

#include "ui/chat/MessageBubble.h"

class QFrame;
class QLabel;
class QPushButton;

// A bubble with a file card at its top: an extension badge, the file name, its size or a
// download hint, and, when the message carries an address, buttons to copy it and to save
// the file.
class FileMessageBubble : public MessageBubble
{
    Q_OBJECT

public:
    FileMessageBubble(const Zorvanta::MessagePtr &message, const Zorvanta::UserPtr &currentUser,
                      QWidget *parent = nullptr);

    // Badge colour and text for a file name.
    static QColor badgeColor(const QString &fileName);
    static QString badgeText(const QString &fileName);
    static int badgePixelSize(const QString &fileName);
    // The name the card shows: the given one, else the last path part of the address.
    static QString displayName(const QString &name, const QString &url);

protected:
    bool event(QEvent *event) override;
    void setupFileCard();

private:
    // The card's texts, rule and buttons in the colours that read on the bubble's fill in the
    // current theme.
    void applyCardColours();
    void downloadFile(const QString &url, const QString &fileName);

    QLabel *m_fileName = nullptr;
    QLabel *m_fileSize = nullptr;
    QFrame *m_fileRule = nullptr;
    QPushButton *m_copyButton = nullptr;
    QPushButton *m_downloadButton = nullptr;
};
