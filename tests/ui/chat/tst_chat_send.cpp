// Sending without MQTT: the outgoing message JSON, the REST road and its outcome on the bubble,
// inputs that send nothing, quoting, a send to a thread that is not the open one, and the draft
// each thread keeps of what was typed and quoted in it.
#include "ChatFlowFixture.h"

#include "support/SettingsSandbox.h"

#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtTest>

using namespace Zorvanta;
using ZvTest::HttpReply;

namespace {

using namespace ChatFlow;

// The message JSON the REST road posted, read back from its "json" text.
QJsonObject postedMessage(const ZvTest::HttpRequestRecord &request)
{
    // The body is parsed twice: "json" holds the message as text inside the posted JSON, not as a
    // nested object. If the field is missing or malformed, the result is an empty object, so the
    // caller's comparisons fail instead of crashing.
    return QJsonDocument::fromJson(request.jsonBody().value("json").toString().toUtf8()).object();
}

// Each call makes a new thread object, so nothing a test does to it carries over to another. No
// organisation and no peer are set, which is why the tests that send through it expect "{}" as the
// message's extra.
ThreadPtr openThread()
{
    auto thread = ThreadPtr::create(QStringLiteral("t-1"));
    thread->title = QStringLiteral("会话");
    thread->topic = QStringLiteral("org/agent/t-1");
    return thread;
}

// Replaces the whole text of the input instead of adding to it, and sends no key events. A test
// that types twice therefore sends only the second text in its second message.
void type(ChatPageAccess &in, const QString &text)
{
    in.inputEdit()->setFocus();
    in.inputEdit()->setPlainText(text);
}

// The page on screen at a usual size, as the user has it.
bool showOnScreen(Page &f)
{
    // A child widget reports isVisible() as false while its window is hidden, and gets keyboard
    // focus only in an active window. Tests that check the quote bar's visibility or the input's
    // focus therefore call this first.
    f.page->resize(800, 600);
    f.page->show();
    return QTest::qWaitForWindowExposed(f.page.get());
}

// Opens the thread by its row, as a click does, and waits until its history is asked for.
bool openByRow(Page &f, const QString &threadUid)
{
    // History requests pile up over a test, so the wait is for one more than were there before the
    // click: with two already made, it waits for the third. It ends when the request arrives, not
    // when its answer is shown, so callers that need a bubble wait for that themselves. The reply
    // they want has to be routed before this call.
    const qsizetype before = f.requestsTo(HistoryPath).size();
    for (ThreadListItem *row : f.in->rows()) {
        if (row->thread()->uid == threadUid) {
            emit row->clicked();
            return f.waitForRequestsTo(HistoryPath, int(before) + 1);
        }
    }
    // No row carries this uid, so nothing was clicked and the caller's QVERIFY fails at once.
    return false;
}

// The words a bubble shows, a card's as the user reads them.
QString shownWords(MessageBubble *bubble)
{
    const QLabel *label = MessageBubbleAccess(*bubble).contentLabel();
    // A rich text label holds HTML, so its markup is turned into plain text, with line breaks as
    // "\n". That lets one expected string such as quote + "\n" + typed serve for whichever format
    // the label uses.
    QString words = label->textFormat() == Qt::RichText ? QTextDocumentFragment::fromHtml(label->text()).toPlainText()
                                                        : label->text();
    // Zero-width spaces are invisible to the reader but would make the comparison with the typed
    // text fail.
    return words.remove(QChar(0x200B));
}

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

// QtTest runs the private slots in the order they are declared and pairs a function with the one
// of the same name ending in _data, calling it once for each row. initTestCase() runs once before
// them all; init() runs before each function and again before each row.
class ChatSendTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void outgoingJson_data();
    void outgoingJson();
    void returnSendsTheTrimmedTextOverRest();
    void restOutcomeShowsOnTheBubble_data();
    void restOutcomeShowsOnTheBubble();
    void nothingIsSent_data();
    void nothingIsSent();
    void withoutAnyRoadTheMessageFails();
    void quoteBarAndQuotation();
    void aReplyShowsWhatWasTypedAndNamesWhatItQuotes_data();
    void aReplyShowsWhatWasTypedAndNamesWhatItQuotes();
    void aQuoteItsWriterTookBackGoesAndSaysSo_data();
    void aQuoteItsWriterTookBackGoesAndSaysSo();
    void sendToAThreadThatIsNotOpen();
    void aDraftStaysWithItsThread();
    void draftsGoWithTheirThreadOrTheirUser_data();
    void draftsGoWithTheirThreadOrTheirUser();
    void logCutKeepsCharactersWhole();

private:
    // Held by the test object, so the sandbox made in initTestCase() lasts through all the test
    // functions, not just through the one that created it.
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
};

void ChatSendTest::initTestCase()
{
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    prepare();
}

void ChatSendTest::init()
{
    // outgoingJson() writes an organisation into the shared Config. Clearing it before each run
    // keeps that value out of the "extra" that later tests compare.
    Config::instance()->setOrgUid(QString());
}

