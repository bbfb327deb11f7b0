// The chat page after a live theme switch, with time separators and a recall notice; selected
// text in a bubble and in the input; a bubble's menu with an entry it cannot use; a pinned and
// muted thread's row menu; its pop-ups and dialogs: the emoji pop-up, an upload refused with its
// box (also with a long reason), a pin refused with its box, the message search with four hits
// (an order card among them) and refused with a long reason, and the forward chooser.
#include "tests/tools/chat_gallery/ChatGallery.h"

#include "network/HttpClient.h"
#include "network/MessageApi.h"
#include "network/ThreadApi.h"
#include "support/HttpTestServer.h"
#include "ui/chat/ChatPage.h"
#include "ui/chat/ChatPageAccess.h"
#include "ui/chat/EmojiPanel.h"
#include "ui/chat/ThreadListItem.h"
#include "ui/common/PeerTextBox.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

namespace {

using namespace Zorvanta;
using Zorvanta::Dark;
using Zorvanta::Light;

// A page with a signed-in agent and an open thread, its requests going to the gallery's peer.
struct SamplePage
{
    HttpClient client;
    MessageApi messageApi{&client};
    ChatPage page;
    ChatPageAccess in{page};
    ChatPage::Prompts prompts;

    explicit SamplePage(const ChatGallery::Context &context)
    {
        client.setBaseUrl(context.server->baseUrl());
        page.setHttpClient(&client);
        page.setMessageApi(&messageApi);
        auto agent = UserPtr::create(QStringLiteral("u-1"));
        agent->nickname = QStringLiteral("客服小王");
        in.currentUser() = agent;
        for (const char *title : {"王女士", "订单咨询 · 李先生", "售后群", "机器人客服", "张三"}) {
            auto thread = ThreadPtr::create(QStringLiteral("t-%1").arg(in.threads().size() + 1));
            thread->title = QString::fromUtf8(title);
            thread->topic = QStringLiteral("org/agent/") + thread->uid;
            in.threads().append(thread);
        }
        in.currentThread() = in.threads().first();
        page.resize(1000, 700);
    }
    void usePrompts() { page.setPrompts(prompts); }
};

QJsonObject historyMessage(const char *uid, const char *text, const QDateTime &at, bool ours)
{
    return QJsonObject{{"uid", uid},
                       {"type", "TEXT"},
                       {"status", "READ"},
                       {"content", QString::fromUtf8(text)},
                       {"createdAt", at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
                       {"threadUid", "t-1"},
                       {"userUid", ours ? "u-1" : "v-1"},
                       {"userName", ours ? "客服小王" : "王女士"}};
}

void serveHistory(const ChatGallery::Context &context)
{
    const QDateTime morning(QDate::currentDate().addDays(-1), QTime(9, 0));
    context.server->route(
        "GET", QStringLiteral("/api/v1/message/thread/uid"),
        ZvTest::HttpReply::envelope(
            200, QJsonObject{{"content", QJsonArray{historyMessage("h4", "好的，谢谢！", morning.addSecs(7300), false),
                                                    historyMessage("h3", "发错了，稍等", morning.addSecs(7200), true),
                                                    historyMessage("h2", "您好，请问有什么可以帮您？", morning.addSecs(60), true),
                                                    historyMessage("h1", "你好，我想问一下退货流程", morning, false)}}}));
}

// The sample page on screen with the first thread's four messages.
bool openHistory(SamplePage &sample)
{
    sample.page.setThreads(sample.in.threads());
    sample.page.show();
    if (!QTest::qWaitForWindowExposed(&sample.page))
        return false;
    sample.in.selectThread(sample.in.threads().first());
    return QTest::qWaitFor([&] { return sample.in.bubbles().size() == 4; }, 10000);
}

// Built in the other theme, then switched to the gallery's one while on screen.
bool renderThemeSwitchedPage(const ChatGallery::Context &context)
{
    serveHistory(context);
    Theme::setTheme(context.theme == Light ? Dark : Light);
    SamplePage sample(context);
    if (!openHistory(sample))
        return false;
    sample.page.onMessageRecalled(QStringLiteral("t-1"), QStringLiteral("h3"), QStringLiteral("u-1"));
    // A draft with an emoji picked from the pop-up.
    sample.prompts.runDialog = [](QDialog *popup) {
        emit popup->findChild<EmojiPanel *>()->emojiPicked(QStringLiteral("👍"));
        return int(QDialog::Accepted);
    };
    sample.usePrompts();
    sample.in.inputEdit()->setPlainText(QStringLiteral("不客气 "));
    sample.in.inputEdit()->moveCursor(QTextCursor::End);
    sample.in.toolButton(QStringLiteral("表情"))->click();
    Theme::setTheme(context.theme);
    QTest::qWait(150); // the deferred scrolls to the newest message
    return context.save(&sample.page, QStringLiteral("chat_page_theme_switched"));
}

// Part of a received bubble's text and of a draft selected, the draft focused as while typing.
bool renderSelection(const ChatGallery::Context &context)
{
    serveHistory(context);
    SamplePage sample(context);
    if (!openHistory(sample))
        return false;
    sample.in.bubble(QStringLiteral("h1"))->findChild<QLabel *>(QStringLiteral("contentLabel"))->setSelection(0, 7);
    sample.in.bubble(QStringLiteral("h2"))->findChild<QLabel *>(QStringLiteral("contentLabel"))->setSelection(3, 9);
    QTextEdit *input = sample.in.inputEdit();
    input->setPlainText(QStringLiteral("退货请在订单页点“申请售后”"));
    QTextCursor cursor = input->textCursor();
    cursor.setPosition(2);
    cursor.setPosition(8, QTextCursor::KeepAnchor);
    input->setTextCursor(cursor);
    input->setFocus();
    QTest::qWait(150); // the deferred scrolls to the newest message
    return context.save(&sample.page, QStringLiteral("chat_page_selection"));
}

// The context menu `target` opens at its centre, drawn as `name`.
bool saveContextMenu(const ChatGallery::Context &context, QWidget *target, const QString &name)
{
    bool ok = false;
    bool shown = false;
    QTimer::singleShot(100, target, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (menu) {
            ok = context.saveShown(menu, name);
            shown = true;
            menu->close();
        }
    });
    const QPoint at = target->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
    QCoreApplication::sendEvent(target, &event);
    // The menu has no loop of its own: it shows while events run.
    return QTest::qWaitFor([&] { return shown; }, 10000) && ok;
}

// The menu of someone else's message: "撤回" cannot be used and is drawn so.
bool renderBubbleMenu(const ChatGallery::Context &context)
{
    serveHistory(context);
    SamplePage sample(context);
    if (!openHistory(sample))
        return false;
    return saveContextMenu(context, sample.in.bubble(QStringLiteral("h4")), QStringLiteral("chat_bubble_menu"));
}

// The menu of a pinned and muted thread's row: each entry says what choosing it does now.
bool renderRowMenu(const ChatGallery::Context &context)
{
    SamplePage sample(context);
    const ThreadPtr thread = sample.in.threads().at(2);
    thread->top = true;
    thread->isMuted = true;
    sample.page.setThreads(sample.in.threads());
    sample.page.show();
    if (!QTest::qWaitForWindowExposed(&sample.page))
        return false;
    return saveContextMenu(context, sample.in.rows().at(0), QStringLiteral("chat_row_menu"));
}

bool renderEmojiPopup(const ChatGallery::Context &context)
{
    SamplePage sample(context);
    bool ok = false;
    sample.prompts.runDialog = [&](QDialog *popup) {
        ok = context.save(popup, QStringLiteral("chat_emoji_popup"));
        popup->close();
        return int(QDialog::Rejected);
    };
    sample.usePrompts();
    sample.in.toolButton(QStringLiteral("表情"))->click();
    return ok;
}

bool renderUploadFailure(const ChatGallery::Context &context, const QString &message, const QString &name)
{
    context.server->route("POST", QStringLiteral("/api/v1/upload/file"),
                          ZvTest::HttpReply::envelope(413, QJsonValue(), message));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("合同扫描件.png"));
    QImage(64, 64, QImage::Format_RGB32).save(path);

