#include "core/MessageContent.h"

#include "core/RecordJson.h"

#include <QJsonValue>
#include <QVariant>

namespace Zorvanta {

namespace {

// Sizes come as numbers or as decimal text; whatever the variant cannot convert is 0.
qint64 readSize(const QJsonObject &object, const char *key)
{
    bool ok = false;
    const qint64 value = object.value(QLatin1String(key)).toVariant().toLongLong(&ok);
    return ok ? value : 0;
}

void putString(QJsonObject &object, const QString &key, const QString &value)
{
    if (!value.isEmpty())
        object.insert(key, value);
}

void putNumber(QJsonObject &object, const QString &key, qint64 value)
{
    if (value > 0)
        object.insert(key, value);
}

} // namespace

MessageContent MessageContent::fromJson(const QJsonObject &o)
{
    MessageContent c;
    const auto has = [&o](const char *key) { return o.contains(QLatin1String(key)); };
    const auto str = [&o](const char *key) { return jsonText(o, key); };

    c.text = str("text");

    if (has("url"))
        c.image.url = str("url");
    else if (has("imageUrl"))
        c.image.url = str("imageUrl");
    if (has("thumbnail")) c.image.thumbnail = str("thumbnail");
    if (has("size")) c.image.size = readSize(o, "size");
    if (has("label")) c.image.label = str("label");

    if (has("url")) c.file.url = str("url");
    if (has("name"))
        c.file.name = str("name");
    else if (has("filename"))
        c.file.name = str("filename");
    if (has("type")) c.file.type = str("type");
    if (has("size")) c.file.size = readSize(o, "size");
    if (has("label")) c.file.label = str("label");

    if (has("url")) c.video.url = str("url");
    if (has("coverUrl")) c.video.coverUrl = str("coverUrl");
    if (has("size")) c.video.size = readSize(o, "size");
    if (has("format")) c.video.format = str("format");

    if (has("url")) c.voice.url = str("url");
    if (has("duration")) c.voice.duration = jsonWhole(o, "duration");
    if (has("format")) c.voice.format = str("format");

    if (has("url")) c.link.url = str("url");
    if (has("title")) c.link.title = str("title");
    if (has("description")) c.link.description = str("description");
    if (has("imageUrl")) c.link.imageUrl = str("imageUrl");

    if (has("latitude")) c.location.latitude = str("latitude");
    if (has("longitude")) c.location.longitude = str("longitude");
    if (has("address")) c.location.address = str("address");

    if (has("title")) c.article.title = str("title");
    if (has("url")) c.article.url = str("url");
    if (has("summary")) c.article.summary = str("summary");
    if (has("coverImageUrl")) c.article.coverImageUrl = str("coverImageUrl");

    if (has("url")) c.audio.url = str("url");
    if (has("format")) c.audio.format = str("format");
    if (has("label")) c.audio.label = str("label");
    if (has("duration")) c.audio.duration = jsonWhole(o, "duration");
    if (has("width")) c.audio.width = jsonWhole(o, "width");
    if (has("height")) c.audio.height = jsonWhole(o, "height");

    if (has("label")) c.label = str("label");
    if (has("mimeType")) c.mimeType = str("mimeType");
    if (has("hash")) c.hash = str("hash");
    if (has("caption")) c.caption = str("caption");
    return c;
}

QJsonObject MessageContent::toJson() const
{
    // Field order matters: for a shared key the last non-empty group wins.
    QJsonObject o;
    putString(o, QStringLiteral("text"), text);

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

    putString(o, QStringLiteral("label"), label);
    putString(o, QStringLiteral("mimeType"), mimeType);
    putString(o, QStringLiteral("hash"), hash);
    putString(o, QStringLiteral("caption"), caption);
    return o;
}

QString MessageContent::previewText() const
{
    if (!text.isEmpty())
        return text;
    if (!image.url.isEmpty())
        return image.label.isEmpty() ? QStringLiteral("[图片]") : QStringLiteral("[图片] %1").arg(image.label);
    if (!file.name.isEmpty())
        return QStringLiteral("[文件] ") + file.name;
    if (!file.url.isEmpty())
        return QStringLiteral("[文件]");
    if (!video.url.isEmpty()) {
        if (video.format == QLatin1String("mp4") || video.format == QLatin1String("webm"))
            return QStringLiteral("[视频] %1").arg(video.format);
        return QStringLiteral("[视频]");
    }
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
    if (!location.latitude.isEmpty() && !location.longitude.isEmpty())
        return QStringLiteral("[位置]");
    if (!label.isEmpty())
        return label;
    return QString();
}

} // namespace Zorvanta