void ChatSendTest::outgoingJson_data()
{
    QTest::addColumn<ThreadPtr>("thread");
    QTest::addColumn<UserPtr>("user");
    QTest::addColumn<QString>("settingsOrg");
    QTest::addColumn<QJsonValue>("content");
    QTest::addColumn<QJsonObject>("json");

    auto full = ThreadPtr::create(QStringLiteral("t-1"));
    full->topic = QStringLiteral("org/agent/t-1");
    // This thread names its own organisation while its row also puts "org-settings" in the
    // settings. The expected extra holds "org-thread", so the thread's organisation wins over the
    // one in the settings.
    full->orgUid = QStringLiteral("org-thread");
    full->userUid = QStringLiteral("visitor-1");
    full->userNickname = QStringLiteral("访客");
    full->userAvatar = QStringLiteral("http://x/v.png");
    auto bare = ThreadPtr::create(QStringLiteral("t-2"));
    bare->setType(QStringLiteral("GROUP"));
    const UserPtr agent = user(QStringLiteral("u-1"));
    // The nickname is empty and only a login name is given. The expected JSON then uses
    // "login.name" both as userName and as the nested user's nickname.
    const UserPtr unnamed = user(QStringLiteral("u-2"), QString(), QStringLiteral("login.name"));
    const QJsonObject common{{"uid", "m-1"},        {"type", "TEXT"},       {"status", "SENDING"},
                             {"createdAt", "2025-06-18 15:00:00"}, {"channel", "HTTP"}};
    // Works on a copy of common, so one row's fields don't leak into the next. insert() replaces a
    // key that is already there.
    const auto with = [&common](const QJsonObject &more) {
        QJsonObject o = common;
        for (auto it = more.begin(); it != more.end(); ++it)
            o.insert(it.key(), it.value());
        return o;
    };
    // The sender is expected twice: as flat userUid, userName and userAvatar, and again as a
    // nested "user" object that also carries a type.
    const QJsonObject agentFields{
        {"userUid", "u-1"},
        {"userName", "客服小王"},
        {"userAvatar", "http://127.0.0.1:9/agent.png"},
        {"user", QJsonObject{{"uid", "u-1"}, {"nickname", "客服小王"}, {"avatar", "http://127.0.0.1:9/agent.png"}, {"type", "AGENT"}}}};

    QJsonObject fullJson = with(agentFields);
    fullJson.insert("content", "hi");
    fullJson.insert("threadUid", "t-1");
    // The type is "AGENT" although no type was set on this thread above, unlike the bare one,
    // which is made a "GROUP".
    fullJson.insert("thread", QJsonObject{{"uid", "t-1"}, {"type", "AGENT"}, {"topic", "org/agent/t-1"},
                                          {"user", QJsonObject{{"uid", "visitor-1"}, {"nickname", "访客"}, {"avatar", "http://x/v.png"}}}});
    // extra is text that contains JSON, not a nested object, so it is compared character by
    // character: a space or a line break added by the writer would fail the row.
    fullJson.insert("extra", R"({"orgUid":"org-thread"})");
    QTest::newRow("thread with peer and organisation") << full << agent << QStringLiteral("org-settings")
                                                       << QJsonValue("hi") << fullJson;

    QJsonObject bareJson = with({{"userUid", "u-2"},
                                 {"userName", "login.name"},
                                 {"userAvatar", "http://127.0.0.1:9/agent.png"},
                                 {"user", QJsonObject{{"uid", "u-2"}, {"nickname", "login.name"}, {"avatar", "http://127.0.0.1:9/agent.png"}, {"type", "AGENT"}}}});
    bareJson.insert("content", QJsonObject{{"url", "http://x/a.png"}});
    bareJson.insert("threadUid", "t-2");
    // An empty topic stays in the JSON as "", while a thread without a peer has no "user" key at
    // all. The objects are compared whole, so the difference between an empty value and an absent
    // key matters.
    bareJson.insert("thread", QJsonObject{{"uid", "t-2"}, {"type", "GROUP"}, {"topic", ""}});
    bareJson.insert("extra", "{}");
    QTest::newRow("no peer, no organisation, user without nickname, object content")
        << bare << unnamed << QString() << QJsonValue(QJsonObject{{"url", "http://x/a.png"}}) << bareJson;

    // Differs from the row before only in extra: the thread has no organisation of its own, so the
    // one in the settings is used.
    QJsonObject settingsOrg = bareJson;
    settingsOrg.insert("extra", R"({"orgUid":"org-settings"})");
    QTest::newRow("organisation from the settings") << bare << unnamed << QStringLiteral("org-settings")
                                                    << QJsonValue(QJsonObject{{"url", "http://x/a.png"}}) << settingsOrg;

    // With a null thread and a null user the message is still built. Their keys are left out
    // altogether, not written as empty strings or null.
    QJsonObject nobody = common;
    nobody.insert("content", "hi");
    nobody.insert("extra", "{}");
    QTest::newRow("no thread and no user") << ThreadPtr() << UserPtr() << QString() << QJsonValue("hi") << nobody;
}

