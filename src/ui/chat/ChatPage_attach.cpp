// Attachments, emoji and screenshots: uploads sent as messages, the emoji pop-up, the overlay.
#include "ui/chat/ChatPage.h"

using namespace Zorvanta;

// Placeholders until attachments are built; the overlay pointer stays null until then.
void ChatPage::createScreenshotOverlay() {}
void ChatPage::deleteScreenshotOverlay() {}
void ChatPage::onEmojiButtonClicked() {}
void ChatPage::onFileButtonClicked() {}
void ChatPage::onImageButtonClicked() {}
void ChatPage::onVoiceButtonClicked() {}
void ChatPage::uploadAndSendFile(const QString &) {}
bool ChatPage::isImageFile(const QString &) const { return false; }
void ChatPage::onScreenshotClicked() {}
void ChatPage::onScreenshotCompleted(const QPixmap &) {}
void ChatPage::onScreenshotCancelled() {}
