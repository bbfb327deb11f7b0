/*
 * Checks how BubbleRender turns a chat message into what a bubble shows: which group a type falls
 * in, how its JSON content is read, and what text, format and image address come out. The checks
 * start with type dispatch, move on to the content readers, then run whole messages through
 * rendering, and end with the finishing and line-breaking steps. Each data-driven test gets its
 * rows from the slot with the same name plus "_data". Expected texts are in Simplified Chinese, so
 * the language is set once before any row runs. No state passes from one test to the next except
 * that language.
 */
#include "core/I18nManager.h"
#include "core/Message.h"
#include "ui/chat/BubbleRender.h"

#include <QJsonDocument>
#include <QSet>
#include <QtTest>

using namespace Zorvanta;
using Group = BubbleRender::Group;

// QtTest stores column values as QVariant, so the enum must be a known metatype before it can be a
// column. The macro has to stand at global scope, hence the qualified name.
Q_DECLARE_METATYPE(BubbleRender::Group)

namespace {

// The type is a plain int so that rows can also pass numbers with no enumerator, such as 150.
Message messageOf(int type, const QString &raw)
{
    Message message;
    message.type = MessageType(type);
    message.setContent(raw);
    return message;
}

// The group table as a user of the bubbles knows it; the text group takes every other value.
const QList<QPair<Group, QList<int>>> &groupTable()
{
    // Built once and returned by reference, so the two tests that walk it see the same data.
    // Within a type list the order has no meaning, but no number may appear twice, in one list or
    // across lists.
    static const QList<QPair<Group, QList<int>>> table = {
        {Group::Text, {0, 6, 9, 10, 11, 15, 17, 19, 22, 38, 39, 40, 41, 42, 43, 45, 46, 47, 49, 50,
                       51, 52, 53, 54, 66, 67, 68, 69, 70, 71, 72, 73}},
        {Group::Image, {1}},
        {Group::File, {2}},
        {Group::Video, {3}},
        {Group::Voice, {4, 5}},
        {Group::Location, {34}},
        {Group::ContactDetail, {62, 63, 64}},
        {Group::Notice, {7, 13, 100, 101}},
        {Group::Recall, {8}},
        {Group::Welcome, {12}},
        {Group::Queue, {14, 16, 18, 48}},
        {Group::RobotAnswer, {20, 21, 80, 81, 82, 83, 84, 85, 86, 87}},
        {Group::FaqAnswer, {23}},
        {Group::Rating, {24, 25}},
        {Group::Transfer, {26, 27, 28, 74, 75}},
        {Group::Invitation, {29, 30, 31, 76, 77, 78, 79}},
        {Group::CallInvitation, {88, 89, 90, 91, 92, 93, 94, 95, 96, 97}},
        {Group::CallRecord, {98, 99}},
        {Group::Article, {32}},
        {Group::Link, {33}},
        {Group::Goods, {35}},
        {Group::Order, {36}},
        {Group::LeftMessage, {37, 57}},
        {Group::Quotation, {44}},
        {Group::Form, {55, 56}},
        {Group::ThreadCard, {58}},
        {Group::Ticket, {59, 60}},
        {Group::Email, {61}},
        {Group::ForwardedRecords, {65}},
    };
    return table;
}

} // namespace

// QtTest finds the private slots through the meta-object and runs them in declaration order. A
// slot ending in "_data" is not a test itself; it fills the table, and its partner then runs once
// per row.
class BubbleRenderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void dispatch_data();
    void dispatch();
    void dispatchCoversEveryTypeOnce();

    void contentObject_data();
    void contentObject();
    void readingRules_data();
    void readingRules();

    void plainAndMediaGroups_data();
    void plainAndMediaGroups();
    void longFileNameKeepsItsExtensionAndSize_data();
    void longFileNameKeepsItsExtensionAndSize();
    void finish_data();
    void finish();
    void breakable_data();
    void breakable();
};

void BubbleRenderTest::initTestCase()
{
    // Runs before the first test. Labels such as [图片] and 秒 in the rows below come from
    // translations, so another active language would make those comparisons fail.
    I18nManager::instance()->switchLanguage(SimplifiedChinese);
}

