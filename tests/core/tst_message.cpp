/*
 * Pins down how Message reads and writes its JSON record: type and status names, the content
 * string or object, nested thread and user data, extra text and timestamps. Most tests are table
 * driven: a data slot fills rows of input and expected output, and the slot of the same name runs
 * once per row. Content expectations are compared as a dump string that lists the filled fields as
 * name=value joined by a bar, so a field filled by mistake fails as surely as one left empty. The
 * type has to be set before the content, because a content string is read according to the type
 * held at that moment.
 */
#include "ContentFields.h"
#include "RecordFixtures.h"

#include "core/Message.h"

#include <QRegularExpression>
#include <QtTest>

#include <climits>

using namespace Zorvanta;
using ZvTest::compactJson;
using ZvTest::dumpContent;
using ZvTest::parseObject;

namespace {

// Bundles the static name conversions with the member, the setter and the string getter, so one
// verify call can check them together. Its arguments are the name to read, the value expected and
// the name expected back.
const ZvTest::EnumNames<Message, MessageType> kTypeNames{&Message::stringToType, &Message::typeToString,
                                                         &Message::type, &Message::setType,
                                                         &Message::getTypeString};
const ZvTest::EnumNames<Message, MessageStatus> kStatusNames{&Message::stringToStatus, &Message::statusToString,
                                                             &Message::status, &Message::setStatus,
                                                             &Message::getStatusString};

// The dump expected when one url is read by the whole-object reader, which copies it into the url
// of each kind of content instead of just one.
const QString kAllUrls = ZvTest::everyUrl(QStringLiteral("http://a"));

} // namespace

// QtTest finds the tests through the private slots and pairs a slot with its rows by the _data
// suffix, so renaming one of a pair without the other leaves the test without its rows.
class MessageTest : public QObject
{
    Q_OBJECT

private slots:
    void typeNamesBothWays_data();
    void typeNamesBothWays();
    void emailAddressIsReadUnderBothSpellings();
    void unknownTypeNamesReadAsText_data();
    void unknownTypeNamesReadAsText();
    void typeValuesOutOfRangeWriteText_data();
    void typeValuesOutOfRangeWriteText();
    void statusNamesBothWays_data();
    void statusNamesBothWays();
    void unknownStatusesReadAndWriteSending_data();
    void unknownStatusesReadAndWriteSending();

    void freshMessageHasTheDefaults();
    void setTypeWithUnknownNameResetsToText();
    void generatedUidsAreBracelessLowerCaseUuids();

    void setContentFromText_data();
    void setContentFromText();
    void setContentPartialUpdateKeepsTheRest();
    void setContentFromObjectAlwaysReadsTheWholeObject();
    void textMessageShowsWhatWasTyped_data();
    void textMessageShowsWhatWasTyped();

    void readsContentByJsonType_data();
    void readsContentByJsonType();
    void readsEveryField();
    void nestedThreadAndUserOnlyFillEmptyFields_data();
    void nestedThreadAndUserOnlyFillEmptyFields();
    void readsExtra_data();
    void readsExtra();
    void writesExtraOnlyAsAnObject_data();
    void writesExtraOnlyAsAnObject();
    void wrongJsonTypesGiveDefaults();

    void writesEveryKey();
    void writesAnEmptyMessage();
    void roundTripKeepsTheFields();
};

