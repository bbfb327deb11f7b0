/*
 * Tests the wrapper that maps flat lists of strings to protobuf records and back, and converts the
 * records to and from JSON. Small helpers turn the long argument lists into a QStringList, so
 * whole records can be compared at once. Round trips show that nothing is lost, while protoc
 * serves as an independent reader and writer to show that each value sits in the right schema
 * field. Failures are checked twice, by the return value and by the error signals caught with
 * QSignalSpy.
 */
#include "mqtt/ProtobufWrapper.h"
#include "support/ProtocTool.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

using Zorvanta::ProtobufWrapper;
using ZvTest::ProtocTool;

namespace {

// The flat order is: message uid, type, content, status and createdAt (0 to 4), thread uid, topic
// and type (5 to 7), user uid, nickname, avatar and type (8 to 11), then channel (12) and extra
// (13). It differs from the schema's field order, where channel comes before the thread.
QByteArray serializeMessage(ProtobufWrapper &w, const QStringList &f)
{
    // The indexing below needs exactly 14 entries. The assertion is compiled out when QT_NO_DEBUG
    // is defined, so callers must keep to this themselves.
    Q_ASSERT(f.size() == 14);
    return w.serializeMessage(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12],
                              f[13]);
}

bool deserializeMessage(ProtobufWrapper &w, const QByteArray &data, QStringList &f)
{
    // The filler text separates an output that was set to empty from one that was never written.
    // Passing an empty list is fine, because it is replaced here.
    f = QStringList(14, QStringLiteral("untouched"));
    return w.deserializeMessage(data, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11],
                                f[12], f[13]);
}

// The flat thread order is uid, topic, type and state (0 to 3), the user's uid, nickname, avatar
// and type (4 to 7), then channel (8) and extra (9).
bool deserializeThread(ProtobufWrapper &w, const QByteArray &data, QStringList &f)
{
    f = QStringList(10, QStringLiteral("untouched"));
    return w.deserializeThread(data, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9]);
}

// A user on its own has five fields, extra last. The user inside a message or thread is reduced to
// four, without extra.
bool deserializeUser(ProtobufWrapper &w, const QByteArray &data, QStringList &f)
{
    f = QStringList(5, QStringLiteral("untouched"));
    return w.deserializeUser(data, f[0], f[1], f[2], f[3], f[4]);
}

QJsonObject jsonObject(const QString &text)
{
    // Text that is not a JSON object yields an empty object, so a wrong conversion shows up as a
    // failed comparison in the caller.
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// All 14 values differ, so any two swapped arguments change the result. Keep them distinct when
// editing.
const QStringList kDistinctMessage{"m-uid", "TEXT", "{\"text\":\"hi\"}", "SENDING", "2024-05-06 07:08:09",
                                   "t-uid", "org/agent/a1", "AGENT", "u-uid", "Ann", "http://a/x.png",
                                   "MEMBER", "HTTP", "{\"k\":1}"};

} // namespace

class ProtobufWrapperTest : public QObject
{
    Q_OBJECT

private slots:
    void messageRoundTripsAllFourteenFields_data();
    void messageRoundTripsAllFourteenFields();
    void allEmptyMessageIsItsTwoNestedMessages();
    void flatFieldsLandInTheirSchemaFields_data();
    void flatFieldsLandInTheirSchemaFields();
    void foreignMessageReadsInFlatOrderAndDropsUnlistedFields();
    void emptyUserIsASerializationError();
    void emptyBytesParseAsEmptyFields();
    void threadWithoutUserGivesEmptyUserFields();
    void undecodableBytesLeaveOutputsUntouched_data();
    void undecodableBytesLeaveOutputsUntouched();
    void jsonThatIsNotAnObjectIsRefused_data();
    void jsonThatIsNotAnObjectIsRefused();
    void jsonToProtobufByKind_data();
    void jsonToProtobufByKind();
    void protobufToJsonWritesEveryFieldAsText();
    void protobufToJsonOfUndecodableBytesIsEmpty();
    void validityChecksNeedAParseAndAUid_data();
    void validityChecksNeedAParseAndAUid();
};

