#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace Zorvanta {

// Converts between flat lists of text fields and the protobuf payload messages, so that
// nothing else in the system handles protobuf types. Stateless: create one per conversion.
class ProtobufWrapper : public QObject
{
    Q_OBJECT

public:
    explicit ProtobufWrapper(QObject *parent = nullptr);

    QByteArray serializeUser(const QString &uid, const QString &nickname, const QString &avatar,
                             const QString &type, const QString &extra);
    bool deserializeUser(const QByteArray &data, QString &uid, QString &nickname, QString &avatar,
                         QString &type, QString &extra);

    QByteArray serializeThread(const QString &uid, const QString &topic, const QString &type,
                               const QString &state, const QString &userUid, const QString &userNickname,
                               const QString &userAvatar, const QString &userType, const QString &channel,
                               const QString &extra);
    bool deserializeThread(const QByteArray &data, QString &uid, QString &topic, QString &type, QString &state,
                           QString &userUid, QString &userNickname, QString &userAvatar, QString &userType,
                           QString &channel, QString &extra);

    // The argument order is shared with every caller that publishes a message.
    QByteArray serializeMessage(const QString &uid, const QString &type, const QString &content,
                                const QString &status, const QString &createdAt, const QString &threadUid,
                                const QString &threadTopic, const QString &threadType, const QString &userUid,
                                const QString &userNickname, const QString &userAvatar, const QString &userType,
                                const QString &channel, const QString &extra);
    bool deserializeMessage(const QByteArray &data, QString &uid, QString &type, QString &content, QString &status,
                            QString &createdAt, QString &threadUid, QString &threadTopic, QString &threadType,
                            QString &userUid, QString &userNickname, QString &userAvatar, QString &userType,
                            QString &channel, QString &extra);

    // kind is "USER", "THREAD" or anything else for a message (trimmed, any case).
    QByteArray jsonToProtobuf(const QString &json, const QString &kind);
    QString protobufToJson(const QByteArray &data, const QString &kind);

    bool isValidUserMessage(const QByteArray &data);
    bool isValidThreadMessage(const QByteArray &data);
    bool isValidChatMessage(const QByteArray &data);

signals:
    void serializationError(QString error);
    void deserializationError(QString error);
};

} // namespace Zorvanta