// Builds the row title, the string and the enumerator from one token so they can't drift apart:
// TYPE_ROW(IMAGE, 1) gives the title "IMAGE", the string "IMAGE", MessageType::IMAGE and 1. The
// number is typed by hand on purpose, as it is the independent check on the enum's order.
#define TYPE_ROW(name, value) \
    QTest::newRow(#name) << QStringLiteral(#name) << MessageType::name << (value)

// The rows run from 0 to 101 without a gap. Inserting an enumerator in the middle shifts the later
// values and fails their rows; appending one also moves the upper limit tested in
// typeValuesOutOfRangeWriteText_data.
void MessageTest::typeNamesBothWays_data()
{
    QTest::addColumn<QString>("name");
    // The column type must match the QFETCH type exactly, and an enum used here must be known to
    // Qt's meta-type system.
    QTest::addColumn<MessageType>("type");
    QTest::addColumn<int>("value");

    TYPE_ROW(TEXT, 0);
    TYPE_ROW(IMAGE, 1);
    TYPE_ROW(FILE, 2);
    TYPE_ROW(VIDEO, 3);
    TYPE_ROW(VOICE, 4);
    TYPE_ROW(AUDIO, 5);
    TYPE_ROW(TYPING, 6);
    TYPE_ROW(NOTICE, 7);
    TYPE_ROW(RECALL, 8);
    TYPE_ROW(DELIVERED, 9);
    TYPE_ROW(READ, 10);
    TYPE_ROW(CUSTOM, 11);
    TYPE_ROW(WELCOME, 12);
    TYPE_ROW(SYSTEM, 13);
    TYPE_ROW(QUEUE, 14);
    TYPE_ROW(QUEUE_NOTICE, 15);
    TYPE_ROW(QUEUE_UPDATE, 16);
    TYPE_ROW(QUEUE_TIMEOUT, 17);
    TYPE_ROW(QUEUE_ACCEPT, 18);
    TYPE_ROW(DIVIDER, 19);
    TYPE_ROW(ROBOT, 20);
    TYPE_ROW(ROBOT_STREAM, 21);
    TYPE_ROW(FAQ_QUESTION, 22);
    TYPE_ROW(FAQ_ANSWER, 23);
    TYPE_ROW(RATE, 24);
    TYPE_ROW(RATE_INVITE, 25);
    TYPE_ROW(TRANSFER, 26);
    TYPE_ROW(TRANSFER_ACCEPT, 27);
    TYPE_ROW(TRANSFER_REJECT, 28);
    TYPE_ROW(INVITE, 29);
    TYPE_ROW(INVITE_ACCEPT, 30);
    TYPE_ROW(INVITE_REJECT, 31);
    TYPE_ROW(ARTICLE, 32);
    TYPE_ROW(LINK, 33);
    TYPE_ROW(LOCATION, 34);
    TYPE_ROW(GOODS, 35);
    TYPE_ROW(ORDER, 36);
    TYPE_ROW(LEAVE_MSG, 37);
    TYPE_ROW(MUSIC, 38);
    TYPE_ROW(CARD, 39);
    TYPE_ROW(EVENT, 40);
    TYPE_ROW(STICKER, 41);
    TYPE_ROW(PROCESSING, 42);
    TYPE_ROW(PREVIEW, 43);
    TYPE_ROW(QUOTATION, 44);
    TYPE_ROW(KICKOFF, 45);
    TYPE_ROW(SHAKE, 46);
    TYPE_ROW(MARKDOWN, 47);
    TYPE_ROW(ROUTING_POOL, 48);
    TYPE_ROW(GUESS, 49);
    TYPE_ROW(HOT, 50);
    TYPE_ROW(SHORTCUT, 51);
    TYPE_ROW(GOODS_UPDATE, 52);
    TYPE_ROW(ORDER_UPDATE, 53);
    TYPE_ROW(POLL, 54);
    TYPE_ROW(PREFORM, 55);
    TYPE_ROW(FORM, 56);
    TYPE_ROW(LEAVE_MSG_SUBMIT, 57);
    TYPE_ROW(THREAD, 58);
    TYPE_ROW(TICKET, 59);
    TYPE_ROW(TICKET_SUBMIT, 60);
    TYPE_ROW(EMAIL, 61);
    TYPE_ROW(PHONE_NUMBER, 62);
    TYPE_ROW(EMAILL_ADDRESS, 63);
    TYPE_ROW(WECHAT_NUMBER, 64);
    TYPE_ROW(FORWARD, 65);
    TYPE_ROW(REACTION, 66);
    TYPE_ROW(PLAYBACK, 67);
    TYPE_ROW(CONTINUE, 68);
    TYPE_ROW(RATE_SUBMIT, 69);
    TYPE_ROW(RATE_CANCEL, 70);
    TYPE_ROW(AUTO_CLOSED, 71);
    TYPE_ROW(AGENT_CLOSED, 72);
    TYPE_ROW(VISITOR_CLOSED, 73);
    TYPE_ROW(TRANSFER_TIMEOUT, 74);
    TYPE_ROW(TRANSFER_CANCEL, 75);
    TYPE_ROW(INVITE_TIMEOUT, 76);
    TYPE_ROW(INVITE_CANCEL, 77);
    TYPE_ROW(INVITE_EXIT, 78);
    TYPE_ROW(INVITE_REMOVE, 79);
    TYPE_ROW(ROBOT_CANCEL, 80);
    TYPE_ROW(ROBOT_UNANSWERED, 81);
    TYPE_ROW(ROBOT_ERROR, 82);
    TYPE_ROW(ROBOT_STREAM_START, 83);
    TYPE_ROW(ROBOT_STREAM_END, 84);
    TYPE_ROW(ROBOT_STREAM_CANCEL, 85);
    TYPE_ROW(ROBOT_STREAM_UNANSWERED, 86);
    TYPE_ROW(ROBOT_STREAM_ERROR, 87);
    TYPE_ROW(INVITE_AUDIO, 88);
    TYPE_ROW(INVITE_AUDIO_ACCEPT, 89);
    TYPE_ROW(INVITE_AUDIO_REJECT, 90);
    TYPE_ROW(INVITE_AUDIO_CANCEL, 91);
    TYPE_ROW(INVITE_AUDIO_TIMEOUT, 92);
    TYPE_ROW(INVITE_VIDEO, 93);
    TYPE_ROW(INVITE_VIDEO_ACCEPT, 94);
    TYPE_ROW(INVITE_VIDEO_REJECT, 95);
    TYPE_ROW(INVITE_VIDEO_CANCEL, 96);
    TYPE_ROW(INVITE_VIDEO_TIMEOUT, 97);
    TYPE_ROW(WEBRTC_AUDIO, 98);
    TYPE_ROW(WEBRTC_VIDEO, 99);
    TYPE_ROW(NOTIFICATION_AGENT_REPLY_TIMEOUT, 100);
    TYPE_ROW(NOTIFICATION_RATE_SUBMITTED, 101);
}

void MessageTest::typeNamesBothWays()
{
    QFETCH(QString, name);
    QFETCH(MessageType, type);
    QFETCH(int, value);

    // The number is compared first, because a failed QCOMPARE leaves the slot at once and a
    // shifted enum is then reported as such, not as a name mismatch.
    QCOMPARE(int(type), value);
    kTypeNames.verify(name, type, name);
}

// Reading accepts two spellings but writing yields one, so a record that arrives with
// EMAIL_ADDRESS is written back as EMAILL_ADDRESS. Text comparison of such a record before and
// after would differ although the type is kept.
void MessageTest::emailAddressIsReadUnderBothSpellings()
{
    QCOMPARE(Message::stringToType(QStringLiteral("EMAIL_ADDRESS")), MessageType::EMAILL_ADDRESS);
    QCOMPARE(Message::stringToType(QStringLiteral("EMAILL_ADDRESS")), MessageType::EMAILL_ADDRESS);
    QCOMPARE(int(MessageType::EMAILL_ADDRESS), 63);
    QCOMPARE(Message::typeToString(MessageType::EMAILL_ADDRESS), QStringLiteral("EMAILL_ADDRESS"));
}

// Names match exactly: case counts, blanks are not trimmed and near misses are not repaired. The
// "1" row shows that the numeric value of IMAGE is not accepted as a name either.
void MessageTest::unknownTypeNamesReadAsText_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << QString();
    QTest::newRow("lower case") << "text";
    QTest::newRow("lower case image") << "image";
    QTest::newRow("mixed case") << "Image";
    QTest::newRow("leading blank") << " IMAGE";
    QTest::newRow("trailing blank") << "IMAGE ";
    QTest::newRow("misspelt") << "EMAIL_ADDRES";
    QTest::newRow("a thread type word") << "UNKNOWN";
    QTest::newRow("a number") << "1";
}