    SamplePage sample(context);
    bool ok = false;
    bool shown = false;
    // The box the page asks for, drawn instead of run.
    sample.prompts.warn = [&](QWidget *parent, const QString &title, const QString &text) {
        QMessageBox box(QMessageBox::Warning, title, QString(), QMessageBox::Ok, parent);
        PeerTextBox::setText(box, text);
        ok = context.save(&box, name);
        shown = true;
    };
    sample.prompts.openFileName = [&](QWidget *, const QString &, const QString &, const QString &) { return path; };
    sample.usePrompts();
    sample.in.toolButton(QStringLiteral("文件"))->click();
    return QTest::qWaitFor([&] { return shown; }, 10000) && ok;
}

// 置顶会话 refused by the service: the row goes back, and the box says why.
bool renderPinRefused(const ChatGallery::Context &context)
{
    context.server->route("POST", QStringLiteral("/api/v1/thread/update/top"),
                          ZvTest::HttpReply::envelope(500, QJsonValue(), QStringLiteral("i18n.error")));
    SamplePage sample(context);
    ThreadApi threadApi(&sample.client);
    sample.page.setThreadApi(&threadApi);
    bool ok = false;
    bool shown = false;
    sample.prompts.warn = [&](QWidget *parent, const QString &title, const QString &text) {
        QMessageBox box(QMessageBox::Warning, title, QString(), QMessageBox::Ok, parent);
        PeerTextBox::setText(box, text);
        ok = context.save(&box, QStringLiteral("chat_pin_refused_box"));
        shown = true;
    };
    sample.usePrompts();
    sample.page.setThreads(sample.in.threads());
    sample.page.show();
    if (!QTest::qWaitForWindowExposed(&sample.page))
        return false;
    sample.in.toggleThreadTop(sample.in.threads().at(2));
    return QTest::qWaitFor([&] { return shown; }, 10000) && ok;
}