void ChatSendTest::outgoingJson()
{
    QFETCH(ThreadPtr, thread);
    QFETCH(UserPtr, user);
    QFETCH(QString, settingsOrg);
    QFETCH(QJsonValue, content);
    QFETCH(QJsonObject, json);
    Config::instance()->setOrgUid(settingsOrg);
    // Compares the complete object, so an unexpected additional key fails the test just as a
    // missing or wrong one does. The uid and the time are passed in, which keeps the expected
    // result fixed.
    QCOMPARE(ChatPageAccess::buildOutgoingMessageJson(thread, user, "m-1", "TEXT", content, "2025-06-18 15:00:00"),
             json);
}

void ChatSendTest::returnSendsTheTrimmedTextOverRest()
{
    Page f;
    QVERIFY(f.start());
    QVERIFY(showOnScreen(f));
    // The answer is held back until releaseAll(), so the checks in between see the message while
    // it is still being sent, however fast the local server is.
    f.server.route("POST", RestSendPath, HttpReply::envelope(200, messageJson("srv-1", "hello", "2025-06-18 15:00:00")).held());
    f.in->selectThread(openThread());
    type(*f.in, QStringLiteral("  hello \n"));
    // One second is taken off because the message may keep its time in whole seconds only. Sent at
    // 15:00:00.700 it could read 15:00:00.000, which is earlier than the moment before the key
    // press but not earlier than 14:59:59.700.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    QTest::keyClick(f.in->inputEdit(), Qt::Key_Return);

    // The input empties and the bubble appears with the key press itself, before the server has
    // answered. Both are therefore checked without waiting.
    QVERIFY(f.in->inputEdit()->toPlainText().isEmpty());
    QCOMPARE(f.in->bubbles().size(), 1);
    MessageBubble *bubble = f.in->bubbles().first();
    const MessagePtr local = bubble->message();
    QCOMPARE(local->status, MessageStatus::SENDING);
    QCOMPARE(statusMark(bubble), QStringLiteral("⏳"));
    QCOMPARE(local->getContentString(), QStringLiteral("hello"));
    QCOMPARE(local->threadUid, QStringLiteral("t-1"));
    QCOMPARE(local->userUid, QStringLiteral("u-1"));
    QCOMPARE(local->userName, QStringLiteral("客服小王"));
    QCOMPARE(local->extra, QStringLiteral("{}"));
    QVERIFY(local->createdAt >= before);
    // The client makes the uid itself: lower-case hex digits in groups of 8-4-4-4-12, without the
    // braces that QUuid::toString() adds by default.
    QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$").match(local->uid).hasMatch());

    QVERIFY(f.server.waitForHeld(1));
    const ZvTest::HttpRequestRecord post = f.server.heldRequest(0);
    // This channel belongs to the posted envelope. The message inside its "json" text has a
    // channel field of its own, which outgoingJson() expects to be "HTTP".
    QCOMPARE(post.jsonBody().value("channel").toString(), QStringLiteral("qt"));
    const QJsonObject json = postedMessage(post);
    // The server gets the same uid the bubble carries, so the message can later be matched to its
    // bubble when the history brings it back.
    QCOMPARE(json.value("uid").toString(), local->uid);
    QCOMPARE(json.value("type").toString(), QStringLiteral("TEXT"));
    QCOMPARE(json.value("content"), QJsonValue("hello"));
    QCOMPARE(json.value("createdAt").toString(), local->createdAt.toString("yyyy-MM-dd HH:mm:ss"));
    QVERIFY(f.log().contains("INFO MQTT未连接，使用REST API发送消息"));
    QVERIFY(f.log().contains("INFO 发送消息: threadUid=t-1, type=TEXT, content=hello"));

    f.server.releaseAll();
    // The outcome has to land on the bubble already on the page: the pointer taken before the
    // answer is used again here. The log names the server's uid, srv-1, not the client's own.
    QTRY_COMPARE_WITH_TIMEOUT(statusMark(bubble), QStringLiteral("✓"), 10000);
    QVERIFY(f.log().contains("INFO 消息发送成功: uid=srv-1"));
}

void ChatSendTest::restOutcomeShowsOnTheBubble_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<MessageStatus>("status");
    QTest::addColumn<QString>("shownMark");
    QTest::newRow("accepted") << HttpReply::envelope(200, messageJson("srv-1", "hi", "2025-06-18 15:00:00"))
                              << MessageStatus::SENT << QStringLiteral("✓");
    // The HTTP status is 200 and only the code in the body says 500, so the refusal has to be read
    // from the envelope.
    QTest::newRow("refused") << HttpReply::json(200, QJsonObject{{"code", 500}, {"message", "busy"}})
                             << MessageStatus::FAILED << QStringLiteral("❌");
    // Success in the envelope is not enough: the data is the string "ok" and not a message object,
    // so the send counts as failed.
    QTest::newRow("accepted without a message") << HttpReply::envelope(200, QJsonValue("ok"))
                                                << MessageStatus::FAILED << QStringLiteral("❌");
    QTest::newRow("lost in transport") << HttpReply::closeWithoutAnswer() << MessageStatus::FAILED
                                       << QStringLiteral("❌");
}