void MessageTest::unknownTypeNamesReadAsText()
{
    QFETCH(QString, name);
    // The name expected back differs from the one read, since an unknown name is replaced by the
    // fallback and not remembered.
    kTypeNames.verify(name, MessageType::TEXT, QStringLiteral("TEXT"));
}

// Tests both edges of the name table from either side: 0 and 1 at the bottom, 101 and 102 at the
// top. The extreme int values would expose an index computed without a range check. When a type is
// appended, the 102 and 101 rows must move with it.
void MessageTest::typeValuesOutOfRangeWriteText_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << "TEXT";
    QTest::newRow("-1") << -1 << "TEXT";
    QTest::newRow("102") << 102 << "TEXT";
    QTest::newRow("int max") << INT_MAX << "TEXT";
    QTest::newRow("int min") << INT_MIN << "TEXT";
    QTest::newRow("1 is the first of the table") << 1 << "IMAGE";
    QTest::newRow("101 is the last of the table") << 101 << "NOTIFICATION_RATE_SUBMITTED";
}

void MessageTest::typeValuesOutOfRangeWriteText()
{
    QFETCH(int, value);
    QFETCH(QString, name);
    QCOMPARE(Message::typeToString(static_cast<MessageType>(value)), name);
}

// As with the types, the numbers are fixed by hand, so reordering the statuses fails here.
void MessageTest::statusNamesBothWays_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<MessageStatus>("status");
    QTest::addColumn<int>("value");
    QTest::newRow("SENDING") << "SENDING" << MessageStatus::SENDING << 0;
    QTest::newRow("SENT") << "SENT" << MessageStatus::SENT << 1;
    QTest::newRow("DELIVERED") << "DELIVERED" << MessageStatus::DELIVERED << 2;
    QTest::newRow("READ") << "READ" << MessageStatus::READ << 3;
    QTest::newRow("FAILED") << "FAILED" << MessageStatus::FAILED << 4;
    QTest::newRow("RECALLED") << "RECALLED" << MessageStatus::RECALLED << 5;
}

void MessageTest::statusNamesBothWays()
{
    QFETCH(QString, name);
    QFETCH(MessageStatus, status);
    QFETCH(int, value);

    QCOMPARE(int(status), value);
    kStatusNames.verify(name, status, name);
}

// Each row carries two unrelated bad inputs, a name for the reading direction and a number for the
// writing direction. The value 6 is the first one past RECALLED, which is 5.
void MessageTest::unknownStatusesReadAndWriteSending_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("value");
    QTest::newRow("empty name, value 6") << QString() << 6;
    QTest::newRow("lower case, value -1") << "sent" << -1;
    QTest::newRow("mixed case, value 100") << "Read" << 100;
    QTest::newRow("leading blank, value int max") << " FAILED" << INT_MAX;
}

void MessageTest::unknownStatusesReadAndWriteSending()
{
    QFETCH(QString, name);
    QFETCH(int, value);
    kStatusNames.verify(name, MessageStatus::SENDING, QStringLiteral("SENDING"));
    QCOMPARE(Message::statusToString(static_cast<MessageStatus>(value)), QStringLiteral("SENDING"));
}

void MessageTest::freshMessageHasTheDefaults()
{
    // The clock is read before and after construction, so createdAt can be checked without knowing
    // its exact value. The bounds are inclusive because all the readings may fall in the same
    // millisecond.
    const QDateTime before = QDateTime::currentDateTime();
    const Message message;
    const Message withUid(QStringLiteral("m-1"));
    const QDateTime after = QDateTime::currentDateTime();

    // Both constructors must give the same defaults; the uid is the one field that differs, so it
    // is checked after the loop.
    for (const Message *m : {&message, &withUid}) {
        QCOMPARE(m->getTypeString(), QStringLiteral("TEXT"));
        QCOMPARE(m->getStatusString(), QStringLiteral("SENDING"));
        QCOMPARE(m->getContentString(), QString());
        QCOMPARE(dumpContent(m->content), QString());
        QVERIFY(m->createdAt >= before && m->createdAt <= after);
        QVERIFY(m->threadUid.isEmpty() && m->userUid.isEmpty() && m->userName.isEmpty());
        QVERIFY(m->userAvatar.isEmpty() && m->extra.isEmpty() && m->rawContent.isEmpty());
    }
    QVERIFY(message.uid.isEmpty());
    QCOMPARE(withUid.uid, QStringLiteral("m-1"));
}

// An unknown name overwrites the type already set instead of leaving it alone: IMAGE followed by
// PICTURE ends as TEXT.
void MessageTest::setTypeWithUnknownNameResetsToText()
{
    Message message;
    message.setType(QStringLiteral("IMAGE"));
    QCOMPARE(message.type, MessageType::IMAGE);
    message.setType(QStringLiteral("PICTURE"));
    QCOMPARE(message.type, MessageType::TEXT);
}

