/*
 * Drives MessageBubble rows through QtTest and checks what they show, copy, signal and paint. Most
 * tests build a message with makeMessage, put it in a column with Row::of for a given signed-in
 * user, then read the row's inner labels through MessageBubbleAccess. Tests that ask about
 * visibility, geometry or menus first show the column and wait for exposure, because a child of a
 * hidden window is not visible and may not be laid out yet. The rows share the process-wide theme,
 * clipboard and Config, so each test sets the state it depends on before it looks. Table-driven
 * tests take their cases from the function of the same name ending in _data.
 */
#include "core/Config.h"
#include "core/Helpers.h"
#include "core/I18nManager.h"
#include "core/Theme.h"
#include "platform/MemoryCredentialStore.h"
#include "support/CostComparison.h"
#include "support/SettingsSandbox.h"
#include "ui/chat/BubbleFixture.h"
#include "ui/chat/BubbleRender.h"
#include "ui/chat/BubbleWidget.h"
#include "ui/chat/FileMessageBubble.h"
#include "ui/chat/MessageBubble.h"
#include "ui/chat/MessageBubbleAccess.h"
#include "ui/chat/MessagePreview.h"
#include "ui/common/ElidedLabel.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

#include <memory>
#include <utility>

using namespace Zorvanta;
using namespace BubbleFixture;
using namespace Qt::StringLiterals;


namespace {

// The three layouts a row can have. Tables carry the value as an int, so it is cast on the way in
// and again at the comparison.
enum class Shape { System, Sent, Received };

// System is asked first, so a row that reported both system and sent would count as System.
Shape shapeOf(const MessageBubble &bubble)
{
    return bubble.isSystem() ? Shape::System : bubble.isSent() ? Shape::Sent : Shape::Received;
}

// The bubble painted alone, on a transparent image.
QImage paintBubble(int tailSide, const QColor &border, const QSize &size = QSize(100, 40))
{
    BubbleWidget bubble;
    // render() paints at the widget's current size, so the bubble has to match the image before it
    // is drawn; the tail and edge points in the painting table assume 100 by 40.
    bubble.resize(size);
    bubble.m_tailSide = tailSide;
    bubble.m_fillColor = Qt::white;
    bubble.m_borderColor = border;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels. Clearing it to transparent lets alpha 0 mean that
    // the bubble painted nothing there.
    image.fill(Qt::transparent);
    // Empty render flags leave out the window background, which the default flags would draw. With
    // it the rounded corners and the strips beside the tail would be filled and could not be told
    // from the bubble.
    bubble.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// The row's column shown and drawn.
void showAndDraw(Row &row)
{
    row.column->show();
    // QVERIFY returns from this helper only, not from the test that called it. A caller that must
    // stop after a failed exposure has to ask QTest::currentTestFailed() itself.
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    // grab() paints the whole column at once instead of leaving it to a later paint event, so a
    // timer around this helper includes the drawing.
    row.column->grab();
}

} // namespace

// QtTest runs the private slots as tests in the order declared, except the reserved names:
// initTestCase runs once before them, init runs before each test function and each of its data
// rows, and a slot ending in _data only fills the table for its partner. A new test therefore
// needs its declaration here as well as its definition.
class MessageBubbleTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void shape_data();
    void shape();
    void systemTypesAreExactlyTheNotices();
    void shapeIsFixedAtConstruction();
    void systemRowTimeSitsCentredUnderItsText();

    void widthFollowsTheColumn_data();
    void widthFollowsTheColumn();
    void bubblePainting_data();
    void bubblePainting();

    void menuEnabling_data();
    void menuEnabling();
    void menuActions();
    void copyTakesWhatTheMessageIs_data();
    void copyTakesWhatTheMessageIs();
    void copyTakesTheSelection_data();
    void copyTakesTheSelection();
    void aChoiceGoesWithItsBubble_data();
    void aChoiceGoesWithItsBubble();
    void hugeTextShowsABoundedPart_data();
    void hugeTextShowsABoundedPart();
    void hugeCardFieldShowsABoundedPart_data();
    void hugeCardFieldShowsABoundedPart();
    void longRunsBreakInsideTheBubble_data();
    void longRunsBreakInsideTheBubble();
    void hugeNameIsBoundedBeforeItsLabel();
    void quoteReplyShowsItsLines_data();
    void quoteReplyShowsItsLines();
    void doublingArgumentsKeepTheBubbleQuick_data();
    void doublingArgumentsKeepTheBubbleQuick();
    void systemRowAndEmptyRowOpenNoMenu();
    void recallRule_data();
    void recallRule();

    void messageTime_data();
    void messageTime();
    void fileSizeIsTheHelpersText_data();
    void fileSizeIsTheHelpersText();

    void deliveryMark_data();
    void deliveryMark();
    void colours_data();
    void colours();
    void themeSwitchRecoloursAnOwnBubble();
    void systemRowStopsAfterTheTime();
    void nickname_data();
    void nickname();
    void hostileNameShowsAsSentAboveTheBubble_data();
    void hostileNameShowsAsSentAboveTheBubble();
    void peerTextStaysText();
    void goodsAndOrderInviteAClick();
    void rowWithoutAMessage();

private:
    // Held by the test object so that the sandbox lasts through all the tests rather than ending
    // with initTestCase.
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
    // The signed-in user shared by the tests. Its uid is what the sender "me" matches, which makes
    // a row an own message.
    UserPtr m_me;
};

void MessageBubbleTest::initTestCase()
{
    // QSettings objects made without arguments take their location from the organisation and
    // application names, so both are set before the sandbox and Config are touched.
    QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("zorvanta-bubble-test"));
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    // The in-memory store is handed over before this function first calls Config::instance(), so
    // that credentials are not looked up in the platform's own store.
    Config::useCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
    // Without a service address no avatar is fetched: every row shows its letter at once, and
    // the program never ends with a download under way, which Qt's network thread would leak.
    Config::instance()->setApiUrl(QString());
    m_me = makeUser();
}

void MessageBubbleTest::init()
{
    // The theme is global and some tests end in Dark, for example the dark rows of the colours
    // test. Resetting it here lets every data row start from Light whatever ran before it.
    Theme::setTheme(Light);
}

// The message type decides first, then the sender: a notice from "me" is still a system row.
// Ownership is an exact match of uids, so "ME" and "me " are both someone else, and with no
// signed-in user nothing counts as own.
void MessageBubbleTest::shape_data()
{
    QTest::addColumn<MessageType>("type");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("withUser");
    QTest::addColumn<int>("shape");

    QTest::newRow("own text") << MessageType::TEXT << "me" << true << int(Shape::Sent);
    QTest::newRow("other's text") << MessageType::TEXT << "you" << true << int(Shape::Received);
    QTest::newRow("uid differing in case") << MessageType::TEXT << "ME" << true << int(Shape::Received);
    QTest::newRow("uid with a trailing blank") << MessageType::TEXT << "me " << true << int(Shape::Received);
    QTest::newRow("no signed-in user") << MessageType::TEXT << "me" << false << int(Shape::Received);
    QTest::newRow("recall") << MessageType::RECALL << "you" << true << int(Shape::System);
    QTest::newRow("shake") << MessageType::SHAKE << "you" << true << int(Shape::System);
    QTest::newRow("own notice") << MessageType::NOTICE << "me" << true << int(Shape::System);
    QTest::newRow("own image") << MessageType::IMAGE << "me" << true << int(Shape::Sent);
}