void ChatSendTest::restOutcomeShowsOnTheBubble()
{
    QFETCH(HttpReply, reply);
    QFETCH(MessageStatus, status);
    QFETCH(QString, shownMark);
    Page f;
    QVERIFY(f.start());
    f.server.route("POST", RestSendPath, reply);
    f.in->selectThread(openThread());
    type(*f.in, QStringLiteral("hi"));
    // The page lives in the test's own thread, so the slot runs directly and has returned before
    // the next line. That is why the bubble can be taken at once with first(), which must not be
    // called on an empty list.
    QMetaObject::invokeMethod(f.page.get(), "onSendMessage");
    MessageBubble *bubble = f.in->bubbles().first();
    // Only the status is waited for. The mark is then compared without a further wait, so the page
    // has to change both together.
    QTRY_COMPARE_WITH_TIMEOUT(bubble->message()->status, status, 10000);
    QCOMPARE(statusMark(bubble), shownMark);
    // A refusal, an answer without a message and a lost connection all end in the same warning, so
    // the log doesn't tell them apart.
    if (status == MessageStatus::FAILED)
        QVERIFY(f.log().contains("WARN 发送消息失败：返回的消息为空"));
}

void ChatSendTest::nothingIsSent_data()
{
    QTest::addColumn<bool>("withThread");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("warning");
    QTest::newRow("only blanks") << true << QStringLiteral("  \n ") << QStringLiteral("WARN 无法发送消息：消息内容为空");
    QTest::newRow("no open thread") << false << QStringLiteral("hi") << QStringLiteral("WARN 无法发送消息：未选择会话或未登录");
}

void ChatSendTest::nothingIsSent()
{
    QFETCH(bool, withThread);
    QFETCH(QString, text);
    QFETCH(QString, warning);
    Page f;
    QVERIFY(f.start());
    if (withThread)
        f.in->selectThread(openThread());
    // A quote is started first to show that a send which comes to nothing gives up neither the
    // quote nor the text. The text must stay exactly as typed, blanks and line break included.
    f.in->startQuoteReply(MessagePtr::create(QStringLiteral("q-1")));
    type(*f.in, text);
    QMetaObject::invokeMethod(f.page.get(), "onSendMessage");
    QCOMPARE(f.in->inputEdit()->toPlainText(), text);
    QVERIFY(f.in->quotedMessage());
    QVERIFY(f.in->bubbles().isEmpty());
    QVERIFY(f.log().contains(warning));
    // A request sent by mistake would need a moment to reach the server. Without this wait the
    // check that there is none could pass too early.
    QTest::qWait(100);
    QVERIFY(f.requestsTo(RestSendPath).isEmpty());
}

void ChatSendTest::withoutAnyRoadTheMessageFails()
{
    Page f;
    QVERIFY(f.start());
    // With no REST road and no MQTT connection the message has nowhere to go. The bubble still
    // appears, already marked as failed when the slot returns, so nothing is waited for below.
    f.page->setMessageApi(nullptr);
    f.in->selectThread(openThread());
    type(*f.in, QStringLiteral("hi"));
    QMetaObject::invokeMethod(f.page.get(), "onSendMessage");
    QCOMPARE(f.in->bubbles().size(), 1);
    QCOMPARE(f.in->bubbles().first()->message()->status, MessageStatus::FAILED);
    QCOMPARE(statusMark(f.in->bubbles().first()), QStringLiteral("❌"));
    QVERIFY(f.log().contains("WARN 未设置 MessageApi，仅本地显示消息"));
}