void MessageTest::generatedUidsAreBracelessLowerCaseUuids()
{
    // Anchored at both ends, so braces or capitals fail. It checks the 8-4-4-4-12 shape and not
    // the version digits of the UUID.
    static const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    Message message(QStringLiteral("keep"));
    // The generator is static; calling it through an object must not change that object, which the
    // last comparison confirms with the uid "keep".
    const QString first = message.generateUid();
    const QString second = Message::generateUid();
    QVERIFY2(form.match(first).hasMatch(), qPrintable(first));
    QVERIFY2(form.match(second).hasMatch(), qPrintable(second));
    QVERIFY(first != second);
    QCOMPARE(message.uid, QStringLiteral("keep"));
}

// Each row gives a type, the content string and the dump expected from it. The rows for one rule
// sit next to a near miss, so the type or key that switches the rule off is visible.
void MessageTest::setContentFromText_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fields");

    QTest::newRow("plain text") << "TEXT" << "你好" << "text=你好";
    QTest::newRow("empty text") << "TEXT" << QString() << QString();
    // IMAGE, FILE, VIDEO and VOICE take a string starting with http as the url of their own kind.
    // For other types tested below, AUDIO and LINK among them, the same string stays text.
    QTest::newRow("http text of an image") << "IMAGE" << "http://a/b.png" << "image.url=http://a/b.png";
    QTest::newRow("https text of a file") << "FILE" << "https://a/f.pdf" << "file.url=https://a/f.pdf";
    QTest::newRow("http text of a video") << "VIDEO" << "http://a/v.mp4" << "video.url=http://a/v.mp4";
    QTest::newRow("http text of a voice") << "VOICE" << "http://a/s.amr" << "voice.url=http://a/s.amr";
    // The prefix test is case sensitive, so a capitalised address is treated as ordinary text.
    QTest::newRow("HTTP in capitals is text") << "IMAGE" << "HTTP://A/B.PNG" << "text=HTTP://A/B.PNG";
    QTest::newRow("http text of a text message") << "TEXT" << "http://a" << "text=http://a";
    QTest::newRow("http text of a link") << "LINK" << "http://a" << "text=http://a";
    QTest::newRow("http text of audio is text") << "AUDIO" << "http://a" << "text=http://a";
    QTest::newRow("non-url text of an image") << "IMAGE" << "a.png" << "text=a.png";
    // For this and the next five types, an object whose sole key is "content" is a wrapper, and
    // the inner string becomes the text.
    QTest::newRow("wrapped content of WELCOME") << "WELCOME" << R"({"content":"欢迎"})" << "text=欢迎";
    QTest::newRow("wrapped content of QUEUE") << "QUEUE" << R"({"content":"q"})" << "text=q";
    QTest::newRow("wrapped content of QUEUE_NOTICE") << "QUEUE_NOTICE" << R"({"content":"q"})" << "text=q";
    QTest::newRow("wrapped content of QUEUE_UPDATE") << "QUEUE_UPDATE" << R"({"content":"q"})" << "text=q";
    QTest::newRow("wrapped content of ROBOT") << "ROBOT" << R"({"content":"r"})" << "text=r";
    QTest::newRow("wrapped content of ROBOT_STREAM") << "ROBOT_STREAM" << R"({"content":"r"})" << "text=r";
    QTest::newRow("wrapped content of TEXT is its text") << "TEXT" << R"({"content":"x"})" << R"(text={"content":"x"})";
    // QUEUE_TIMEOUT is not among the unwrapped types, so the object is read for known fields. That
    // reader takes nothing from "content", hence the empty dump.
    QTest::newRow("wrapped content of QUEUE_TIMEOUT goes to the reader")
        << "QUEUE_TIMEOUT" << R"({"content":"x"})" << QString();
    // The wrapper is recognised by its key, but a number inside gives no text; it is neither
    // converted to "5" nor shown as the original JSON.
    QTest::newRow("wrapped number reads empty") << "WELCOME" << R"({"content":5})" << QString();
    // A second key means the object is no wrapper: "x" is dropped and the text comes from the
    // "text" key.
    QTest::newRow("wrapped content beside another key goes to the reader")
        << "ROBOT" << R"({"content":"x","text":"t"})" << "text=t";
    // With "url" as the sole key, the four media types fill just their own url. Compare the row
    // with "name" further down, where the same url reaches every kind.
    QTest::newRow("single url of a file sets only the file url")
        << "FILE" << R"({"url":"http://a"})" << "file.url=http://a";
    QTest::newRow("single url of an image") << "IMAGE" << R"({"url":"http://a"})" << "image.url=http://a";
    QTest::newRow("single url of a video") << "VIDEO" << R"({"url":"http://a"})" << "video.url=http://a";
    QTest::newRow("single url of a voice") << "VOICE" << R"({"url":"http://a"})" << "voice.url=http://a";
    // Types without a url of their own in this rule pass the object to the whole-object reader,
    // which spreads the url.
    QTest::newRow("single url of a link spreads") << "LINK" << R"({"url":"http://a"})" << kAllUrls;
    QTest::newRow("single url of WELCOME spreads") << "WELCOME" << R"({"url":"http://a"})" << kAllUrls;
    // A url that is not a string is dropped, and the JSON does not fall back to being shown as
    // text.
    QTest::newRow("single url that is no string") << "IMAGE" << R"({"url":7})" << QString();
    // The extra key ends the single-url shortcut, so the whole object is read: the url spreads
    // over seven fields, while "name" reaches file.name alone.
    QTest::newRow("url beside another key of a file goes to the reader")
        << "FILE" << R"({"url":"http://a","name":"f"})"
        << "image.url=http://a|file.url=http://a|file.name=f|video.url=http://a|voice.url=http://a"
           "|link.url=http://a|article.url=http://a|audio.url=http://a";
    // A text message keeps pasted JSON as it was typed. The same object under CUSTOM, in the next
    // row, is taken apart into fields, and its one size lands in image, file and video.
    QTest::newRow("object of a text message is its text") << "TEXT" << R"({"text":"hi","size":3})"
                                                          << R"(text={"text":"hi","size":3})";
    QTest::newRow("object of a custom message") << "CUSTOM" << R"({"text":"hi","size":3})"
                                                << "text=hi|image.size=3|file.size=3|video.size=3";
    QTest::newRow("empty object of a text message") << "TEXT" << "{}" << "text={}";
    QTest::newRow("empty object of a custom message") << "CUSTOM" << "{}" << QString();
    // An object is the only JSON form that is taken apart. Arrays, quoted strings and numbers stay
    // literal text, quotes included.
    QTest::newRow("JSON array is text") << "TEXT" << "[1,2]" << "text=[1,2]";
    QTest::newRow("JSON array of an image is text") << "IMAGE" << "[\"http://a\"]" << "text=[\"http://a\"]";
    QTest::newRow("JSON string is text") << "TEXT" << "\"quoted\"" << "text=\"quoted\"";
    QTest::newRow("JSON number is text") << "TEXT" << "42" << "text=42";
    QTest::newRow("broken JSON is text") << "TEXT" << R"({"text":)" << R"(text={"text":)";
    // Just the four letters are tested, not a full address, so "http{" counts as a url for an
    // image. The row also shows that failed JSON parsing still leads on to the prefix rule.
    QTest::newRow("broken JSON starting with http of an image") << "IMAGE" << "http{" << "image.url=http{";
}

