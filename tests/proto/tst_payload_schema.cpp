/*
 * Pins down the wire format of the User, Thread and Message records, so that a schema change which
 * would break other readers fails here. One group of tests walks the generated descriptors and
 * compares names, numbers, types and file options with fixed tables. Another checks exact bytes
 * and how empty, missing, undeclared or malformed input is parsed. The last group hands data to
 * protoc in both directions, so the generated code is not only tested against itself.
 */
#include "proto/message.pb.h"
#include "support/ProtocTool.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <QtTest>

#include <string>

using zorvanta::protobuf::Message;
using zorvanta::protobuf::Thread;
using zorvanta::protobuf::User;
using ZvTest::ProtocTool;

namespace {

// A failed serialisation gives marker text, not an empty array, because zero bytes are a correct
// result for an empty record.
QByteArray bytesOf(const google::protobuf::MessageLite &m)
{
    std::string out;
    if (!m.SerializeToString(&out))
        return QByteArray("<serialise failed>");
    return QByteArray(out.data(), int(out.size()));
}

template <typename M>
bool parse(M &m, const QByteArray &data)
{
    // ParseFromArray clears the message first, so a test may parse into the same object twice
    // without leftovers.
    return m.ParseFromArray(data.constData(), data.size());
}

QString q(const std::string &s) { return QString::fromStdString(s); }

} // namespace

// Each test builds its own messages, so the tests share no state and can run in any order.
class PayloadSchemaTest : public QObject
{
    Q_OBJECT

private slots:
    void fieldsHaveTheirNamesNumbersAndTypes_data();
    void fieldsHaveTheirNamesNumbersAndTypes();
    void fileOptions_data();
    void fileOptions();
    void setButEmptyNestedMessagesAreWrittenWithZeroLength();
    void emptyRecordsAreZeroBytesAndZeroBytesParse();
    void missingNestedMessagesReadAsEmpty();
    void undeclaredFieldIsSkipped();
    void invalidUtf8InAStringFieldDoesNotParse();
    void protocReadsOurBytesWithTheDeclaredNumbers();
    void protocDecodesOurMessage();
    void protocEncodedFixtureParses();
};

void PayloadSchemaTest::fieldsHaveTheirNamesNumbersAndTypes_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("fields"); // "name number type" in declaration order

    QTest::newRow("User") << "User"
        << QStringList{"uid 1 string", "nickname 2 string", "avatar 3 string", "type 4 string", "extra 5 string"};
    QTest::newRow("Thread") << "Thread"
        << QStringList{"uid 1 string", "topic 2 string", "type 3 string", "state 4 string",
                       "user 5 zorvanta.protobuf.User", "channel 6 string", "extra 7 string"};
    QTest::newRow("Message") << "Message"
        << QStringList{"uid 1 string", "type 2 string", "content 3 string", "status 4 string",
                       "createdAt 5 string", "channel 6 string", "thread 7 zorvanta.protobuf.Thread",
                       "user 8 zorvanta.protobuf.User", "extra 9 string"};
}

void PayloadSchemaTest::fieldsHaveTheirNamesNumbersAndTypes()
{
    QFETCH(QString, type);
    QFETCH(QStringList, fields);

    // The generated pool holds the descriptors compiled into this program, so the test sees the
    // schema the code really uses, not a .proto file on disk.
    const auto *pool = google::protobuf::DescriptorPool::generated_pool();
    const auto *d = pool->FindMessageTypeByName("zorvanta.protobuf." + type.toStdString());
    QVERIFY(d);
    QStringList actual;
    // Fields are visited in declaration order, which need not be number order. Comparing the full
    // list catches an added, removed, renamed, renumbered or moved field.
    for (int i = 0; i < d->field_count(); ++i) {
        const auto *f = d->field(i);
        const bool nested = f->type() == google::protobuf::FieldDescriptor::TYPE_MESSAGE;
        QVERIFY(!f->is_repeated());
        QVERIFY(!f->containing_oneof());
        // plain singular proto3 fields: only a nested message tracks presence
        QCOMPARE(f->has_presence(), nested);
        // A nested field's basic type would only read "message", so its full type name is used, as
        // in "user 5 zorvanta.protobuf.User".
        const QString t = nested ? q(f->message_type()->full_name()) : QString::fromLatin1(f->type_name());
        actual << QStringLiteral("%1 %2 %3").arg(q(f->name())).arg(f->number()).arg(t);
    }
    QCOMPARE(actual, fields);
    // Nested types and enums do not show up in the field list as such, so they are ruled out
    // separately.
    QCOMPARE(d->nested_type_count(), 0);
    QCOMPARE(d->enum_type_count(), 0);
}