void ChatSendTest::quoteBarAndQuotation()
{
    Page f;
    QVERIFY(f.start());
    QVERIFY(showOnScreen(f));
    f.server.route("POST", RestSendPath, HttpReply::envelope(200, messageJson("srv-1", "x", "2025-06-18 15:00:00")));
    f.in->selectThread(openThread());

    // The preview is cut at 60 units; an emoji across the cut is left out whole.
    auto quoted = MessagePtr::create(QStringLiteral("q-1"));
    // The emoji takes two UTF-16 units, the 60th and the 61st. A plain cut at 60 would keep half
    // of it, so the expected preview is the 59 letters followed by "...".
    quoted->setContent(QString(59, QLatin1Char('a')) + QStringLiteral("😀 and more"));
    // The name looks like markup on purpose: the label has to be plain text, so that the tags are
    // shown as typed and a sender can't format the quote bar.
    quoted->userName = QStringLiteral("<b>x</b>");
    quoted->userUid = QStringLiteral("visitor-1");
    f.in->onBubbleQuoteRequested(quoted);
    QVERIFY(f.log().contains("INFO 引用回复消息: q-1"));
    QWidget *bar = f.in->quoteBar();
    QVERIFY(bar && bar->isVisible());
    QCOMPARE(bar->objectName(), QStringLiteral("quoteBar"));
    QCOMPARE(f.in->inputLayout()->itemAt(0)->widget(), bar);
    QCOMPARE(f.in->quoteLabel()->text(), QStringLiteral("<b>x</b>: ") + QString(59, QLatin1Char('a')) + QStringLiteral("..."));
    QCOMPARE(f.in->quoteLabel()->textFormat(), Qt::PlainText);
    QTRY_VERIFY(f.in->inputEdit()->hasFocus());

    // The close button ends the quote; a second quote reuses the bar.
    f.in->quoteCloseButton()->click();
    QVERIFY(!bar->isVisible());
    QVERIFY(!f.in->quotedMessage());
    f.in->startQuoteReply(quoted);
    QCOMPARE(f.in->quoteBar(), bar);
    QVERIFY(bar->isVisible());

    // The first send carries the quote and the second, typed right after it, must not. Together
    // they show that sending ends the quote.
    type(*f.in, QStringLiteral("reply"));
    QMetaObject::invokeMethod(f.page.get(), "onSendMessage");
    QVERIFY(!bar->isVisible());
    QVERIFY(!f.in->quotedMessage());
    type(*f.in, QStringLiteral("plain"));
    QMetaObject::invokeMethod(f.page.get(), "onSendMessage");
    QVERIFY(f.waitForRequestsTo(RestSendPath, 2));

    const QJsonObject quotation = postedMessage(f.requestsTo(RestSendPath).at(0));
    QCOMPARE(quotation.value("type").toString(), QStringLiteral("QUOTATION"));
    // The quotation carries the quoted text in full, emoji and "and more" included. The cut at 60
    // units applies only to the preview in the quote bar.
    QCOMPARE(quotation.value("content"),
             QJsonValue(QJsonObject{{"quotedContent", quoted->getContentString()},
                                    {"quotedSenderName", "<b>x</b>"},
                                    {"quotedSenderUid", "visitor-1"},
                                    {"content", "reply"}}));
    const QJsonObject plain = postedMessage(f.requestsTo(RestSendPath).at(1));
    QCOMPARE(plain.value("type").toString(), QStringLiteral("TEXT"));
    QCOMPARE(plain.value("content"), QJsonValue("plain"));
}

void ChatSendTest::aReplyShowsWhatWasTypedAndNamesWhatItQuotes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("content"); // as the service's page holds it
    QTest::addColumn<QString>("quote");   // what the reply names
    QTest::newRow("a text") << "TEXT" << "订单还没到" << "订单还没到";
    QTest::newRow("a picture") << "IMAGE" << R"({"url":"http://127.0.0.1:9/p.png"})" << "[图片]";
    QTest::newRow("goods, by their name") << "GOODS" << R"({"name":"保温杯 500ml 第三件","price":39.9})"
                                          << "[商品] 保温杯 500ml 第三件";
    QTest::newRow("an order, by its title")
        << "ORDER" << R"({"orderTitle":"保温杯 500ml x2","orderUid":"O-1","totalAmount":79.8})"
        << "[订单] 保温杯 500ml x2";
    // Without a title or a name the label stands alone. The order's uid, its amount and the price
    // are not used to fill the gap.
    QTest::newRow("an order without a title") << "ORDER" << R"({"orderUid":"O-2","totalAmount":5})" << "[订单]";
    QTest::newRow("goods without a name") << "GOODS" << R"({"price":12})" << "[商品]";
}

// Whatever it quotes, a reply shows what the user typed, in the input's quote bar, in the bubble
// as sent and as the service's page brings it back, and names what it quotes as its card does.
void ChatSendTest::aReplyShowsWhatWasTypedAndNamesWhatItQuotes()
{
    QFETCH(QString, kind);
    QFETCH(QString, content);
    QFETCH(QString, quote);
    Page f;
    QVERIFY(f.start());
    QVERIFY(showOnScreen(f));
    QVERIFY(f.loadFirstPage({threadJson("t-1", "访客002"), threadJson("t-2", "王强")}, 2, true));
    QJsonObject quoted = messageJson("m-1", content, "2025-06-18 14:00:00");
    // Overwrites the type that messageJson() put there, so the same content goes through the
    // reading of its own kind.
    quoted.insert("type", kind);
    f.server.route("GET", HistoryPath, historyPage({quoted}));
    f.server.route("POST", RestSendPath, HttpReply::envelope(200, messageJson("srv-1", "x", "2025-06-18 15:00:00")));
    QVERIFY(openByRow(f, "t-1"));
    QTRY_VERIFY_WITH_TIMEOUT(f.in->bubble("m-1"), 5000);

    f.in->onBubbleQuoteRequested(f.in->bubble("m-1")->message());
    QCOMPARE(f.in->quoteLabel()->text(), QStringLiteral("访客: ") + quote);
    const QString typed = QStringLiteral("这个订单已经发货了");
    type(*f.in, typed);
    QMetaObject::invokeMethod(f.page.get(), "onSendMessage");
    QVERIFY(f.waitForRequestsTo(RestSendPath, 1));
    const QJsonObject sent = postedMessage(f.requestsTo(RestSendPath).at(0));
    QCOMPARE(sent.value("type").toString(), QStringLiteral("QUOTATION"));
    // What goes out as quotedContent is the card's words, not its JSON: for the goods row "[商品]
    // 保温杯 500ml 第三件", without the price.
    const QJsonObject quotation{{"quotedContent", quote},
                                {"quotedSenderName", "访客"},
                                {"quotedSenderUid", "visitor-1"},
                                {"content", typed}};
    QCOMPARE(sent.value("content").toObject(), quotation);
    const QString uid = sent.value("uid").toString();
    QVERIFY(f.in->bubble(uid));
    QCOMPARE(shownWords(f.in->bubble(uid)), quote + QStringLiteral("\n") + typed);

    // The thread opened again: the service's page holds the reply, its content as text.
    QJsonObject kept = sent;
    kept.insert("status", "SENT");
    // The bubble was first built from content that is an object, and the service now returns the
    // same content as a string of JSON. Both forms have to show the same words.
    kept.insert("content", compact(quotation));
    // Each opening gets whatever is routed when its request arrives, so the route is set before
    // every click. Opening t-2 in between makes the page leave t-1 and build it anew.
    f.server.route("GET", HistoryPath, historyPage({}));
    QVERIFY(openByRow(f, "t-2"));
    f.server.route("GET", HistoryPath, historyPage({kept, quoted}));
    QVERIFY(openByRow(f, "t-1"));
    // The bubbles are looked up again by uid, since those from the first opening may be gone after
    // the page was rebuilt.
    QTRY_VERIFY_WITH_TIMEOUT(f.in->bubble(uid) && f.in->bubble("m-1"), 5000);
    QCOMPARE(shownWords(f.in->bubble(uid)), quote + QStringLiteral("\n") + typed);
}