void MessageBubbleTest::shape()
{
    QFETCH(MessageType, type);
    QFETCH(QString, sender);
    QFETCH(bool, withUser);
    QFETCH(int, shape);

    // A null UserPtr stands for nobody being signed in; the message itself stays the same.
    Row row = Row::of(makeMessage(type, sender), withUser ? m_me : UserPtr());
    MessageBubbleAccess in(*row.bubble);
    QCOMPARE(int(shapeOf(*row.bubble)), shape);
    // Read by name through the meta-object, so the declared properties are checked along with the
    // C++ getters used by shapeOf.
    QCOMPARE(row.bubble->property("isSent").toBool(), shape == int(Shape::Sent));
    QCOMPARE(row.bubble->property("isSystem").toBool(), shape == int(Shape::System));
    QCOMPARE(row.bubble->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(row.bubble->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    QCOMPARE(in.contentLabel()->objectName(), QStringLiteral("contentLabel"));

    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    // A system row uses neither the bubble frame nor the avatar, and its text hangs directly on
    // the row. The checks below read the bubble's layout positions, so this branch has to return
    // before them.
    if (shape == int(Shape::System)) {
        QVERIFY(!in.bubbleWidget()->isVisible());
        QVERIFY(!in.avatarLabel()->isVisible());
        QVERIFY(!in.bubbleLayout());
        QCOMPARE(in.contentLabel()->parentWidget(), row.bubble);
        QCOMPARE(in.mainLayout()->contentsMargins(), QMargins(20, 8, 20, 8));
        return;
    }
    QCOMPARE(in.contentLabel()->parentWidget(), in.bubbleWidget());
    // Both bubble shapes name the labels that row styles and tools look up.
    QCOMPARE(in.avatarLabel()->objectName(), QStringLiteral("avatarLabel"));
    QCOMPARE(in.timeLabel()->objectName(), QStringLiteral("timeLabel"));
    QCOMPARE(in.statusLabel()->objectName(), QStringLiteral("statusLabel"));
    if (shape == int(Shape::Received))
        QCOMPARE(in.nicknameLabel()->objectName(), QStringLiteral("nicknameLabel"));
    QVERIFY(in.avatarLabel()->isVisible());
    QCOMPARE(in.avatarLabel()->size(), QSize(36, 36));
    QCOMPARE(in.mainLayout()->contentsMargins(), QMargins(20, 6, 20, 6));
    QCOMPARE(in.nicknameLabel()->isVisible(), shape == int(Shape::Received));
    const QRect avatar = in.avatarLabel()->geometry();
    const QRect bubble = in.bubbleWidget()->geometry();
    // Own messages on the right with the avatar outside; others on the left.
    if (shape == int(Shape::Sent)) {
        QVERIFY(avatar.left() > bubble.right());
        // QRect::right() is left + width - 1, so a 20 pixel margin puts the avatar's last column
        // at width - 21. In a row 700 wide that is 679, leaving columns 680 to 699 free.
        QCOMPARE(avatar.right(), row.bubble->width() - 21);
    } else {
        QVERIFY(avatar.right() < bubble.left());
        QCOMPARE(avatar.left(), 20);
    }
}

// Pins the set of system types in both directions: a listed type that is not treated as a system
// message fails, and so does an unlisted one that is. Adding a notice type means extending this
// list and the count below it.
void MessageBubbleTest::systemTypesAreExactlyTheNotices()
{
    const QList<MessageType> notices = {
        MessageType::TYPING, MessageType::NOTICE, MessageType::RECALL, MessageType::DELIVERED,
        MessageType::READ, MessageType::SYSTEM, MessageType::QUEUE_TIMEOUT, MessageType::DIVIDER,
        MessageType::EVENT, MessageType::PROCESSING, MessageType::PREVIEW, MessageType::KICKOFF,
        MessageType::SHAKE, MessageType::AUTO_CLOSED, MessageType::AGENT_CLOSED,
        MessageType::VISITOR_CLOSED, MessageType::NOTIFICATION_AGENT_REPLY_TIMEOUT,
        MessageType::NOTIFICATION_RATE_SUBMITTED};
    QCOMPARE(notices.size(), 18);
    Message message;
    // The loop runs one step past each end, with -1 and MessageTypeCount itself, so values outside
    // the enumerators must be answered too, and answered with false since the list does not hold
    // them.
    for (int type = -1; type <= Message::MessageTypeCount; ++type) {
        message.type = MessageType(type);
        QVERIFY2(isSystemMessage(message) == notices.contains(message.type), qPrintable(QString::number(type)));
    }
}

// A row chooses its layout when it is built and keeps it. An update may bring a message of another
// type or sender, but only the content changes.
void MessageBubbleTest::shapeIsFixedAtConstruction()
{
    Row row = Row::of(makeMessage(MessageType::TEXT, "me"), m_me);
    MessageBubbleAccess in(*row.bubble);
    QLabel *content = in.contentLabel();
    // Both spies are attached before the update; a signal sent earlier than its spy would go
    // uncounted.
    QSignalSpy sent(row.bubble, &MessageBubble::isSentChanged);
    QSignalSpy system(row.bubble, &MessageBubble::isSystemChanged);

    // Built from this message, the row would be a system row. Arriving as an update it only
    // replaces the text, in the same label object, and neither shape signal fires.
    row.bubble->updateMessage(makeMessage(MessageType::NOTICE, "you", QStringLiteral("通知")));
    QVERIFY(row.bubble->isSent());
    QVERIFY(!row.bubble->isSystem());
    QCOMPARE(in.contentLabel(), content);
    QCOMPARE(content->text(), QStringLiteral("通知"));
    QCOMPARE(sent.size(), 0);
    QCOMPARE(system.size(), 0);
}

void MessageBubbleTest::systemRowTimeSitsCentredUnderItsText()
{
    Row row = Row::of(makeMessage(MessageType::SYSTEM, "you", QStringLiteral("会话已结束")), m_me, 600);
    MessageBubbleAccess in(*row.bubble);
    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    QTRY_VERIFY(in.timeLabel()->isVisible());
    const QRect text = in.contentLabel()->geometry();
    const QRect time = in.timeLabel()->geometry();
    // Integer centres can differ by one pixel when one width is odd and the other even.
    // QRect::center() also rounds down: a label 40 wide at x 280 ends at 319 and has its centre at
    // 299, while half of a 600 wide row is 300.
    QVERIFY(qAbs(text.center().x() - time.center().x()) <= 1);
    QVERIFY(time.top() >= text.bottom());
    QVERIFY(qAbs(time.center().x() - row.bubble->width() / 2) <= 1);
}

// The maximum is 60 percent of the column, cut to a whole number and kept between 280 and 560. 468
// gives 280.8 and so 280, 469 gives 281.4 and so 281; 933 gives 559.8 and so 559, 934 reaches 560.
// 400 would give 240 and is raised to 280, and 1200 would give 720 and is held at 560.
void MessageBubbleTest::widthFollowsTheColumn_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("maximum");
    QTest::newRow("400") << 400 << 280;
    QTest::newRow("468") << 468 << 280;
    QTest::newRow("469") << 469 << 281;
    QTest::newRow("700") << 700 << 420;
    QTest::newRow("933") << 933 << 559;
    QTest::newRow("934") << 934 << 560;
    QTest::newRow("1200") << 1200 << 560;
}

void MessageBubbleTest::widthFollowsTheColumn()
{
    QFETCH(int, column);
    QFETCH(int, maximum);
    for (MessageType type : {MessageType::TEXT, MessageType::IMAGE}) {
        // Built in the column, and after the column is resized to the width.
        Row built = Row::of(makeMessage(type, "you"), m_me, column);
        QCOMPARE(MessageBubbleAccess(*built.bubble).bubbleWidget()->maximumWidth(), maximum);
        // Built in a 300 wide column, where 60 percent is 180 and the lower limit of 280 applies.
        // Any larger expected maximum can then come only from the resize that follows.
        Row resized = Row::of(makeMessage(type, "me"), m_me, 300);
        resized.column->show();
        QVERIFY(QTest::qWaitForWindowExposed(resized.column.get()));
        resized.column->resize(column, 400);
        // The row learns of the new width through events, so the check is repeated until it holds
        // or times out.
        QTRY_COMPARE(MessageBubbleAccess(*resized.bubble).bubbleWidget()->maximumWidth(), maximum);
    }
    // Without a column there is nothing to follow.
    MessageBubble alone(makeMessage(MessageType::TEXT, "you"), m_me);
    // A bubble with no parent keeps a fixed maximum of 480, a value from inside the 280 to 560
    // range rather than one of its ends.
    QCOMPARE(MessageBubbleAccess(alone).bubbleWidget()->maximumWidth(), 480);
}

// Points lie on a 100 by 40 image. A tail takes a strip at its own side and is painted only around
// mid-height: at x 2 the tip is filled at y 20, while y 8 and y 32, both 12 away from it, stay
// empty. The right side mirrors this at x 97. A side value other than 1 or 2 draws no tail, so the
// body reaches the edge.
void MessageBubbleTest::bubblePainting_data()
{
    QTest::addColumn<int>("tail");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<bool>("painted");

    QTest::newRow("no tail: left edge") << 0 << QPoint(1, 20) << true;
    QTest::newRow("no tail: right edge") << 0 << QPoint(98, 20) << true;
    QTest::newRow("no tail: rounded corner") << 0 << QPoint(0, 0) << false;
    QTest::newRow("left tail: tip") << 1 << QPoint(2, 20) << true;
    QTest::newRow("left tail: strip above the tip") << 1 << QPoint(2, 8) << false;
    QTest::newRow("left tail: strip below the tip") << 1 << QPoint(2, 32) << false;
    QTest::newRow("left tail: body") << 1 << QPoint(8, 20) << true;
    QTest::newRow("left tail: right edge") << 1 << QPoint(98, 20) << true;
    QTest::newRow("right tail: tip") << 2 << QPoint(97, 20) << true;
    QTest::newRow("right tail: strip above the tip") << 2 << QPoint(97, 8) << false;
    QTest::newRow("right tail: left edge") << 2 << QPoint(1, 20) << true;
    QTest::newRow("other value: no tail") << 7 << QPoint(1, 20) << true;
}

void MessageBubbleTest::bubblePainting()
{
    QFETCH(int, tail);
    QFETCH(QPoint, point);
    QFETCH(bool, painted);
    const QImage image = paintBubble(tail, Qt::transparent);
    const int alpha = image.pixelColor(point).alpha();
    // Only full or zero alpha passes, so the points in the table have to keep clear of antialiased
    // edges, where alpha lies in between.
    QVERIFY2(painted ? alpha == 255 : alpha == 0, qPrintable(QString::number(alpha)));
    // Inside the body the fill is all there is; an outline shows only when it has a colour.
    QCOMPARE(image.pixelColor(50, 0).green(), 255);
    // White and red differ in green, 255 against 0, so an outline shows as a drop in that channel.
    // The limit of 200 leaves room for antialiasing: a pixel half covered by red still has about
    // 128.
    QVERIFY(paintBubble(tail, Qt::red).pixelColor(50, 0).green() < 200);
}

// 复制 depends on there being something to copy, 撤回 on ownership and age, and 转发 and 引用回复 on the
// current type. The last row changes an own text into a recall: the row keeps its sent shape, so
// it still opens a menu, but forward and quote are off. An unknown creation time does not block
// recall.
void MessageBubbleTest::menuEnabling_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<int>("ageSeconds"); // -1: no valid creation time
    QTest::addColumn<QString>("raw");
    QTest::addColumn<bool>("recalledAfterwards");
    QTest::addColumn<QList<bool>>("enabled"); // 复制 收藏 转发 引用回复 撤回

    QTest::newRow("own, just sent") << "me" << 1 << "hi" << false << QList<bool>{true, true, true, true, true};
    QTest::newRow("own, three minutes old") << "me" << 180 << "hi" << false
                                            << QList<bool>{true, true, true, true, false};
    QTest::newRow("own, unknown age") << "me" << -1 << "hi" << false << QList<bool>{true, true, true, true, true};
    QTest::newRow("other's, just sent") << "you" << 1 << "hi" << false
                                        << QList<bool>{true, true, true, true, false};
    QTest::newRow("empty preview") << "you" << 1 << "" << false << QList<bool>{false, true, true, true, false};
    QTest::newRow("changed to a recall") << "me" << 1 << "hi" << true
                                         << QList<bool>{true, true, false, false, true};
}