void MessageTest::setContentFromText()
{
    QFETCH(QString, type);
    QFETCH(QString, text);
    QFETCH(QString, fields);

    Message message;
    // Must come before setContent, which picks its rule from the current type.
    message.setType(type);
    message.setContent(text);
    QCOMPARE(dumpContent(message.content), fields);
    // The raw string is kept exactly as given, whichever way the fields were filled.
    QCOMPARE(message.rawContent, text);
}

void MessageTest::setContentPartialUpdateKeepsTheRest()
{
    Message message;
    message.setType(QStringLiteral("IMAGE"));
    // Starts from an object so that several kinds hold data: the size lands in image, file and
    // video, and the label in image, file, audio and the general label.
    message.setContent(QJsonObject{{"label", "L"}, {"size", 10}});
    message.setContent(QStringLiteral("http://a/b.png"));
    // A bare url changes image.url and leaves the sizes and labels from the earlier object in
    // place, whereas rawContent is replaced outright and then holds the last string only.
    QCOMPARE(dumpContent(message.content),
             QStringLiteral("image.url=http://a/b.png|image.size=10|image.label=L|file.size=10|file.label=L"
                            "|video.size=10|audio.label=L|label=L"));
    QCOMPARE(message.rawContent, QStringLiteral("http://a/b.png"));

    // Changing the type later does not re-read the content.
    message.setType(QStringLiteral("TEXT"));
    QCOMPARE(message.content.image.url, QStringLiteral("http://a/b.png"));

    // An empty string is not a partial update: it clears the content, including the image url kept
    // until now.
    message.setContent(QString());
    QCOMPARE(dumpContent(message.content), QString());
    QCOMPARE(message.rawContent, QString());
}

void MessageTest::setContentFromObjectAlwaysReadsTheWholeObject()
{
    Message message;
    message.setType(QStringLiteral("FILE"));
    // Planted so the dump can show that reading an object starts from empty content and does not
    // merge into the old fields.
    message.content.text = QStringLiteral("stale");
    message.setContent(QJsonObject{{"url", "http://a"}});
    QCOMPARE(dumpContent(message.content), kAllUrls);
    QCOMPARE(message.rawContent, QString::fromUtf8("{\"url\":\"http://a\"}"));

    message.setType(QStringLiteral("WELCOME"));
    // Passed as an object, the wrapper is not undone even for WELCOME: the content ends up empty,
    // the urls from before are gone, and the value survives in rawContent alone.
    message.setContent(QJsonObject{{"content", "hi"}});
    QCOMPARE(dumpContent(message.content), QString());
    QCOMPARE(message.rawContent, QString::fromUtf8("{\"content\":\"hi\"}"));
}

void MessageTest::textMessageShowsWhatWasTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("read"); // the text a content string of `typed` gives

    // A null string marks rows where the reading equals the typed text. It must stay distinct from
    // the empty string, which the "wrapped empty text" row really expects.
    const QString same;
    QTest::newRow("object without text") << R"({"code":500,"msg":"timeout"})" << same;
    QTest::newRow("object with text and more keys") << R"({"title":"hello","text":"json?"})" << same;
    QTest::newRow("object with url") << R"({"url":"http://x.test/a.png"})" << same;
    QTest::newRow("array") << R"([{"text":"a"},2])" << same;
    // Only a string under "text" makes the wrapped form; with a number the JSON is shown as typed.
    QTest::newRow("text that is no string") << R"({"text":5})" << same;
    QTest::newRow("log line") << "ERROR {\"code\":500} at 10:00" << same;
    // The exact wrapped form, a sole "text" key holding a string, is the case where a text message
    // shows something other than what was typed. Blanks don't matter, as the next row shows.
    QTest::newRow("wrapped form") << R"({"text":"hi"})" << "hi";
    QTest::newRow("wrapped form with blanks") << R"( { "text" : "hi" } )" << "hi";
    QTest::newRow("wrapped empty text") << R"({"text":""})" << "";
    // One layer is removed and no more: the result is the inner JSON {"text":"hi"}, not hi. This
    // lets a user's own wrapped-looking text be sent without loss.
    QTest::newRow("wrapped form of a wrapped form") << R"({"text":"{\"text\":\"hi\"}"})" << R"({"text":"hi"})";
}