void BubbleRenderTest::dispatch_data()
{
    QTest::addColumn<QList<int>>("types");
    QTest::addColumn<Group>("group");
    // One row per group, named by the enum's number, so a failure points to the group and the
    // message below names the type.
    for (const auto &entry : groupTable())
        QTest::addRow("group %d", int(entry.first)) << entry.second << entry.first;
    // The table ends at 101, so 102 is the first value past it. With -1 and a value near the
    // lowest int, this pins down that unknown types fall back to text on both sides of the range.
    QTest::newRow("outside the known range") << QList<int>{-1, 102, 1000, -2147483647} << Group::Text;
}

void BubbleRenderTest::dispatch()
{
    QFETCH(QList<int>, types);
    QFETCH(Group, group);
    for (int type : types) {
        // The type number is passed as the message because the row name gives only the group. A
        // failure leaves the function, so later types in the same row go unchecked.
        QVERIFY2(BubbleRender::groupOf(MessageType(type)) == group, qPrintable(QString::number(type)));
    }
}

// Tests the table above rather than BubbleRender: it must name each type from 0 to
// MessageTypeCount - 1 exactly once. A new message type therefore fails here until it is given a
// group in the table.
void BubbleRenderTest::dispatchCoversEveryTypeOnce()
{
    QSet<int> seen;
    for (const auto &entry : groupTable()) {
        for (int type : entry.second) {
            QVERIFY2(!seen.contains(type), qPrintable(QString::number(type)));
            seen.insert(type);
        }
    }
    // The size check alone would accept a stray number in place of a missing one: with 150 instead
    // of 101 the set still has the right size, and only the loop below notices the gap.
    QCOMPARE(seen.size(), Message::MessageTypeCount);
    for (int type = 0; type < Message::MessageTypeCount; ++type)
        QVERIFY(seen.contains(type));
}

void BubbleRenderTest::contentObject_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("recordText");
    QTest::addColumn<QByteArray>("expected");

    // Values stay as the peer sent them: a size in a string is still a string.
    QTest::newRow("raw object as sent") << R"({"size":"2048","n":null,"x":[1]})"
                                        << "record" << QByteArray(R"({"size":"2048","n":null,"x":[1]})");
    // Anything but a JSON object falls back to the record's text, wrapped under "text". This holds
    // for valid JSON too, such as the array and the bare string in the rows below.
    QTest::newRow("raw empty: the record") << "" << "record" << QByteArray(R"({"text":"record"})");
    QTest::newRow("raw words: the record") << "hello" << "record" << QByteArray(R"({"text":"record"})");
    QTest::newRow("raw array: the record") << "[1,2]" << "record" << QByteArray(R"({"text":"record"})");
    QTest::newRow("raw JSON string: the record") << R"("x")" << "record" << QByteArray(R"({"text":"record"})");
    // With the closing brace missing, parsing fails, and as the record's text is also empty the
    // result has no "text" key at all, not an empty one.
    QTest::newRow("raw truncated object: the record") << R"({"a":1)" << "" << QByteArray("{}");
}

void BubbleRenderTest::contentObject()
{
    QFETCH(QString, raw);
    QFETCH(QString, recordText);
    QFETCH(QByteArray, expected);
    Message message;
    // Both fields are set directly so that they can disagree; "record" in the result then proves
    // that it came from the fallback.
    message.rawContent = raw;
    message.content.text = recordText;
    // The expected bytes are parsed as well, so key order and spacing don't matter.
    QCOMPARE(BubbleRender::contentObject(message), QJsonDocument::fromJson(expected).object());
}