void MessageBubbleTest::menuEnabling()
{
    QFETCH(QString, sender);
    QFETCH(int, ageSeconds);
    QFETCH(QString, raw);
    QFETCH(bool, recalledAfterwards);
    QFETCH(QList<bool>, enabled);

    MessagePtr message = makeMessage(MessageType::TEXT, sender, raw);
    // The age is turned into a time just before the row is built. The ages used, 1 and 180
    // seconds, lie far enough from the two-minute limit that a slow run does not change the
    // answer.
    message->createdAt = ageSeconds < 0 ? QDateTime() : QDateTime::currentDateTime().addSecs(-ageSeconds);
    Row row = Row::of(message, m_me);
    if (recalledAfterwards) {
        // The update gets a copy. Changing the type on the shared message would alter the object
        // the row already holds and leave no real update to test.
        auto recalled = MessagePtr::create(*message);
        recalled->type = MessageType::RECALL;
        row.bubble->updateMessage(recalled);
    }
    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));

    const MenuSeen seen = openMenu(row.bubble);
    QVERIFY(seen.opened);
    const QStringList texts{"复制", "收藏", "转发", "引用回复", "撤回"};
    // Comparing the whole list fixes the order as well as the wording, and proves that every entry
    // exists before its state is looked up by text below. A missing key would otherwise read as
    // disabled.
    QCOMPARE(seen.texts, texts);
    for (int i = 0; i < texts.size(); ++i)
        QVERIFY2(seen.enabled.value(texts.at(i)) == enabled.at(i), qPrintable(texts.at(i)));
}

void MessageBubbleTest::menuActions()
{
    MessagePtr message = makeMessage(MessageType::IMAGE, "me", R"({"url":"http://127.0.0.1:1/a.png"})");
    Row row = Row::of(message, m_me);
    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));

    // The clipboard outlives a single test, so it is emptied first; otherwise text left by an
    // earlier copy could meet the check.
    QApplication::clipboard()->clear();
    openMenu(row.bubble, QStringLiteral("复制"));
    // An image without a label copies its bracket label.
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("[图片]"));

    const QList<QPair<QString, void (MessageBubble::*)(const MessagePtr &)>> entries = {
        {"收藏", &MessageBubble::favoriteRequested},
        {"转发", &MessageBubble::forwardRequested},
        {"引用回复", &MessageBubble::quoteRequested},
        {"撤回", &MessageBubble::recallRequested},
    };
    for (const auto &entry : entries) {
        // A fresh spy for each entry, so the count of 1 covers this choice alone.
        QSignalSpy spy(row.bubble, entry.second);
        openMenu(row.bubble, entry.first);
        QCOMPARE(spy.size(), 1);
        // Shared pointers compare by address, so the signal has to carry the very message the row
        // was built from, not an equal copy.
        QCOMPARE(spy.at(0).at(0).value<MessagePtr>(), message);
    }
}

// Each row pairs a raw content with the exact clipboard text. The last column says whether a
// quote's one-line preview gives the same string: it does for plain texts, pictures and videos,
// while cards copy more lines than a quote shows.
void MessageBubbleTest::copyTakesWhatTheMessageIs_data()
{
    QTest::addColumn<MessageType>("type");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("copied");
    QTest::addColumn<bool>("asQuoted"); // the line a quote of it names

    using T = MessageType;
    // Building the JSON from an object lets QJsonDocument escape line breaks and quotes in the
    // values, which the raw literals further down would have to spell out by hand.
    const auto json = [](const QJsonObject &object) {
        return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    };
    // 300 characters, the number to call back at their end.
    const QString callBack = QStringLiteral("您好，我").append(QStringLiteral("保温杯盖子漏水").repeated(40))
                                 .append(QStringLiteral("，请回电 13900001111"));
    // The break inside this value has to survive copying, next to the breaks that separate the
    // card's own lines.
    const QString twoLines = QStringLiteral("地址：杭州市西湖区文三路 100 号\n电话：13900001111");
    // Seven characters thirty times make 210, well past the 120 named in the row that uses it, so
    // a copy taken from a shortened preview would fail.
    const QString formData = QStringLiteral("姓名：刘女士；").repeated(30);
    // Eight characters twelve times make 96, past the 80 named in the row that uses it.
    const QString description = QStringLiteral("七天无理由退货，").repeated(12);

    QTest::newRow("link") << T::LINK << R"({"title":"退货入口","url":"https://shop.test/return"})"
                          << "[链接] 退货入口\nhttps://shop.test/return" << false;
    QTest::newRow("link with a description past its 80")
        << T::LINK << json({{"title", "退货入口"}, {"description", description}, {"url", "https://shop.test/return"}})
        << "[链接] 退货入口\n" + description + "\nhttps://shop.test/return" << false;
    // Neither address is copied; a duration of 12 becomes the readable "12秒" after the bracket
    // label.
    QTest::newRow("video") << T::VIDEO << R"({"url":"http://127.0.0.1:1/v.mp4","coverUrl":"http://127.0.0.1:1/c.png","duration":12})"
                           << "[视频] 12秒" << true;
    QTest::newRow("left message") << T::LEAVE_MSG << R"({"name":"刘女士","content":"明天上午请回电"})"
                                  << "留言\n刘女士\n明天上午请回电" << false;
    QTest::newRow("left message of 300 characters") << T::LEAVE_MSG << json({{"name", "刘女士"}, {"content", callBack}})
                                                    << "留言\n刘女士\n" + callBack << false;
    QTest::newRow("left message on two lines") << T::LEAVE_MSG << json({{"name", "刘女士"}, {"content", twoLines}})
                                               << "留言\n刘女士\n" + twoLines << false;
    QTest::newRow("form past its 120") << T::FORM << json({{"name", "售后登记"}, {"formData", formData}})
                                       << "表单\n售后登记\n" + formData << false;
    QTest::newRow("ticket") << T::TICKET << R"({"title":"工单 #12","ticketNumber":"T-12","status":"处理中"})"
                            << "工单卡片\n工单 #12\n工单号: T-12\n状态: 处理中" << false;
    // The order has no status, which is copied as "-" and not left out, and the amount 59 is
    // written with two decimals as ¥59.00.
    QTest::newRow("order") << T::ORDER << R"({"orderTitle":"保温杯 x2","orderUid":"O-9","totalAmount":59})"
                           << "订单卡片\n保温杯 x2\n订单号: O-9\n状态: -\n金额: ¥59.00" << false;
    QTest::newRow("text, whole with its breaks") << T::TEXT << "第一行\n第二行" << "第一行\n第二行" << true;
    QTest::newRow("picture") << T::IMAGE << R"({"url":"http://127.0.0.1:1/a.png","label":"a.png"})"
                             << "[图片] a.png" << true;
    // A number is pasted where it is dialled: without the label its bubble shows.
    QTest::newRow("phone number as text") << T::PHONE_NUMBER << "13800000000" << "13800000000" << false;
    QTest::newRow("phone number in its field") << T::PHONE_NUMBER << R"({"phoneNumber":"13800000000"})"
                                               << "13800000000" << false;
}

// 复制 takes what the message shows, whole: a card its kind and its lines, none cut, each on its
// own line as the bubble places it, and a value's own line breaks kept.
void MessageBubbleTest::copyTakesWhatTheMessageIs()
{
    QFETCH(MessageType, type);
    QFETCH(QString, raw);
    QFETCH(QString, copied);
    QFETCH(bool, asQuoted);
    MessagePtr message = makeMessage(type, "you", raw);
    Row row = Row::of(message, m_me);
    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));

    // A known text is put on the clipboard first, so a copy that does nothing leaves "before"
    // behind and fails.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    const MenuSeen seen = openMenu(row.bubble, QStringLiteral("复制"));
    QVERIFY(seen.enabled.value(QStringLiteral("复制")));
    QCOMPARE(QApplication::clipboard()->text(), copied);
    // Checked both ways: where the column says false, the quote's line must differ from the copied
    // text and not merely be allowed to.
    QCOMPARE(MessagePreview::quoted(*message) == copied, asQuoted);
}

// The selected parts lie inside longer strings, in plain and in card content, so that copying the
// whole message can never equal the expected text.
void MessageBubbleTest::copyTakesTheSelection_data()
{
    QTest::addColumn<MessageType>("type");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("selected"); // a part of what the bubble shows

    using T = MessageType;
    QTest::newRow("part of a text") << T::TEXT << "请把订单号 O-20260309-118-A7 发给我" << "O-20260309-118-A7";
    QTest::newRow("part of a link's address")
        << T::LINK << R"({"title":"退货入口","url":"https://shop.test/return?order=20260309118"})"
        << "shop.test/return";
    QTest::newRow("a line of a left message") << T::LEAVE_MSG << R"({"name":"刘女士","content":"明天上午请回电 13900001111"})"
                                              << "13900001111";
}

