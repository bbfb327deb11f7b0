/*
 * Converts message content between one flat JSON object and typed groups of fields, and picks a
 * short preview from those groups. Both fromJson overloads feed the object's members one at a time
 * to a ContentReader, which copies a shared key such as "url" into each group that has such a
 * field and settles the aliases once the last member is in. toJson goes the other way and folds
 * the groups into one object, where a later group overwrites an earlier one. previewText walks the
 * groups in a fixed order of precedence and stops at the first that has something to show.
 */
#include "core/MessageContent.h"

#include "core/FlatJsonObject.h"

#include <QJsonValue>
#include <QVariant>

namespace Zorvanta {

namespace {

// Sizes come as numbers or as decimal text; whatever the variant cannot convert is 0.
qint64 readSize(const QJsonValue &value)
{
    // The text "2048" gives 2048, while "1 MB" does not convert and gives 0, the same as a missing
    // size.
    bool ok = false;
    const qint64 size = value.toVariant().toLongLong(&ok);
    return ok ? size : 0;
}

// Skipping empty text keeps an unfilled group from wiping out a shared key that an earlier group
// has already written.
void putString(QJsonObject &object, const QString &key, const QString &value)
{
    if (!value.isEmpty())
        object.insert(key, value);
}

// Zero and negative numbers are left out; nothing is lost for zero, since a missing number reads
// back as 0.
void putNumber(QJsonObject &object, const QString &key, qint64 value)
{
    if (value > 0)
        object.insert(key, value);
}

} // namespace

namespace {

// Reads an object's members one by one: a content object holds a few of the thirty names
// below, and looking each of them up was most of the cost of reading a message. Each key is
// given once, in any order.
class ContentReader
{
public:
    // Names match exactly, case included, and an unknown name is ignored. The text fields take
    // JSON strings only: a value of another type leaves them empty.
    void read(QStringView key, const QJsonValue &value)
    {
        const auto is = [key](const char *name) { return key == QLatin1String(name); };
        if (is("text")) {
            c.text = value.toString();
        } else if (is("url")) {
            hasUrl = true;
            const QString url = value.toString();
            c.image.url = c.file.url = c.video.url = c.voice.url = c.link.url = c.article.url = c.audio.url = url;
        } else if (is("imageUrl")) {
            // Held aside until finish(), because whether "url" is present is known only after the
            // last member.
            imageUrlAlias = c.link.imageUrl = value.toString();
        } else if (is("thumbnail")) {
            c.image.thumbnail = value.toString();
        } else if (is("size")) {
            c.image.size = c.file.size = c.video.size = readSize(value);
        } else if (is("label")) {
            // The same text also goes to the content's own label, which toJson writes last and
            // previewText falls back to.
            c.image.label = c.file.label = c.audio.label = c.label = value.toString();
        } else if (is("name")) {
            hasName = true;
            c.file.name = value.toString();
        } else if (is("filename")) {
            filenameAlias = value.toString();
        } else if (is("type")) {
            c.file.type = value.toString();
        } else if (is("coverUrl")) {
            c.video.coverUrl = value.toString();
        } else if (is("format")) {
            c.video.format = c.voice.format = c.audio.format = value.toString();
        } else if (is("duration")) {
            // Unlike a size, a duration must be a whole JSON number in 32-bit range: 12 is kept,
            // while the text "12" gives 0.
            c.voice.duration = c.audio.duration = value.toInt(0);
        } else if (is("title")) {
            c.link.title = c.article.title = value.toString();
        } else if (is("description")) {
            c.link.description = value.toString();
        } else if (is("latitude")) {
            c.location.latitude = value.toString();
        } else if (is("longitude")) {
            c.location.longitude = value.toString();
        } else if (is("address")) {
            c.location.address = value.toString();
        } else if (is("summary")) {
            c.article.summary = value.toString();
        } else if (is("coverImageUrl")) {
            c.article.coverImageUrl = value.toString();
        } else if (is("width")) {
            c.audio.width = value.toInt(0);
        } else if (is("height")) {
            c.audio.height = value.toInt(0);
        } else if (is("mimeType")) {
            c.mimeType = value.toString();
        } else if (is("hash")) {
            c.hash = value.toString();
        } else if (is("caption")) {
            c.caption = value.toString();
        }
    }