void PayloadSchemaTest::fileOptions_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("outerClass");

    QTest::newRow("user") << "User" << "user.proto" << "UserProto";
    QTest::newRow("thread") << "Thread" << "thread.proto" << "ThreadProto";
    QTest::newRow("message") << "Message" << "message.proto" << "MessageProto";
}

void PayloadSchemaTest::fileOptions()
{
    QFETCH(QString, type);
    QFETCH(QString, file);
    QFETCH(QString, outerClass);

    const auto *d = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
        "zorvanta.protobuf." + type.toStdString());
    QVERIFY(d);
    const auto *f = d->file();
    QCOMPARE(q(f->name()), file);
    QCOMPARE(q(f->package()), QStringLiteral("zorvanta.protobuf"));
    QCOMPARE(f->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO3);
    QCOMPARE(f->options().optimize_for(), google::protobuf::FileOptions::SPEED);
    QCOMPARE(q(f->options().java_outer_classname()), outerClass);
    // Only the presence of the Java package is required; its value is left open.
    QVERIFY(f->options().has_java_package());
    // Each record has a file to itself, with no services or extensions beside it.
    QCOMPARE(f->message_type_count(), 1);
    QCOMPARE(f->service_count(), 0);
    QCOMPARE(f->extension_count(), 0);
}

void PayloadSchemaTest::setButEmptyNestedMessagesAreWrittenWithZeroLength()
{
    Message m;
    // Calling the mutable accessor is enough to mark a nested message as present, even if nothing
    // is set in it.
    m.mutable_thread();
    m.mutable_user();
    // A key byte is the field number times 8 plus the wire type, 2 for length-delimited data.
    // Field 7 gives 58 (3a) and field 8 gives 66 (42), each followed by length 00.
    QCOMPARE(bytesOf(m), QByteArray::fromHex("3a004200"));
}

void PayloadSchemaTest::emptyRecordsAreZeroBytesAndZeroBytesParse()
{
    // Proto3 leaves out plain string fields that are empty, so a record with nothing set takes no
    // bytes at all.
    QCOMPARE(bytesOf(User()), QByteArray());

    User u;
    Thread t;
    Message m;
    QVERIFY(parse(u, QByteArray()));
    QVERIFY(parse(t, QByteArray()));
    QVERIFY(parse(m, QByteArray()));
    QVERIFY(u.uid().empty() && t.uid().empty() && m.uid().empty());
    // The strings cannot tell empty from missing, but nested messages can: after parsing nothing,
    // neither counts as present.
    QVERIFY(!m.has_thread() && !m.has_user());
}

void PayloadSchemaTest::missingNestedMessagesReadAsEmpty()
{
    Message m;
    m.set_uid("m1");
    m.set_type("TEXT");
    Message back;
    QVERIFY(parse(back, bytesOf(m)));
    QCOMPARE(q(back.uid()), QStringLiteral("m1"));
    // Reading an absent nested message returns a shared default instance, so chained getters need
    // no presence check first.
    QVERIFY(back.thread().uid().empty());
    QVERIFY(back.thread().user().nickname().empty());
    QVERIFY(back.user().uid().empty());
}

void PayloadSchemaTest::undeclaredFieldIsSkipped()
{
    // field 1 "m1", then field 15 (undeclared) "zz", then field 2 "TEXT"
    const QByteArray data = QByteArray::fromHex("0a026d317a027a7a1204") + "TEXT";
    Message m;
    QVERIFY(parse(m, data));
    QCOMPARE(q(m.uid()), QStringLiteral("m1"));
    QCOMPARE(q(m.type()), QStringLiteral("TEXT"));
}

void PayloadSchemaTest::invalidUtf8InAStringFieldDoesNotParse()
{
    // C3 announces one continuation byte in the range 80 to BF. 28 is outside it and A9 inside, so
    // the two inputs differ only in that byte. Proto3 checks string fields for valid UTF-8 while
    // parsing, and one bad string fails the whole message.
    Message m;
    // field 1 "m1", field 3 content 0xC3 0x28 (a broken two-byte sequence)
    QVERIFY(!parse(m, QByteArray::fromHex("0a026d311a02c328")));
    // the same bytes in a well-formed sequence parse
    QVERIFY(parse(m, QByteArray::fromHex("0a026d311a02c3a9")));
    QCOMPARE(q(m.content()), QStringLiteral("é"));
}