void ProtobufWrapperTest::messageRoundTripsAllFourteenFields_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::newRow("distinct values") << kDistinctMessage;
    // QStringList(14) holds 14 null strings, which compare equal to the empty strings that come
    // back.
    QTest::newRow("all empty") << QStringList(14);
    QStringList sparse(14);
    // Index 0 is the message uid, 11 the user's type and 13 the message's extra. The single space
    // must survive, so values are not trimmed.
    sparse[0] = "only-uid";
    sparse[11] = "ROBOT";
    sparse[13] = " ";
    QTest::newRow("sparse, whitespace kept") << sparse;
    QStringList unicode = kDistinctMessage;
    // The emoji needs a surrogate pair in QString and four bytes in UTF-8, so it tests more than
    // the two- and three-byte characters around it.
    unicode[2] = QStringLiteral("你好 😀 \u00e9");
    unicode[9] = QStringLiteral("客服一号");
    QTest::newRow("non-ASCII text") << unicode;
}

void ProtobufWrapperTest::messageRoundTripsAllFourteenFields()
{
    QFETCH(QStringList, fields);
    ProtobufWrapper w;
    // Both spies are attached before the calls, since a signal sent earlier would be missed. A
    // successful round trip must not report any error.
    QSignalSpy serr(&w, &ProtobufWrapper::serializationError);
    QSignalSpy derr(&w, &ProtobufWrapper::deserializationError);
    const QByteArray bytes = serializeMessage(w, fields);
    QVERIFY(!bytes.isEmpty());
    QStringList back;
    QVERIFY(deserializeMessage(w, bytes, back));
    QCOMPARE(back, fields);
    QCOMPARE(serr.count(), 0);
    QCOMPARE(derr.count(), 0);
}

void ProtobufWrapperTest::allEmptyMessageIsItsTwoNestedMessages()
{
    ProtobufWrapper w;
    QSignalSpy serr(&w, &ProtobufWrapper::serializationError);
    // The wrapper marks thread and user as present even when all their fields are empty: 3a 00 is
    // field 7 with length 0 and 42 00 is field 8. The result is therefore never zero bytes, and no
    // error is reported.
    QCOMPARE(serializeMessage(w, QStringList(14)), QByteArray::fromHex("3a004200"));
    QCOMPARE(serr.count(), 0);
}

// A round trip cannot notice two fields swapped in both directions. Letting protoc name the fields
// closes that gap.
void ProtobufWrapperTest::flatFieldsLandInTheirSchemaFields_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("expected"); // protoc's reading of our bytes

    QTest::newRow("message") << "Message"
        << QByteArray("uid: \"m-uid\"\ntype: \"TEXT\"\ncontent: \"{\\\"text\\\":\\\"hi\\\"}\"\nstatus: \"SENDING\"\n"
                      "createdAt: \"2024-05-06 07:08:09\"\nchannel: \"HTTP\"\n"
                      "thread {\n  uid: \"t-uid\"\n  topic: \"org/agent/a1\"\n  type: \"AGENT\"\n}\n"
                      "user {\n  uid: \"u-uid\"\n  nickname: \"Ann\"\n  avatar: \"http://a/x.png\"\n  type: \"MEMBER\"\n}\n"
                      "extra: \"{\\\"k\\\":1}\"\n");
    // The values are the argument positions, so "9" under channel means that the ninth argument
    // landed there. protoc prints channel after the user here, as in the other thread fixtures.
    QTest::newRow("thread") << "Thread"
        << QByteArray("uid: \"1\"\ntopic: \"2\"\ntype: \"3\"\nstate: \"4\"\n"
                      "user {\n  uid: \"5\"\n  nickname: \"6\"\n  avatar: \"7\"\n  type: \"8\"\n}\n"
                      "channel: \"9\"\nextra: \"10\"\n");
    QTest::newRow("user") << "User"
        << QByteArray("uid: \"1\"\nnickname: \"2\"\navatar: \"3\"\ntype: \"4\"\nextra: \"5\"\n");
}

