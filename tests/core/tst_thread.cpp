/*
 * Checks how a Thread converts between its fields, its enum names and its JSON form, and how it
 * derives the one-line preview of a conversation. Table-driven slots take JSON or names from a
 * matching _data slot, while the others build a Thread by hand or from a literal document. Reading
 * goes through Thread::fromJson and writing through toJson, and whole objects are compared as
 * compact JSON text, so an extra or missing key fails as surely as a wrong value. The last tests
 * cover the preview, which depends on the thread's own content, its last message and that
 * message's uid. The tests share no mutable state; each one creates its own threads and messages.
 */
#include "RecordFixtures.h"

#include "core/Thread.h"

#include <QtTest>

#include <climits>

using namespace Zorvanta;
using ZvTest::compactJson;
using ZvTest::parseObject;

namespace {

// Bundles the pointers that verify() works with: the two static conversions, the public field, the
// setter that takes a name and the getter that returns one. A conversion renamed or given another
// signature in Thread stops this line from compiling.
const ZvTest::EnumNames<Thread, ThreadType> kTypeNames{&Thread::stringToType, &Thread::typeToString,
                                                       &Thread::type, &Thread::setType, &Thread::getTypeString};
const ZvTest::EnumNames<Thread, ThreadStatus> kStatusNames{&Thread::stringToStatus, &Thread::statusToString,
                                                           &Thread::status, &Thread::setStatus,
                                                           &Thread::getStatusString};

// Builds a message with a uid and plain text, leaving type, status and times at what the
// constructor gives. As writesEveryKey shows, such a message is written with type TEXT and status
// SENDING. Tests that compare the message's time set createdAt themselves.
MessagePtr textMessage(const QString &uid, const QString &text)
{
    auto message = MessagePtr::create(uid);
    message->setContent(text);
    return message;
}

} // namespace

// Qt Test runs the private slots as test functions, and a slot ending in _data fills the table for
// the slot of the same name without that ending. A new table test therefore needs both slots
// declared here.
class ThreadTest : public QObject
{
    Q_OBJECT

private slots:
    void typeNames_data();
    void typeNames();
    void statusNames_data();
    void statusNames();
    void valuesOutsideTheListWriteUnknown();

    void newThreadIsAgentAndUnknown();
    void readThreadWithoutTypeIsUnknown();
    void readsEveryField();
    void nestedUserReplacesTheFlatPeer_data();
    void nestedUserReplacesTheFlatPeer();
    void readsTags_data();
    void readsTags();
    void readsLastMessage_data();
    void readsLastMessage();
    void wrongJsonTypesGiveDefaults();

    void writesEveryKey();
    void leavesOutEmptyTagsAndNamelessLastMessage();
    void roundTripKeepsTheFields();

    void updateLastMessageTakesTimeAndPreview();
    void contentPreviewFallsBackToTheLastMessage();
};

// Each row gives the name to parse, the enum value expected from it, that value's number, and the
// name expected when it is written back. The last two columns show where a round trip loses the
// input: "agent" parses to UNKNOWN (99) and comes back as "UNKNOWN".
void ThreadTest::typeNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<ThreadType>("type");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("written");

    QTest::newRow("AGENT") << "AGENT" << ThreadType::AGENT << 0 << "AGENT";
    QTest::newRow("WORKGROUP") << "WORKGROUP" << ThreadType::WORKGROUP << 1 << "WORKGROUP";
    QTest::newRow("ROBOT") << "ROBOT" << ThreadType::ROBOT << 2 << "ROBOT";
    QTest::newRow("GROUP") << "GROUP" << ThreadType::GROUP << 3 << "GROUP";
    QTest::newRow("MEMBER") << "MEMBER" << ThreadType::MEMBER << 4 << "MEMBER";
    // The word UNKNOWN ends at the same value as any unrecognised word, so a reader of the result
    // cannot tell the two apart.
    QTest::newRow("UNKNOWN is not in the table") << "UNKNOWN" << ThreadType::UNKNOWN << 99 << "UNKNOWN";
    QTest::newRow("empty") << QString() << ThreadType::UNKNOWN << 99 << "UNKNOWN";
    // Matching is exact. Neither case nor surrounding blanks are forgiven, so "agent" and " GROUP"
    // both fall back to UNKNOWN instead of AGENT and GROUP.
    QTest::newRow("lower case") << "agent" << ThreadType::UNKNOWN << 99 << "UNKNOWN";
    QTest::newRow("leading blank") << " GROUP" << ThreadType::UNKNOWN << 99 << "UNKNOWN";
    // USER is a valid name for a User's type but not for a Thread's, so the two sets of names must
    // not be merged.
    QTest::newRow("a user type word") << "USER" << ThreadType::UNKNOWN << 99 << "UNKNOWN";
}