// With part of the bubble's text selected, 复制 takes that part, as Ctrl+C does, whether the menu
// opens on the text or beside it.
void MessageBubbleTest::copyTakesTheSelection()
{
    QFETCH(MessageType, type);
    QFETCH(QString, raw);
    QFETCH(QString, selected);
    Row row = Row::of(makeMessage(type, "you", raw), m_me);
    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    QLabel *label = MessageBubbleAccess(*row.bubble).contentLabel();

    // Where the part lies in what the label shows, break marks counted.
    QTextDocument document;
    // The label holds markup for cards and plain text otherwise. setSelection counts positions in
    // the text as laid out, so the same document is rebuilt here to find them.
    if (label->textFormat() == Qt::RichText)
        document.setHtml(label->text());
    else
        document.setPlainText(label->text());
    const QString shown = document.toPlainText();
    qsizetype from = -1;
    qsizetype to = -1;
    // Finds the label positions that cover the wanted part although invisible break marks may sit
    // inside it. With "a", "b", a mark, "c" and the part "bc", from becomes 1 at "b", the mark at
    // 2 is passed over without counting, and "c" is the second counted character, so to becomes 4.
    // The selection is then 3 positions long for 2 visible characters.
    for (qsizetype at = 0, unmarked = 0; at < shown.size(); ++at) {
        if (shown.at(at) == BubbleRender::BreakMark)
            continue;
        // The rest of the text is compared with its marks taken out, so a mark in the middle of
        // the wanted part does not hide the match.
        if (from < 0 && QStringView(shown).mid(at).toString().remove(BubbleRender::BreakMark).startsWith(selected))
            from = at;
        if (from >= 0 && ++unmarked == selected.size()) {
            to = at + 1;
            break;
        }
    }
    // If the part is not found, the failure prints the label's real text; without this check a
    // negative start would reach setSelection.
    QVERIFY2(from >= 0 && to > from, qPrintable(shown));
    label->setSelection(int(from), int(to - from));

    QApplication::clipboard()->clear();
    // The keyboard copy sets the standard: what it puts on the clipboard has no break marks, even
    // when the selected range covers some.
    QTest::keySequence(label, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), selected);

    // The context menu event goes once to the row and once to the label. A QLabel with selectable
    // text has a standard menu of its own, so the label case shows that the bubble's menu is the
    // one that opens.
    for (QWidget *under : {static_cast<QWidget *>(row.bubble), static_cast<QWidget *>(label)}) {
        QApplication::clipboard()->setText(QStringLiteral("before"));
        const MenuSeen seen = openMenu(row.bubble, QStringLiteral("复制"), under);
        // 收藏 belongs to the bubble's menu and not to the standard text menu, so finding it tells
        // which menu was opened.
        QVERIFY2(seen.texts.contains(QStringLiteral("收藏")), qPrintable(seen.texts.join(u',')));
        QCOMPARE(QApplication::clipboard()->text(), selected);
    }
    // The selection gone, the whole message again.
    label->setSelection(0, 0);
    openMenu(row.bubble, QStringLiteral("复制"));
    QCOMPARE(QApplication::clipboard()->text(), row.bubble->messageCopyText());
    QVERIFY(QApplication::clipboard()->text().contains(selected));
    // Together with the line above this proves that the whole message is strictly more than the
    // part, so the two ways of copying cannot be confused.
    QVERIFY(QApplication::clipboard()->text() != selected);
}

void MessageBubbleTest::aChoiceGoesWithItsBubble_data()
{
    QTest::addColumn<QString>("entry");
    for (const QString &entry : {QStringLiteral("收藏"), QStringLiteral("转发"), QStringLiteral("引用回复"),
                                 QStringLiteral("撤回")})
        QTest::newRow(entry.toUtf8()) << entry;
}

// An entry is chosen and its bubble deleted in the same turn (the view let it go): the choice,
// due on a later turn, goes with the bubble and touches nothing of it (ASan sees any read).
void MessageBubbleTest::aChoiceGoesWithItsBubble()
{
    QFETCH(QString, entry);
    Row row = Row::of(makeMessage(MessageType::TEXT, "me"), m_me);
    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    int heard = 0;
    for (auto signal : {&MessageBubble::favoriteRequested, &MessageBubble::forwardRequested,
                        &MessageBubble::quoteRequested, &MessageBubble::recallRequested})
        connect(row.bubble, signal, row.column.get(), [&heard] { ++heard; });
    bool deleted = false;
    // Armed before the event is sent, because opening the menu may run an event loop of its own
    // and not return until the menu closes. The zero timer fires in whichever loop runs next, by
    // which time the menu is up.
    QTimer::singleShot(0, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // With no popup open the list is empty, deleted stays false and the wait further down
        // fails, rather than a null menu being used.
        for (QAction *action : menu ? menu->actions() : QList<QAction *>()) {
            if (action->text() != entry || !action->isEnabled())
                continue;
            action->trigger();
            // exchange clears row.bubble before the delete runs, so the row does not keep a
            // pointer to the destroyed bubble.
            delete std::exchange(row.bubble, nullptr); // its menu with it
            deleted = true;
            return;
        }
    });
    const QPoint at = row.bubble->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, row.bubble->mapToGlobal(at));
    QCoreApplication::sendEvent(row.bubble, &event);
    QTRY_VERIFY(deleted);
    // Gives later turns of the event loop time to run, so a choice that was still queued would be
    // heard before the count is checked.
    QTest::qWait(50);
    QCOMPARE(heard, 0);
    QVERIFY(row.column->findChildren<MessageBubble *>().isEmpty());
}

// The shown part is cut after ShownTextUnits UTF-16 units and "…" is added, and the cut never
// falls inside a character. Text of exactly the bound is shown whole with no mark.
void MessageBubbleTest::hugeTextShowsABoundedPart_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    const int bound = BubbleRender::ShownTextUnits;
    QString words;
    // 1 << 20 is 1,048,576 UTF-16 units, so the text is far longer than what may be shown.
    while (words.size() < (1 << 20))
        words += QStringLiteral("会话 message ");
    QTest::newRow("1 MB of words") << words << words.left(bound) + QStringLiteral("…");
    const QString word(1 << 20, QLatin1Char('x'));
    QTest::newRow("1 MB single word") << word << word.left(bound) + QStringLiteral("…");
    // The letter e is the last unit within the bound and its combining accent the first beyond it.
    // Cutting at the bound would show a bare e, so the whole pair goes and bound - 1 units remain.
    const QString accent = QString(bound - 1, QLatin1Char('a')) + QStringLiteral("e\u0301") + word;
    QTest::newRow("accent across the bound") << accent << accent.left(bound - 1) + QStringLiteral("…");
    // An emoji takes two UTF-16 units. Its first would be the last within the bound, and half a
    // pair is not a character, so the cut moves back by one unit here too.
    const QString face = QString(bound - 1, QLatin1Char('a')) + QStringLiteral("\U0001F600") + word;
    QTest::newRow("surrogate pair across the bound") << face << face.left(bound - 1) + QStringLiteral("…");
    const QString fits(bound, QLatin1Char('y'));
    QTest::newRow("exactly the bound") << fits << fits;
}

void MessageBubbleTest::hugeTextShowsABoundedPart()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    MessagePtr message = makeMessage(MessageType::TEXT, "peer", text);
    Row row = Row::of(message, m_me);
    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    // A second width makes the label wrap its text again; the cost of that depends on the shown
    // part being bounded.
    row.column->resize(500, 400);
    // Break marks aside: they let a long run wrap, and are not copied.
    QCOMPARE(MessageBubbleAccess(*row.bubble).contentLabel()->text().remove(QChar(0x200B)), shown);

    // Copy, quote and forward take the whole text.
    QApplication::clipboard()->clear();
    openMenu(row.bubble, QStringLiteral("复制"));
    QCOMPARE(QApplication::clipboard()->text(), text);
    // What is selected in the label is copied as shown, without the marks that let it wrap.
    QLabel *label = MessageBubbleAccess(*row.bubble).contentLabel();
    // The length comes from the label's own text, which includes break marks; measuring the
    // expected text instead could leave the end unselected.
    label->setSelection(0, int(label->text().size()));
    QApplication::clipboard()->clear();
    QTest::keySequence(label, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), shown);
    for (auto signal : {&MessageBubble::quoteRequested, &MessageBubble::forwardRequested}) {
        QSignalSpy spy(row.bubble, signal);
        openMenu(row.bubble, signal == &MessageBubble::quoteRequested ? QStringLiteral("引用回复") : QStringLiteral("转发"));
        QCOMPARE(spy.size(), 1);
        // The signal carries the message itself, so its receivers get the full text whatever the
        // label was cut to.
        QCOMPARE(spy.at(0).at(0).value<MessagePtr>()->getContentString(), text);
    }
}

