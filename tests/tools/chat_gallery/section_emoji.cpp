// The emoji panel as it opens (笑脸) and on 最近 after a few picks.
#include "tests/tools/chat_gallery/ChatGallery.h"

#include "ui/chat/EmojiPanel.h"

#include <QCoreApplication>
#include <QPushButton>

namespace {

bool renderEmojiPanel(const ChatGallery::Context &context)
{
    EmojiPanel smileys;
    bool ok = context.save(&smileys, QStringLiteral("emoji_panel_smileys"));

    EmojiPanel recent;
    // Up to eleven symbols, then the two faces below: at most thirteen picks in all.
    for (const QString &emoji : EmojiPanel::emojisFor(EmojiPanel::Symbols).mid(0, 11))
        recent.recordRecent(emoji);
    recent.recordRecent(QStringLiteral("👍"));
    recent.recordRecent(QStringLiteral("😂"));
    // Direct children only, so buttons nested deeper don't shift the positions; the tab's enum
    // value is used as index into this list.
    const QList<QPushButton *> bar = recent.findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly);
    bar.at(EmojiPanel::Recent)->click();
    // Carries out pending deleteLater() calls now, for all objects, so widgets dropped that way
    // are gone before the picture.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ok &= context.save(&recent, QStringLiteral("emoji_panel_recent"));
    return ok;
}

} // namespace

ZV_GALLERY_SECTION("emoji", renderEmojiPanel);
