// Theme re-styling, the saved input height and the screenshot editor's results.
#include "ui/chat/ChatPage.h"

using namespace Zorvanta;

bool ChatPage::event(QEvent *event)
{
    // Placeholder: the page's own re-styling comes later; the frame re-styles itself.
    return BasePage::event(event);
}

// Placeholders until theme and editor results are built.
void ChatPage::applyThemeStyles() {}
void ChatPage::saveInputHeight() {}
void ChatPage::onEditorSaveClicked(const QPixmap &) {}
void ChatPage::onEditorSendClicked(const QPixmap &) {}
void ChatPage::onEditorCancelled() {}