void MessageBubbleTest::hugeCardFieldShowsABoundedPart_data()
{
    // A card's content with one value of 1 MB; "%1" in the JSON marks where it goes.
    QTest::addColumn<MessageType>("type");
    QTest::addColumn<QString>("json");

    using T = MessageType;
    QTest::newRow("notice title") << T::NOTICE << R"({"title":"%1","content":"c"})";
    QTest::newRow("notice content") << T::NOTICE << R"({"title":"t","content":"%1"})";
    QTest::newRow("sign-in content") << T::NOTICE << R"({"type":"LOGIN","content":"%1"})";
    // The extra field is JSON text stored inside a JSON string, so its quotes are escaped once
    // more and the value sits two levels deep.
    QTest::newRow("sign-in place") << T::NOTICE
                                   << R"({"type":"LOGIN","content":"c","extra":"{\"loginLocation\":\"%1\"}"})";
    QTest::newRow("welcome text") << T::WELCOME << R"({"content":"%1","faqs":[{"question":"q"}]})";
    QTest::newRow("welcome question") << T::WELCOME << R"({"content":"c","faqs":[{"question":"%1"}]})";
    QTest::newRow("robot answer") << T::ROBOT << R"({"answer":"%1"})";
    QTest::newRow("faq answer") << T::FAQ_ANSWER << R"({"answer":"%1"})";
    QTest::newRow("transfer note") << T::TRANSFER << R"({"sender":{"nickname":"a"},"note":"%1"})";
    QTest::newRow("invitation party") << T::INVITE << R"({"sender":{"nickname":"%1"}})";
    QTest::newRow("call party") << T::WEBRTC_AUDIO << R"({"callerNickname":"%1","duration":5})";
    QTest::newRow("article title") << T::ARTICLE << R"({"title":"%1"})";
    QTest::newRow("article address") << T::ARTICLE << R"({"title":"t","url":"%1"})";
    QTest::newRow("link title") << T::LINK << R"({"title":"%1","url":"u"})";
    QTest::newRow("link address") << T::LINK << R"({"title":"t","url":"%1"})";
    QTest::newRow("goods name") << T::GOODS << R"({"title":"%1","price":3})";
    QTest::newRow("order title") << T::ORDER << R"({"orderTitle":"%1"})";
    QTest::newRow("order number") << T::ORDER << R"({"orderUid":"%1"})";
    QTest::newRow("order status") << T::ORDER << R"({"statusText":"%1"})";
    QTest::newRow("left message name") << T::LEAVE_MSG << R"({"name":"%1"})";
    QTest::newRow("quotation reply") << T::QUOTATION << R"({"quotedContent":"q","content":"%1"})";
    QTest::newRow("form name") << T::FORM << R"({"name":"%1"})";
    QTest::newRow("thread card name") << T::THREAD << R"({"nickname":"%1"})";
    QTest::newRow("ticket title") << T::TICKET << R"({"title":"%1"})";
    QTest::newRow("e-mail subject") << T::EMAIL << R"({"subject":"%1"})";
    QTest::newRow("forwarded title") << T::FORWARD << R"({"title":"%1"})";
}

void MessageBubbleTest::hugeCardFieldShowsABoundedPart()
{
    QFETCH(MessageType, type);
    QFETCH(QString, json);
    const QString unit = QStringLiteral("会话消息abc<&>");
    // The unit has 10 characters, so 1,048,576 / 10 + 1 gives 104,858 repeats and 1,048,580 units.
    // It contains markup characters but no quote or backslash, so it can be put into the JSON
    // without escaping.
    const QString huge = unit.repeated((1 << 20) / unit.size() + 1);
    MessagePtr message = makeMessage(type, "peer", json.arg(huge));
    // Turns label text into what is visible: markup is parsed for rich text and taken literally
    // for plain text. Used on the renderer's output and on the label, so the two can be compared.
    const auto readerSees = [](const QString &text, Qt::TextFormat format) {
        QTextDocument document;
        if (format == Qt::RichText)
            document.setHtml(text);
        else
            document.setPlainText(text);
        return document.toPlainText();
    };

    // Checked before any widget lays the text out: an uncut value freezes the layout rather
    // than failing. Escaped, the value's shown part is at most twice its length, and the card
    // around it is short.
    const BubbleRender::Output rendered = BubbleRender::render(*message);
    // Escaping turns <, & and > into 4, 5 and 4 characters, so each 10 character unit grows to 7 +
    // 13 = 20, exactly double. The third share of the limit leaves room for the card's own markup.
    QVERIFY2(rendered.text.size() < 3 * BubbleRender::ShownTextUnits,
             qPrintable(QStringLiteral("%1 units rendered").arg(rendered.text.size())));
    // What a reader sees: the value's first units as a plain text bubble shows them, and the
    // card around them; the markup in the value read as text.
    const QString seen = readerSees(rendered.text, rendered.format);
    // The expected cut is worked out with the shared helper, so a card field has to be shortened
    // just as a plain text is.
    const QString bounded = Helpers::elideCharacterSafe(huge, BubbleRender::ShownTextUnits, QStringLiteral("…"));
    QVERIFY(seen.contains(bounded));
    // The value may take up the bound; 200 more units are allowed for the card's labels and other
    // fields.
    QVERIFY2(seen.size() < BubbleRender::ShownTextUnits + 200, qPrintable(QString::number(seen.size())));

    // The bubble shows that (checked, too, before it is sized), and lays it out.
    Row row;
    // Put together by hand instead of with Row::of, so that the label's text can be compared
    // before anything sizes or shows the bubble.
    row.column->resize(700, 400);
    row.bubble = new MessageBubble(message, m_me, row.column.get());
    QLabel *label = MessageBubbleAccess(*row.bubble).contentLabel();
    QCOMPARE(readerSees(label->text(), label->textFormat()), seen);
    row.bubble->resize(700, row.bubble->sizeHint().height());
    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    // The narrower width asks for a second layout after the row has been shown.
    row.column->resize(500, 400);
}

void MessageBubbleTest::longRunsBreakInsideTheBubble_data()
{
    // The content with one peer value; "%1" in the JSON marks where it goes, "" means the raw
    // text is the value itself.
    QTest::addColumn<MessageType>("type");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("value");

    using T = MessageType;
    const QString run = QString(3001, QLatin1Char('a'));
    QTest::newRow("3001-unit run") << T::TEXT << "peer" << QString() << run;
    QTest::newRow("3001-unit run, own") << T::TEXT << "me" << QString() << run;
    // The prefix has 19 characters, the digits 400 and the final letter 1, which makes the 420 of
    // the row's name.
    QTest::newRow("420-unit address") << T::LOCATION << "peer" << R"({"address":"%1"})"
                                      << QStringLiteral("Building-7/Unit-12/") + QStringLiteral("0123456789").repeated(40)
                                             + QStringLiteral("B");
    QTest::newRow("card title run") << T::GOODS << "peer" << R"({"title":"%1","price":3})"
                                    << QStringLiteral("SKU") + QString(600, QLatin1Char('W'));
    QTest::newRow("run in a robot answer") << T::ROBOT << "peer" << R"({"answer":"%1"})"
                                           << QStringLiteral("您的运单号是 ") + QStringLiteral("7700123456").repeated(30)
                                                  + QStringLiteral(" ，请查收");
    QTest::newRow("run in a notice") << T::NOTICE << "peer" << R"({"title":"t","content":"%1"})"
                                     << QStringLiteral("4000123456789").repeated(40);
    // Six repeats of 13 digits make 78, which left(80) keeps whole; with the ending mark the value
    // has 79 units and no space to wrap at.
    QTest::newRow("run in a quotation's quote") << T::QUOTATION << "peer" << R"({"quotedContent":"%1","content":"好"})"
                                                << QStringLiteral("4000123456789").repeated(6).left(80) + QStringLiteral("…");
    // Runs that fit a line keep to their own line, however wide their letters.
    QTest::newRow("widest letters in words") << T::ARTICLE << "peer" << R"({"title":"%1"})"
                                             << QStringLiteral("MMMMMMMMMMMMMMMM WWWWWWWWWWWWWWWW ＷＷＷＷ");
}

// In the narrowest bubble every line of the laid-out text is within the bubble, and every
// character of the shown value is on some line.
void MessageBubbleTest::longRunsBreakInsideTheBubble()
{
    QFETCH(MessageType, type);
    QFETCH(QString, sender);
    QFETCH(QString, json);
    QFETCH(QString, value);
    // An empty template means the value is itself the content; otherwise it takes the place of %1
    // in the JSON.
    MessagePtr message = makeMessage(type, sender, json.isEmpty() ? value : json.arg(value));
    Row row = Row::of(message, m_me, 400);
    // In a column layout, as the chat view places it: the row as tall as its text at its width.
    auto *layout = new QVBoxLayout(row.column.get());
    layout->addWidget(row.bubble);
    layout->addStretch();
    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    MessageBubbleAccess access(*row.bubble);
    // The layout settles over several events. Waiting until the label is at least as tall as its
    // text needs at its width keeps the geometry checks below from reading an early, shorter size.
    QTRY_VERIFY_WITH_TIMEOUT(access.contentLabel()->height() >= access.contentLabel()->heightForWidth(access.contentLabel()->width()), 5000);

    QLabel *label = access.contentLabel();
    // A system row hides its bubble widget and places the text on the row itself, so there the row
    // is the frame the text must stay inside.
    QWidget *frame = row.bubble->isSystem() ? static_cast<QWidget *>(row.bubble) : access.bubbleWidget();
    // Frame and label have different parents, so both rectangles are mapped into the column before
    // they are compared.
    const QRect frameRect(frame->mapTo(row.column.get(), QPoint()), frame->size());
    const QRect labelRect(label->mapTo(row.column.get(), QPoint()), label->size());
    QVERIFY2(frameRect.contains(labelRect), qPrintable(QStringLiteral("%1 in %2").arg(labelRect.right()).arg(frameRect.right())));
    QVERIFY(frameRect.right() < row.column->width());

    // Laid out as the label lays it out: word wrap at the width inside its padding.
    QTextDocument laidOut;
    laidOut.setDefaultFont(label->font());
    // A QTextDocument has a margin of its own by default, which would shift the wrapping away from
    // the width measured below.
    laidOut.setDocumentMargin(0);
    QTextOption wrap = laidOut.defaultTextOption();
    wrap.setWrapMode(QTextOption::WordWrap);
    laidOut.setDefaultTextOption(wrap);
    if (label->textFormat() == Qt::RichText)
        laidOut.setHtml(label->text());
    else
        laidOut.setPlainText(label->text());
    const int width = label->contentsRect().width();
    laidOut.setTextWidth(width);
    // The document lays itself out when asked for its size; without this call the blocks could
    // still have no lines to walk through.
    laidOut.size();
    QStringList lines;
    for (QTextBlock block = laidOut.begin(); block.isValid(); block = block.next()) {
        QTextLayout *layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // Break marks are taken out so that the collected lines can be compared with the value
            // as a reader sees it.
            const QString text = block.text().mid(line.textStart(), line.textLength()).remove(QChar(0x200B));
            // naturalTextWidth is the width the text really takes. Word wrap lets an unbreakable
            // run stick out past the line, so a run without break marks would be caught here.
            QVERIFY2(line.naturalTextWidth() <= width, qPrintable(QStringLiteral("%1 > %2: %3").arg(line.naturalTextWidth()).arg(width).arg(text.left(40))));
            lines << text;
        }
    }
    const QString shown = BubbleRender::bounded(value);
    // Joining without a separator puts wrapped runs back together, so a character lost at a line
    // end would break the match.
    QVERIFY2(lines.join(QString()).contains(shown), qPrintable(lines.join(QLatin1Char('|')).left(200)));
    // A run that fits a line is never broken inside.
    if (type == MessageType::ARTICLE) {
        // A word on a line has to be one of the value's whole words or have nothing to do with the
        // value, such as the card's own label. Half of the run of M would be contained in the
        // value without being one of its words, and would fail.
        for (const QString &line : std::as_const(lines)) {
            for (const QString &word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                QVERIFY2(value.split(QLatin1Char(' ')).contains(word) || !value.contains(word), qPrintable(word));
        }
    }
}

