// The chat page fed by the real APIs from the local peer: twenty threads (pinned, muted, unread
// badges) ending in the load-more row, and an open thread with its history, time separators,
// received, sent and failed messages and the quote bar; threads of three and of thirty messages;
// a visitor with a very long name quoted with a long number; a visitor with a 1 MB name who sends
// runs without a place to break; a thread whose faces are held back, its letters shown meanwhile;
// a thread without a face, with emoji and text in its input; a quote whose message was recalled.
#include "tests/tools/chat_gallery/ChatGallery.h"
#include "tests/tools/gallery/GalleryPictures.h"

#include "network/HttpClient.h"
#include "network/MessageApi.h"
#include "network/ThreadApi.h"
#include "support/HttpTestServer.h"
#include "ui/chat/ChatPage.h"
#include "ui/chat/ChatPageAccess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QTextEdit>

using namespace Zorvanta;
using ZvTest::HttpReply;

namespace {

const QStringList Names = {"王女士", "李先生", "售后工作组", "智能助手", "张经理", "陈同学", "产品咨询群",
                           "赵女士", "物流查询", "<b>x</b>", "周先生", "吴女士", "郑先生", "技术支持组",
                           "冯女士", "VIP 客户", "褚先生", "卫女士", "蒋先生", "沈女士"};
const QStringList Previews = {"好的，谢谢！", "[图片]", "订单什么时候发货？", "您好，请问有什么可以帮您？",
                              "明天上午可以吗", "[文件] 报价单.pdf", "大家好", "已经收到了"};

QString serverTime(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QJsonArray threads(const QString &avatarBase)
{
    static const QStringList kinds = {"agent", "agent", "group", "robot", "agent", "ticket", "group"};
    QJsonArray list;
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < Names.size(); ++i) {
        QJsonObject t{{"uid", QStringLiteral("t-%1").arg(i)},
                      {"title", Names.at(i)},
                      {"topic", QStringLiteral("org/%1/t-%2").arg(kinds.at(i % kinds.size())).arg(i)},
                      {"content", Previews.at(i % Previews.size())},
                      {"updatedAt", serverTime(now.addSecs(-i * 5000))},
                      {"unreadCount", i % 3 == 0 ? (i == 3 ? 128 : i + 1) : 0},
                      {"top", i < 2},
                      {"isMuted", i % 4 == 1}};
        if (i % 2 == 0)
            t.insert("userAvatar", avatarBase + (i % 4 == 0 ? "a.png" : "b.png"));
        list.append(t);
    }
    return list;
}

QJsonObject historyMessage(const QString &uid, const QString &text, const QDateTime &at, bool fromAgent)
{
    return QJsonObject{{"uid", uid},
                       {"type", "TEXT"},
                       {"status", "READ"},
                       {"content", text},
                       {"createdAt", serverTime(at)},
                       {"threadUid", "t-0"},
                       {"userUid", fromAgent ? "agent-1" : "visitor-1"},
                       {"userName", fromAgent ? "小张" : "王女士"},
                       {"userAvatar", fromAgent ? "gallery/flow/b.png" : "gallery/flow/a.png"}};
}

// The page behind real APIs on the gallery's peer, signed in as agent-1.
struct FlowPage
{
    HttpClient client;
    ThreadApi threadApi{&client};
    MessageApi messageApi{&client};
    ChatPage page;
    ChatPageAccess in{page};