void ChatSendTest::aQuoteItsWriterTookBackGoesAndSaysSo_data()
{
    // The message quoted below is written by "visitor-1". Only a recall by that same uid may
    // remove the quote; one in the name of "intruder" must leave it in place.
    QTest::addColumn<QString>("recaller");
    QTest::addColumn<bool>("whileOpen"); // else while another thread is open, its draft kept
    QTest::addColumn<bool>("quoteKept");
    QTest::newRow("its writer, its thread open") << "visitor-1" << true << false;
    QTest::newRow("its writer, while the draft waits") << "visitor-1" << false << false;
    QTest::newRow("someone else, its thread open") << "intruder" << true << true;
    QTest::newRow("someone else, while the draft waits") << "intruder" << false << true;
}

// A quote whose message its writer takes back leaves the input, here or in a thread's kept
// draft: the quote bar says so in its place, and what was typed stays, to go as a plain text.
void ChatSendTest::aQuoteItsWriterTookBackGoesAndSaysSo()
{
    QFETCH(QString, recaller);
    QFETCH(bool, whileOpen);
    QFETCH(bool, quoteKept);
    Page f;
    QVERIFY(f.start());
    QVERIFY(showOnScreen(f));
    QVERIFY(f.loadFirstPage({threadJson("t-a", "李娜"), threadJson("t-b", "王强")}, 2, true));
    f.server.route("GET", HistoryPath,
                   historyPage({messageJson("m-1", "底价 4800 元", "2025-06-18 14:00:00", "visitor-1", "t-a")}));
    f.server.route("POST", RestSendPath, HttpReply::envelope(200, messageJson("srv-1", "x", "2025-06-18 15:00:00")));
    QVERIFY(openByRow(f, "t-a"));
    QTRY_VERIFY_WITH_TIMEOUT(f.in->bubble("m-1"), 5000);
    f.in->onBubbleQuoteRequested(f.in->bubble("m-1")->message());
    const QString typed = QStringLiteral("我和主管确认一下");
    type(*f.in, typed);

    if (whileOpen) {
        f.page->onMessageRecalled(QStringLiteral("t-a"), QStringLiteral("m-1"), recaller);
    } else {
        f.server.route("GET", HistoryPath, historyPage({}));
        QVERIFY(openByRow(f, "t-b"));
        // The recall names t-a while t-b is open, so the input on screen is not concerned and the
        // draft kept for t-a has to change.
        f.page->onMessageRecalled(QStringLiteral("t-a"), QStringLiteral("m-1"), recaller);
        // The history still serves m-1 with its text. If the quote is gone after reopening, it is
        // because of the recall handled while the draft waited, not because the message is missing
        // from the page.
        f.server.route("GET", HistoryPath,
                       historyPage({messageJson("m-1", "底价 4800 元", "2025-06-18 14:00:00", "visitor-1", "t-a")}));
        QVERIFY(openByRow(f, "t-a"));
    }
    QCOMPARE(f.in->inputEdit()->toPlainText(), typed);
    // The bar stays visible in both cases: it shows either the quote or the notice that took its
    // place.
    QVERIFY(f.in->quoteBar()->isVisible());
    if (quoteKept) {
        QVERIFY(f.in->quotedMessage());
        QCOMPARE(f.in->quoteLabel()->text(), QStringLiteral("访客: 底价 4800 元"));
    } else {
        QVERIFY(!f.in->quotedMessage());
        QCOMPARE(f.in->quoteLabel()->text(), QStringLiteral("引用的消息已撤回"));
    }

    QMetaObject::invokeMethod(f.page.get(), "onSendMessage");
    QVERIFY(f.waitForRequestsTo(RestSendPath, 1));
    const QJsonObject sent = postedMessage(f.requestsTo(RestSendPath).at(0));
    QCOMPARE(sent.value("type").toString(), quoteKept ? QStringLiteral("QUOTATION") : QStringLiteral("TEXT"));
    // The whole message is searched, not just its content, so the text that was taken back can't
    // go out in another field either.
    if (!quoteKept)
        QVERIFY(!QJsonDocument(sent).toJson().contains("4800"));
    QVERIFY(!f.in->quoteBar()->isVisible());
}