// Agents paste JSON and log lines: a text message is shown as typed, from the record, from the
// service's JSON and from the content text it is sent with.
void MessageTest::textMessageShowsWhatWasTyped()
{
    QFETCH(QString, typed);
    QFETCH(QString, read);
    // Tests for null, not for empty; isEmpty() would turn the expected "" of the empty wrapped
    // form into the typed JSON and fail that row.
    if (read.isNull())
        read = typed;

    Message message;
    message.setContent(typed);
    QCOMPARE(message.content.text, read);
    QCOMPARE(message.getContentString(), read);
    QCOMPARE(message.rawContent, typed);

    // The same string arriving inside a service record must follow the same rule as a direct
    // setContent call.
    const Message fromService =
        Message::fromJson(QJsonObject{{"type", "TEXT"}, {"uid", "m"}, {"content", typed}});
    QCOMPARE(fromService.getContentString(), read);

    // What is sent for the typed text reads back as the typed text.
    const QString sent = Message::textContent(typed);
    // The text is altered for sending exactly when plain reading would change it. A log line goes
    // out as it is, but a typed {"text":"hi"} would be read as hi, so it needs a different form on
    // the wire.
    QCOMPARE(sent == typed, read == typed);
    Message received;
    received.setContent(sent);
    QCOMPARE(received.getContentString(), typed);
}

// A string follows the type-dependent rules, an object is read whole, and other JSON kinds leave
// both the fields and the raw text empty.
void MessageTest::readsContentByJsonType_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QString>("raw");

    QTest::newRow("text") << QByteArray(R"({"content":"hello"})") << "text=hello" << "hello";
    // The raw text is rebuilt from the parsed object, not copied from the input: blanks vanish and
    // "size" precedes "text", because QJsonObject keeps its keys sorted. The size arrives as a
    // string and is still accepted.
    QTest::newRow("object, raw is compact")
        << QByteArray(R"({"content": { "text" : "hi",  "size": "7" }})")
        << "text=hi|image.size=7|file.size=7|video.size=7" << R"({"size":"7","text":"hi"})";
    QTest::newRow("null") << QByteArray(R"({"content":null})") << QString() << QString();
    QTest::newRow("number") << QByteArray(R"({"content":5})") << QString() << QString();
    QTest::newRow("bool") << QByteArray(R"({"content":true})") << QString() << QString();
    QTest::newRow("array") << QByteArray(R"({"content":["a"]})") << QString() << QString();
    QTest::newRow("missing") << QByteArray("{}") << QString() << QString();
    QTest::newRow("http text of an image") << QByteArray(R"({"type":"IMAGE","content":"http://a/i.png"})")
                                           << "image.url=http://a/i.png" << "http://a/i.png";
    QTest::newRow("http text of a text message") << QByteArray(R"({"type":"TEXT","content":"http://a/i.png"})")
                                                 << "text=http://a/i.png" << "http://a/i.png";
    QTest::newRow("wrapped text of a welcome") << QByteArray(R"({"type":"WELCOME","content":"{\"content\":\"hi\"}"})")
                                               << "text=hi" << R"({"content":"hi"})";
    QTest::newRow("wrapped content of a text message is its text")
        << QByteArray(R"({"type":"TEXT","content":"{\"content\":\"hi\"}"})") << R"(text={"content":"hi"})"
        << R"({"content":"hi"})";
    // Showing JSON as typed applies to strings. When the content is a real object, a text message
    // gets no text from {"code":500}, and the data remains in rawContent.
    QTest::newRow("object of a text message is read whole")
        << QByteArray(R"({"type":"TEXT","content":{"code":500}})") << QString() << R"({"code":500})";
    QTest::newRow("single url text of a file") << QByteArray(R"({"type":"FILE","content":"{\"url\":\"http://a\"}"})")
                                               << "file.url=http://a" << R"({"url":"http://a"})";
    QTest::newRow("single url text of a link") << QByteArray(R"({"type":"LINK","content":"{\"url\":\"http://a\"}"})")
                                               << kAllUrls << R"({"url":"http://a"})";
    // The same url as in the string row for a file above, but as an object, so it spreads instead
    // of filling file.url alone.
    QTest::newRow("single url object of a file") << QByteArray(R"({"type":"FILE","content":{"url":"http://a"}})")
                                                 << kAllUrls << R"({"url":"http://a"})";
    // The type must be applied before the content whatever their order in the JSON; otherwise this
    // url would be read under the default TEXT and end up as text.
    QTest::newRow("type after content still applies")
        << QByteArray(R"({"content":"http://a","type":"VIDEO"})") << "video.url=http://a" << "http://a";
}

void MessageTest::readsContentByJsonType()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, fields);
    QFETCH(QString, raw);

    const Message message = Message::fromJson(parseObject(json));
    QCOMPARE(dumpContent(message.content), fields);
    QCOMPARE(message.rawContent, raw);
}

void MessageTest::readsEveryField()
{
    const Message m = Message::fromJson(parseObject(R"({
        "uid": "m-1", "type": "IMAGE", "status": "READ",
        "content": {"url": "http://a/i.png", "label": "截图"},
        "createdAt": "2024-03-05T10:20:30Z",
        "threadUid": "t-1", "userUid": "u-1", "userName": "小明", "userAvatar": "http://a/u.png",
        "extra": {"b": 1, "a": "x"}, "unlisted": true })"));

    QCOMPARE(m.uid, QStringLiteral("m-1"));
    QCOMPARE(m.type, MessageType::IMAGE);
    QCOMPARE(m.status, MessageStatus::READ);
    // The display string is a prefix for the kind followed by the label; the url does not appear
    // in it.
    QCOMPARE(m.getContentString(), QStringLiteral("[图片] 截图"));
    QCOMPARE(m.createdAt, QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30), Qt::UTC));
    QCOMPARE(m.threadUid, QStringLiteral("t-1"));
    QCOMPARE(m.userUid, QStringLiteral("u-1"));
    QCOMPARE(m.userName, QStringLiteral("小明"));
    QCOMPARE(m.userAvatar, QStringLiteral("http://a/u.png"));
    // The input has "b" before "a"; the stored text is compact with sorted keys, so extra is not a
    // byte-for-byte copy. The unlisted key is ignored without failing the record.
    QCOMPARE(m.extra, QString::fromUtf8("{\"a\":\"x\",\"b\":1}"));
}

