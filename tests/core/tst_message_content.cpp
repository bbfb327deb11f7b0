/*
 * Checks how a MessageContent is read from flat JSON, written back to it and shortened to a
 * preview text. One JSON key can feed several groups of fields, so reading fans a value out and
 * writing has to pick a single winner, and the tables pin down both directions as well as the
 * losses of a round trip. Records appear in the rows as "path=value" entries joined by "|":
 * dumpContent turns a record into that form and makeContent builds a record from it. Empty strings
 * and zeros do not show up in a dump, so an empty expectation means that nothing was filled.
 */
#include "ContentFields.h"
#include "RecordFixtures.h"

#include "core/MessageContent.h"

#include <QtTest>

using namespace Zorvanta;
using ZvTest::compactJson;
using ZvTest::dumpContent;
using ZvTest::makeContent;
using ZvTest::parseObject;

namespace {

// Expected dump for a record read from a lone url key, so the address here has to match the one in
// the row that uses it.
const QString kAllUrls = ZvTest::everyUrl(QStringLiteral("http://a"));

} // namespace

// Qt Test finds the private slots through the meta-object and pairs them by name: X_data fills the
// table, then X runs once per row. Renaming one slot of a pair leaves the other without its rows
// or its test.
class MessageContentTest : public QObject
{
    Q_OBJECT

private slots:
    void readsSharedKeysAndAliases_data();
    void readsSharedKeysAndAliases();
    void writesLastNonEmptyGroupPerKey_data();
    void writesLastNonEmptyGroupPerKey();
    void readThenWriteIsNotTheIdentity_data();
    void readThenWriteIsNotTheIdentity();
    void previewText_data();
    void previewText();
};