void ProtobufWrapperTest::flatFieldsLandInTheirSchemaFields()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, expected);
    QVERIFY2(ProtocTool::available(), "protoc not found");

    ProtobufWrapper w;
    QByteArray bytes;
    // Any kind other than Message or Thread is built as a user, so a new row with another kind
    // needs its own branch.
    if (kind == "Message")
        bytes = serializeMessage(w, kDistinctMessage);
    else if (kind == "Thread")
        bytes = w.serializeThread("1", "2", "3", "4", "5", "6", "7", "8", "9", "10");
    else
        bytes = w.serializeUser("1", "2", "3", "4", "5");
    bool ok = false;
    // The text is compared before the ok flag, so a mismatch is reported with both texts and not
    // just as a false flag.
    QCOMPARE(ProtocTool::decode(kind, bytes, &ok), expected);
    QVERIFY(ok);
}

void ProtobufWrapperTest::foreignMessageReadsInFlatOrderAndDropsUnlistedFields()
{
    QVERIFY2(ProtocTool::available(), "protoc not found");
    bool ok = false;
    // The fields with no place in the flat list are the user's extra ("ux") and the thread's
    // state, channel, extra and nested user. Their values differ from those expected, so "tc" in
    // place of "WEB" would show that the thread's channel was read instead of the message's.
    const QByteArray bytes = ProtocTool::encode(
        "Message",
        "extra: \"e\" channel: \"WEB\" user { uid: \"u\" nickname: \"n\" avatar: \"a\" type: \"AGENT\" extra: \"ux\" }"
        " thread { uid: \"t\" topic: \"tp\" type: \"GROUP\" state: \"CLOSED\" channel: \"tc\" extra: \"tx\""
        " user { uid: \"tu\" } } createdAt: \"c\" status: \"READ\" content: \"x\" type: \"NOTICE\" uid: \"m\"",
        &ok);
    QVERIFY(ok);
    ProtobufWrapper w;
    QStringList f;
    QVERIFY(deserializeMessage(w, bytes, f));
    QCOMPARE(f, (QStringList{"m", "NOTICE", "x", "READ", "c", "t", "tp", "GROUP", "u", "n", "a", "AGENT", "WEB",
                             "e"}));
}

void ProtobufWrapperTest::emptyUserIsASerializationError()
{
    ProtobufWrapper w;
    QSignalSpy serr(&w, &ProtobufWrapper::serializationError);
    // An empty user serialises to zero bytes, and the wrapper reports this as a failure. An empty
    // message avoids it only through its two nested records.
    QCOMPARE(w.serializeUser({}, {}, {}, {}, {}), QByteArray());
    QCOMPARE(serr.count(), 1);
    QCOMPARE(serr.at(0).at(0).toString(), QStringLiteral("Failed to serialize protobuf user"));

    // any one field makes it a user
    QVERIFY(!w.serializeUser({}, {}, {}, {}, "x").isEmpty());
    // The count is still 1, so the second call succeeded without a new signal.
    QCOMPARE(serr.count(), 1);
}

void ProtobufWrapperTest::emptyBytesParseAsEmptyFields()
{
    ProtobufWrapper w;
    QStringList f;
    // Zero bytes are a valid encoding of an empty record, so reading accepts what serializeUser
    // refuses to write. The comparisons also show that each filler value was overwritten.
    QVERIFY(deserializeMessage(w, QByteArray(), f));
    QCOMPARE(f, QStringList(14));
    QVERIFY(deserializeThread(w, QByteArray(), f));
    QCOMPARE(f, QStringList(10));
    QVERIFY(deserializeUser(w, QByteArray(), f));
    QCOMPARE(f, QStringList(5));
}

void ProtobufWrapperTest::threadWithoutUserGivesEmptyUserFields()
{
    QVERIFY2(ProtocTool::available(), "protoc not found");
    bool ok = false;
    const QByteArray bytes = ProtocTool::encode("Thread", "uid: \"t\" channel: \"c\"", &ok);
    QVERIFY(ok);
    ProtobufWrapper w;
    QStringList f;
    QVERIFY(deserializeThread(w, bytes, f));
    // Only uid (0) and channel (8) were sent. The absent user fills positions 4 to 7 with empty
    // strings and is not treated as an error.
    QCOMPARE(f, (QStringList{"t", "", "", "", "", "", "", "", "c", ""}));
}