void PayloadSchemaTest::protocReadsOurBytesWithTheDeclaredNumbers()
{
    // A missing protoc is a failure, not a skip, so this check cannot silently drop out of a run.
    if (!ProtocTool::available())
        QFAIL("protoc not found");
    Message m;
    m.set_uid("u");
    m.set_type("TEXT");
    m.set_content("c");
    m.set_status("SENDING");
    // The C++ generator lowercases field names in accessors, so createdAt is set through
    // set_createdat.
    m.set_createdat("2024-01-02 03:04:05");
    m.set_channel("HTTP");
    m.mutable_thread()->set_uid("t");
    m.mutable_thread()->mutable_user()->set_uid("tu");
    m.mutable_user()->set_extra("ux");
    m.set_extra("x");

    bool ok = false;
    // Raw decoding uses no schema, so the numbers in the output come from the bytes alone.
    const QByteArray raw = ProtocTool::decodeRaw(bytesOf(m), &ok);
    QVERIFY(ok);
    // Ascending field numbers, nested messages in place.
    QCOMPARE(raw, QByteArray("1: \"u\"\n2: \"TEXT\"\n3: \"c\"\n4: \"SENDING\"\n5: \"2024-01-02 03:04:05\"\n"
                             "6: \"HTTP\"\n7 {\n  1: \"t\"\n  5 {\n    1: \"tu\"\n  }\n}\n8 {\n  5: \"ux\"\n}\n"
                             "9: \"x\"\n"));
}

void PayloadSchemaTest::protocDecodesOurMessage()
{
    if (!ProtocTool::available())
        QFAIL("protoc not found");
    Message m;
    m.set_uid("m-1");
    m.set_content(u8"你好");
    m.set_createdat("2024-01-02 03:04:05");
    m.mutable_thread()->set_topic("org/agent/a1");
    m.mutable_user()->set_nickname("Ann");

    bool ok = false;
    // This decode does use the schema, so the output shows field names. Text format escapes
    // non-ASCII bytes in octal: the first character, E4 BD A0 in UTF-8, prints as \344\275\240.
    const QByteArray text = ProtocTool::decode("Message", bytesOf(m), &ok);
    QVERIFY(ok);
    QCOMPARE(text, QByteArray("uid: \"m-1\"\ncontent: \"\\344\\275\\240\\345\\245\\275\"\n"
                              "createdAt: \"2024-01-02 03:04:05\"\nthread {\n  topic: \"org/agent/a1\"\n}\n"
                              "user {\n  nickname: \"Ann\"\n}\n"));
}

void PayloadSchemaTest::protocEncodedFixtureParses()
{
    if (!ProtocTool::available())
        QFAIL("protoc not found");
    bool ok = false;
    // The fields are given out of schema order and the bytes come from protoc, so the parse below
    // depends on nothing our own serialiser does.
    const QByteArray bytes = ProtocTool::encode(
        "Message",
        "extra: \"{}\" user { uid: \"u9\" type: \"AGENT\" } thread { uid: \"t9\" state: \"CLOSED\" "
        "user { avatar: \"http://a/b.png\" } } status: \"READ\" uid: \"m9\" content: \"m8\"",
        &ok);
    QVERIFY(ok);
    Message m;
    QVERIFY(parse(m, bytes));
    QCOMPARE(q(m.uid()), QStringLiteral("m9"));
    QCOMPARE(q(m.status()), QStringLiteral("READ"));
    QCOMPARE(q(m.content()), QStringLiteral("m8"));
    QCOMPARE(q(m.extra()), QStringLiteral("{}"));
    QCOMPARE(q(m.thread().uid()), QStringLiteral("t9"));
    QCOMPARE(q(m.thread().state()), QStringLiteral("CLOSED"));
    QCOMPARE(q(m.thread().user().avatar()), QStringLiteral("http://a/b.png"));
    QCOMPARE(q(m.user().uid()), QStringLiteral("u9"));
    QCOMPARE(q(m.user().type()), QStringLiteral("AGENT"));
    // The nested user has a type but the message was given none, so a value here would mean that
    // nested fields were mixed up with outer ones.
    QVERIFY(m.type().empty());
}

QTEST_GUILESS_MAIN(PayloadSchemaTest)
#include "tst_payload_schema.moc"