void ThreadTest::typeNames()
{
    QFETCH(QString, name);
    QFETCH(ThreadType, type);
    QFETCH(int, value);
    QFETCH(QString, written);

    // Pins the number behind each enumerator. Inserting or reordering values in ThreadType would
    // leave the names intact but fail here.
    QCOMPARE(int(type), value);
    kTypeNames.verify(name, type, written);
}

// Same layout as the type table. The three real statuses are numbered 0 to 2, and words outside
// them are expected to give UNKNOWN with the value 99.
void ThreadTest::statusNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<ThreadStatus>("status");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("written");

    QTest::newRow("QUEUEING") << "QUEUEING" << ThreadStatus::QUEUEING << 0 << "QUEUEING";
    QTest::newRow("SERVICING") << "SERVICING" << ThreadStatus::SERVICING << 1 << "SERVICING";
    QTest::newRow("CLOSED") << "CLOSED" << ThreadStatus::CLOSED << 2 << "CLOSED";
    QTest::newRow("UNKNOWN is not in the table") << "UNKNOWN" << ThreadStatus::UNKNOWN << 99 << "UNKNOWN";
    QTest::newRow("lower case queueing") << "queueing" << ThreadStatus::UNKNOWN << 99 << "UNKNOWN";
    QTest::newRow("empty") << QString() << ThreadStatus::UNKNOWN << 99 << "UNKNOWN";
    // SENT describes the state of a message, not of a thread, so it is expected to fall back like
    // any other foreign word.
    QTest::newRow("a message status word") << "SENT" << ThreadStatus::UNKNOWN << 99 << "UNKNOWN";
}

void ThreadTest::statusNames()
{
    QFETCH(QString, name);
    QFETCH(ThreadStatus, status);
    QFETCH(int, value);
    QFETCH(QString, written);

    QCOMPARE(int(status), value);
    // The number is checked separately above because verify() receives only the names and the enum
    // value.
    kStatusNames.verify(name, status, written);
}

// An enum variable can hold a number that has no enumerator, for example after a cast, and writing
// it must still give a usable name.
void ThreadTest::valuesOutsideTheListWriteUnknown()
{
    // 5 is the first number after MEMBER (4), -1 lies just below AGENT (0), and 98 and 100 sit on
    // either side of UNKNOWN (99). INT_MAX would expose a lookup that uses the number as an
    // unchecked index.
    for (int value : {5, -1, 98, 100, INT_MAX}) {
        QCOMPARE(Thread::typeToString(static_cast<ThreadType>(value)), QStringLiteral("UNKNOWN"));
    }
    // The first free number is 3 here, because the statuses end at CLOSED (2). INT_MIN covers the
    // far negative end, as INT_MAX covers the positive one above.
    for (int value : {3, -1, 98, 100, INT_MIN}) {
        QCOMPARE(Thread::statusToString(static_cast<ThreadStatus>(value)), QStringLiteral("UNKNOWN"));
    }
}

