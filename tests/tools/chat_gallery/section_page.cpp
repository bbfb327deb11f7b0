// The chat page as it opens: no thread chosen yet.
#include "tests/tools/chat_gallery/ChatGallery.h"

#include "ui/chat/ChatPage.h"

namespace {

bool renderChatPage(const ChatGallery::Context &context)
{
    ChatPage page;
    page.resize(1000, 700);
    return context.save(&page, QStringLiteral("chat_page_empty"));
}

} // namespace

ZV_GALLERY_SECTION("page", renderChatPage);