// Breaks and repeated spaces are what rich text would normally collapse, so these replies show
// whether the quotation's markup keeps them, for a sent and a received bubble.
void MessageBubbleTest::quoteReplyShowsItsLines_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("reply");
    const QString threeLines = QStringLiteral("第一行\n第二行\n第三行");
    QTest::newRow("three lines, sent") << "me" << threeLines;
    QTest::newRow("three lines, received") << "you" << threeLines;
    QTest::newRow("leading spaces and a run of them, sent") << "me" << QStringLiteral("    缩进   之后");
    QTest::newRow("leading spaces and a run of them, received") << "you" << QStringLiteral("  a    b");
}

// A quote reply's own text shows as typed, as a plain text bubble shows it: each line of it adds
// to the text area what a line adds to a plain text, and its spaces stay where they were typed.
void MessageBubbleTest::quoteReplyShowsItsLines()
{
    QFETCH(QString, sender);
    QFETCH(QString, reply);
    const auto quoting = [](const QString &text) {
        return QString::fromUtf8(QJsonDocument(QJsonObject{{"quotedContent", "原来的消息"}, {"content", text}})
                                     .toJson(QJsonDocument::Compact));
    };
    // Builds a throwaway row for each measurement in the same 700 wide column, so heights differ
    // only by content and wrapping.
    const auto textHeight = [&](MessageType type, const QString &raw) {
        Row row = Row::of(makeMessage(type, sender, raw), m_me, 700);
        return MessageBubbleAccess(*row.bubble).contentLabel()->sizeHint().height();
    };
    const QString oneLine = QStringLiteral("第一行");
    // Subtracting the one-line height removes padding and the quote above the reply. For three
    // lines, each side is then the height of two added lines, and the two must be equal to the
    // pixel.
    QCOMPARE(textHeight(MessageType::QUOTATION, quoting(reply)) - textHeight(MessageType::QUOTATION, quoting(oneLine)),
             textHeight(MessageType::TEXT, reply) - textHeight(MessageType::TEXT, oneLine));

    Row row = Row::of(makeMessage(MessageType::QUOTATION, sender, quoting(reply)), m_me, 700);
    QLabel *label = MessageBubbleAccess(*row.bubble).contentLabel();
    QTextDocument shown;
    shown.setHtml(label->text());
    // The visible text is the quoted line, one break, then the reply unchanged, leading spaces
    // included.
    QCOMPARE(shown.toPlainText(), QStringLiteral("原来的消息\n") + reply);
    // Selected in the bubble, it is copied as typed too.
    label->setSelection(0, int(shown.toPlainText().size()));
    QVERIFY(BubbleRender::copiedSelection(label->selectedText()).endsWith(reply));
}

// A 1 MB name (350,000 characters) reaches the name label bounded like any other peer value,
// and the label shows it cut with "…" within the bubble's width.
void MessageBubbleTest::hugeNameIsBoundedBeforeItsLabel()
{
    MessagePtr message = makeMessage(MessageType::TEXT, "peer");
    // Two characters 175,000 times give 350,000 units; at three UTF-8 bytes each that is 1,050,000
    // bytes.
    message->userName = QStringLiteral("名字").repeated(175000);
    Row row = Row::of(message, m_me);
    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    MessageBubbleAccess access(*row.bubble);
    auto *name = static_cast<ElidedLabel *>(access.nicknameLabel());
    // The name is cut twice: first to the bounded text stored in the label, then by the label to
    // what fits its width. text() gives the first result and shownText() the second.
    QCOMPARE(name->text(), BubbleRender::bounded(message->userName));
    // The extra unit is the "…" that the cut adds.
    QVERIFY(name->text().size() <= BubbleRender::ShownTextUnits + 1);
    QVERIFY(name->shownText().startsWith(QStringLiteral("名字")));
    QVERIFY(name->shownText().endsWith(QStringLiteral("…")));
    QVERIFY(name->width() <= access.bubbleWidget()->maximumWidth());
    // The avatar shows the first character of the name, taken from the same oversized value.
    QCOMPARE(access.avatarLabel()->text(), QStringLiteral("名"));
}

void MessageBubbleTest::doublingArgumentsKeepTheBubbleQuick_data()
{
    QTest::addColumn<int>("arguments");
    QTest::newRow("4 arguments") << 4;
    QTest::newRow("12 arguments") << 12;
    QTest::newRow("20 arguments") << 20;
}

// A text and a sender's name that are catalogue keys with "{0}" and then "|{1}{1}|{2}{2}|…"
// (each argument doubling the text, were it filled into the one before) show the entry with
// the first argument, and the bubble is built and drawn in milliseconds.
void MessageBubbleTest::doublingArgumentsKeepTheBubbleQuick()
{
    QFETCH(int, arguments);
    QString reference = QStringLiteral("i18n.auth.account.locked.retry.after");
    // With 2 arguments the text becomes the key followed by "|{1}{1}|{2}{2}". If each argument
    // were filled into the one before, n of them would leave 2 to the power n placeholders: 16 for
    // 4, but 1,048,576 for 20.
    for (int i = 1; i <= arguments; ++i)
        reference += QStringLiteral("|{%1}{%1}").arg(i);
    // Only {0} is replaced. The "{1}{1}" that comes in with the first argument stays as literal
    // text and is not filled in turn.
    const QString expected = QStringLiteral("账户已被锁定，请{1}{1}后重试");
    MessagePtr message = makeMessage(MessageType::TEXT, "peer", reference);
    message->userName = reference;

    // Built, shown and drawn, in about the time a bubble of the entry alone takes.
    const QString entry = QStringLiteral("i18n.auth.account.locked.retry.after");
    const MessagePtr plain = makeMessage(MessageType::TEXT, "peer", entry);
    plain->userName = entry;
    // The clock covers building the row as well as showing and drawing it, since expanding the
    // text could cost time in any of these steps.
    const auto drawn = [this](const MessagePtr &shown) -> qint64 {
        QElapsedTimer timer;
        timer.start();
        Row row = Row::of(shown, m_me);
        showAndDraw(row);
        return timer.elapsed();
    };
    const ZvTest::Costs costs = ZvTest::compareInterleaved(5, 5, 500, [&] { return drawn(plain); }, [&] { return drawn(message); });
    // A failed check inside showAndDraw returns only from that helper, so the test asks here
    // whether one failed before it judges the timings.
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(costs.held(), qPrintable(costs.describe("the entry alone", "with its arguments")));

    Row row = Row::of(message, m_me);
    MessageBubbleAccess access(*row.bubble);
    // copiedSelection takes out the break marks the label may hold; the name below is compared as
    // it stands.
    QCOMPARE(BubbleRender::copiedSelection(access.contentLabel()->text()), expected);
    QCOMPARE(access.nicknameLabel()->text(), expected);
}

void MessageBubbleTest::systemRowAndEmptyRowOpenNoMenu()
{
    Row system = Row::of(makeMessage(MessageType::RECALL, "me"), m_me);
    // A row can be built with a null message. It has a bubble and not the system layout, yet there
    // is nothing for a menu to act on.
    Row empty = Row::of(MessagePtr(), m_me);
    for (Row *row : {&system, &empty}) {
        row->column->show();
        QVERIFY(QTest::qWaitForWindowExposed(row->column.get()));
        QVERIFY(!openMenu(row->bubble).opened);
    }
}

// Recall needs an own message less than 120 seconds old: 119.9 seconds still passes, 120 does not.
// A time in the future gives a negative age and passes, as does a message with no valid time. With
// nobody signed in nothing can be recalled.
void MessageBubbleTest::recallRule_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("withUser");
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<bool>("validTime");
    QTest::addColumn<bool>("recallable");

    QTest::newRow("119 s") << "me" << true << 119 << true << true;
    // Read as milliseconds because it is below -1000: added to noon, -119900 gives 11:58:00.1. The
    // -30 of the future row is above that limit, counts as seconds and gives 12:00:30.
    QTest::newRow("119.9 s") << "me" << true << -119900 << true << true;
    QTest::newRow("120 s") << "me" << true << 120 << true << false;
    QTest::newRow("a day") << "me" << true << 86400 << true << false;
    QTest::newRow("in the future") << "me" << true << -30 << true << true;
    QTest::newRow("unknown age") << "me" << true << 0 << false << true;
    QTest::newRow("someone else's") << "you" << true << 1 << true << false;
    QTest::newRow("no signed-in user") << "me" << false << 1 << true << false;
}

