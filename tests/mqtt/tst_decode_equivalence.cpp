// The receive and page decoders skip Qt's JSON model where they can prove the result the same:
// the handler builds the record straight from the protobuf fields, content texts of the
// plainest object shape are read without QJsonDocument, and plain local dates without Qt's
// date parser. Each fast path is compared here with the route through Qt's parser.
#include "core/ContentFields.h"
#include "core/FlatJsonObject.h"
#include "core/Message.h"
#include "core/RecordJson.h"
#include "mqtt/MqttMessageHandler.h"
#include "mqtt/ProtobufWrapper.h"
#include "proto/message.pb.h"
#include "support/QtMessageCapture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

using namespace Zorvanta;
using ZvTest::QtMessageCapture;

namespace {

// Every field of a record, the creation time to the millisecond and whether it is local or UTC.
QString describe(const Message &m)
{
    // The order is relied on elsewhere: handlerMatchesTheJsonRoute() cuts the text at the
    // separator and treats part 3 as the creation time. A new field belongs after it, or the
    // indexes there have to change. The time specification is included because one instant can be
    // held as local time or as UTC.
    return QStringList{
        m.uid,
        m.getTypeString(),
        m.getStatusString(),
        m.createdAt.isValid() ? QString::number(m.createdAt.toMSecsSinceEpoch()) + QLatin1Char('/')
                + QString::number(int(m.createdAt.timeSpec()))
                              : QStringLiteral("invalid"),
        m.threadUid,
        m.userUid,
        m.userName,
        m.userAvatar,
        m.extra,
        m.rawContent,
        ZvTest::dumpContent(m.content),
    }
        .join(QStringLiteral(" ¦ "));
}

// The defaults form one complete, plain text message, so a test row needs to state just what it
// changes. The "every field missing" row initialises all fourteen members by position and has to
// grow with the struct.
struct Fields
{
    QString uid = QStringLiteral("m-1");
    QString type = QStringLiteral("TEXT");
    QString content = QStringLiteral("hello");
    QString status = QStringLiteral("SENT");
    QString createdAt = QStringLiteral("2024-03-05 14:22:10");
    QString threadUid = QStringLiteral("t-1");
    QString threadTopic = QStringLiteral("org/agent/t-1");
    QString threadType = QStringLiteral("AGENT");
    QString userUid = QStringLiteral("u-1");
    QString userNickname = QStringLiteral("访客");
    QString userAvatar = QStringLiteral("https://a.test/u.png");
    QString userType = QStringLiteral("VISITOR");
    QString channel = QStringLiteral("WEB");
    QString extra = QStringLiteral("{\"k\":1}");
};

QByteArray protobuf(const Fields &f)
{
    ProtobufWrapper wrapper;
    // All fourteen arguments are strings, so the compiler does not notice two that change places;
    // the order must follow the wrapper's parameters.
    return wrapper.serializeMessage(f.uid, f.type, f.content, f.status, f.createdAt, f.threadUid, f.threadTopic,
                                    f.threadType, f.userUid, f.userNickname, f.userAvatar, f.userType, f.channel,
                                    f.extra);
}

// The route the handler took before: a JSON object of the protobuf's fields, with the content
// as the parsed object when it is one (a text message's never), read by Message::fromJson.
QString throughJson(const QByteArray &payload)
{
    QString uid, type, content, status, createdAt, threadUid, threadTopic, threadType, userUid, userNickname,
        userAvatar, userType, channel, extra;
    ProtobufWrapper wrapper;
    // The marker stands in for a record when the wrapper refuses the bytes, so a refusal can be
    // compared like any other outcome.
    if (!wrapper.deserializeMessage(payload, uid, type, content, status, createdAt, threadUid, threadTopic,
                                    threadType, userUid, userNickname, userAvatar, userType, channel, extra))
        return QStringLiteral("not protobuf");
    // Thread topic, thread type, user type and channel are read from the payload but left out
    // here, as describe() does not show them. The nickname goes in under the key "userName".
    QJsonObject json{
        {"uid", uid},
        {"type", type},
        {"status", status},
        {"createdAt", createdAt},
        {"threadUid", threadUid},
        {"userUid", userUid},
        {"userName", userNickname},
        {"userAvatar", userAvatar},
        {"extra", extra},
    };
    // Arrays, broken objects and ordinary words all fail isObject() and are passed on as the
    // string they came as.
    const QJsonDocument contentDoc = QJsonDocument::fromJson(content.toUtf8());
    if (contentDoc.isObject() && Message::stringToType(type) != MessageType::TEXT)
        json.insert(QStringLiteral("content"), contentDoc.object());
    else
        json.insert(QStringLiteral("content"), content);
    return describe(Message::fromJson(json));
}

QString throughHandler(const QByteArray &payload)
{
    MqttMessageHandler handler(nullptr);
    // Dereferenced without a check because the handler hands back a record even for bytes it
    // cannot parse, as invalidUtf8IsRefusedOnBothRoutes() shows.
    return describe(*handler.deserializeMessage(payload));
}

bool qtReadsAnObject(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).isObject();
}