    explicit FlowPage(const Gallery::Context &context)
    {
        ZvTest::HttpTestServer *server = context.server;
        server->route("GET", "/api/gallery/flow/a.png",
                      HttpReply::raw(200, Gallery::avatarPng(QColor("#F7B267"), QColor("#F25C54")), "image/png"));
        server->route("GET", "/api/gallery/flow/b.png",
                      HttpReply::raw(200, Gallery::avatarPng(QColor("#4F8EF7"), QColor("#9B5DE5")), "image/png"));
        server->route("GET", "/api/v1/thread/query",
                      HttpReply::envelope(200, QJsonObject{{"content", threads(server->baseUrl() + "api/gallery/flow/")},
                                                           {"totalElements", 57},
                                                           {"number", 0},
                                                           {"last", false}}));
        client.setBaseUrl(server->baseUrl());
        client.setAccessToken(QStringLiteral("gallery"));
        page.setThreadApi(&threadApi);
        page.setMessageApi(&messageApi);
        auto me = UserPtr::create(QStringLiteral("agent-1"));
        me->nickname = QStringLiteral("小张");
        me->avatar = QStringLiteral("gallery/flow/b.png");
        page.setCurrentUser(me);
        page.resize(1000, 720);
    }

    bool loaded()
    {
        page.onPageActivated();
        return QTest::qWaitFor([this] { return !in.isLoadingMore() && !in.rows().isEmpty(); }, 5000);
    }
    // Shown, the thread list loaded and its first thread opened with `count` bubbles.
    bool openFirstThread(int count)
    {
        page.show();
        if (!QTest::qWaitForWindowExposed(&page) || !loaded())
            return false;
        emit in.rows().at(0)->clicked();
        return QTest::qWaitFor([this, count] { return in.bubbles().size() == count; }, 5000);
    }
    bool avatarsShown(int rows)
    {
        return QTest::qWaitFor(
            [this, rows] {
                const QList<ThreadListItem *> shown = in.rows();
                for (int i = 0; i < rows && i < shown.size(); i += 2) {
                    const QLabel *avatar = shown.at(i)->findChild<QLabel *>(QStringLiteral("avatarLabel"));
                    if (!avatar || avatar->pixmap().isNull())
                        return false;
                }
                return true;
            },
            5000);
    }
    // The header's avatar and every shown bubble's.
    bool bubbleAvatarsShown()
    {
        return QTest::qWaitFor(
            [this] {
                if (in.headerAvatarLabel()->pixmap().isNull())
                    return false;
                for (MessageBubble *bubble : in.bubbles()) {
                    const QLabel *avatar = bubble->findChild<QLabel *>(QStringLiteral("avatarLabel"));
                    if (avatar && avatar->isVisible() && avatar->pixmap().isNull())
                        return false;
                }
                return true;
            },
            5000);
    }
};

bool renderThreads(const ChatGallery::Context &context)
{
    FlowPage f(context);
    f.page.show();
    if (!QTest::qWaitForWindowExposed(&f.page) || !f.loaded() || !f.avatarsShown(8))
        return false;
    if (!context.save(&f.page, QStringLiteral("flow_threads")))
        return false;
    // The whole list at once, down to the load-more row (scrolling near the end would load).
    f.page.resize(1000, 1900);
    if (!f.in.loadMoreButton() || !f.avatarsShown(20))
        return false;
    return context.save(f.in.threadPanel(), QStringLiteral("flow_threads_all"));
}

bool renderOpenThread(const ChatGallery::Context &context)
{
    FlowPage f(context);
    const QDateTime today = QDateTime(QDate::currentDate(), QTime(9, 0));
    // Newest first, as the service answers.
    context.server->route(
        "GET", "/api/v1/message/thread/uid",
        HttpReply::envelope(200, QJsonObject{{"content",
                                               QJsonArray{historyMessage("h5", "好的，麻烦您了", today.addSecs(1500), false),
                                                          historyMessage("h4", "我帮您查一下物流，请稍等。", today.addSecs(1380), true),
                                                          historyMessage("h3", "订单号 20250618001", today.addSecs(120), false),
                                                          historyMessage("h2", "您好，请问有什么可以帮您？", today.addSecs(60), true),
                                                          historyMessage("h1", "你好，我的快递一直没到", today.addDays(-1), false)}}}));
    context.server->route("GET", "/api/v1/thread/query/uid",
                          HttpReply::envelope(200, threads(context.server->baseUrl() + "api/gallery/flow/").at(0).toObject()));
    int sends = 0;
    context.server->setHandler([&sends](const ZvTest::HttpRequestRecord &r) -> std::optional<HttpReply> {
        if (r.path != QLatin1String("/api/v1/message/rest/send"))
            return std::nullopt;
        // The first goes through, the second is refused.
        if (sends++ == 0)
            return HttpReply::envelope(200, historyMessage("srv-1", "x", QDateTime::currentDateTime(), true));
        return HttpReply::json(200, QJsonObject{{"code", 500}, {"message", "busy"}});
    });
    if (!f.openFirstThread(5))
        return false;

    for (const QString &text : {QStringLiteral("物流显示明天送达，请留意查收。"), QStringLiteral("还有其他问题吗？")}) {
        f.in.inputEdit()->setPlainText(text);
        QMetaObject::invokeMethod(&f.page, "onSendMessage");
    }
    const bool outcomes = QTest::qWaitFor(
        [&f] {
            const QList<MessageBubble *> bubbles = f.in.bubbles();
            return bubbles.size() == 7 && bubbles.at(5)->message()->status == MessageStatus::SENT
                && bubbles.at(6)->message()->status == MessageStatus::FAILED;
        },
        5000);
    context.server->setHandler({});
    if (!outcomes)
        return false;
    f.in.startQuoteReply(f.in.bubbles().at(4)->message());
    f.in.inputEdit()->setPlainText(QStringLiteral("收到，我这边"));
    const bool pictures = f.bubbleAvatarsShown();
    QTest::qWait(150); // the deferred scrolls to the newest message
    return pictures && context.save(&f.page, QStringLiteral("flow_open_thread"));
}

// An open thread of `count` messages at 1080 x 720: rows at their own height from the top, each
// bubble as wide as its text, only the long line wrapping.
bool renderThreadOf(const ChatGallery::Context &context, int count, const QString &name)
{
    static const QStringList texts = {
        "hello, test message 1", "张伟，下午三点的需求评审别忘了。", "好的👍 收到了，谢谢🙏",
        "订单已发货\n预计明天上午送达，请留意查收\n谢谢",
        "这是一段很长的说明文字，需要在气泡的最大宽度处折行，其余的短消息都只占一行，气泡只有文字那么宽。",
        "OK", "请问发票什么时候能开好？"};
    FlowPage f(context);
    const QDateTime start = QDateTime(QDate::currentDate(), QTime(9, 0));
    QJsonArray newestFirst;
    for (int i = count - 1; i >= 0; --i) {
        newestFirst.append(historyMessage(QStringLiteral("n%1").arg(i), texts.at(i % texts.size()),
                                          start.addSecs(i * 90), i % 3 == 1));
    }
    context.server->route("GET", "/api/v1/message/thread/uid",
                          HttpReply::envelope(200, QJsonObject{{"content", newestFirst}}));
    context.server->route("GET", "/api/v1/thread/query/uid",
                          HttpReply::envelope(200, threads(context.server->baseUrl() + "api/gallery/flow/").at(0).toObject()));
    f.page.resize(1080, 720);
    if (!f.openFirstThread(count))
        return false;
    const bool pictures = f.bubbleAvatarsShown();
    QTest::qWait(150); // the deferred scrolls to the newest message
    return pictures && context.save(&f.page, name);
}

// A visitor whose name is 2000 characters long sends a long waybill number: the name is cut where
// its row has room, the agent's bubbles stay in view, and the sent quotation and the quote bar
// show whole lines, ending with "…" where they were cut.
bool renderLongNameAndQuote(const ChatGallery::Context &context)
{
    FlowPage f(context);
    const QDateTime today = QDateTime(QDate::currentDate(), QTime(9, 0));
    QJsonObject visitor = historyMessage(QStringLiteral("l2"),
                                         QStringLiteral("运单号：77001234567890127700123456789012，麻烦帮我查一下物流"
                                                        "到哪里了，已经三天没有更新了，我这边比较着急，明天之前"
                                                        "一定要收到，谢谢！"),
                                         today.addSecs(60), false);
    visitor.insert("userName", QStringLiteral("王女士的超长昵称").repeated(250));
    context.server->route(
        "GET", "/api/v1/message/thread/uid",
        HttpReply::envelope(200, QJsonObject{{"content", QJsonArray{visitor, historyMessage(QStringLiteral("l1"),
                                                                                              "您好，请问有什么可以帮您？",
                                                                                              today, true)}}}));
    context.server->route("GET", "/api/v1/thread/query/uid",
                          HttpReply::envelope(200, threads(context.server->baseUrl() + "api/gallery/flow/").at(0).toObject()));
    context.server->route("POST", "/api/v1/message/rest/send",
                          HttpReply::envelope(200, historyMessage("srv-1", "x", QDateTime::currentDateTime(), true)));
    if (!f.openFirstThread(2))
        return false;
    const MessagePtr quoted = f.in.bubble(QStringLiteral("l2"))->message();
    f.in.startQuoteReply(quoted);
    f.in.inputEdit()->setPlainText(QStringLiteral("收到，我马上查一下这个单号。"));
    QMetaObject::invokeMethod(&f.page, "onSendMessage");
    const bool sent = QTest::qWaitFor(
        [&f] { return f.in.bubbles().size() == 3 && f.in.bubbles().last()->message()->status == MessageStatus::SENT; },
        5000);
    if (!sent)
        return false;
    f.in.startQuoteReply(quoted);
    f.in.inputEdit()->setPlainText(QStringLiteral("另外"));
    const bool pictures = f.bubbleAvatarsShown();
    QTest::qWait(150); // the deferred scrolls to the newest message
    return pictures && context.save(&f.page, QStringLiteral("flow_long_name_and_quote"));
}

// A message of `type` from the visitor whose content is the JSON object, as the service sends it.
QJsonObject contentMessage(const QString &uid, const char *type, const QJsonObject &content, const QDateTime &at)
{
    QJsonObject message = historyMessage(uid, QString(), at, false);
    message.insert("type", QLatin1String(type));
    message.insert("content", QString::fromUtf8(QJsonDocument(content).toJson(QJsonDocument::Compact)));
    return message;
}

// A visitor whose name is 1 MB (350,000 characters) as the thread's nickname and as the sender,
// quoted: the names are cut with "…" where they have room. The visitor sends runs without a
// place to break (a waybill number, an address, a goods title, a robot's answer, a notice's
// number): each wraps inside its bubble, and every character of it is shown.
bool renderLongRunsAndNames(const ChatGallery::Context &context)
{
    FlowPage f(context);
    const QString name = QStringLiteral("王女士的超长昵称").repeated(43750);
    const QString base = context.server->baseUrl() + "api/gallery/flow/";
    QJsonArray list = threads(base);
    QJsonObject first = list.at(0).toObject();
    first.insert("userNickname", name);
    list.replace(0, first);
    context.server->route("GET", "/api/v1/thread/query",
                          HttpReply::envelope(200, QJsonObject{{"content", list}, {"totalElements", 57}, {"number", 0},
                                                               {"last", false}}));
    context.server->route("GET", "/api/v1/thread/query/uid", HttpReply::envelope(200, first));

    const QDateTime today = QDateTime(QDate::currentDate(), QTime(9, 0));
    QJsonArray oldestFirst{
        historyMessage("r1", QStringLiteral("运单号") + QStringLiteral("7700123456789012").repeated(8), today, false),
        contentMessage("r2", "LOCATION",
                       {{"address", QStringLiteral("Building-7/Unit-12/") + QStringLiteral("0123456789").repeated(8)}},
                       today.addSecs(30)),
        contentMessage("r3", "GOODS",
                       {{"title", QStringLiteral("SKU-") + QStringLiteral("ZV2025WINTERCOAT").repeated(4)},
                        {"price", 399},
                        {"description", QStringLiteral("羽绒服")}},
                       today.addSecs(60)),
        contentMessage("r4", "ROBOT", {{"answer", QStringLiteral("您的退款编号是 ") + QStringLiteral("RF").repeated(40) + QStringLiteral("，请保存。")}},
                       today.addSecs(90)),
        contentMessage("r5", "NOTICE", {{"title", "系统通知"}, {"content", QStringLiteral("4000123456789").repeated(12)}},
                       today.addSecs(120)),
    };
    QJsonArray newestFirst;
    for (qsizetype i = oldestFirst.size() - 1; i >= 0; --i) {
        QJsonObject message = oldestFirst.at(i).toObject();
        message.insert("userName", name);
        newestFirst.append(message);
    }
    context.server->route("GET", "/api/v1/message/thread/uid",
                          HttpReply::envelope(200, QJsonObject{{"content", newestFirst}}));
    f.page.resize(1000, 1080);
    if (!f.openFirstThread(5))
        return false;
    f.in.startQuoteReply(f.in.bubble(QStringLiteral("r1"))->message());
    const bool pictures = f.bubbleAvatarsShown();
    QTest::qWait(150); // the deferred scrolls to the newest message
    return pictures && context.save(&f.page, QStringLiteral("flow_long_runs_and_names"));
}

// Faces held back by the peer: the open thread's header and the rows show their letters.
bool renderWaitingHeaderAvatar(const ChatGallery::Context &context)
{
    FlowPage f(context);
    // An address of its own in each theme: a face kept from the other theme would show at once.
    const QString held = QStringLiteral("/api/gallery/flow/held-%1/").arg(context.themeName());
    const QByteArray face = Gallery::avatarPng(QColor("#F7B267"), QColor("#F25C54"));
    for (const char *name : {"a.png", "b.png"})
        context.server->route("GET", held + QLatin1String(name), HttpReply::raw(200, face, "image/png").held());
    const QJsonArray list = threads(context.server->baseUrl() + held.mid(1));
    context.server->route("GET", "/api/v1/thread/query",
                          HttpReply::envelope(200, QJsonObject{{"content", list}, {"totalElements", 57}, {"number", 0},
                                                               {"last", false}}));
    context.server->route("GET", "/api/v1/thread/query/uid", HttpReply::envelope(200, list.at(0).toObject()));
    const QDateTime today = QDateTime(QDate::currentDate(), QTime(9, 0));
    context.server->route(
        "GET", "/api/v1/message/thread/uid",
        HttpReply::envelope(200, QJsonObject{{"content", QJsonArray{historyMessage("w2", "您好，请问有什么可以帮您？",
                                                                                  today.addSecs(60), true),
                                                                    historyMessage("w1", "头像还在路上", today, false)}}}));
    if (!f.openFirstThread(2) || !context.server->waitForHeld(1))
        return false;
    QLabel *header = f.in.headerAvatarLabel();
    QTest::qWait(300);
    const bool letter = header->pixmap().isNull() && header->text() == Names.at(0).left(1);
    const bool saved = letter && context.save(&f.page, QStringLiteral("flow_header_avatar_waiting"));
    // The faces come at last and take the letters' place; later asks are answered at once.
    for (const char *name : {"a.png", "b.png"})
        context.server->route("GET", held + QLatin1String(name), HttpReply::raw(200, face, "image/png"));
    context.server->releaseAll();
    return saved && QTest::qWaitFor([header] { return !header->pixmap().isNull(); }, 5000);
}

// A thread without a face: the header shows its letter, as its row does. In its input, emoji
// picked from the panel in the colour font, and what is typed after them, straight on and after
// End, in the input's own.
bool renderFacelessThreadAndEmojiInput(const ChatGallery::Context &context)
{
    FlowPage f(context);
    context.server->route("GET", "/api/v1/message/thread/uid",
                          HttpReply::envelope(200, QJsonObject{{"content", QJsonArray{historyMessage(
                                                                   "e1", "请问今天能发货吗？",
                                                                   QDateTime::currentDateTime().addSecs(-60), false)}}}));
    f.page.show();
    if (!QTest::qWaitForWindowExposed(&f.page) || !f.loaded())
        return false;
    emit f.in.rows().at(1)->clicked();
    if (!QTest::qWaitFor([&f] { return f.in.bubbles().size() == 1; }, 5000))
        return false;
    auto *input = static_cast<ChatInputEdit *>(f.in.inputEdit());
    input->setFocus();
    input->insertPlainText(QStringLiteral("好的 "));
    input->insertEmoji(QStringLiteral("😀"));
    QTest::keyClicks(input, QStringLiteral("456 ok"));
    input->insertEmoji(QStringLiteral("👍"));
    QTest::keyClick(input, Qt::Key_Home);
    QTest::keyClick(input, Qt::Key_End);
    QTest::keyClicks(input, QStringLiteral(" 123"));
    return context.save(&f.page, QStringLiteral("flow_faceless_thread_emoji_input"));
}

// The visitor takes back the message the agent was replying to: the quote bar says the quote
// is gone, in its place, and what the agent typed stays.
bool renderQuoteRecalled(const ChatGallery::Context &context)
{
    FlowPage f(context);
    const QDateTime today = QDateTime(QDate::currentDate(), QTime(9, 0));
    context.server->route(
        "GET", "/api/v1/message/thread/uid",
        HttpReply::envelope(200, QJsonObject{{"content", QJsonArray{historyMessage("r2", "客户甲的底价：每吨 4800 元",
                                                                                  today.addSecs(60), false),
                                                                    historyMessage("r1", "您好，请问有什么可以帮您？",
                                                                                  today, true)}}}));
    context.server->route("GET", "/api/v1/thread/query/uid",
                          HttpReply::envelope(200, threads(context.server->baseUrl() + "api/gallery/flow/").at(0).toObject()));
    if (!f.openFirstThread(2))
        return false;
    f.in.startQuoteReply(f.in.bubble(QStringLiteral("r2"))->message());
    f.in.inputEdit()->setPlainText(QStringLiteral("好的，我和主管确认一下"));
    f.page.onMessageRecalled(QStringLiteral("t-0"), QStringLiteral("r2"), QStringLiteral("visitor-1"));
    const bool pictures = f.bubbleAvatarsShown();
    QTest::qWait(150); // the deferred scrolls to the newest message
    return pictures && !f.in.quotedMessage() && f.in.quoteBar()->isVisible()
        && context.save(&f.page, QStringLiteral("flow_quote_recalled"));
}

bool renderThreeMessages(const ChatGallery::Context &context)
{
    return renderThreadOf(context, 3, QStringLiteral("flow_thread_of_three"));
}

bool renderThirtyMessages(const ChatGallery::Context &context)
{
    return renderThreadOf(context, 30, QStringLiteral("flow_thread_of_thirty"));
}

} // namespace

ZV_GALLERY_SECTION("flow threads", renderThreads);
ZV_GALLERY_SECTION("flow open thread", renderOpenThread);
ZV_GALLERY_SECTION("flow thread of three", renderThreeMessages);
ZV_GALLERY_SECTION("flow thread of thirty", renderThirtyMessages);
ZV_GALLERY_SECTION("flow long name and quote", renderLongNameAndQuote);
ZV_GALLERY_SECTION("flow quote recalled", renderQuoteRecalled);
ZV_GALLERY_SECTION("flow long runs and names", renderLongRunsAndNames);
ZV_GALLERY_SECTION("flow waiting header avatar", renderWaitingHeaderAvatar);
ZV_GALLERY_SECTION("flow faceless thread and emoji input", renderFacelessThreadAndEmojiInput);