// The fields column is compared as one string, so its entries must stand in the order of the dump:
// text, then image, file, video, voice, link, article and audio, with the common fields such as
// label and mimeType after the groups.
void MessageContentTest::readsSharedKeysAndAliases_data()
{
    // A plain literal streamed into a row becomes a QString, so values for this column need the
    // explicit QByteArray to match its type.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("fields");

    QTest::newRow("empty object") << QByteArray("{}") << QString();
    QTest::newRow("url fills every group") << QByteArray(R"({"url":"http://a"})") << kAllUrls;
    // imageUrl has two readers: link.imageUrl takes it directly, while image.url takes it only as
    // a substitute for a missing url key.
    QTest::newRow("imageUrl alone fills image and link")
        << QByteArray(R"({"imageUrl":"http://i"})") << "image.url=http://i|link.imageUrl=http://i";
    QTest::newRow("url beside imageUrl")
        << QByteArray(R"({"url":"http://a","imageUrl":"http://i"})")
        << "image.url=http://a|file.url=http://a|video.url=http://a|voice.url=http://a"
           "|link.url=http://a|link.imageUrl=http://i|article.url=http://a|audio.url=http://a";
    // The substitute depends on whether the key url is present, not on its value. Here image.url
    // becomes the empty string and drops out of the dump, although imageUrl holds an address.
    QTest::newRow("empty url still blocks the imageUrl alias")
        << QByteArray(R"({"url":"","imageUrl":"http://i"})") << "link.imageUrl=http://i";
    // A number read as text gives an empty string, yet the key still counts as present, so
    // image.url stays empty here too.
    QTest::newRow("url of another type blocks the alias and reads empty")
        << QByteArray(R"({"url":5,"imageUrl":"http://i"})") << "link.imageUrl=http://i";
    // The name and filename pair follows the same rule of presence: filename counts only when name
    // is absent, and an empty name still shuts it out.
    QTest::newRow("filename alias") << QByteArray(R"({"filename":"a.txt"})") << "file.name=a.txt";
    QTest::newRow("name wins over filename") << QByteArray(R"({"name":"a","filename":"b"})") << "file.name=a";
    QTest::newRow("empty name blocks filename") << QByteArray(R"({"name":"","filename":"b"})") << QString();
    QTest::newRow("size number fills three groups")
        << QByteArray(R"({"size":4096})") << "image.size=4096|file.size=4096|video.size=4096";
    // Size is lenient and accepts decimal text, unlike duration, width and height further down.
    QTest::newRow("size as decimal text") << QByteArray(R"({"size":"2048"})")
                                          << "image.size=2048|file.size=2048|video.size=2048";
    // Reading does not clamp or reject negative sizes; it is the writer that leaves them out.
    QTest::newRow("negative size kept as read")
        << QByteArray(R"({"size":-5})") << "image.size=-5|file.size=-5|video.size=-5";
    // 5000000000 is above 4294967296, the number of values 32 bits can hold, so size needs a
    // 64-bit type all the way from parsing to the field.
    QTest::newRow("size beyond 32 bits") << QByteArray(R"({"size":5000000000})")
                                         << "image.size=5000000000|file.size=5000000000|video.size=5000000000";
    QTest::newRow("size as a word is 0") << QByteArray(R"({"size":"big"})") << QString();
    QTest::newRow("label fills four fields")
        << QByteArray(R"({"label":"L"})") << "image.label=L|file.label=L|audio.label=L|label=L";
    QTest::newRow("format fills three groups")
        << QByteArray(R"({"format":"mp4"})") << "video.format=mp4|voice.format=mp4|audio.format=mp4";
    QTest::newRow("title fills link and article") << QByteArray(R"({"title":"T"})") << "link.title=T|article.title=T";
    QTest::newRow("duration fills voice and audio")
        << QByteArray(R"({"duration":12})") << "voice.duration=12|audio.duration=12";
    // Duration must be a JSON number that is whole and fits an int. The text "12", the fraction
    // 12.5 and 3000000000, which exceeds 2147483647, each give 0 rather than a converted, rounded
    // or wrapped value.
    QTest::newRow("duration as text is 0") << QByteArray(R"({"duration":"12"})") << QString();
    QTest::newRow("duration with a fraction is 0") << QByteArray(R"({"duration":12.5})") << QString();
    QTest::newRow("duration beyond 32 bits is 0") << QByteArray(R"({"duration":3000000000})") << QString();
    // Each field is judged by itself: the text width falls back to 0 while the numeric height is
    // still read.
    QTest::newRow("width and height as text are 0") << QByteArray(R"({"width":"640","height":480})")
                                                    << "audio.height=480";
    // Coordinates are held as text, so the number 31.2 reads as empty while its neighbours are
    // kept.
    QTest::newRow("latitude as a number reads empty")
        << QByteArray(R"({"latitude":31.2,"longitude":"121.4","address":"上海"})")
        << "location.longitude=121.4|location.address=上海";
    QTest::newRow("text of another type reads empty") << QByteArray(R"({"text":42})") << QString();
    QTest::newRow("null values read empty") << QByteArray(R"({"text":null,"name":null,"hash":null})") << QString();
    QTest::newRow("unlisted keys ignored") << QByteArray(R"({"content":"x","foo":"bar","urls":["a"]})") << QString();
    // Adjacent raw literals join into one JSON object, so the comma between two keys has to sit
    // inside one of the pieces.
    QTest::newRow("keys of one group each")
        << QByteArray(R"({"text":"t","thumbnail":"th","type":"pdf","coverUrl":"c","description":"d",)"
                      R"("summary":"s","coverImageUrl":"ci","width":640,"mimeType":"image/png","hash":"h",)"
                      R"("caption":"cap"})")
        << "text=t|image.thumbnail=th|file.type=pdf|video.coverUrl=c|link.description=d"
           "|article.summary=s|article.coverImageUrl=ci|audio.width=640|mimeType=image/png|hash=h|caption=cap";
}

void MessageContentTest::readsSharedKeysAndAliases()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, fields);
    QCOMPARE(dumpContent(MessageContent::fromJson(parseObject(json))), fields);
}

// The groups write in the order image, file, video, voice, link, article, audio, and a later
// non-empty value replaces an earlier one under the same key. With video.url=v and voice.url=s the
// result is url "s". Most rows test two neighbours in that order, so moving one group breaks a
// specific row.
void MessageContentTest::writesLastNonEmptyGroupPerKey_data()
{
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QByteArray>("json");

    QTest::newRow("empty record") << QString() << QByteArray("{}");
    QTest::newRow("image url is written as url") << "image.url=i" << QByteArray(R"({"url":"i"})");
    QTest::newRow("url: file over image") << "image.url=i|file.url=f" << QByteArray(R"({"url":"f"})");
    QTest::newRow("url: video over file") << "file.url=f|video.url=v" << QByteArray(R"({"url":"v"})");
    QTest::newRow("url: voice over video") << "video.url=v|voice.url=s" << QByteArray(R"({"url":"s"})");
    QTest::newRow("url: link over voice") << "voice.url=s|link.url=l" << QByteArray(R"({"url":"l"})");
    QTest::newRow("url: article over link") << "link.url=l|article.url=a" << QByteArray(R"({"url":"a"})");
    QTest::newRow("url: audio over article") << "article.url=a|audio.url=au" << QByteArray(R"({"url":"au"})");
    // Voice, link and article lie between these two groups and are empty, which shows that
    // precedence does not depend on adjacent groups being filled.
    QTest::newRow("url: audio over file") << "file.url=f|audio.url=au" << QByteArray(R"({"url":"au"})");
    QTest::newRow("url: empty later groups do not erase") << "voice.url=s" << QByteArray(R"({"url":"s"})");
    QTest::newRow("size: file over image") << "image.size=1|file.size=2" << QByteArray(R"({"size":2})");
    QTest::newRow("size: video over file") << "file.size=2|video.size=3" << QByteArray(R"({"size":3})");
    QTest::newRow("label: file over image") << "image.label=a|file.label=b" << QByteArray(R"({"label":"b"})");
    QTest::newRow("label: audio over file") << "file.label=b|audio.label=c" << QByteArray(R"({"label":"c"})");
    // The common label is applied after the image group, so it replaces the image's label.
    QTest::newRow("label: common over image") << "image.label=a|label=C" << QByteArray(R"({"label":"C"})");
    QTest::newRow("format: voice over video") << "video.format=v|voice.format=w" << QByteArray(R"({"format":"w"})");
    QTest::newRow("format: audio over voice") << "voice.format=w|audio.format=x" << QByteArray(R"({"format":"x"})");
    QTest::newRow("title: article over link") << "link.title=l|article.title=a" << QByteArray(R"({"title":"a"})");
    QTest::newRow("duration: audio over voice") << "voice.duration=5|audio.duration=7" << QByteArray(R"({"duration":7})");
    // A duration of 0 counts as empty, so audio does not overwrite the 5 that voice has written.
    QTest::newRow("duration: voice when audio is 0") << "voice.duration=5" << QByteArray(R"({"duration":5})");
    QTest::newRow("file name is written as name") << "file.name=a.pdf" << QByteArray(R"({"name":"a.pdf"})");
    // Numbers are written only when they are above zero, so 0 and negative values produce no key
    // at all.
    QTest::newRow("zero and negative numbers left out")
        << "image.size=-5|voice.duration=-1|audio.width=0|audio.height=-2" << QByteArray("{}");
    // The -1 is skipped rather than written or used to clear the key, so the 9 from the image
    // group survives.
    QTest::newRow("a negative later size keeps the earlier one")
        << "image.size=9|video.size=-1" << QByteArray(R"({"size":9})");
    QTest::newRow("keys of one group each")
        << "text=t|image.thumbnail=th|file.type=pdf|video.coverUrl=c|link.description=d|link.imageUrl=li"
           "|location.latitude=31.2|location.longitude=121.4|location.address=ad|article.summary=s"
           "|article.coverImageUrl=ci|audio.width=640|audio.height=480|mimeType=m|hash=h|caption=cap"
        << QByteArray(R"({"text":"t","thumbnail":"th","type":"pdf","coverUrl":"c","description":"d",)"
                      R"("imageUrl":"li","latitude":"31.2","longitude":"121.4","address":"ad","summary":"s",)"
                      R"("coverImageUrl":"ci","width":640,"height":480,"mimeType":"m","hash":"h","caption":"cap"})");
}

// The expected JSON is parsed and serialised by the same helpers as the result, so spacing in a
// row's literal does not matter.
void MessageContentTest::writesLastNonEmptyGroupPerKey()
{
    QFETCH(QString, fields);
    QFETCH(QByteArray, json);
    QCOMPARE(compactJson(makeContent(fields).toJson()), compactJson(parseObject(json)));
}

void MessageContentTest::readThenWriteIsNotTheIdentity_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("out");

    // Reading copies the address into every url field; on writing, each group offers the same
    // value, so whichever comes last gives back the original object.
    QTest::newRow("url spreads and collapses back") << QByteArray(R"({"url":"http://a"})")
                                                    << QByteArray(R"({"url":"http://a"})");
    // Reading fills image.url and link.imageUrl. On writing, the first becomes url, as no later
    // group has one, and the second stays imageUrl, so one key turns into two.
    QTest::newRow("imageUrl comes back as url and imageUrl")
        << QByteArray(R"({"imageUrl":"http://i"})") << QByteArray(R"({"url":"http://i","imageUrl":"http://i"})");
    QTest::newRow("filename comes back as name") << QByteArray(R"({"filename":"f"})") << QByteArray(R"({"name":"f"})");
    QTest::newRow("negative size disappears") << QByteArray(R"({"size":-5})") << QByteArray("{}");
    // The text is converted to a number on reading, and the record keeps no trace of its original
    // form.
    QTest::newRow("text size becomes a number") << QByteArray(R"({"size":"2048"})") << QByteArray(R"({"size":2048})");
    QTest::newRow("empty strings disappear") << QByteArray(R"({"text":"","hash":""})") << QByteArray("{}");
    QTest::newRow("unlisted keys dropped") << QByteArray(R"({"text":"t","extra":1})") << QByteArray(R"({"text":"t"})");
}

void MessageContentTest::readThenWriteIsNotTheIdentity()
{
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, out);
    QCOMPARE(compactJson(MessageContent::fromJson(parseObject(in)).toJson()), compactJson(parseObject(out)));
}

// The first group that has something to show decides the preview. The rows fix text before image,
// image before file, file before video, voice before audio, and article before link before
// location; the common label serves as a fallback. What counts as something to show differs from
// group to group.
void MessageContentTest::previewText_data()
{
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QString>("preview");

    QTest::newRow("empty record") << QString() << QString();
    QTest::newRow("text") << "text=你好" << "你好";
    QTest::newRow("text wins over image") << "text=hi|image.url=http://i" << "hi";
    QTest::newRow("image") << "image.url=http://i" << "[图片]";
    QTest::newRow("image with label") << "image.url=http://i|image.label=截图" << "[图片] 截图";
    // The label must be inserted as plain text. If it were placed first and a further QString::arg
    // call followed, the %2 inside it would be taken for a placeholder and replaced.
    QTest::newRow("label with placeholder stays literal") << "image.url=http://i|image.label=%2" << "[图片] %2";
    // An image counts only through its url, and its own label, unlike the common one, is not used
    // as a fallback.
    QTest::newRow("image label without url") << "image.label=截图" << QString();
    QTest::newRow("image wins over file") << "image.url=http://i|file.name=a.pdf" << "[图片]";
    // Either a name or a url is enough for a file; the name is appended when there is one.
    QTest::newRow("file name") << "file.name=a.pdf" << "[文件] a.pdf";
    QTest::newRow("file name wins over its url") << "file.url=http://f|file.name=a.pdf" << "[文件] a.pdf";
    QTest::newRow("file url") << "file.url=http://f" << "[文件]";
    QTest::newRow("file wins over video") << "file.url=http://f|video.url=http://v" << "[文件]";
    QTest::newRow("video mp4") << "video.url=http://v|video.format=mp4" << "[视频] mp4";
    QTest::newRow("video webm") << "video.url=http://v|video.format=webm" << "[视频] webm";
    // The format is appended only for the exact lower-case spellings mp4 and webm; anything else
    // leaves the bare tag.
    QTest::newRow("video MP4 in capitals") << "video.url=http://v|video.format=MP4" << "[视频]";
    QTest::newRow("video other format") << "video.url=http://v|video.format=mov" << "[视频]";
    QTest::newRow("video without format") << "video.url=http://v" << "[视频]";
    QTest::newRow("video format without url") << "video.format=mp4" << QString();
    // A positive duration is enough for a voice preview even without a url.
    QTest::newRow("voice duration without url") << "voice.duration=5" << "[语音] 5秒";
    QTest::newRow("voice duration with url") << "voice.url=http://s|voice.duration=60" << "[语音] 60秒";
    QTest::newRow("voice duration of one second") << "voice.duration=1" << "[语音] 1秒";
    QTest::newRow("voice url only") << "voice.url=http://s" << "[语音]";
    // A negative duration is treated like none, so the preview rests on the url alone and shows no
    // seconds.
    QTest::newRow("voice negative duration") << "voice.url=http://s|voice.duration=-3" << "[语音]";
    QTest::newRow("voice duration wins over audio") << "voice.duration=2|audio.url=http://a" << "[语音] 2秒";
    QTest::newRow("audio") << "audio.url=http://a" << "[音频]";
    QTest::newRow("audio with label") << "audio.url=http://a|audio.label=歌" << "[音频] 歌";
    QTest::newRow("audio label without url falls through") << "audio.label=歌" << QString();
    QTest::newRow("article") << "article.title=标题" << "[文章] 标题";
    // An article needs a title, whereas a link is also shown when it has only a url.
    QTest::newRow("article url alone has no preview") << "article.url=http://a" << QString();
    QTest::newRow("article wins over link") << "article.title=A|link.title=L" << "[文章] A";
    QTest::newRow("link title") << "link.title=L|link.url=http://l" << "[链接] L";
    QTest::newRow("link url") << "link.url=http://l" << "[链接]";
    QTest::newRow("link wins over location") << "link.url=http://l|location.address=北京" << "[链接]";
    QTest::newRow("location address") << "location.address=北京" << "[位置] 北京";
    // Without an address, both coordinates are needed, and their values are not printed. Latitude
    // alone does not count as a location, so the next row is empty and the one after it falls
    // through to the common label.
    QTest::newRow("location coordinates") << "location.latitude=39.9|location.longitude=116.4" << "[位置]";
    QTest::newRow("latitude only") << "location.latitude=39.9" << QString();
    QTest::newRow("latitude only with common label") << "location.latitude=39.9|label=地点" << "地点";
    QTest::newRow("common label") << "label=标签" << "标签";
    QTest::newRow("mime type hash and caption have no preview") << "mimeType=m|hash=h|caption=c" << QString();
}

void MessageContentTest::previewText()
{
    QFETCH(QString, fields);
    QFETCH(QString, preview);
    QCOMPARE(makeContent(fields).previewText(), preview);
}

// The guiless main creates a QCoreApplication, so the test needs no display. The moc output is
// included below because the Q_OBJECT class is defined in this source file and must be visible
// before it.
QTEST_GUILESS_MAIN(MessageContentTest)
#include "tst_message_content.moc"