// A record given an object text through Qt's parser: a leading blank keeps the text away from
// the flat reader and changes nothing of what QJsonDocument reads.
QString contentThroughQt(MessageType type, const QString &text)
{
    // An invalid creation time is described as the fixed word "invalid", which keeps the clock out
    // of the comparison.
    Message message(QStringLiteral("m"), QDateTime());
    // The type is set before the content because it decides how an object text is read.
    message.type = type;
    message.setContent(QLatin1Char(' ') + text);
    // setContent() was given the text with the extra blank, so the raw text is put back to the
    // bare form; otherwise the blank itself could show up as a difference.
    message.rawContent = text;
    return describe(message);
}

// The counterpart of contentThroughQt() without the blank, so that a text of the flat shape
// reaches the flat reader.
QString contentDirect(MessageType type, const QString &text)
{
    Message message(QStringLiteral("m"), QDateTime());
    message.type = type;
    message.setContent(text);
    return describe(message);
}

QDateTime isoThroughQt(const QString &text)
{
    // The format with milliseconds is tried first and the plain ISO format second, which makes
    // this the reference for parseIsoDateTime() called without a format.
    const QDateTime withMs = QDateTime::fromString(text, Qt::ISODateWithMs);
    return withMs.isValid() ? withMs : QDateTime::fromString(text, Qt::ISODate);
}

// Two invalid dates count as equal whatever else they hold. Valid ones must match in instant,
// specification and shown date and time, because around a change of the local offset equal
// instants alone would not prove equal wall-clock readings. A failing QCOMPARE leaves this helper
// but not the calling test.
void compareDates(const QDateTime &actual, const QDateTime &expected)
{
    QCOMPARE(actual.isValid(), expected.isValid());
    if (!expected.isValid())
        return;
    QCOMPARE(actual.timeSpec(), expected.timeSpec());
    QCOMPARE(actual.toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
    QCOMPARE(actual.date(), expected.date());
    QCOMPARE(actual.time(), expected.time());
}

// QJsonDocument reads the text as an object with these members, or refuses it.
void expectQtAgrees(const QString &text, const FlatJsonObject &flat)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError && doc.isObject(), qPrintable(text));
    const QJsonObject object = doc.object();
    // Equal sizes together with a match for each member prove the two sets equal, since the flat
    // reader refuses repeated keys.
    QCOMPARE(flat.size(), object.size());
    for (const FlatJsonObject::Member &member : flat.members()) {
        const QJsonValue value = object.value(member.key);
        QVERIFY2(value == member.value, qPrintable(text));
        QCOMPARE(member.value.toVariant(), value.toVariant());
    }
    // Checked in one direction: a text claimed compact must be exactly what Qt would write, with
    // sorted keys and no blanks. A text that is not claimed may still equal Qt's output, as
    // {"z":1,"键":2} does.
    if (flat.isCompactForm())
        QCOMPARE(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)), text);
}

} // namespace