void MessageBubbleTest::recallRule()
{
    QFETCH(QString, sender);
    QFETCH(bool, withUser);
    QFETCH(int, ageSeconds);
    QFETCH(bool, validTime);
    QFETCH(bool, recallable);

    // A fixed moment is passed to canRecall, so the cases right at the limit do not depend on how
    // long the test takes.
    const QDateTime now(QDate(2026, 3, 10), QTime(12, 0));
    MessagePtr message = makeMessage(MessageType::TEXT, sender);
    // Large negative values are milliseconds of age.
    message->createdAt = !validTime ? QDateTime()
        : ageSeconds < -1000 ? now.addMSecs(ageSeconds)
                             : now.addSecs(-ageSeconds);
    Row row = Row::of(message, withUser ? m_me : UserPtr());
    QCOMPARE(row.bubble->canRecall(now), recallable);
}

// Today shows the time alone, yesterday adds 昨天, other days of the same year add month and day,
// and earlier years the full date. Days are counted in local time, so the last two rows expect a
// process whose local zone is eight hours ahead of UTC; in another zone they fail.
void MessageBubbleTest::messageTime_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("text");

    const QDate today(2026, 6, 15);
    QTest::newRow("today") << QDateTime(today, QTime(8, 30)) << "08:30";
    // Later than the noon used as now, yet still today: the calendar day decides, not the time
    // that has passed.
    QTest::newRow("later today") << QDateTime(today, QTime(23, 59)) << "23:59";
    QTest::newRow("yesterday") << QDateTime(today.addDays(-1), QTime(9, 5)) << "昨天 09:05";
    QTest::newRow("two days ago") << QDateTime(today.addDays(-2), QTime(9, 5)) << "06-13 09:05";
    QTest::newRow("new year's day") << QDateTime(QDate(2026, 1, 1), QTime(0, 0)) << "01-01 00:00";
    QTest::newRow("an earlier year") << QDateTime(QDate(2025, 12, 31), QTime(23, 59)) << "2025-12-31 23:59";
    // Shanghai is eight hours ahead of UTC: the moment falls on the local day before.
    QTest::newRow("a UTC moment in local time") << QDateTime(today, QTime(1, 0), Qt::UTC) << "09:00";
    // 20:00 UTC on the 14th is 04:00 on the 15th locally, which counts as today, so no 昨天 appears.
    QTest::newRow("UTC evening is local tomorrow")
        << QDateTime(today.addDays(-1), QTime(20, 0), Qt::UTC) << "04:00";
}

void MessageBubbleTest::messageTime()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, text);
    // Now is passed in as noon on 15 June 2026, the day the table is written around, so the result
    // does not change with the real date.
    QCOMPARE(MessageBubble::formatMessageTime(time, QDateTime(QDate(2026, 6, 15), QTime(12, 0))), text);
}

// The unit is chosen from the byte count before rounding: 1048575 is still below a megabyte, so it
// is divided by 1024 and 1023.999 prints as "1024.0 KB". Kilobytes and megabytes have one decimal,
// gigabytes two, and a negative count stays in plain bytes.
void MessageBubbleTest::fileSizeIsTheHelpersText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("negative") << qint64(-5) << "-5 B";
    QTest::newRow("1023") << qint64(1023) << "1023 B";
    QTest::newRow("1024") << qint64(1024) << "1.0 KB";
    QTest::newRow("1536") << qint64(1536) << "1.5 KB";
    QTest::newRow("1048575") << qint64(1048575) << "1024.0 KB";
    QTest::newRow("1048576") << qint64(1048576) << "1.0 MB";
    QTest::newRow("1073741824") << qint64(1073741824) << "1.00 GB";
}

void MessageBubbleTest::fileSizeIsTheHelpersText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(MessageBubble::formatFileSize(bytes), text);
    // The first check fixes the text and this one ties the bubble to the shared helper, so a
    // change to one alone is noticed.
    QCOMPARE(MessageBubble::formatFileSize(bytes), Helpers::formatFileSize(bytes));
}

// Delivered and read share the same mark, and a recalled message has none, which also hides the
// label.
void MessageBubbleTest::deliveryMark_data()
{
    QTest::addColumn<MessageStatus>("status");
    QTest::addColumn<QString>("mark");
    QTest::newRow("sending") << MessageStatus::SENDING << "⏳";
    QTest::newRow("sent") << MessageStatus::SENT << "✓";
    QTest::newRow("delivered") << MessageStatus::DELIVERED << "✓✓";
    QTest::newRow("read") << MessageStatus::READ << "✓✓";
    QTest::newRow("failed") << MessageStatus::FAILED << "❌";
    QTest::newRow("recalled") << MessageStatus::RECALLED << "";
}

void MessageBubbleTest::deliveryMark()
{
    QFETCH(MessageStatus, status);
    QFETCH(QString, mark);
    MessagePtr message = makeMessage(MessageType::TEXT, "me");
    Row row = Row::of(message, m_me);
    MessageBubbleAccess in(*row.bubble);
    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    // The fixture's message starts in the sending state, so the mark seen after the update comes
    // from the update.
    QCOMPARE(in.statusLabel()->text(), QStringLiteral("⏳"));

    // The new state goes into a copy, so the row changes through updateMessage and not through the
    // object it already holds.
    auto moved = MessagePtr::create(*message);
    moved->status = status;
    row.bubble->updateMessage(moved);
    QCOMPARE(in.statusLabel()->text(), mark);
    QCOMPARE(in.statusLabel()->isVisible(), !mark.isEmpty());
    // Time and mark sit inside the bubble, at its bottom right.
    QVERIFY(in.timeLabel()->isVisible());
    QCOMPARE(in.timeLabel()->parentWidget(), in.bubbleWidget());

    // A received row never shows a mark.
    Row received = Row::of(moved, makeUser(QStringLiteral("other")));
    QVERIFY(MessageBubbleAccess(*received.bubble).statusLabel()->isHidden());
}

// Each row fixes what sender and theme give together. The fill depends on both, the tail is 2 on
// own bubbles and 1 on others', and the text and selection colours depend on the theme alone.
void MessageBubbleTest::colours_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<int>("theme");
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<int>("tail");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("selection");

    QTest::newRow("own, light") << "me" << int(Light) << QColor("#95EC69") << 2 << "#191919" << "#C9EBD3";
    QTest::newRow("own, dark") << "me" << int(Dark) << QColor("#3A6B4A") << 2 << "#E5E5E5" << "#2F5D3F";
    QTest::newRow("other's, light") << "you" << int(Light) << QColor("#FFFFFF") << 1 << "#191919" << "#C9EBD3";
    QTest::newRow("other's, dark") << "you" << int(Dark) << QColor("#2C2C2C") << 1 << "#E5E5E5" << "#2F5D3F";
}

void MessageBubbleTest::colours()
{
    QFETCH(QString, sender);
    QFETCH(int, theme);
    QFETCH(QColor, fill);
    QFETCH(int, tail);
    QFETCH(QString, text);
    QFETCH(QString, selection);

    // Set before the row is built, so this covers the colours chosen at construction; switching
    // the theme under an existing row has its own test.
    Theme::setTheme(ThemeType(theme));
    Row row = Row::of(makeMessage(MessageType::TEXT, sender), m_me);
    MessageBubbleAccess in(*row.bubble);
    QCOMPARE(in.bubbleWidget()->m_fillColor, fill);
    QCOMPARE(in.bubbleWidget()->m_tailSide, tail);
    // Message bubbles are drawn with an invisible outline, so only the fill marks their edge.
    QCOMPARE(in.bubbleWidget()->m_borderColor.alpha(), 0);
    const QString sheet = in.contentLabel()->styleSheet();
    QVERIFY2(sheet.contains(QStringLiteral("color: %1;").arg(text)), qPrintable(sheet));
    QVERIFY2(sheet.contains(QStringLiteral("selection-background-color: %1;").arg(selection)), qPrintable(sheet));
    QVERIFY(sheet.contains(QLatin1String("padding: 10px 14px;")));

    // What a reader sees: the fill in the middle of the painted bubble.
    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    const QImage image = row.column->grab().toImage();
    // Two pixels below the bubble's top edge lies inside the label's 10 pixel padding, so the
    // sampled pixel is plain fill and not part of a letter.
    const QPoint middle = in.bubbleWidget()->mapTo(row.column.get(), QPoint(in.bubbleWidget()->width() / 2, 2));
    QCOMPARE(image.pixelColor(middle), fill);
}

