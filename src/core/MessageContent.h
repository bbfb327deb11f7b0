#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

namespace Zorvanta {

class FlatJsonObject;

// The structured content of one message. One group of fields per kind of content, read
// from and written to one flat JSON object whose keys several groups share.
class MessageContent
{
public:
    struct ImageContent
    {
        QString url;
        QString thumbnail;
        qint64 size = 0;
        QString label;
    };

    struct FileContent
    {
        QString url;
        QString name;
        QString type;
        qint64 size = 0;
        QString label;
    };

    struct VideoContent
    {
        QString url;
        QString coverUrl;
        qint64 size = 0;
        QString format;
    };

    struct VoiceContent
    {
        QString url;
        qint32 duration = 0; // seconds
        QString format;
    };

    struct LinkContent
    {
        QString url;
        QString title;
        QString description;
        QString imageUrl;
    };

    struct LocationContent
    {
        QString latitude; // kept as text, as the service sends it
        QString longitude;
        QString address;
    };

    struct ArticleContent
    {
        QString title;
        QString url;
        QString summary;
        QString coverImageUrl;
    };

    struct AudioContent
    {
        QString url;
        QString format;
        QString label;
        qint32 duration = 0;
        qint32 width = 0;
        qint32 height = 0;
    };

    QString text;
    ImageContent image;
    FileContent file;
    VideoContent video;
    VoiceContent voice;
    LinkContent link;
    LocationContent location;
    ArticleContent article;
    AudioContent audio;
    QString label;
    QString mimeType;
    QString hash;
    QString caption;

    MessageContent() = default;

    static MessageContent fromJson(const QJsonObject &object);
    static MessageContent fromJson(const FlatJsonObject &object);
    QJsonObject toJson() const;

    // The one-line text the client shows for a message (thread rows, bubbles, notices).
    QString previewText() const;
};

} // namespace Zorvanta