// Pins the defaults of both constructors. Type and status differ on purpose in this test: a new
// thread is an AGENT thread, yet its status is UNKNOWN.
void ThreadTest::newThreadIsAgentAndUnknown()
{
    // The clock is read before and after construction because the exact moment cannot be known.
    // updatedAt has to fall between the two readings, with both ends allowed.
    const QDateTime before = QDateTime::currentDateTime();
    const Thread thread;
    const Thread withUid(QStringLiteral("t-1"));
    const QDateTime after = QDateTime::currentDateTime();

    // Both constructors must give the same defaults, so they share one set of checks; only the uid
    // differs and is compared after the loop.
    for (const Thread *t : {&thread, &withUid}) {
        QCOMPARE(t->getTypeString(), QStringLiteral("AGENT"));
        QCOMPARE(t->getStatusString(), QStringLiteral("UNKNOWN"));
        // The creation time stays invalid until something supplies it, unlike updatedAt, which
        // starts at the current time.
        QVERIFY(!t->createdAt.isValid());
        QVERIFY(t->updatedAt >= before && t->updatedAt <= after);
        QVERIFY(t->lastMessage.isNull());
        QCOMPARE(t->unreadCount, 0);
        QCOMPARE(t->star, 0);
        QVERIFY(!t->unread && !t->isPinned && !t->isMuted && !t->top && !t->hide && !t->typing);
        QVERIFY(t->tagList.isEmpty() && t->content.isEmpty() && t->topic.isEmpty());
    }
    QVERIFY(thread.uid.isEmpty());
    QCOMPARE(withUid.uid, QStringLiteral("t-1"));
}

// A document without a type does not inherit the constructor's AGENT. Reading a missing type gives
// UNKNOWN, so code that relies on AGENT has to receive it explicitly in the JSON.
void ThreadTest::readThreadWithoutTypeIsUnknown()
{
    const Thread thread = Thread::fromJson(parseObject(R"({"uid":"t-1"})"));
    QCOMPARE(thread.type, ThreadType::UNKNOWN);
    QCOMPARE(thread.getTypeString(), QStringLiteral("UNKNOWN"));
    QCOMPARE(thread.getStatusString(), QStringLiteral("UNKNOWN"));
}

void ThreadTest::readsEveryField()
{
    // Every value differs from its default, so a field that is never read shows up as a failure.
    // The flags are all true for the same reason. The key "unlisted" checks that a key the reader
    // does not know does no harm.
    const Thread t = Thread::fromJson(parseObject(R"({
        "uid": "t-1", "type": "WORKGROUP", "status": "SERVICING", "topic": "org/workgroup/w-1/v-1",
        "title": "客服", "avatar": "http://a/t.png", "description": "说明",
        "createdAt": "2024-03-01T08:00:00Z", "updatedAt": "2024-03-05T10:20:30Z",
        "content": "最后一条", "unreadCount": 3, "unread": true, "isPinned": true, "isMuted": true,
        "top": true, "hide": true, "star": 2, "typing": true,
        "workGroupUid": "w-1", "agentUid": "a-1", "visitorUid": "v-1", "userUid": "u-1", "orgUid": "o-1",
        "userNickname": "访客", "userAvatar": "http://a/u.png", "tagList": ["vip", "新"],
        "lastMessage": {"uid": "m-1", "type": "TEXT", "content": "你好"}, "unlisted": 1 })"));

    QCOMPARE(t.uid, QStringLiteral("t-1"));
    QCOMPARE(t.type, ThreadType::WORKGROUP);
    QCOMPARE(t.status, ThreadStatus::SERVICING);
    QCOMPARE(t.topic, QStringLiteral("org/workgroup/w-1/v-1"));
    QCOMPARE(t.title, QStringLiteral("客服"));
    QCOMPARE(t.avatar, QStringLiteral("http://a/t.png"));
    QCOMPARE(t.description, QStringLiteral("说明"));
    // The trailing Z in the JSON means UTC. QDateTime compares moments in time, so the check still
    // holds if the reader hands back the same moment in another time zone.
    QCOMPARE(t.createdAt, QDateTime(QDate(2024, 3, 1), QTime(8, 0), Qt::UTC));
    QCOMPARE(t.updatedAt, QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30), Qt::UTC));
    QCOMPARE(t.content, QStringLiteral("最后一条"));
    QCOMPARE(t.unreadCount, 3);
    QVERIFY(t.unread && t.isPinned && t.isMuted && t.top && t.hide && t.typing);
    QCOMPARE(t.star, 2);
    QCOMPARE(t.workGroupUid, QStringLiteral("w-1"));
    QCOMPARE(t.agentUid, QStringLiteral("a-1"));
    QCOMPARE(t.visitorUid, QStringLiteral("v-1"));
    QCOMPARE(t.userUid, QStringLiteral("u-1"));
    QCOMPARE(t.orgUid, QStringLiteral("o-1"));
    QCOMPARE(t.userNickname, QStringLiteral("访客"));
    QCOMPARE(t.userAvatar, QStringLiteral("http://a/u.png"));
    QCOMPARE(t.tagList, QStringList({QStringLiteral("vip"), QStringLiteral("新")}));
    // QVERIFY leaves the test function when it fails, so the two lines below never follow a null
    // pointer.
    QVERIFY(t.lastMessage);
    QCOMPARE(t.lastMessage->uid, QStringLiteral("m-1"));
    // The message content arrives here as a plain string. toJson writes it as an object with a
    // "text" key instead, a form that roundTripKeepsTheFields reads back.
    QCOMPARE(t.lastMessage->getContentString(), QStringLiteral("你好"));
}

