// Thread rows in the chat page's list: selected, hovered, pinned, muted, many unread and marked by
// the keyboard, the fallback letter, an avatar from the local peer, markup in a title, a cut
// preview, a right-to-left title, a title behind invisible marks, a long file name and a draft
// left in a thread;
// then the header of the right-to-left thread opened.
#include "tests/tools/chat_gallery/ChatGallery.h"
#include "tests/tools/gallery/GalleryPictures.h"

#include "support/HttpTestServer.h"
#include "ui/chat/ChatPage.h"
#include "ui/chat/ChatPageAccess.h"
#include "ui/chat/ThreadListItem.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QListWidget>
#include <QTest>

using namespace Zorvanta;

namespace {

ThreadPtr thread(const QString &uid, const QString &nickname, const QString &topic, const QString &content,
                 const QDateTime &updatedAt, int unread)
{
    auto t = ThreadPtr::create(uid);
    t->userNickname = nickname;
    t->title = nickname;
    t->topic = topic;
    t->content = content;
    t->updatedAt = updatedAt;
    t->unreadCount = unread;
    return t;
}

bool renderRows(const ChatGallery::Context &context)
{
    context.server->route("GET", QStringLiteral("/api/gallery/avatar.png"),
                          ZvTest::HttpReply::raw(200, ChatGallery::avatarPng(QColor("#4F8EF7"), QColor("#9B5DE5")), "image/png"));
    const QDateTime now = QDateTime::currentDateTime();

    QList<ThreadPtr> threads;
    threads << thread("selected", "客服小王", "org/agent/1", "您好，请问有什么可以帮您？", now, 0);
    threads.last()->userAvatar = QStringLiteral("gallery/avatar.png");
    threads << thread("hovered", "Alice Chen", "org/robot/1", "好的，我马上处理", now.addDays(-1), 3);
    threads << thread("pinned", "产品讨论群", "org/group/1", "[图片]", now.addDays(-40), 12);
    threads.last()->isPinned = true;
    threads << thread("muted", "通知群", "org/group/2", "今晚八点系统维护", now.addDays(-3), 5);
    threads.last()->isMuted = true;
    threads << thread("many", "Bob", "", "收到", now.addYears(-1), 150);
    threads << thread("letter", "zed", "", "", now.addSecs(-600), 0);
    threads << thread("markup", "<b>x</b>", "", "<i>not italic</i>", now, 1);
    threads << thread("long", "长消息", "org/ticket/1",
                      "这是一条很长很长的消息预览，超过三十个字符时会在这里被截断并加上省略号", now, 0);
    // A right-to-left title keeps to the row's left edge; a title behind an invisible mark
    // still gives its first visible letter.
    threads << thread("rtl", "متجر السعادة", "", "شكرا لك", now.addSecs(-120), 0);
    threads << thread("invisible", "\u200B\u200F客服小李", "", "在的", now.addSecs(-180), 0);
    // A long file name gives way in its middle: its extension shows.
    threads << thread("file", "采购部", "", "", now.addSecs(-240), 0);
    threads.last()->updateLastMessage(MessagePtr::create(Message::fromJson(
        QJsonObject{{"uid", "m-file"}, {"type", "FILE"},
                    {"content", R"({"name":"2025年第四季度华东区域销售数据汇总（最终版）.xlsx","size":48213})"},
                    {"createdAt", now.addSecs(-240).toString(Qt::ISODate)}})));
    threads << thread("draft", "李娜", "org/member/1", "谢谢！有结果了告诉我。", now.addSecs(-60), 1);

    ChatPage page;
    page.resize(1000, 1100);
    ChatPageAccess in(page);
    QListWidget *list = in.threadList();
    QList<ThreadListItem *> rows;
    for (const ThreadPtr &t : threads) {
        auto *row = new ThreadListItem(list);
        row->setThread(t);
        auto *item = new QListWidgetItem(list);
        item->setSizeHint(row->sizeHint());
        list->setItemWidget(item, row);
        rows << row;
    }
    rows.first()->setSelected(true);
    rows.at(4)->setCurrent(true);
    rows.last()->setDraft(QStringLiteral("稍等，我查一下\n排队日志"));
    page.show();
    if (!QTest::qWaitForWindowExposed(&page))
        return false;
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(rows.at(1), &enter);
    const auto avatarShown = [&rows] {
        const QLabel *avatar = rows.first()->findChild<QLabel *>(QStringLiteral("avatarLabel"));
        return !avatar->pixmap().isNull();
    };
    if (!QTest::qWaitFor(avatarShown, 5000))
        return false;
    if (!context.save(in.threadPanel(), QStringLiteral("thread_rows")))
        return false;
    // The header of an open right-to-left thread keeps its layout.
    in.selectThread(threads.at(threads.size() - 4));
    return context.save(in.chatHeader(), QStringLiteral("chat_header_rtl"));
}

} // namespace

ZV_GALLERY_SECTION("rows", renderRows);
