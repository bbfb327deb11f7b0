// Writes PNGs of the chat workspace's widgets in both themes.
// Usage: zv_chat_gallery [output folder] [section ...]   (default folder: ./chat-gallery)
#include "tests/tools/chat_gallery/ChatGallery.h"

int main(int argc, char **argv)
{
    return Gallery::run(argc, argv, QStringLiteral("chat-gallery"), QStringLiteral("zorvanta-chat-gallery"));
}