// Each row gives one JSON value and what the four readers make of it. They differ on purpose: the
// string "42" is text and a size of 42, but not an integer or a number.
void BubbleRenderTest::readingRules_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("integer");
    QTest::addColumn<double>("number"); // fallback -1
    QTest::addColumn<qint64>("size");

    // A null QByteArray means that the key is left out, unlike the "null" row, where the key is
    // present with a JSON null.
    QTest::newRow("missing") << QByteArray() << "" << 0 << -1.0 << qint64(0);
    QTest::newRow("string") << QByteArray(R"("42")") << "42" << 0 << -1.0 << qint64(42);
    QTest::newRow("string not a number") << QByteArray(R"("12abc")") << "12abc" << 0 << -1.0 << qint64(0);
    QTest::newRow("whole number") << QByteArray("42") << "" << 42 << 42.0 << qint64(42);
    QTest::newRow("negative") << QByteArray("-3") << "" << -3 << -3.0 << qint64(-3);
    // An integer must be whole, so 5.5 gives 0, while a size drops the fraction and gives 5.
    QTest::newRow("fraction") << QByteArray("5.5") << "" << 0 << 5.5 << qint64(5);
    QTest::newRow("int max") << QByteArray("2147483647") << "" << 2147483647 << 2147483647.0 << qint64(2147483647);
    QTest::newRow("int min") << QByteArray("-2147483648") << "" << int(-2147483648LL) << -2147483648.0
                             << qint64(-2147483648LL);
    // One above the largest int: the integer reader gives 0 instead of wrapping round, and the
    // 64-bit size still holds the value.
    QTest::newRow("beyond int") << QByteArray("2147483648") << "" << 0 << 2147483648.0 << qint64(2147483648LL);
    QTest::newRow("beyond 64 bits") << QByteArray("1e300") << "" << 0 << 1e300 << qint64(0);
    QTest::newRow("null") << QByteArray("null") << "" << 0 << -1.0 << qint64(0);
    QTest::newRow("bool") << QByteArray("true") << "" << 0 << -1.0 << qint64(0);
    QTest::newRow("array") << QByteArray("[1]") << "" << 0 << -1.0 << qint64(0);
    QTest::newRow("object") << QByteArray(R"({"a":1})") << "" << 0 << -1.0 << qint64(0);
}

void BubbleRenderTest::readingRules()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, text);
    QFETCH(int, integer);
    QFETCH(double, number);
    QFETCH(qint64, size);
    // The value is wrapped in an object because QJsonDocument takes only an object or array at the
    // top level.
    const QJsonObject object = value.isNull()
        ? QJsonObject()
        : QJsonDocument::fromJson("{\"k\":" + value + "}").object();
    QCOMPARE(BubbleRender::readText(object, "k"), text);
    QCOMPARE(BubbleRender::readInt(object, "k"), integer);
    // The fallback of -1 sets "not a number" apart from a real 0.
    QCOMPARE(BubbleRender::readNumber(object, "k", -1.0), number);
    // This reader takes the value itself, not an object and key, so in the "missing" row it
    // receives an undefined value and must give 0.
    QCOMPARE(BubbleRender::readSize(object.value(QLatin1String("k"))), size);
}