// Lets QTest store Fields in a data column and QFETCH take it out. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Fields)

class DecodeEquivalenceTest : public QObject
{
    Q_OBJECT

private slots:
    void handlerMatchesTheJsonRoute_data();
    void handlerMatchesTheJsonRoute();
    void everyTypeMatchesTheJsonRoute();
    void invalidUtf8IsRefusedOnBothRoutes();

    void flatReaderAgreesWithQt_data();
    void flatReaderAgreesWithQt();
    void randomTextsAgreeWithQt();

    void plainDatesAgreeWithQt_data();
    void plainDatesAgreeWithQt();
    void everyHourOfTwoYearsAgreesWithQt();
};

void DecodeEquivalenceTest::handlerMatchesTheJsonRoute_data()
{
    QTest::addColumn<Fields>("fields");

    // Starts from the plain message and applies one change, so a failing row points at the field
    // or shape it is named after.
    const auto with = [](auto change) {
        Fields f;
        change(f);
        return f;
    };
    QTest::newRow("plain text") << Fields();
    QTest::newRow("compact text object")
        << with([](Fields &f) { f.content = QString::fromUtf8(R"({"text":"您好，请问订单 20240305 发货了吗？"})"); });
    QTest::newRow("image object")
        << with([](Fields &f) {
               f.type = QStringLiteral("IMAGE");
               f.content = QString::fromUtf8(R"({"label":"截图","size":48213,"url":"https://c.test/1.png"})");
           });
    // The raw text cannot be kept as it arrived: QJsonObject orders its keys, so the JSON route
    // gives "name" before "url", and the direct route has to end up with the same text.
    QTest::newRow("object with keys out of order is written back sorted")
        << with([](Fields &f) { f.content = QString::fromUtf8(R"({"url":"https://c.test/f","name":"a.pdf"})"); });
    QTest::newRow("object with white space is written back compact")
        << with([](Fields &f) { f.content = QString::fromUtf8(R"({ "text" : "hi" })"); });
    QTest::newRow("escapes are written back as characters")
        << with([](Fields &f) { f.content = QString::fromUtf8(R"({"text":"a\"b\\c\u4e2d\n"})"); });
    // QJsonDocument keeps the later value, here "b", so a fast path that stopped at the first
    // match would differ.
    QTest::newRow("repeated key keeps the last")
        << with([](Fields &f) { f.content = QString::fromUtf8(R"({"text":"a","text":"b"})"); });
    QTest::newRow("fraction and nesting")
        << with([](Fields &f) { f.content = QString::fromUtf8(R"({"duration":1.5,"extra":{"a":[1,2]}})"); });
    QTest::newRow("wrapped robot text keeps the object")
        << with([](Fields &f) {
               // The type is changed along with the content because for TEXT the JSON route passes
               // the content on as a string and does not insert the object.
               f.type = QStringLiteral("ROBOT");
               f.content = QString::fromUtf8(R"({"content":"i18n.robot.greeting"})");
           });
    QTest::newRow("media url as plain text")
        << with([](Fields &f) {
               f.type = QStringLiteral("VIDEO");
               f.content = QStringLiteral("https://c.test/v.mp4");
           });
    QTest::newRow("array content stays text") << with([](Fields &f) { f.content = QStringLiteral("[1,2]"); });
    QTest::newRow("broken object stays text") << with([](Fields &f) { f.content = QStringLiteral("{\"text\":"); });
    QTest::newRow("emoji and a surrogate pair")
        << with([](Fields &f) { f.content = QStringLiteral("{\"text\":\"好😀\"}"); });
    QTest::newRow("empty content") << with([](Fields &f) { f.content.clear(); });
    // Each empty brace overrides the member's default with an empty string. Without a creation
    // time the row is compared part by part.
    QTest::newRow("every field missing") << Fields{{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    // Lower case and a trailing blank are enough to make a name unknown; both routes must settle
    // on the same fallback.
    QTest::newRow("unknown type and status")
        << with([](Fields &f) {
               f.type = QStringLiteral("text");
               f.status = QStringLiteral("SENT ");
           });
    // A protobuf string may hold a NUL, so this type arrives five characters long. A comparison
    // that stopped at the NUL would see plain "TEXT".
    QTest::newRow("type with a NUL") << with([](Fields &f) { f.type = QStringLiteral("TEXT") + QChar(0); });
    // 14:22:10.250 at +08:00 is 06:22:10.250 UTC. Both the milliseconds and the offset would be
    // lost by a reader of the plain local form alone.
    QTest::newRow("ISO time with a zone")
        << with([](Fields &f) { f.createdAt = QStringLiteral("2024-03-05T14:22:10.250+08:00"); });
    QTest::newRow("midnight written as 24:00")
        << with([](Fields &f) { f.createdAt = QStringLiteral("2024-03-05 24:00:00"); });
    QTest::newRow("time without seconds")
        << with([](Fields &f) { f.createdAt = QStringLiteral("2024-03-05 14:22"); });
    QTest::newRow("slashed date") << with([](Fields &f) { f.createdAt = QStringLiteral("2024/03/05 14:22:10"); });
}

void DecodeEquivalenceTest::handlerMatchesTheJsonRoute()
{
    QFETCH(Fields, fields);
    const QByteArray payload = protobuf(fields);
    // An empty payload would mean that serialising failed, and both routes would then be compared
    // on nothing.
    QVERIFY(!payload.isEmpty());

    QtMessageCapture capture;
    const QString direct = throughHandler(payload);
    // A record without a time takes the clock's, which cannot match to the millisecond.
    if (fields.createdAt.isEmpty() || !Message::parseCreatedAt(fields.createdAt).isValid()) {
        const QString json = throughJson(payload);
        // Parts 0 to 2 are uid, type and status; the comparison resumes at part 4, which leaves
        // out the creation time alone.
        QCOMPARE(direct.section(QStringLiteral(" ¦ "), 0, 2), json.section(QStringLiteral(" ¦ "), 0, 2));
        QCOMPARE(direct.section(QStringLiteral(" ¦ "), 4), json.section(QStringLiteral(" ¦ "), 4));
    } else {
        QCOMPARE(direct, throughJson(payload));
    }
    // Neither route may log anything for these payloads, including the rows with broken content or
    // an unknown type.
    QVERIFY(capture.entries().isEmpty());
}

void DecodeEquivalenceTest::everyTypeMatchesTheJsonRoute()
{
    // Each type with each shape of content: the wrapped, media and plain readings depend on it.
    const QStringList contents{
        QStringLiteral("plain words"),
        QStringLiteral("https://c.test/x"),
        QString::fromUtf8(R"({"content":"i18n.queue.tip"})"),
        QString::fromUtf8(R"({"url":"https://c.test/x"})"),
        QString::fromUtf8(R"({"duration":7,"format":"mp3","url":"https://c.test/v"})"),
        QString::fromUtf8(R"({"content":"x","url":"y"})"),
    };
    // Counts through the enumeration by number, which needs its values to run from 0 to
    // MessageTypeCount - 1 without gaps. The default creation time is valid, so the full
    // descriptions can be compared.
    for (int value = 0; value < Message::MessageTypeCount; ++value) {
        for (const QString &content : contents) {
            Fields f;
            f.type = Message::typeToString(static_cast<MessageType>(value));
            f.content = content;
            const QByteArray payload = protobuf(f);
            QCOMPARE(throughHandler(payload), throughJson(payload));
        }
    }
}

void DecodeEquivalenceTest::invalidUtf8IsRefusedOnBothRoutes()
{
    // The serialiser takes text, so the bad bytes go in through the generated class.
    zorvanta::protobuf::Message pb;
    pb.set_uid("m-1");
    // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so the string field cannot be decoded
    // as text.
    pb.set_content(std::string("bad \xff\xfe text"));
    std::string bytes;
    {
        // Serialising a string field that is not UTF-8 makes protobuf log an error. The silencer
        // works until the end of this block and so covers the deliberate misuse but not the
        // parsing that follows.
        google::protobuf::LogSilencer quiet;
        pb.SerializeToString(&bytes);
    }
    const QByteArray payload(bytes.data(), qsizetype(bytes.size()));
    QCOMPARE(throughJson(payload), QStringLiteral("not protobuf"));

    // Started after the JSON route has run, so the warning found below can come from the handler
    // alone.
    QtMessageCapture capture;
    MqttMessageHandler handler(nullptr);
    const MessagePtr message = handler.deserializeMessage(payload);
    // Refusal shows as a record with an empty uid plus a warning, not as a null pointer, so
    // callers have to look at the uid.
    QVERIFY(message->uid.isEmpty());
    QVERIFY(capture.contains(QtWarningMsg, QStringLiteral("Failed to parse message:")));
}

// "flat" says whether the reader accepts the text and "compact" whether it vouches that Qt would
// write the same characters back. A false "flat" does not mean invalid JSON: many refused rows are
// objects that are left to Qt's parser.
void DecodeEquivalenceTest::flatReaderAgreesWithQt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("flat");
    QTest::addColumn<bool>("compact");

    QTest::newRow("empty object") << QStringLiteral("{}") << true << true;
    QTest::newRow("every value kind") << QString::fromUtf8(R"({"a":"x","b":12,"c":-7,"d":true,"e":false,"f":null})")
                                      << true << true;
    QTest::newRow("keys out of order") << QString::fromUtf8(R"({"b":1,"a":2})") << true << false;
    // In code order "B" is 0x42, "_" is 0x5F and "a" is 0x61, so these keys are already sorted the
    // way Qt sorts them.
    QTest::newRow("upper case sorts first") << QString::fromUtf8(R"({"B":1,"_":2,"a":3})") << true << true;
    QTest::newRow("non-ASCII key") << QString::fromUtf8(R"({"z":1,"键":2})") << true << false;
    QTest::newRow("empty key and value") << QString::fromUtf8(R"({"":""})") << true << true;
    // A double holds every integer of up to fifteen digits exactly. The sixteen-digit row below
    // would fit as well, but the reader decides by the number of digits and refuses it.
    QTest::newRow("fifteen digits") << QString::fromUtf8(R"({"n":999999999999999})") << true << true;
    QTest::newRow("non-characters and a BOM inside")
        << QStringLiteral("{\"t\":\"") + QChar(0xFFFE) + QChar(0xFEFF) + QStringLiteral("\"}") << true << true;
    QTest::newRow("sixteen digits") << QString::fromUtf8(R"({"n":1000000000000000})") << false << false;
    QTest::newRow("repeated key") << QString::fromUtf8(R"({"a":1,"a":2})") << false << false;
    // The two "b" keys are not neighbours, so comparing each key with the one before it would not
    // find the repetition once the order is broken.
    QTest::newRow("repeated key after disorder") << QString::fromUtf8(R"({"b":1,"a":2,"b":3})") << false << false;
    QTest::newRow("white space") << QString::fromUtf8(R"({"a": 1})") << false << false;
    QTest::newRow("trailing blank") << QString::fromUtf8(R"({"a":1} )") << false << false;
    QTest::newRow("escape") << QString::fromUtf8(R"({"a":"\n"})") << false << false;
    QTest::newRow("raw control character") << QStringLiteral("{\"a\":\"x\ty\"}") << false << false;
    // Half of a surrogate pair has no UTF-8 form and would change on the way to Qt's parser, so
    // the characters cannot be taken over directly.
    QTest::newRow("lone surrogate") << QStringLiteral("{\"a\":\"") + QChar(0xD800) + QStringLiteral("\"}") << false
                                    << false;
    QTest::newRow("fraction") << QString::fromUtf8(R"({"a":1.0})") << false << false;
    QTest::newRow("exponent") << QString::fromUtf8(R"({"a":1e3})") << false << false;
    QTest::newRow("negative zero") << QString::fromUtf8(R"({"a":-0})") << false << false;
    QTest::newRow("leading zero") << QString::fromUtf8(R"({"a":01})") << false << false;
    QTest::newRow("nested object") << QString::fromUtf8(R"({"a":{}})") << false << false;
    QTest::newRow("array value") << QString::fromUtf8(R"({"a":[]})") << false << false;
    QTest::newRow("trailing comma") << QString::fromUtf8(R"({"a":1,})") << false << false;
    QTest::newRow("truncated word") << QString::fromUtf8(R"({"a":tru})") << false << false;
    QTest::newRow("leading BOM") << QChar(0xFEFF) + QString::fromUtf8(R"({"a":1})") << false << false;
    QTest::newRow("array") << QStringLiteral("[1]") << false << false;
}

void DecodeEquivalenceTest::flatReaderAgreesWithQt()
{
    QFETCH(QString, text);
    QFETCH(bool, flat);
    QFETCH(bool, compact);

    FlatJsonObject object;
    QCOMPARE(object.read(text), flat);
    // Asked after refused texts as well: a failed read must leave the compact claim false.
    QCOMPARE(object.isCompactForm(), compact);
    if (flat)
        expectQtAgrees(text, object);
    // A content text gives what the parser's route gives.
    if (qtReadsAnObject(text) && text.startsWith(QLatin1Char('{'))) {
        // A text message reads a content text as text: CUSTOM takes the whole object instead.
        for (MessageType type : {MessageType::CUSTOM, MessageType::IMAGE, MessageType::ROBOT})
            QCOMPARE(contentDirect(type, text), contentThroughQt(type, text));
    }
}

void DecodeEquivalenceTest::randomTextsAgreeWithQt()
{
    // Objects put together from keys and values near the edges of the flat shape, some of them
    // then damaged by one character: whatever the flat reader accepts, Qt reads the same, and
    // no text the quick test turns away is an object to Qt.
    static const char *const keys[] = {"text", "url", "size", "a", "A", "_", "", "键", "text"};
    // Values from both sides of the limits: fifteen and sixteen digits, 0 and -0, a character and
    // its escape, whole words and a cut one.
    static const char *const values[] = {
        "\"x\"", "\"\"", "\"é 😀\"", "\"a\\\"b\"", "\"\\n\"", "\"tab\there\"", "12", "-3", "0", "-0",
        "007", "1.5", "1e3", "999999999999999", "1000000000000000", "true", "false", "null", "tru",
        "[]", "{}", "\"\\u4e2d\"",
    };
    static const char *const damage[] = {" ", "{", "}", "\"", ",", ":", "\\", "\n", "\xef\xbb\xbf"};
    // The fixed seed yields the same texts on each run, so a failure can be reproduced.
    QRandomGenerator random(29);
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        QString text = QStringLiteral("{");
        // The upper bound is exclusive: zero to four members. With nine keys and "text" listed
        // twice, repeated keys turn up often.
        const int count = random.bounded(0, 5);
        for (int j = 0; j < count; ++j) {
            if (j > 0)
                text += random.bounded(10) ? QStringLiteral(",") : QStringLiteral(", ");
            text += QLatin1Char('"') + QString::fromUtf8(keys[random.bounded(int(std::size(keys)))])
                + QStringLiteral("\":") + QString::fromUtf8(values[random.bounded(int(std::size(values)))]);
        }
        text += QLatin1Char('}');
        if (random.bounded(3) == 0) {
            // The position may equal the length, which is valid for inserting at the end; removal
            // skips that case because there is no character there.
            const int at = random.bounded(int(text.size()) + 1);
            if (random.bounded(2))
                text.insert(at, QString::fromUtf8(damage[random.bounded(int(std::size(damage)))]));
            else if (at < text.size())
                text.remove(at, 1);
        }

        FlatJsonObject flat;
        if (flat.read(text)) {
            ++accepted;
            expectQtAgrees(text, flat);
            QCOMPARE(contentDirect(MessageType::IMAGE, text), contentThroughQt(MessageType::IMAGE, text));
        }
        // The quick test may say yes to a text that is no object, since a parser follows. A wrong
        // no would lose an object, so that is the direction checked.
        if (!mayBeJsonObject(text))
            QVERIFY2(!qtReadsAnObject(text), qPrintable(text));
    }
    // More than one text in ten must get through the flat reader. Without this floor a reader that
    // refused everything would pass the loop above.
    QVERIFY(accepted > 2000);
}

void DecodeEquivalenceTest::plainDatesAgreeWithQt_data()
{
    QTest::addColumn<QString>("text");

    // The rows sit at the edges of the plain 19-character form: leap day and its absence, hour 24,
    // second 60, years 0 and 9999, a sign in place of a digit and trailing characters. Others,
    // such as 2024-03-31 02:30, fall into an hour that clocks skip in Central Europe, so their
    // outcome depends on the local zone.
    for (const char *text : {"2024-03-05 14:22:10", "2024-03-05T14:22:10", "2024-02-29 23:59:59",
                             "2023-02-29 10:00:00", "2024-03-05 24:00:00", "2024-03-05 23:60:00",
                             "2024-03-05 14:22:60", "0000-01-01 00:00:00", "0001-01-01 00:00:00",
                             "9999-12-31 23:59:59", "2024-13-01 00:00:00", "2024-03-05x14:22:10",
                             "2024-03-05 14-22-10", "2024-03-05 14:22:1a", "+024-03-05 14:22:10",
                             "2024-03-05 14:22:10Z", "2024-03-05 14:22:10.5", "2024-03-31 02:30:00",
                             "2024-10-27 02:30:00", "2024-09-08 00:30:00", "2024-04-07 00:30:00"})
        QTest::newRow(text) << QString::fromLatin1(text);
    // Unicode counts these characters as digits, but they are not ASCII 0 to 9, so a digit test
    // that is too generous would differ from Qt here.
    QTest::newRow("Arabic-Indic digits") << QStringLiteral("٢٠٢٤-03-05 14:22:10");
}

void DecodeEquivalenceTest::plainDatesAgreeWithQt()
{
    QFETCH(QString, text);
    compareDates(parseIsoDateTime(text), isoThroughQt(text));
    // With the format given there is no attempt with milliseconds first, so the reference is a
    // single Qt call instead of isoThroughQt().
    compareDates(parseIsoDateTime(text, Qt::ISODate), QDateTime::fromString(text, Qt::ISODate));
}

void DecodeEquivalenceTest::everyHourOfTwoYearsAgreesWithQt()
{
    // Every hour and half-hour across two years, so the local zone's changes of offset (the
    // test runs under several zones) are crossed both ways.
    const QDate first(2023, 1, 1);
    // 2023 has 365 days and 2024 has 366, which makes 731 days of 48 half-hours, or 35,088 texts.
    for (QDate day = first; day < first.addYears(2); day = day.addDays(1)) {
        for (int minutes = 0; minutes < 24 * 60; minutes += 30) {
            // For minutes = 90 on the first day the text is "2023-01-01 01:30:17". The odd seconds
            // would expose a reader that drops or rounds them.
            const QString text = day.toString(Qt::ISODate) + QLatin1Char(' ')
                + QTime(minutes / 60, minutes % 60, 17).toString(Qt::ISODate);
            const QDateTime fast = parseIsoDateTime(text);
            const QDateTime qt = isoThroughQt(text);
            // Compares the shown time as well as the instant, because a time inside a skipped hour
            // can be moved. The first text that differs ends the test and is printed.
            if (fast.toMSecsSinceEpoch() != qt.toMSecsSinceEpoch() || fast.isValid() != qt.isValid()
                || fast.time() != qt.time())
                QFAIL(qPrintable(text));
        }
    }
}

QTEST_GUILESS_MAIN(DecodeEquivalenceTest)
#include "tst_decode_equivalence.moc"