void ProtobufWrapperTest::undecodableBytesLeaveOutputsUntouched_data()
{
    QTest::addColumn<QByteArray>("data");
    // Each ff byte says that another byte follows. Ten of them exceed the longest legal varint, so
    // not even the first field key can be read.
    QTest::newRow("random bytes") << QByteArray::fromHex("ffffffffffffffffffff01");
    // The length byte 0a promises 10 bytes, but only two follow.
    QTest::newRow("truncated string") << QByteArray::fromHex("0a0a6d31");
    QTest::newRow("invalid UTF-8 in uid") << QByteArray::fromHex("0a02c328");
    // 0c is field 1 with wire type 4, the end of a group that was never opened.
    QTest::newRow("end-group without start") << QByteArray::fromHex("0c");
}

void ProtobufWrapperTest::undecodableBytesLeaveOutputsUntouched()
{
    QFETCH(QByteArray, data);
    ProtobufWrapper w;
    QSignalSpy derr(&w, &ProtobufWrapper::deserializationError);
    QStringList f;

    QVERIFY(!deserializeMessage(w, data, f));
    // A failed parse writes no output at all, not even fields that came before the damage, so
    // callers keep their old values.
    QCOMPARE(f, QStringList(14, "untouched"));
    QVERIFY(!deserializeThread(w, data, f));
    QCOMPARE(f, QStringList(10, "untouched"));
    QVERIFY(!deserializeUser(w, data, f));
    QCOMPARE(f, QStringList(5, "untouched"));

    // Each failed call sends exactly one signal, and its text names the kind of record that was
    // being read.
    QCOMPARE(derr.count(), 3);
    QCOMPARE(derr.at(0).at(0).toString(), QStringLiteral("Failed to parse protobuf message"));
    QCOMPARE(derr.at(1).at(0).toString(), QStringLiteral("Failed to parse protobuf thread"));
    QCOMPARE(derr.at(2).at(0).toString(), QStringLiteral("Failed to parse protobuf user"));
}

void ProtobufWrapperTest::jsonThatIsNotAnObjectIsRefused_data()
{
    QTest::addColumn<QString>("json");
    // The array contains a usable object, but it is not unwrapped: the top level itself has to be
    // an object.
    QTest::newRow("array") << "[{\"uid\":\"m\"}]";
    QTest::newRow("not JSON") << "uid=m";
    QTest::newRow("empty") << "";
    QTest::newRow("string") << "\"m\"";
}

void ProtobufWrapperTest::jsonThatIsNotAnObjectIsRefused()
{
    QFETCH(QString, json);
    ProtobufWrapper w;
    QSignalSpy serr(&w, &ProtobufWrapper::serializationError);
    // Both outcomes matter: an empty result for the caller and a single error signal. The kind is
    // valid, so only the JSON can be the cause.
    QCOMPARE(w.jsonToProtobuf(json, "MESSAGE"), QByteArray());
    QCOMPARE(serr.count(), 1);
    QCOMPARE(serr.at(0).at(0).toString(), QStringLiteral("Invalid JSON input for protobuf conversion"));
}