    // To be called once, after the last read(): it moves the content out, so the reader is spent
    // afterwards.
    MessageContent finish()
    {
        // The aliases count only where the main key is absent, even when that key is empty.
        if (!hasUrl)
            c.image.url = imageUrlAlias;
        if (!hasName)
            c.file.name = filenameAlias;
        // c is a member, not a local, so without the explicit move the whole content would be
        // copied.
        return std::move(c);
    }

private:
    MessageContent c;
    bool hasUrl = false;
    bool hasName = false;
    QString imageUrlAlias;
    QString filenameAlias;
};

} // namespace

MessageContent MessageContent::fromJson(const QJsonObject &object)
{
    ContentReader reader;
    // The key is a temporary string that lives only for this call, so read() must not keep the
    // view it is given.
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        reader.read(it.key(), it.value());
    return reader.finish();
}

MessageContent MessageContent::fromJson(const FlatJsonObject &object)
{
    ContentReader reader;
    for (const FlatJsonObject::Member &member : object.members())
        reader.read(member.key, member.value);
    return reader.finish();
}

QJsonObject MessageContent::toJson() const
{
    // Field order matters: for a shared key the last non-empty group wins.
    QJsonObject o;
    putString(o, QStringLiteral("text"), text);

    // Seven groups write "url", from image here to audio last. After reading {"url": "a"} each of
    // them holds "a", so changing image.url alone to "b" still writes "a"; a change has to reach
    // the later groups too.
    putString(o, QStringLiteral("url"), image.url);
    putString(o, QStringLiteral("thumbnail"), image.thumbnail);
    putNumber(o, QStringLiteral("size"), image.size);
    putString(o, QStringLiteral("label"), image.label);

    putString(o, QStringLiteral("url"), file.url);
    putString(o, QStringLiteral("name"), file.name);
    putString(o, QStringLiteral("type"), file.type);
    putNumber(o, QStringLiteral("size"), file.size);
    putString(o, QStringLiteral("label"), file.label);

    putString(o, QStringLiteral("url"), video.url);
    putString(o, QStringLiteral("coverUrl"), video.coverUrl);
    putNumber(o, QStringLiteral("size"), video.size);
    putString(o, QStringLiteral("format"), video.format);

    putString(o, QStringLiteral("url"), voice.url);
    putNumber(o, QStringLiteral("duration"), voice.duration);
    putString(o, QStringLiteral("format"), voice.format);

    putString(o, QStringLiteral("url"), link.url);
    putString(o, QStringLiteral("title"), link.title);
    putString(o, QStringLiteral("description"), link.description);
    putString(o, QStringLiteral("imageUrl"), link.imageUrl);

    putString(o, QStringLiteral("latitude"), location.latitude);
    putString(o, QStringLiteral("longitude"), location.longitude);
    putString(o, QStringLiteral("address"), location.address);

    putString(o, QStringLiteral("title"), article.title);
    putString(o, QStringLiteral("url"), article.url);
    putString(o, QStringLiteral("summary"), article.summary);
    putString(o, QStringLiteral("coverImageUrl"), article.coverImageUrl);

    putString(o, QStringLiteral("url"), audio.url);
    putString(o, QStringLiteral("format"), audio.format);
    putString(o, QStringLiteral("label"), audio.label);
    putNumber(o, QStringLiteral("duration"), audio.duration);
    putNumber(o, QStringLiteral("width"), audio.width);
    putNumber(o, QStringLiteral("height"), audio.height);

    // Written after the image, file and audio labels, so the content's own label wins over all
    // three when it is not empty.
    putString(o, QStringLiteral("label"), label);
    putString(o, QStringLiteral("mimeType"), mimeType);
    putString(o, QStringLiteral("hash"), hash);
    putString(o, QStringLiteral("caption"), caption);
    return o;
}

// The first match answers, so the order of the checks is the precedence. {"url": "u", "label":
// "cat"} gives "[图片] cat", because reading fills image.url and the image is tested before the
// other groups with a url.
QString MessageContent::previewText() const
{
    if (!text.isEmpty())
        return text;
    if (!image.url.isEmpty())
        return image.label.isEmpty() ? QStringLiteral("[图片]") : QStringLiteral("[图片] %1").arg(image.label);
    // A name is enough here, even with no url; a file with a url but no name gets the bare tag
    // below.
    if (!file.name.isEmpty())
        return QStringLiteral("[文件] ") + file.name;
    if (!file.url.isEmpty())
        return QStringLiteral("[文件]");
    if (!video.url.isEmpty()) {
        // Only these two lower-case spellings are shown; any other format, "MP4" included, gives
        // the bare tag.
        if (video.format == QLatin1String("mp4") || video.format == QLatin1String("webm"))
            return QStringLiteral("[视频] %1").arg(video.format);
        return QStringLiteral("[视频]");
    }
    // A duration of 5 gives "[语音] 5秒" whether or not there is a url; 0 or less falls through to
    // the url check.
    if (voice.duration >= 1)
        return QStringLiteral("[语音] %1秒").arg(voice.duration);
    if (!voice.url.isEmpty())
        return QStringLiteral("[语音]");
    if (!audio.url.isEmpty())
        return audio.label.isEmpty() ? QStringLiteral("[音频]") : QStringLiteral("[音频] %1").arg(audio.label);
    if (!article.title.isEmpty())
        return QStringLiteral("[文章] ") + article.title;
    if (!link.title.isEmpty())
        return QStringLiteral("[链接] ") + link.title;
    if (!link.url.isEmpty())
        return QStringLiteral("[链接]");
    if (!location.address.isEmpty())
        return QStringLiteral("[位置] ") + location.address;
    // Both coordinates are needed: with one missing and no address, the content's own label is
    // tried next.
    if (!location.latitude.isEmpty() && !location.longitude.isEmpty())
        return QStringLiteral("[位置]");
    if (!label.isEmpty())
        return label;
    // Reached also when only fields such as the caption, hash or mimeType are filled, as they take
    // no part in the preview.
    return QString();
}

} // namespace Zorvanta