void ChatSendTest::sendToAThreadThatIsNotOpen()
{
    // An upload finished after another thread was opened still goes to the thread it began in.
    Page f;
    QVERIFY(f.start());
    f.server.route("POST", RestSendPath, HttpReply::envelope(200, messageJson("srv-1", "x", "2025-06-18 15:00:00")));
    f.in->selectThread(openThread());
    auto earlier = ThreadPtr::create(QStringLiteral("t-0"));
    // The thread is passed in and not read from the page, so t-0 is used although t-1 is open. No
    // bubble may appear in t-1, whose list is the one on screen.
    f.in->sendOutgoingMessage(earlier, user(QStringLiteral("u-1")), QStringLiteral("FILE"),
                              QJsonObject{{"url", "http://x/f.pdf"}, {"name", "f.pdf"}}, QStringLiteral("[文件] f.pdf"));
    QVERIFY(f.waitForRequestsTo(RestSendPath, 1));
    const QJsonObject json = postedMessage(f.requestsTo(RestSendPath).at(0));
    QCOMPARE(json.value("threadUid").toString(), QStringLiteral("t-0"));
    QCOMPARE(json.value("content"), QJsonValue(QJsonObject{{"url", "http://x/f.pdf"}, {"name", "f.pdf"}}));
    QVERIFY(f.in->bubbles().isEmpty());
}

// What is typed and quoted in one thread is never ready to go to another; it waits for its
// thread to be opened again, and goes when it is sent there.
void ChatSendTest::aDraftStaysWithItsThread()
{
    Page f;
    QVERIFY(f.start());
    QVERIFY(showOnScreen(f));
    QVERIFY(f.loadFirstPage({threadJson("t-a", "李娜"), threadJson("t-b", "王强")}, 2, true));
    f.server.route("GET", HistoryPath,
                   historyPage({messageJson("m-1", "订单还没到", "2025-06-18 14:00:00", "visitor-1", "t-a")}));
    f.server.route("POST", RestSendPath, HttpReply::envelope(200, messageJson("srv-1", "x", "2025-06-18 15:00:00")));
    const QString noMessage = QStringLiteral("暂无消息");

    QVERIFY(openByRow(f, "t-a"));
    QTRY_VERIFY_WITH_TIMEOUT(f.in->bubble("m-1"), 5000);
    f.in->onBubbleQuoteRequested(f.in->bubble("m-1")->message());
    type(*f.in, QStringLiteral("稍等，我查一下\n物流单号"));

    // From here on the history is empty for both threads. When t-a is opened again, the quote of
    // m-1 can therefore come only from its draft, not from a bubble on the page.
    f.server.route("GET", HistoryPath, historyPage({}));
    QVERIFY(openByRow(f, "t-b"));
    QCOMPARE(f.in->inputEdit()->toPlainText(), QString());
    QVERIFY(!f.in->quotedMessage());
    QVERIFY(!f.in->quoteBar()->isVisible());
    // The row of the thread left behind says it holds a draft, on one line.
    QCOMPARE(f.in->rowPreview("t-a"), QStringLiteral("[草稿] 稍等，我查一下 物流单号"));
    QCOMPARE(f.in->rowPreview("t-b"), noMessage);
    // A second draft, so that both threads hold one at the same time and a mix-up between them
    // would show.
    type(*f.in, QStringLiteral("王先生您好"));

    QVERIFY(openByRow(f, "t-a"));
    QCOMPARE(f.in->inputEdit()->toPlainText(), QStringLiteral("稍等，我查一下\n物流单号"));
    QVERIFY(f.in->quotedMessage());
    QCOMPARE(f.in->quotedMessage()->uid, QStringLiteral("m-1"));
    QVERIFY(f.in->quoteBar()->isVisible());
    QCOMPARE(f.in->quoteLabel()->text(), QStringLiteral("访客: 订单还没到"));
    QCOMPARE(f.in->rowPreview("t-b"), QStringLiteral("[草稿] 王先生您好"));
    // The mark is for threads left behind: while t-a is open its text is in the input, and its row
    // shows no draft.
    QVERIFY(!f.in->rowPreview("t-a").startsWith(QStringLiteral("[草稿]")));

    // Sent in A, as the reply to what A quoted; B's draft waits untouched.
    QMetaObject::invokeMethod(f.page.get(), "onSendMessage");
    QVERIFY(f.waitForRequestsTo(RestSendPath, 1));
    const QJsonObject sent = postedMessage(f.requestsTo(RestSendPath).at(0));
    QCOMPARE(sent.value("threadUid").toString(), QStringLiteral("t-a"));
    QCOMPARE(sent.value("type").toString(), QStringLiteral("QUOTATION"));
    QCOMPARE(sent.value("content").toObject().value("content").toString(), QStringLiteral("稍等，我查一下\n物流单号"));
    QCOMPARE(f.in->rowPreview("t-b"), QStringLiteral("[草稿] 王先生您好"));

    QVERIFY(openByRow(f, "t-b"));
    QCOMPARE(f.in->inputEdit()->toPlainText(), QStringLiteral("王先生您好"));
    QVERIFY(!f.in->quotedMessage());
    // A's draft went with its message.
    QVERIFY(!f.in->rowPreview("t-a").startsWith(QStringLiteral("[草稿]")));
    QVERIFY(openByRow(f, "t-a"));
    QCOMPARE(f.in->inputEdit()->toPlainText(), QString());
    QVERIFY(!f.in->quotedMessage());
    // Moving between threads restores drafts but sends none: the one request is the reply sent in
    // t-a.
    QCOMPARE(f.requestsTo(RestSendPath).size(), 1);
}