void ProtobufWrapperTest::jsonToProtobufByKind_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("decodeAs");
    QTest::addColumn<QByteArray>("expected"); // protoc's reading of the result

    // The kind is trimmed and matched without regard to case, and the unknown key "other" is
    // ignored.
    QTest::newRow("user, kind trimmed and upper-cased")
        << R"({"uid":"u","nickname":"n","avatar":"a","type":"AGENT","extra":"e","other":"x"})" << " user "
        << "User" << QByteArray("uid: \"u\"\nnickname: \"n\"\navatar: \"a\"\ntype: \"AGENT\"\nextra: \"e\"\n");
    // The thread's own extra is kept, while the extra inside its user is dropped because the flat
    // thread list has no place for it.
    QTest::newRow("thread with its user")
        << R"({"uid":"t","topic":"tp","type":"GROUP","state":"CLOSED","channel":"c","extra":"e",)"
           R"("user":{"uid":"u","nickname":"n","avatar":"a","type":"USER","extra":"dropped"}})"
        << "Thread" << "Thread"
        << QByteArray("uid: \"t\"\ntopic: \"tp\"\ntype: \"GROUP\"\nstate: \"CLOSED\"\nuser {\n  uid: \"u\"\n"
                      "  nickname: \"n\"\n  avatar: \"a\"\n  type: \"USER\"\n}\nchannel: \"c\"\nextra: \"e\"\n");
    // content may be an object; it is then stored as compact JSON text, so { "text" : "hi" } loses
    // its spaces.
    QTest::newRow("message, content object as compact text")
        << R"({"uid":"m","type":"TEXT","content":{ "text" : "hi" },"status":"SENT","createdAt":"c",)"
           R"("thread":{"uid":"t","topic":"tp","type":"AGENT"},"user":{"uid":"u","nickname":"n","avatar":"a","type":"AGENT"},)"
           R"("channel":"HTTP","extra":"e"})"
        << "message" << "Message"
        << QByteArray("uid: \"m\"\ntype: \"TEXT\"\ncontent: \"{\\\"text\\\":\\\"hi\\\"}\"\nstatus: \"SENT\"\n"
                      "createdAt: \"c\"\nchannel: \"HTTP\"\nthread {\n  uid: \"t\"\n  topic: \"tp\"\n  type: \"AGENT\"\n}\n"
                      "user {\n  uid: \"u\"\n  nickname: \"n\"\n  avatar: \"a\"\n  type: \"AGENT\"\n}\nextra: \"e\"\n");
    // A number, null, an array and an object in plain string fields all read as empty and are not
    // converted to text. The bare thread and user braces appear because both are marked present
    // even though the JSON has neither.
    QTest::newRow("empty kind is a message; non-strings read as empty")
        << R"({"uid":"m","createdAt":1700000000,"status":null,"type":["TEXT"],"content":"plain","extra":{"a":1}})" << ""
        << "Message" << QByteArray("uid: \"m\"\ncontent: \"plain\"\nthread {\n}\nuser {\n}\n");
    // A number in content is dropped too; its special handling covers objects, not every value
    // that is not a string.
    QTest::newRow("unknown kind is a message") << R"({"uid":"m","content":7})" << "X" << "Message"
        << QByteArray("uid: \"m\"\nthread {\n}\nuser {\n}\n");
}

void ProtobufWrapperTest::jsonToProtobufByKind()
{
    QFETCH(QString, json);
    QFETCH(QString, kind);
    QFETCH(QString, decodeAs);
    QFETCH(QByteArray, expected);
    QVERIFY2(ProtocTool::available(), "protoc not found");

    ProtobufWrapper w;
    const QByteArray bytes = w.jsonToProtobuf(json, kind);
    QVERIFY(!bytes.isEmpty());
    bool ok = false;
    QCOMPARE(ProtocTool::decode(decodeAs, bytes, &ok), expected);
    QVERIFY(ok);
}