QJsonObject hit(const char *uid, const char *type, const QJsonValue &content, const char *createdAt)
{
    return QJsonObject{{"uid", uid},         {"type", type},           {"status", "SENT"},
                       {"content", content}, {"createdAt", createdAt}, {"threadUid", "t-1"},
                       {"userUid", "v-1"},   {"userName", "王女士"}};
}

bool renderSearch(const ChatGallery::Context &context)
{
    const QJsonArray hits{
        hit("m-1", "TEXT", QStringLiteral("订单 20260309-118 什么时候发货？"), "2026-03-09 09:05:00"),
        hit("m-2", "IMAGE", QJsonObject{{"url", "https://files.example/a.png"}, {"label", "订单截图.png"}},
            "2026-03-09 09:06:00"),
        hit("m-3", "TEXT",
            QStringLiteral("您好，订单 20260309-118 已于今天下午从杭州仓发出，快递单号稍后会以短信通知您，请注意查收。"),
            "2026-03-09 15:42:00"),
        hit("m-4", "ORDER",
            QJsonObject{{"orderTitle", "保温杯 500ml x2"}, {"orderUid", "20260309-118"}, {"statusText", "已发货"},
                        {"totalAmount", 118}},
            "2026-03-09 15:43:00")};
    context.server->route("GET", QStringLiteral("/api/v1/message/query"),
                          ZvTest::HttpReply::envelope(200, QJsonObject{{"content", hits}}));
    SamplePage sample(context);
    sample.page.show();
    sample.in.chatHeader()->findChildren<QPushButton *>().first()->click();
    QDialog *dialog = sample.page.findChild<QDialog *>();
    if (!dialog)
        return false;
    auto *keyword = dialog->findChild<QLineEdit *>();
    auto *hint = dialog->findChild<QLabel *>();
    keyword->setText(QStringLiteral("订单"));
    QTest::keyClick(keyword, Qt::Key_Return);
    if (!QTest::qWaitFor([&] { return hint->text().startsWith(QStringLiteral("共")); }, 10000))
        return false;
    bool ok = context.save(dialog, QStringLiteral("chat_search_hits"));

    // Refused with a long reason: two lines of it, the list keeps its room.
    context.server->route("GET", QStringLiteral("/api/v1/message/query"),
                          ZvTest::HttpReply::envelope(503, QJsonValue(),
                                                      QStringLiteral("消息检索服务繁忙，请稍后再试。").repeated(200)));
    QTest::keyClick(keyword, Qt::Key_Return);
    if (!QTest::qWaitFor([&] { return hint->text().startsWith(QStringLiteral("搜索失败")); }, 10000))
        return false;
    return ok && context.save(dialog, QStringLiteral("chat_search_refused"));
}

bool renderForward(const ChatGallery::Context &context)
{
    SamplePage sample(context);
    bool shown = false;
    bool ok = false;
    sample.prompts.runDialog = [&](QDialog *dialog) {
        ok = context.save(dialog, QStringLiteral("chat_forward_dialog"));
        shown = true;
        return int(QDialog::Rejected);
    };
    sample.usePrompts();
    auto message = MessagePtr::create(QStringLiteral("m-9"));
    message->threadUid = sample.in.currentThread()->uid; // its own thread is no target
    message->setContent(QStringLiteral("请把这条转给售后"));
    QMetaObject::invokeMethod(&sample.page, "onBubbleForwardRequested", Q_ARG(Zorvanta::MessagePtr, message));
    // The chooser opens on a later turn.
    return QTest::qWaitFor([&] { return shown; }, 10000) && ok;
}

bool renderActions(const ChatGallery::Context &context)
{
    bool ok = renderThemeSwitchedPage(context);
    ok &= renderSelection(context);
    ok &= renderBubbleMenu(context);
    ok &= renderRowMenu(context);
    ok &= renderEmojiPopup(context);
    ok &= renderUploadFailure(context, QStringLiteral("文件大小超过限制（最大 20 MB）"),
                              QStringLiteral("chat_upload_failed_box"));
    // A long refusal: its first lines, the whole under the details.
    ok &= renderUploadFailure(context, QStringLiteral("上传服务拒绝了该文件：存储空间已满，请清理后重试。").repeated(120),
                              QStringLiteral("chat_upload_refused_long_box"));
    ok &= renderPinRefused(context);
    ok &= renderSearch(context);
    ok &= renderForward(context);
    return ok;
}

} // namespace

ZV_GALLERY_SECTION("actions", renderActions);