// Top-level values come first, and the nested thread and user objects fill what is still empty. An
// empty top-level string counts as missing.
void MessageTest::nestedThreadAndUserOnlyFillEmptyFields_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("threadUid");
    QTest::addColumn<QString>("userUid");
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("userAvatar");

    QTest::newRow("top-level thread uid wins")
        << QByteArray(R"({"threadUid":"t-top","thread":{"uid":"t-nested"}})") << "t-top" << "" << "" << "";
    QTest::newRow("thread object fills a missing uid")
        << QByteArray(R"({"thread":{"uid":"t-nested"}})") << "t-nested" << "" << "" << "";
    QTest::newRow("thread object fills an empty uid")
        << QByteArray(R"({"threadUid":"","thread":{"uid":"t-nested"}})") << "t-nested" << "" << "" << "";
    QTest::newRow("thread that is not an object") << QByteArray(R"({"thread":"t-text"})") << "" << "" << "" << "";
    QTest::newRow("thread uid of another type") << QByteArray(R"({"thread":{"uid":9}})") << "" << "" << "" << "";
    // The name comes from "nickname"; "username" is not consulted.
    QTest::newRow("user object fills all three")
        << QByteArray(R"({"user":{"uid":"u","nickname":"n","avatar":"a","username":"ignored"}})")
        << "" << "u" << "n" << "a";
    // The choice is made field by field: uid and name come from the top level as U and N, while
    // the avatar, absent there, comes from the nested object.
    QTest::newRow("top-level user fields win")
        << QByteArray(R"({"userUid":"U","userName":"N","user":{"uid":"u","nickname":"n","avatar":"a"}})")
        << "" << "U" << "N" << "a";
    QTest::newRow("user that is not an object")
        << QByteArray(R"({"user":["u"],"userAvatar":"A"})") << "" << "" << "" << "A";
    QTest::newRow("user fields of another type")
        << QByteArray(R"({"user":{"uid":1,"nickname":null,"avatar":{}}})") << "" << "" << "" << "";
}

void MessageTest::nestedThreadAndUserOnlyFillEmptyFields()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, threadUid);
    QFETCH(QString, userUid);
    QFETCH(QString, userName);
    QFETCH(QString, userAvatar);

    const Message m = Message::fromJson(parseObject(json));
    // QCOMPARE treats null and empty strings as equal, so the empty columns in the rows don't
    // distinguish the two.
    QCOMPARE(m.threadUid, threadUid);
    QCOMPARE(m.userUid, userUid);
    QCOMPARE(m.userName, userName);
    QCOMPARE(m.userAvatar, userAvatar);
}

// Extra is held as text: an object is stored in compact form, a string is kept untouched even if
// it contains JSON, and other kinds give an empty string.
void MessageTest::readsExtra_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("extra");
    QTest::newRow("object as compact text") << QByteArray(R"({"extra":{ "k" : [1, 2] }})") << R"({"k":[1,2]})";
    QTest::newRow("string unchanged") << QByteArray(R"({"extra":"plain words"})") << "plain words";
    QTest::newRow("JSON text in a string unchanged") << QByteArray(R"({"extra":"{ \"k\": 1 }"})") << R"({ "k": 1 })";
    QTest::newRow("number") << QByteArray(R"({"extra":5})") << QString();
    QTest::newRow("array") << QByteArray(R"({"extra":[1]})") << QString();
    QTest::newRow("null") << QByteArray(R"({"extra":null})") << QString();
    QTest::newRow("missing") << QByteArray("{}") << QString();
}

void MessageTest::readsExtra()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, extra);
    QCOMPARE(Message::fromJson(parseObject(json)).extra, extra);
}

// Writing is stricter than reading. Any non-empty extra tested here comes out as an object, and
// text that doesn't parse as one becomes {}, so "plain words" accepted by readsExtra would not
// survive a write. An empty extra omits the key altogether.
void MessageTest::writesExtraOnlyAsAnObject_data()
{
    QTest::addColumn<QString>("extra");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QByteArray>("object");
    QTest::newRow("object text") << R"({"k":[1,2],"s":"v"})" << true << QByteArray(R"({"k":[1,2],"s":"v"})");
    QTest::newRow("plain word") << "plain" << true << QByteArray("{}");
    QTest::newRow("array text") << "[1,2]" << true << QByteArray("{}");
    QTest::newRow("broken JSON") << R"({"k":)" << true << QByteArray("{}");
    // The object column is just a filler here, as the test skips that comparison when the key is
    // not written.
    QTest::newRow("empty is left out") << QString() << false << QByteArray("{}");
}