void ProtobufWrapperTest::protobufToJsonWritesEveryFieldAsText()
{
    ProtobufWrapper w;
    const QString content = R"({"text":"hi"})";
    const QByteArray msg = w.serializeMessage("m", "TEXT", content, "SENT", "", "t", "", "", "u", "n", "", "", "HTTP", "");
    // The kind is trimmed and matched case-insensitively in this direction as well.
    const QJsonObject m = jsonObject(w.protobufToJson(msg, " Message "));
    // content comes back as a string even though it holds JSON, so an object given to
    // jsonToProtobuf does not return as an object. Empty fields keep their keys, and the nested
    // records list only the fields of the flat form. Comparing objects makes key order irrelevant.
    QCOMPARE(m, (QJsonObject{{"uid", "m"}, {"type", "TEXT"}, {"status", "SENT"}, {"createdAt", ""},
                             {"channel", "HTTP"}, {"content", content}, {"extra", ""},
                             {"thread", QJsonObject{{"uid", "t"}, {"topic", ""}, {"type", ""}}},
                             {"user", QJsonObject{{"uid", "u"}, {"nickname", "n"}, {"avatar", ""}, {"type", ""}}}}));

    const QByteArray thread = w.serializeThread("t", "tp", "", "", "u", "", "", "", "", "x");
    QCOMPARE(jsonObject(w.protobufToJson(thread, "thread")),
             (QJsonObject{{"uid", "t"}, {"topic", "tp"}, {"type", ""}, {"state", ""}, {"channel", ""}, {"extra", "x"},
                          {"user", QJsonObject{{"uid", "u"}, {"nickname", ""}, {"avatar", ""}, {"type", ""}}}}));

    // None of these values contains a space, so any space found by the last check must come from
    // the formatting.
    const QByteArray user = w.serializeUser("u", "", "a", "", "");
    // A user converted on its own does include extra, unlike the user nested in a thread or
    // message.
    QCOMPARE(jsonObject(w.protobufToJson(user, "USER")),
             (QJsonObject{{"uid", "u"}, {"nickname", ""}, {"avatar", "a"}, {"type", ""}, {"extra", ""}}));

    // compact text, no whitespace between tokens
    QVERIFY(!w.protobufToJson(user, "USER").contains(' '));
}

void ProtobufWrapperTest::protobufToJsonOfUndecodableBytesIsEmpty()
{
    ProtobufWrapper w;
    QSignalSpy derr(&w, &ProtobufWrapper::deserializationError);
    // The input is a uid with broken UTF-8. The empty string alone does not say why it failed; the
    // signal does, in the wording for the requested kind.
    QCOMPARE(w.protobufToJson(QByteArray::fromHex("0a02c328"), "USER"), QString());
    QCOMPARE(w.protobufToJson(QByteArray::fromHex("0a02c328"), "message"), QString());
    QCOMPARE(derr.count(), 2);
    QCOMPARE(derr.at(0).at(0).toString(), QStringLiteral("Failed to parse protobuf user"));
    QCOMPARE(derr.at(1).at(0).toString(), QStringLiteral("Failed to parse protobuf message"));
}

void ProtobufWrapperTest::validityChecksNeedAParseAndAUid_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("valid");

    // This wrapper only produces the bytes for the rows; each row is checked with a fresh one.
    ProtobufWrapper w;
    QTest::newRow("uid set") << w.serializeMessage("m", "", "", "", "", "", "", "", "", "", "", "", "", "") << true;
    // Every other kind of content is no substitute: without a uid the record is invalid although
    // it parses.
    QTest::newRow("other fields, empty uid")
        << w.serializeMessage("", "TEXT", "hi", "SENT", "", "t", "", "", "u", "", "", "", "HTTP", "") << false;
    // These bytes parse without error, so it is the missing uid that makes them invalid.
    QTest::newRow("empty bytes") << QByteArray() << false;
    // Three bytes that each announce another one leave the first key unfinished, so here the parse
    // itself fails.
    QTest::newRow("garbage") << QByteArray::fromHex("ffffff") << false;
}

void ProtobufWrapperTest::validityChecksNeedAParseAndAUid()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, valid);
    ProtobufWrapper w;
    QSignalSpy serr(&w, &ProtobufWrapper::serializationError);
    QSignalSpy derr(&w, &ProtobufWrapper::deserializationError);
    // field 1 is the uid in all three records, so the three checks agree here
    QCOMPARE(w.isValidChatMessage(data), valid);
    QCOMPARE(w.isValidThreadMessage(data), valid);
    QCOMPARE(w.isValidUserMessage(data), valid);
    // The checks stay silent even for garbage, unlike the deserialize calls, which signal an error
    // for bytes they cannot parse.
    QCOMPARE(serr.count() + derr.count(), 0);
}

QTEST_GUILESS_MAIN(ProtobufWrapperTest)
#include "tst_protobuf_wrapper.moc"