void ChatSendTest::draftsGoWithTheirThreadOrTheirUser_data()
{
    QTest::addColumn<QString>("leaving");
    QTest::newRow("the group is left") << "group left";
    QTest::newRow("signed out and in again") << "signed out";
    QTest::newRow("another user signs in") << "another user";
}

// A draft is the user's, for a thread of theirs: it goes when the thread leaves the page or the
// user signs out, and nothing of it reaches whoever signs in next.
void ChatSendTest::draftsGoWithTheirThreadOrTheirUser()
{
    QFETCH(QString, leaving);
    Page f;
    QVERIFY(f.start());
    // The third argument gives the group its topic. The removal below goes by that topic, not by
    // the thread's uid, so the two strings must match.
    const QJsonArray threads{threadJson("t-a", "李娜"), threadJson("t-g", "售后群", "org/group/g-1")};
    QVERIFY(f.loadFirstPage(threads, 2, true));
    f.server.route("GET", HistoryPath,
                   historyPage({messageJson("m-1", "群里的消息", "2025-06-18 14:00:00", "visitor-1", "t-g")}));
    QVERIFY(openByRow(f, "t-g"));
    QTRY_VERIFY_WITH_TIMEOUT(f.in->bubble("m-1"), 5000);
    f.in->onBubbleQuoteRequested(f.in->bubble("m-1")->message());
    type(*f.in, QStringLiteral("群公告草稿"));
    // Leaving the group is what turns the typed text into a kept draft; the row's preview then
    // proves that there is something to lose.
    QVERIFY(openByRow(f, "t-a"));
    QCOMPARE(f.in->rowPreview("t-g"), QStringLiteral("[草稿] 群公告草稿"));

    if (leaving == QLatin1String("group left")) {
        f.page->removeThreadsOfTopic(QStringLiteral("org/group/g-1"));
        QCOMPARE(f.in->rowUids(), QStringList{"t-a"});
        // Joined again, the group comes back without the draft.
        QVERIFY(f.loadFirstPage(threads, 2, true));
    } else {
        f.page->setCurrentUser(UserPtr());
        // Both cases pass through a null user, which is the sign-out. With "u-1" the same user
        // returns and still finds no draft, so it is the sign-out that drops it and not the change
        // of uid.
        f.page->setCurrentUser(user(leaving == QLatin1String("signed out") ? "u-1" : "u-2"));
        QVERIFY(f.loadFirstPage(threads, 2, true));
    }
    QCOMPARE(f.in->rowPreview("t-g"), QStringLiteral("暂无消息"));
    QVERIFY(openByRow(f, "t-g"));
    QCOMPARE(f.in->inputEdit()->toPlainText(), QString());
    QVERIFY(!f.in->quotedMessage());
}

void ChatSendTest::logCutKeepsCharactersWhole()
{
    Page f;
    QVERIFY(f.start());
    f.server.route("POST", RestSendPath, HttpReply::envelope(200, messageJson("srv-1", "x", "2025-06-18 15:00:00")));
    f.in->selectThread(openThread());
    // The text has 119 letters, then an emoji in units 120 and 121, then one more letter. A log
    // cut at 120 units would split the emoji, so the expected line ends after the letters.
    const QString text = QString(119, QLatin1Char('a')) + QStringLiteral("😀b");
    type(*f.in, text);
    QMetaObject::invokeMethod(f.page.get(), "onSendMessage");
    QVERIFY(f.log().contains("INFO 发送消息: threadUid=t-1, type=TEXT, content=" + QString(119, QLatin1Char('a'))));
}

// The class with Q_OBJECT is declared in this source file and not in a header, so the output of
// moc has to be included after it.
QTEST_MAIN(ChatSendTest)
#include "tst_chat_send.moc"