// The peer of a thread can come as three flat keys or as a nested "user" object. The rows fix
// which source wins, and that the choice is made for the three fields together, not one by one.
void ThreadTest::nestedUserReplacesTheFlatPeer_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("userUid");
    QTest::addColumn<QString>("userNickname");
    QTest::addColumn<QString>("userAvatar");

    QTest::newRow("flat fields only")
        << QByteArray(R"({"userUid":"U","userNickname":"N","userAvatar":"A"})") << "U" << "N" << "A";
    // Upper-case values mark the flat source and lower-case ones the nested source, so the
    // expected columns show where each value came from. The two raw strings are joined by the
    // compiler into one document.
    QTest::newRow("user object replaces all three")
        << QByteArray(R"({"userUid":"U","userNickname":"N","userAvatar":"A",)"
                      R"("user":{"uid":"u","nickname":"n","avatar":"a"}})")
        << "u" << "n" << "a";
    // There is no merging: the nested object lacks a uid, so the result is empty although the flat
    // userUid was "U". Only the nickname survives, because the object supplies it.
    QTest::newRow("user object without uid empties the flat uid")
        << QByteArray(R"({"userUid":"U","userNickname":"N","user":{"nickname":"n"}})") << "" << "n" << "";
    // Even an object with no keys counts as present and clears the three fields.
    QTest::newRow("empty user object empties all three")
        << QByteArray(R"({"userUid":"U","userNickname":"N","userAvatar":"A","user":{}})") << "" << "" << "";
    // Only an object takes over. A string, or null in the next row, is treated as if the key were
    // missing, and the flat values stay.
    QTest::newRow("user as a string keeps the flat fields")
        << QByteArray(R"({"userUid":"U","userNickname":"N","userAvatar":"A","user":"x"})") << "U" << "N" << "A";
    QTest::newRow("user null keeps the flat fields")
        << QByteArray(R"({"userUid":"U","userNickname":"N","userAvatar":"A","user":null})") << "U" << "N" << "A";
    // A number or an array is not turned into text but reads as empty, without affecting its
    // neighbour: the avatar "a" still gets through.
    QTest::newRow("nested values of another type read empty")
        << QByteArray(R"({"user":{"uid":1,"nickname":[],"avatar":"a"}})") << "" << "" << "a";
    QTest::newRow("flat values of another type read empty")
        << QByteArray(R"({"userUid":1,"userNickname":false,"userAvatar":{}})") << "" << "" << "";
}

// Compares only the three peer fields; the rest of the thread keeps whatever reading such a short
// document gives.
void ThreadTest::nestedUserReplacesTheFlatPeer()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, userUid);
    QFETCH(QString, userNickname);
    QFETCH(QString, userAvatar);

    const Thread thread = Thread::fromJson(parseObject(json));
    QCOMPARE(thread.userUid, userUid);
    QCOMPARE(thread.userNickname, userNickname);
    QCOMPARE(thread.userAvatar, userAvatar);
}

// The list must keep the order of the array, so the first row uses "b" before "a" to reveal any
// sorting.
void ThreadTest::readsTags_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("tags");

    QTest::newRow("strings in order") << QByteArray(R"({"tagList":["b","a"]})") << QStringList{"b", "a"};
    // An element that is not a string becomes an empty tag instead of being dropped, so positions
    // are kept: [1,"b"] gives two tags, "" and "b".
    QTest::newRow("a number then a string") << QByteArray(R"({"tagList":[1,"b"]})") << QStringList{"", "b"};
    QTest::newRow("null and object elements") << QByteArray(R"({"tagList":[null,{"x":1},"c"]})")
                                              << QStringList{"", "", "c"};
    QTest::newRow("empty array") << QByteArray(R"({"tagList":[]})") << QStringList();
    // The text is not split at the comma. A value that is not an array gives an empty list, the
    // same as a missing key.
    QTest::newRow("a string is no list") << QByteArray(R"({"tagList":"a,b"})") << QStringList();
    QTest::newRow("missing") << QByteArray("{}") << QStringList();
}

