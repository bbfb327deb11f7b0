// The chat page as it opens: no thread chosen yet; then after a change of user, which closes the
// open thread and disables the input and the send button.
#include "tests/tools/chat_gallery/ChatGallery.h"

#include "core/User.h"
#include "ui/chat/ChatPage.h"

namespace {

bool renderChatPage(const ChatGallery::Context &context)
{
    ChatPage page;
    page.resize(1000, 700);
    bool ok = context.save(&page, QStringLiteral("chat_page_empty"));
    page.setCurrentUser(Zorvanta::UserPtr::create(QStringLiteral("gallery-user")));
    ok &= context.save(&page, QStringLiteral("chat_page_no_thread"));
    return ok;
}

} // namespace

ZV_GALLERY_SECTION("page", renderChatPage);