void MessageBubbleTest::themeSwitchRecoloursAnOwnBubble()
{
    Row row = Row::of(makeMessage(MessageType::TEXT, "me"), m_me);
    MessageBubbleAccess in(*row.bubble);
    QLabel *content = in.contentLabel();
    QCOMPARE(in.bubbleWidget()->m_fillColor, QColor("#95EC69"));

    Theme::setTheme(Dark);
    // Read straight after setTheme with no event loop in between, so recolouring has to happen
    // during that call.
    QCOMPARE(in.bubbleWidget()->m_fillColor, QColor("#3A6B4A"));
    QVERIFY(content->styleSheet().contains(QLatin1String("color: #E5E5E5;")));
    // The label is restyled in place and not replaced, so pointers to it stay valid across a
    // switch.
    QCOMPARE(in.contentLabel(), content);
    Theme::setTheme(Light);
    QCOMPARE(in.bubbleWidget()->m_fillColor, QColor("#95EC69"));
    QVERIFY(content->styleSheet().contains(QLatin1String("color: #191919;")));

    // A card's inks follow the fill each way, as drawn for it at the start.
    Row card = Row::of(makeMessage(MessageType::GOODS, "me", R"({"name":"杯子","price":3})"), m_me);
    QLabel *cardText = MessageBubbleAccess(*card.bubble).contentLabel();
    QCOMPARE(cardText->textFormat(), Qt::RichText);
    // A card's colours are written into its rich text, so a theme switch has to produce that text
    // again; a new style sheet alone would not reach them.
    const QString light = cardText->text();
    Theme::setTheme(Dark);
    const QString dark = cardText->text();
    QVERIFY(dark != light);
    Theme::setTheme(Light);
    // An exact match with the first rendering shows that each switch starts from the message and
    // not from the text left by the previous theme.
    QCOMPARE(cardText->text(), light);
    Theme::setTheme(Dark);
    QCOMPARE(cardText->text(), dark);
    Theme::setTheme(Light);
}

void MessageBubbleTest::systemRowStopsAfterTheTime()
{
    // The content is a catalogue key, which the row shows as its entry in plain text.
    MessagePtr message = makeMessage(MessageType::NOTICE, "you", QStringLiteral("i18n.message.type.recall"));
    Row row = Row::of(message, m_me);
    MessageBubbleAccess in(*row.bubble);
    const QString sheet = in.contentLabel()->styleSheet();
    QCOMPARE(in.contentLabel()->text(), QStringLiteral("消息撤回"));
    QCOMPARE(in.contentLabel()->textFormat(), Qt::PlainText);
    QVERIFY(!in.timeLabel()->isHidden());
    QVERIFY(!in.timeLabel()->text().isEmpty());

    Theme::setTheme(Dark);
    // A system row keeps the style it was built with. Its hidden bubble and avatar are left
    // untouched too: the fill stays white under Dark and the avatar has neither letter nor
    // picture.
    QCOMPARE(in.contentLabel()->styleSheet(), sheet);
    QCOMPARE(in.bubbleWidget()->m_fillColor, QColor("#FFFFFF"));
    QCOMPARE(in.avatarLabel()->text(), QString());
    QVERIFY(in.avatarLabel()->pixmap().isNull());

    auto untimed = MessagePtr::create(*message);
    untimed->createdAt = QDateTime();
    row.bubble->updateMessage(untimed);
    // Without a valid time the label is hidden, so no blank line is left under the notice.
    QVERIFY(in.timeLabel()->isHidden());
}

// The name falls back to the uid when empty, and with neither the label is hidden. Markup in a
// name is shown as typed, and the name "robot" goes through the same translation the application
// uses.
void MessageBubbleTest::nickname_data()
{
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("userUid");
    QTest::addColumn<QString>("shown");

    QTest::newRow("name") << "Alice" << "u1" << "Alice";
    QTest::newRow("no name: the uid") << "" << "u1" << "u1";
    QTest::newRow("neither") << "" << "" << "";
    QTest::newRow("markup as typed") << "<b>x</b>" << "u1" << "<b>x</b>";
    QTest::newRow("robot translated") << "robot" << "u1" << I18nManager::translateDisplayName("robot");
}

void MessageBubbleTest::nickname()
{
    QFETCH(QString, userName);
    QFETCH(QString, userUid);
    QFETCH(QString, shown);
    // The uid doubles as the sender, so the row is a received one as long as it differs from the
    // signed-in user's; an empty uid differs as well.
    MessagePtr message = makeMessage(MessageType::TEXT, userUid);
    message->userName = userName;
    Row row = Row::of(message, m_me);
    MessageBubbleAccess in(*row.bubble);
    QCOMPARE(in.nicknameLabel()->text(), shown);
    QCOMPARE(in.nicknameLabel()->textFormat(), Qt::PlainText);
    QCOMPARE(in.nicknameLabel()->isHidden(), shown.isEmpty());
}

// Invisible and control characters are dropped one at a time while the visible text around them
// stays, so ESC goes but the "[31m" after it remains. Letters that run right to left by nature are
// kept, since only the characters that force a direction are removed.
void MessageBubbleTest::hostileNameShowsAsSentAboveTheBubble_data()
{
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("shown");

    QTest::newRow("right-to-left override") << u"Alice\u202Eexe.txt"_s << u"Aliceexe.txt"_s;
    QTest::newRow("left-to-right override and pop") << u"\u202DBob\u202C"_s << u"Bob"_s;
    QTest::newRow("embeddings") << u"\u202ACa\u202Brol\u202C"_s << u"Carol"_s;
    QTest::newRow("isolates") << u"\u2066Dan\u2067 \u2068Wu\u2069"_s << u"Dan Wu"_s;
    QTest::newRow("direction marks") << u"\u200EEve\u200F\u061C"_s << u"Eve"_s;
    QTest::newRow("ESC and a colour sequence") << u"Frank\x1b[31m"_s << u"Frank[31m"_s;
    QTest::newRow("NUL") << (u"Gr"_s + QChar(0) + u"ace"_s) << u"Grace"_s;
    QTest::newRow("newline and tab") << u"Hei\ndi\t"_s << u"Heidi"_s;
    QTest::newRow("zero width space and joiner") << u"I\u200Bv\u200Da\u200Cn"_s << u"Ivan"_s;
    QTest::newRow("line and paragraph separators") << u"Ju\u2028l\u2029ia"_s << u"Julia"_s;
    // Half of a surrogate pair cannot be written as an escape in a string literal, so it is
    // appended as a QChar.
    QTest::newRow("byte-order mark and a broken pair") << (u"\uFEFFKim"_s + QChar(0xD800)) << u"Kim"_s;
    QTest::newRow("right-to-left letters kept") << u"\u0645\u062D\u0645\u062F"_s << u"\u0645\u062D\u0645\u062F"_s;
    // Once cleaned this name is empty, so it is treated like a missing one and the uid is shown.
    QTest::newRow("nothing that shows: the uid") << u"\u202E\u200B\n"_s << u"u1"_s;
}

// What a peer calls itself reaches the name above its bubble without the characters that
// reverse it, break its line or draw as boxes.
void MessageBubbleTest::hostileNameShowsAsSentAboveTheBubble()
{
    QFETCH(QString, userName);
    QFETCH(QString, shown);
    MessagePtr message = makeMessage(MessageType::TEXT, QStringLiteral("u1"));
    message->userName = userName;
    Row row = Row::of(message, m_me);
    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    MessageBubbleAccess in(*row.bubble);
    auto *name = qobject_cast<ElidedLabel *>(in.nicknameLabel());
    QVERIFY(name);
    QCOMPARE(name->text(), shown);
    // shownText() is what remains after fitting the width. It equals the whole name here, so
    // nothing was cut to make it fit.
    QCOMPARE(name->shownText(), shown);
    QVERIFY(name->isVisible());
}

void MessageBubbleTest::peerTextStaysText()
{
    Row row = Row::of(makeMessage(MessageType::TEXT, "you", QStringLiteral("<b>x</b>")), m_me);
    MessageBubbleAccess in(*row.bubble);
    QCOMPARE(in.contentLabel()->text(), QStringLiteral("<b>x</b>"));
    QCOMPARE(in.contentLabel()->textFormat(), Qt::PlainText);

    // Each rendering sets the format again, whatever the label held before.
    in.contentLabel()->setTextFormat(Qt::RichText);
    in.updateDisplay();
    QCOMPARE(in.contentLabel()->textFormat(), Qt::PlainText);
    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    // Shown literally: a bold rendering of "x" would be far narrower.
    QVERIFY(in.contentLabel()->sizeHint().width()
            > in.contentLabel()->fontMetrics().horizontalAdvance(QStringLiteral("<b>x</b>")));
}

// Goods and order cards take a click for their details and say so with the hand cursor and a
// tooltip; a plain text has no tooltip.
void MessageBubbleTest::goodsAndOrderInviteAClick()
{
    for (MessageType type : {MessageType::GOODS, MessageType::ORDER}) {
        Row row = Row::of(makeMessage(type, "you", R"({"name":"杯子"})"), m_me);
        MessageBubbleAccess in(*row.bubble);
        QCOMPARE(in.contentLabel()->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(in.contentLabel()->toolTip(), QStringLiteral("点击查看详情"));
    }
    Row text = Row::of(makeMessage(MessageType::TEXT, "you"), m_me);
    QCOMPARE(MessageBubbleAccess(*text.bubble).contentLabel()->toolTip(), QString());
}

void MessageBubbleTest::rowWithoutAMessage()
{
    // A null message gives a row that is neither sent nor system, with empty labels and nothing to
    // copy or recall. These calls must still answer normally.
    Row row = Row::of(MessagePtr(), m_me);
    MessageBubbleAccess in(*row.bubble);
    QVERIFY(!row.bubble->isSent());
    QVERIFY(!row.bubble->isSystem());
    QCOMPARE(in.contentLabel()->text(), QString());
    QCOMPARE(in.timeLabel()->text(), QString());
    QVERIFY(in.timeLabel()->isHidden());
    QCOMPARE(row.bubble->messageCopyText(), QString());
    QVERIFY(!row.bubble->canRecall());
    // A refresh, such as after a theme change, must also cope with the missing message and leave
    // the time empty.
    in.updateDisplay();
    QCOMPARE(in.timeLabel()->text(), QString());
}

// With Qt Widgets in use this macro creates a QApplication, which the widgets need, and runs the
// slots. The moc output is included below because the Q_OBJECT class is defined in a source file
// rather than in a header.
QTEST_MAIN(MessageBubbleTest)
#include "tst_message_bubble.moc"