void ThreadTest::readsTags()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, tags);
    QCOMPARE(Thread::fromJson(parseObject(json)).tagList, tags);
}

// "present" says whether reading creates a message at all, and "written" whether toJson puts it
// back. The two differ for a message without a uid, which exists in memory but is left out of the
// JSON.
void ThreadTest::readsLastMessage_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("preview");
    QTest::addColumn<bool>("written");

    // The preview of an image is a fixed label and not the address held in the content.
    QTest::newRow("object") << QByteArray(R"({"lastMessage":{"uid":"m-1","type":"IMAGE","content":"http://a"}})")
                            << true << "m-1" << "[图片]" << true;
    // The presence of the key decides, not its value: null still creates a message, with an empty
    // uid and an empty preview. Code that tests lastMessage for null must not take this to mean
    // that the server sent a real message.
    QTest::newRow("null gives a message with defaults") << QByteArray(R"({"lastMessage":null})")
                                                        << true << "" << "" << false;
    QTest::newRow("a string gives a message with defaults") << QByteArray(R"({"lastMessage":"m-1"})")
                                                            << true << "" << "" << false;
    // The message keeps its text "hi", but without a uid it is neither written nor used for the
    // thread's preview.
    QTest::newRow("object without uid") << QByteArray(R"({"lastMessage":{"content":"hi"}})")
                                        << true << "" << "hi" << false;
    QTest::newRow("missing") << QByteArray("{}") << false << "" << "" << false;
}

void ThreadTest::readsLastMessage()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, present);
    QFETCH(QString, uid);
    QFETCH(QString, preview);
    QFETCH(bool, written);

    const Thread thread = Thread::fromJson(parseObject(json));
    QCOMPARE(!thread.lastMessage.isNull(), present);
    // In the "missing" row there is no message to look into, so its fields are compared only when
    // one is expected.
    if (present) {
        QCOMPARE(thread.lastMessage->uid, uid);
        QCOMPARE(thread.lastMessage->getContentString(), preview);
    }
    QCOMPARE(thread.toJson().contains(QStringLiteral("lastMessage")), written);
    // Without its own content, a thread previews its last message only when that has a uid.
    QCOMPARE(thread.getContentPreview(), written ? preview : QString());
}

void ThreadTest::wrongJsonTypesGiveDefaults()
{
    // Each key carries a value of the wrong JSON type. Nothing is converted: the string "3" does
    // not become the count 3, and 1, 0 or "true" do not count as booleans. A star of 2.5 is a
    // number but not a whole one, so it gives 0 and is not rounded.
    const Thread t = Thread::fromJson(parseObject(R"({
        "uid": 1, "type": 0, "status": ["QUEUEING"], "topic": null, "title": {}, "avatar": true,
        "description": 2, "content": [], "unreadCount": "3", "unread": 1, "isPinned": "true",
        "isMuted": null, "top": 0, "hide": "yes", "star": 2.5, "typing": {},
        "workGroupUid": 1, "agentUid": 2, "visitorUid": 3, "userUid": 4, "orgUid": 5,
        "userNickname": 6, "userAvatar": 7, "tagList": {} })"));

    QVERIFY(t.uid.isEmpty() && t.topic.isEmpty() && t.title.isEmpty() && t.avatar.isEmpty());
    QVERIFY(t.description.isEmpty() && t.content.isEmpty());
    QCOMPARE(t.type, ThreadType::UNKNOWN);
    QCOMPARE(t.status, ThreadStatus::UNKNOWN);
    QCOMPARE(t.unreadCount, 0);
    QCOMPARE(t.star, 0);
    QVERIFY(!t.unread && !t.isPinned && !t.isMuted && !t.top && !t.hide && !t.typing);
    QVERIFY(t.workGroupUid.isEmpty() && t.agentUid.isEmpty() && t.visitorUid.isEmpty());
    QVERIFY(t.userUid.isEmpty() && t.orgUid.isEmpty() && t.userNickname.isEmpty() && t.userAvatar.isEmpty());
    QVERIFY(t.tagList.isEmpty());
    // This document has no "lastMessage" key at all, and that alone keeps the pointer null; a
    // value of the wrong type would have created an empty message.
    QVERIFY(t.lastMessage.isNull());
}