void MessageTest::writesExtraOnlyAsAnObject()
{
    QFETCH(QString, extra);
    QFETCH(bool, written);
    QFETCH(QByteArray, object);

    Message message;
    message.extra = extra;
    const QJsonObject json = message.toJson();
    QCOMPARE(json.contains(QStringLiteral("extra")), written);
    if (written) {
        QVERIFY(json.value(QStringLiteral("extra")).isObject());
        QCOMPARE(compactJson(json.value(QStringLiteral("extra")).toObject()), compactJson(parseObject(object)));
    }
}

// Each key has a type that doesn't fit, and the result must equal a fresh message. The type 1 must
// not be taken for IMAGE although that is its number, and an unusable time falls back to the
// current one, hence the clock readings around the call.
void MessageTest::wrongJsonTypesGiveDefaults()
{
    const QDateTime before = QDateTime::currentDateTime();
    const Message m = Message::fromJson(parseObject(R"({
        "uid": 5, "type": 1, "status": true, "content": 3.5, "createdAt": [],
        "timestamp": {"s": 1}, "threadUid": null, "userUid": [], "userName": {}, "userAvatar": 2,
        "thread": 1, "user": "someone", "extra": false })"));
    const QDateTime after = QDateTime::currentDateTime();

    QVERIFY(m.uid.isEmpty());
    QCOMPARE(m.type, MessageType::TEXT);
    QCOMPARE(m.status, MessageStatus::SENDING);
    QCOMPARE(dumpContent(m.content), QString());
    QVERIFY(m.rawContent.isEmpty());
    QVERIFY(m.createdAt >= before && m.createdAt <= after);
    QVERIFY(m.threadUid.isEmpty() && m.userUid.isEmpty() && m.userName.isEmpty() && m.userAvatar.isEmpty());
    QVERIFY(m.extra.isEmpty());
}

void MessageTest::writesEveryKey()
{
    Message m(QStringLiteral("m-1"));
    m.type = MessageType::EMAILL_ADDRESS;
    m.status = MessageStatus::RECALLED;
    m.setContent(QStringLiteral("a@b.c"));
    // The 999 milliseconds show that writing cuts to whole seconds: the expected time ends in 30,
    // not 31.
    m.createdAt = QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30, 999), Qt::UTC);
    m.threadUid = QStringLiteral("t-1");
    m.userUid = QStringLiteral("u-1");
    m.userName = QStringLiteral("小明");
    m.userAvatar = QStringLiteral("http://a/u.png");
    m.extra = QString::fromUtf8("{\"k\":1}");

    const QJsonObject expected = parseObject(R"({
        "uid": "m-1", "type": "EMAILL_ADDRESS", "status": "RECALLED", "content": {"text": "a@b.c"},
        "createdAt": "2024-03-05T10:20:30Z", "threadUid": "t-1", "userUid": "u-1",
        "userName": "小明", "userAvatar": "http://a/u.png", "extra": {"k": 1} })");
    // Comparing the compact text of both objects makes the key order irrelevant, but a missing or
    // surplus key fails.
    QCOMPARE(compactJson(m.toJson()), compactJson(expected));
}

void MessageTest::writesAnEmptyMessage()
{
    Message m;
    // A null time is written as an empty string, so the key is still present.
    m.createdAt = QDateTime();
    // The written content is built from the parsed fields. With those empty the output is {},
    // whatever rawContent holds.
    m.rawContent = QStringLiteral("never written");
    const QJsonObject expected = parseObject(R"({
        "uid": "", "type": "TEXT", "status": "SENDING", "content": {}, "createdAt": "",
        "threadUid": "", "userUid": "", "userName": "", "userAvatar": "" })");
    QCOMPARE(compactJson(m.toJson()), compactJson(expected));
}

void MessageTest::roundTripKeepsTheFields()
{
    Message m(QStringLiteral("m-2"));
    m.setType(QStringLiteral("LOCATION"));
    m.setStatus(QStringLiteral("DELIVERED"));
    // The content is written as an object, so reading it back takes the whole-object path and
    // doesn't depend on type rules for strings.
    m.setContent(QJsonObject{{"latitude", "39.9"}, {"longitude", "116.4"}, {"address", "北京"}});
    // Has no milliseconds because they are dropped on writing, and the equality check on createdAt
    // would then fail.
    m.createdAt = QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59), Qt::UTC);
    m.threadUid = QStringLiteral("t");
    m.userUid = QStringLiteral("u");
    m.userName = QStringLiteral("n");
    m.userAvatar = QStringLiteral("a");
    // Already compact, since extra passes through an object on the way and would come back without
    // its blanks.
    m.extra = QString::fromUtf8("{\"k\":\"v\"}");

    const Message back = Message::fromJson(m.toJson());
    QCOMPARE(back.uid, m.uid);
    QCOMPARE(back.type, m.type);
    QCOMPARE(back.status, m.status);
    QCOMPARE(dumpContent(back.content), dumpContent(m.content));
    QCOMPARE(back.getContentString(), QStringLiteral("[位置] 北京"));
    QCOMPARE(back.createdAt, m.createdAt);
    QCOMPARE(back.threadUid, m.threadUid);
    QCOMPARE(back.userUid, m.userUid);
    QCOMPARE(back.userName, m.userName);
    QCOMPARE(back.userAvatar, m.userAvatar);
    QCOMPARE(back.extra, m.extra);
}

// Runs with a QCoreApplication, so no display is needed. The moc include that follows is required
// because a Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(MessageTest)
#include "tst_message.moc"
