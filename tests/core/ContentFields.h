/*
 * Keeps one table that ties the dotted path of a MessageContent field to a reader and a writer
 * that work on text. dumpContent() walks the table to write a record out, and makeContent() looks
 * names up in it to build one. A field without a line in the table is left out of the dump and
 * refused by makeContent(), so a new field needs its line here.
 */
#pragma once

// Names every content field so that tables can state a whole record in one short text,
// "image.url=http://a|voice.duration=5", with every unnamed field at its default.

#include "core/MessageContent.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace ZvTest {

// `get` gives an empty text for a field at its default, which is how dumpContent() knows to skip
// it.
struct ContentField
{
    QString name;
    std::function<QString(const Zorvanta::MessageContent &)> get;
    std::function<void(Zorvanta::MessageContent &, const QString &)> set;
};

// Built on first use and shared from then on. The order of the lines is the order dumpContent()
// writes, so moving one changes the text that a test compares with.
inline const std::vector<ContentField> &contentFields()
{
    using Zorvanta::MessageContent;
    static const std::vector<ContentField> fields = [] {
        std::vector<ContentField> f;
// The path is used twice, as the name and as the member access, so the two cannot drift apart:
// image.url gives the name "image.url" and the expression c.image.url.
#define ZV_TEXT(path)                                                                              \
    f.push_back({QStringLiteral(#path), [](const MessageContent &c) { return c.path; },          \
                 [](MessageContent &c, const QString &v) { c.path = v; }})
// Zero reads as an empty text and so counts as unset, while 5 reads as "5". Text that is no number
// is stored as 0 by toLongLong().
#define ZV_NUMBER(path)                                                                            \
    f.push_back({QStringLiteral(#path),                                                            \
                 [](const MessageContent &c) { return c.path == 0 ? QString() : QString::number(c.path); }, \
                 [](MessageContent &c, const QString &v) { c.path = v.toLongLong(); }})
        ZV_TEXT(text);
        ZV_TEXT(image.url);
        ZV_TEXT(image.thumbnail);
        ZV_NUMBER(image.size);
        ZV_TEXT(image.label);
        ZV_TEXT(file.url);
        ZV_TEXT(file.name);
        ZV_TEXT(file.type);
        ZV_NUMBER(file.size);
        ZV_TEXT(file.label);
        ZV_TEXT(video.url);
        ZV_TEXT(video.coverUrl);
        ZV_NUMBER(video.size);
        ZV_TEXT(video.format);
        ZV_TEXT(voice.url);
        ZV_NUMBER(voice.duration);
        ZV_TEXT(voice.format);
        ZV_TEXT(link.url);
        ZV_TEXT(link.title);
        ZV_TEXT(link.description);
        ZV_TEXT(link.imageUrl);
        ZV_TEXT(location.latitude);
        ZV_TEXT(location.longitude);
        ZV_TEXT(location.address);
        ZV_TEXT(article.title);
        ZV_TEXT(article.url);
        ZV_TEXT(article.summary);
        ZV_TEXT(article.coverImageUrl);
        ZV_TEXT(audio.url);
        ZV_TEXT(audio.format);
        ZV_TEXT(audio.label);
        ZV_NUMBER(audio.duration);
        ZV_NUMBER(audio.width);
        ZV_NUMBER(audio.height);
        ZV_TEXT(label);
        ZV_TEXT(mimeType);
        ZV_TEXT(hash);
        ZV_TEXT(caption);
#undef ZV_TEXT
#undef ZV_NUMBER
        return f;
    }();
    return fields;
}

// The non-default fields in declaration order, "name=value|name=value".
inline QString dumpContent(const Zorvanta::MessageContent &content)
{
    QStringList parts;
    for (const ContentField &field : contentFields()) {
        const QString value = field.get(content);
        if (!value.isEmpty())
            parts << field.name + QLatin1Char('=') + value;
    }
    return parts.join(QLatin1Char('|'));
}

// The fields a lone "url" key fills: one URL in every group that has one.
inline QString everyUrl(const QString &url)
{
    // The groups follow the order of the table, so the text equals what dumpContent() writes for
    // such a record.
    QStringList parts;
    for (const char *group : {"image", "file", "video", "voice", "link", "article", "audio"})
        parts << QLatin1String(group) + QStringLiteral(".url=") + url;
    return parts.join(QLatin1Char('|'));
}

// The inverse of dumpContent(). Fields not named keep their defaults, and an empty text gives an
// untouched record. The bar separates wherever it stands, so a value cannot contain one.
inline Zorvanta::MessageContent makeContent(const QString &assignments)
{
    Zorvanta::MessageContent content;
    const QStringList parts = assignments.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        // Only the first equals sign splits, so a value may hold more of them: "text=a=b" stores
        // "a=b".
        const int eq = part.indexOf(QLatin1Char('='));
        const QString name = part.left(eq);
        bool known = false;
        for (const ContentField &field : contentFields()) {
            if (field.name == name) {
                field.set(content, part.mid(eq + 1));
                known = true;
            }
        }
        // A misspelt name ends the program at once; otherwise the field would stay unset and the
        // row would test something else than it says.
        if (!known)
            qFatal("makeContent: no content field named %s", qPrintable(name));
    }
    return content;
}

} // namespace ZvTest