// Fills the whole thread and compares the complete output, so a key that is added, renamed or
// dropped in toJson has to be reflected here.
void ThreadTest::writesEveryKey()
{
    Thread t(QStringLiteral("t-1"));
    t.type = ThreadType::MEMBER;
    t.status = ThreadStatus::CLOSED;
    t.topic = QStringLiteral("org/member/a/b");
    t.title = QStringLiteral("同事");
    t.avatar = QStringLiteral("http://a/t.png");
    t.description = QStringLiteral("d");
    t.createdAt = QDateTime(QDate(2024, 3, 1), QTime(8, 0), Qt::UTC);
    // The 400 milliseconds are there to be lost: the expected text ends in 10:20:30Z, so times are
    // written in whole seconds.
    t.updatedAt = QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30, 400), Qt::UTC);
    t.content = QStringLiteral("c");
    t.unreadCount = 4;
    t.unread = true;
    // The flags alternate between true and false, so that two neighbouring flags written under
    // each other's key would be noticed.
    t.isPinned = false;
    t.isMuted = true;
    t.top = false;
    t.hide = true;
    t.star = 1;
    t.typing = false;
    t.workGroupUid = QStringLiteral("w");
    t.agentUid = QStringLiteral("a");
    t.visitorUid = QStringLiteral("v");
    t.userUid = QStringLiteral("u");
    t.orgUid = QStringLiteral("o");
    t.userNickname = QStringLiteral("n");
    t.userAvatar = QStringLiteral("http://a/u.png");
    // The second tag is empty and must still be written, which gives ["x", ""].
    t.tagList = QStringList{QStringLiteral("x"), QString()};
    t.lastMessage = textMessage(QStringLiteral("m-1"), QStringLiteral("hi"));
    // A fixed time lets the nested message be spelled out in the expected text.
    t.lastMessage->createdAt = QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30), Qt::UTC);

    // Parsing the expected text first removes its line breaks and blanks, and QJsonObject orders
    // its keys itself, so the order of keys in the literal does not matter.
    const QJsonObject expected = parseObject(R"({
        "uid": "t-1", "type": "MEMBER", "status": "CLOSED", "topic": "org/member/a/b", "title": "同事",
        "avatar": "http://a/t.png", "description": "d", "createdAt": "2024-03-01T08:00:00Z",
        "updatedAt": "2024-03-05T10:20:30Z", "content": "c", "unreadCount": 4, "unread": true,
        "isPinned": false, "isMuted": true, "top": false, "hide": true, "star": 1, "typing": false,
        "workGroupUid": "w", "agentUid": "a", "visitorUid": "v", "userUid": "u", "orgUid": "o",
        "userNickname": "n", "userAvatar": "http://a/u.png", "tagList": ["x", ""],
        "lastMessage": {"uid": "m-1", "type": "TEXT", "status": "SENDING", "content": {"text": "hi"},
                        "createdAt": "2024-03-05T10:20:30Z", "threadUid": "", "userUid": "",
                        "userName": "", "userAvatar": ""} })");
    QCOMPARE(compactJson(t.toJson()), compactJson(expected));
}

// Two keys depend on their content: "tagList" is absent when the list is empty, and "lastMessage"
// when the message has no uid. The other empty fields are still written, as empty strings, zeros
// or false.
void ThreadTest::leavesOutEmptyTagsAndNamelessLastMessage()
{
    Thread t;
    t.createdAt = QDateTime();
    // The constructor sets updatedAt to the current time, which could not be written into a fixed
    // expectation. An invalid time is written as an empty string.
    t.updatedAt = QDateTime();
    t.lastMessage = textMessage(QString(), QStringLiteral("hi"));

    const QJsonObject expected = parseObject(R"({
        "uid": "", "type": "AGENT", "status": "UNKNOWN", "topic": "", "title": "", "avatar": "",
        "description": "", "createdAt": "", "updatedAt": "", "content": "", "unreadCount": 0,
        "unread": false, "isPinned": false, "isMuted": false, "top": false, "hide": false, "star": 0,
        "typing": false, "workGroupUid": "", "agentUid": "", "visitorUid": "", "userUid": "",
        "orgUid": "", "userNickname": "", "userAvatar": "" })");
    QCOMPARE(compactJson(t.toJson()), compactJson(expected));
}