void BubbleRenderTest::plainAndMediaGroups_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("imageUrl");

    const int TEXT = 0, IMAGE = 1, FILE = 2, VIDEO = 3, VOICE = 4, AUDIO = 5, LOCATION = 34;
    QTest::newRow("text: plain words") << TEXT << "hello" << "hello" << "";
    QTest::newRow("text: markup stays text") << TEXT << "<b>x</b>" << "<b>x</b>" << "";
    QTest::newRow("text: empty") << TEXT << "" << "" << "";
    QTest::newRow("markdown: preview as typed") << 47 << R"({"text":"**b** <i>x</i>"})" << "**b** <i>x</i>" << "";
    QTest::newRow("sticker: preview") << 41 << R"({"text":"[s]"})" << "[s]" << "";
    QTest::newRow("type above the range: text") << 150 << R"({"text":"hi"})" << "hi" << "";

    QTest::newRow("image: url and label") << IMAGE << R"({"url":"http://h/a.png","label":"cat"})"
                                          << "[图片] cat" << "http://h/a.png";
    // With an address but no label, the space after the prefix stays; with no address, as two rows
    // below, the label is dropped and the space goes too.
    QTest::newRow("image: imageUrl, no label") << IMAGE << R"({"imageUrl":"/a.png"})" << "[图片] " << "/a.png";
    QTest::newRow("image: url not a string") << IMAGE << R"({"url":5,"imageUrl":"b.png"})" << "[图片] " << "b.png";
    QTest::newRow("image: no address") << IMAGE << R"({"label":"cat"})" << "[图片]" << "";

    // 2048 / 1024 gives 2.0 KB, and the next row expects the same from a size sent as a string.
    QTest::newRow("file: size number") << FILE << R"({"name":"a.pdf","size":2048})" << "[文件] a.pdf (2.0 KB)" << "";
    QTest::newRow("file: size string") << FILE << R"({"name":"a.pdf","size":"2048"})" << "[文件] a.pdf (2.0 KB)" << "";
    QTest::newRow("file: no size") << FILE << R"({"filename":"b.txt"})" << "[文件] b.txt (0 B)" << "";
    QTest::newRow("file: size not a number") << FILE << R"({"name":"a","size":"2k"})" << "[文件] a (0 B)" << "";
    // "%1" and "%2" in a name must come through as they are, which fails if the name is inserted
    // first and a later QString::arg call fills placeholders inside it.
    QTest::newRow("file: name holding a placeholder") << FILE << R"({"name":"a%2b%1","size":1536})"
                                                       << "[文件] a%2b%1 (1.5 KB)" << "";
    QTest::newRow("file: no name") << FILE << R"({"url":"http://h/f","size":9})" << "[文件]" << "";

    QTest::newRow("video: label first") << VIDEO << R"({"label":"clip","duration":3})" << "[视频] clip" << "";
    // A numeric duration is cut, not rounded, so 12.9 shows as 12; a string duration, as in the
    // next row, is shown unchanged before the unit.
    QTest::newRow("video: duration integer part") << VIDEO << R"({"duration":12.9})" << "[视频] 12秒" << "";
    QTest::newRow("video: duration text as sent") << VIDEO << R"({"duration":"1:05"})" << "[视频] 1:05秒" << "";
    QTest::newRow("video: nothing") << VIDEO << R"({"duration":null})" << "[视频]" << "";
    QTest::newRow("voice: duration") << VOICE << R"({"duration":12})" << "[语音] 12秒" << "";
    QTest::newRow("voice: nothing") << VOICE << R"({"url":"http://h/v.mp3"})" << "[语音]" << "";
    QTest::newRow("audio: label") << AUDIO << R"({"label":"a%1"})" << "[语音] a%1" << "";

    QTest::newRow("location: address") << LOCATION << R"({"address":"路1","label":"x"})" << "[位置] 路1" << "";
    QTest::newRow("location: label") << LOCATION << R"({"label":"x"})" << "[位置] x" << "";
    QTest::newRow("location: nothing") << LOCATION << R"({"latitude":"1"})" << "[位置]" << "";

    QTest::newRow("phone") << 62 << R"({"phoneNumber":"123"})" << "📞 123" << "";
    QTest::newRow("e-mail from the preview") << 63 << R"({"text":"a@b"})" << "✉️ a@b" << "";
    QTest::newRow("wechat") << 64 << R"({"wechatNumber":"wx"})" << "微信: wx" << "";
    QTest::newRow("phone not a string") << 62 << R"({"phoneNumber":5})" << "📞 " << "";

    // Text that is exactly a translation key is shown translated, even when it arrives as ordinary
    // message content.
    QTest::newRow("plain key translated") << TEXT << "i18n.message.type.recall" << "消息撤回" << "";
}

void BubbleRenderTest::plainAndMediaGroups()
{
    QFETCH(int, type);
    QFETCH(QString, raw);
    QFETCH(QString, text);
    QFETCH(QString, imageUrl);
    const BubbleRender::Output output = BubbleRender::render(messageOf(type, raw));
    // Compared without removing break marks, so keep unbroken runs in new rows to 16 characters or
    // fewer.
    QCOMPARE(output.text, text);
    QCOMPARE(output.format, Qt::PlainText);
    QCOMPARE(output.imageUrl, imageUrl);
}

void BubbleRenderTest::longFileNameKeepsItsExtensionAndSize_data()
{
    // Length of the whole file name in UTF-16 units, extension included; it must be at least 4.
    QTest::addColumn<int>("units");
    // The prefix adds 5 units and " (2.0 KB)" adds 9, so even this name makes a line of 3004
    // units, and each row expects a cut.
    QTest::newRow("just under the bound") << 2990;
    QTest::newRow("at the bound less the prefix") << 2998;
    QTest::newRow("twice the bound") << 6000;
    QTest::newRow("1 MB") << (1 << 20);
}

// The chat view's file line: the name gives way in its middle, never the extension or the size.
void BubbleRenderTest::longFileNameKeepsItsExtensionAndSize()
{
    QFETCH(int, units);
    const QString name = QStringLiteral("报").repeated(units - 4) + QStringLiteral(".pdf");
    const QJsonObject content{{"name", name}, {"size", 2048}};
    const QString shown =
        BubbleRender::render(messageOf(2, QString::fromUtf8(QJsonDocument(content).toJson()))).text;
    // Break marks are taken out first, so that the length and the ending are judged on the visible
    // text alone.
    const QString text = BubbleRender::copiedSelection(shown);
    QVERIFY(text.startsWith(QStringLiteral("[文件] 报报")));
    QVERIFY2(text.endsWith(QStringLiteral("报.pdf (2.0 KB)")), qPrintable(text.right(20)));
    // The limit covers the whole line, with prefix, ellipsis and size, not just the name.
    QVERIFY(text.size() <= BubbleRender::ShownTextUnits);
    // The name has no ellipsis of its own, so exactly one shows that it was cut in a single place.
    QCOMPARE(text.count(QStringLiteral("…")), 1);
}

void BubbleRenderTest::finish_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("rich");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain key") << "i18n.message.type.recall" << false << "消息撤回";
    // A key without a translation is shown as it stands, with its argument part kept.
    QTest::newRow("plain key with arguments unknown") << "i18n.no.such|1" << false << "i18n.no.such|1";
    QTest::newRow("plain other text") << "hello i18n.message.type.recall" << false << "hello i18n.message.type.recall";
    QTest::newRow("case matters") << "I18N.message.type.recall" << false << "I18N.message.type.recall";
    QTest::newRow("rich key untouched") << "i18n.message.type.recall" << true << "i18n.message.type.recall";
}

void BubbleRenderTest::finish()
{
    QFETCH(QString, text);
    QFETCH(bool, rich);
    QFETCH(QString, shown);
    // The rich case gets the same string for both arguments, so one expected value serves both
    // text and words.
    const auto output = BubbleRender::finish(rich ? BubbleRender::rich(text, text) : BubbleRender::plain(text));
    // The keys are unbroken runs longer than 16 and may carry break marks in the text. The words
    // are compared as they are, so they must hold none. The copy is needed because remove()
    // changes the string in place.
    QCOMPARE(QString(output.text).remove(BubbleRender::BreakMark), shown);
    QCOMPARE(output.words, shown);
    QCOMPARE(output.format, rich ? Qt::RichText : Qt::PlainText);
}

void BubbleRenderTest::breakable_data()
{
    // "|" marks where a break mark is expected.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("marked");

    QTest::newRow("words that fit keep whole") << "an ordinary sentence, internationalise"
                                               << "an ordinary sentence, internationalise";
    QTest::newRow("a run of 16 keeps whole") << "0123456789abcdef and more" << "0123456789abcdef and more";
    // A run of 17 gets 16 marks, one between each pair of characters and none after the last, so
    // no mark touches the space that follows.
    QTest::newRow("a run of 17 may break anywhere") << "0123456789abcdefg and more"
                                                    << "0|1|2|3|4|5|6|7|8|9|a|b|c|d|e|f|g and more";
    // The 16 letters and 4 spaces make 20 together, yet nothing is marked, since only the letters
    // count towards the limit.
    QTest::newRow("spaces that end a run do not count") << QStringLiteral("x ") + QString(16, QLatin1Char('y')) + QStringLiteral("    z")
                                                        << QStringLiteral("x ") + QString(16, QLatin1Char('y')) + QStringLiteral("    z");
    QTest::newRow("Chinese breaks between characters already") << QStringLiteral("这是一段很长很长很长很长很长的中文句子")
                                                               << QStringLiteral("这是一段很长很长很长很长很长的中文句子");
    // Ten visible characters made of 20 UTF-16 units: the run is long enough to be marked, so its
    // length isn't counted in visible characters. The nine marks must not part a letter from its
    // accent or split a surrogate pair.
    QTest::newRow("whole characters only")
        << QStringLiteral("e\u0301").repeated(8) + QStringLiteral("\U0001D400").repeated(2)
        << QStringLiteral("e\u0301|").repeated(8) + QStringLiteral("\U0001D400|\U0001D400");
}

void BubbleRenderTest::breakable()
{
    QFETCH(QString, text);
    QFETCH(QString, marked);
    // Every "|" in the expected text becomes a mark, so a row can't use that character as ordinary
    // text.
    QCOMPARE(BubbleRender::breakable(text), marked.replace(QLatin1Char('|'), BubbleRender::BreakMark));
    // Copying must give back the original text exactly, so that the marks never reach the
    // clipboard text.
    QCOMPARE(BubbleRender::copiedSelection(BubbleRender::breakable(text)), text);
}

// Starts a QCoreApplication without a GUI, so the code under test must not need widgets or a
// screen here. The moc output is included after it because the Q_OBJECT class is defined in a
// source file, not a header.
QTEST_GUILESS_MAIN(BubbleRenderTest)
#include "tst_bubble_render.moc"