// Uses the setters that take names, as opposed to the direct field assignments in writesEveryKey.
void ThreadTest::roundTripKeepsTheFields()
{
    Thread t(QStringLiteral("t-2"));
    t.setType(QStringLiteral("ROBOT"));
    t.setStatus(QStringLiteral("QUEUEING"));
    t.title = QStringLiteral("机器人");
    t.createdAt = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);
    // Times without milliseconds are needed here, because writing drops the fraction and the
    // comparison of updatedAt below would then fail.
    t.updatedAt = QDateTime(QDate(2024, 1, 2), QTime(4, 5, 6), Qt::UTC);
    t.unreadCount = 7;
    t.isPinned = true;
    t.star = 3;
    t.userUid = QStringLiteral("u");
    t.userNickname = QStringLiteral("n");
    t.tagList = QStringList{QStringLiteral("a"), QStringLiteral("b")};
    t.lastMessage = textMessage(QStringLiteral("m"), QStringLiteral("最后"));

    const Thread back = Thread::fromJson(t.toJson());
    // The text comparison covers whatever toJson writes. The lines after it look at the fields
    // themselves, since a fault shared by two writes would cancel out in the text.
    QCOMPARE(compactJson(back.toJson()), compactJson(t.toJson()));
    QCOMPARE(back.type, ThreadType::ROBOT);
    QCOMPARE(back.status, ThreadStatus::QUEUEING);
    QCOMPARE(back.updatedAt, t.updatedAt);
    QCOMPARE(back.lastMessage->getContentString(), QStringLiteral("最后"));
}

// updateLastMessage does three things at once: it stores the message, takes over its creation time
// as updatedAt and overwrites the thread's content with the message's preview.
void ThreadTest::updateLastMessageTakesTimeAndPreview()
{
    Thread thread;
    thread.content = QStringLiteral("old");
    auto message = textMessage(QStringLiteral("m-1"), QString());
    message->setType(QStringLiteral("VOICE"));
    // The preview of a voice message is built from its duration, so 5 gives "[语音] 5秒" even though
    // the message text is empty.
    message->content.voice.duration = 5;
    message->createdAt = QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30), Qt::UTC);

    thread.updateLastMessage(message);
    QCOMPARE(thread.lastMessage, message);
    QCOMPARE(thread.updatedAt, message->createdAt);
    QCOMPARE(thread.content, QStringLiteral("[语音] 5秒"));
    QCOMPARE(thread.getContentPreview(), QStringLiteral("[语音] 5秒"));

    // An empty preview replaces the old one as well.
    thread.updateLastMessage(textMessage(QStringLiteral("m-2"), QString()));
    QCOMPARE(thread.content, QString());
}

// Walks through the order of the sources: the thread's own content first, then the last message,
// then an empty string.
void ThreadTest::contentPreviewFallsBackToTheLastMessage()
{
    Thread thread;
    QCOMPARE(thread.getContentPreview(), QString());

    thread.lastMessage = textMessage(QStringLiteral("m-1"), QStringLiteral("来自消息"));
    QCOMPARE(thread.getContentPreview(), QStringLiteral("来自消息"));

    // The message is still attached, so this shows that the thread's own content takes precedence
    // over it.
    thread.content = QStringLiteral("自己的");
    QCOMPARE(thread.getContentPreview(), QStringLiteral("自己的"));

    thread.content.clear();
    // The message keeps its text, but without a uid it no longer counts as a source, so the
    // preview is empty and not "来自消息".
    thread.lastMessage->uid.clear();
    QCOMPARE(thread.getContentPreview(), QString());
}

// Runs with a QCoreApplication, since nothing here needs a display. The .moc file has to be
// included at the end because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(ThreadTest)
#include "tst_thread.moc"
