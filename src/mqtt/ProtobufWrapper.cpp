/*
 * Translates between flat text fields, JSON text and the serialised protobuf forms of a user, a
 * thread and a chat message. The serialize and deserialize methods do the field-by-field copying,
 * and the two JSON methods choose among them by kind, so a field added to a payload has to be
 * carried through both layers. Failures are told twice: by an empty or false result and by a
 * signal carrying the text. The validity checks parse on their own and emit nothing. No state is
 * kept between calls.
 */
#include "mqtt/ProtobufWrapper.h"

#include "proto/message.pb.h"

#include <google/protobuf/stubs/logging.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <string>

namespace Zorvanta {

namespace {

// The length is passed explicitly, so a NUL character inside the text does not cut it short;
// text() does the same on the way back.
std::string utf8(const QString &s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

QString text(const std::string &s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Failure comes back as an empty array, which the serialize methods test for and turn into
// serializationError().
QByteArray bytes(const google::protobuf::MessageLite &m)
{
    std::string out;
    if (!m.SerializeToString(&out))
        return QByteArray();
    return QByteArray(out.data(), qsizetype(out.size()));
}

// The silencer lives until the return, so it covers this one parse and protobuf logging resumes
// afterwards.
template <typename M>
bool parse(M &m, const QByteArray &data)
{
    // Bytes from the network are often not ours; the result reports a failure, the runtime's log need not.
    google::protobuf::LogSilencer quiet;
    return m.ParseFromArray(data.constData(), int(data.size()));
}

// Only a JSON string counts; any other JSON type reads as empty.
QString str(const QJsonObject &o, const char *key)
{
    // A missing key yields an undefined value, which is not a string either, so absent and wrongly
    // typed fields both end up empty.
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

// For example, " user " becomes "USER", so callers can compare with one spelling.
QString normalisedKind(const QString &kind)
{
    return kind.trimmed().toUpper();
}

} // namespace

ProtobufWrapper::ProtobufWrapper(QObject *parent)
    : QObject(parent)
{
}

QByteArray ProtobufWrapper::serializeUser(const QString &uid, const QString &nickname, const QString &avatar,
                                          const QString &type, const QString &extra)
{
    zorvanta::protobuf::User u;
    u.set_uid(utf8(uid));
    u.set_nickname(utf8(nickname));
    u.set_avatar(utf8(avatar));
    u.set_type(utf8(type));
    u.set_extra(utf8(extra));
    const QByteArray out = bytes(u);
    if (out.isEmpty())
        emit serializationError(QStringLiteral("Failed to serialize protobuf user"));
    return out;
}

// The output arguments are written only after a successful parse; on false they keep the values
// the caller had in them.
bool ProtobufWrapper::deserializeUser(const QByteArray &data, QString &uid, QString &nickname, QString &avatar,
                                      QString &type, QString &extra)
{
    zorvanta::protobuf::User u;
    if (!parse(u, data)) {
        emit deserializationError(QStringLiteral("Failed to parse protobuf user"));
        return false;
    }
    uid = text(u.uid());
    nickname = text(u.nickname());
    avatar = text(u.avatar());
    type = text(u.type());
    extra = text(u.extra());
    return true;
}

// All ten arguments have the same type, so a swapped pair still compiles and ends up in the wrong
// field. Keep the order in step with deserializeThread() and with the calls in the JSON methods.
QByteArray ProtobufWrapper::serializeThread(const QString &uid, const QString &topic, const QString &type,
                                            const QString &state, const QString &userUid,
                                            const QString &userNickname, const QString &userAvatar,
                                            const QString &userType, const QString &channel, const QString &extra)
{
    zorvanta::protobuf::Thread t;
    t.set_uid(utf8(uid));
    t.set_topic(utf8(topic));
    t.set_type(utf8(type));
    t.set_state(utf8(state));
    // mutable_user() marks the nested user as present even when its four values are empty, so a
    // thread that serialises is never zero bytes long and cannot be mistaken for a failure below.
    auto *user = t.mutable_user();
    user->set_uid(utf8(userUid));
    user->set_nickname(utf8(userNickname));
    user->set_avatar(utf8(userAvatar));
    user->set_type(utf8(userType));
    t.set_channel(utf8(channel));
    t.set_extra(utf8(extra));
    const QByteArray out = bytes(t);
    if (out.isEmpty())
        emit serializationError(QStringLiteral("Failed to serialize protobuf thread"));
    return out;
}

bool ProtobufWrapper::deserializeThread(const QByteArray &data, QString &uid, QString &topic, QString &type,
                                        QString &state, QString &userUid, QString &userNickname,
                                        QString &userAvatar, QString &userType, QString &channel, QString &extra)
{
    zorvanta::protobuf::Thread t;
    if (!parse(t, data)) {
        emit deserializationError(QStringLiteral("Failed to parse protobuf thread"));
        return false;
    }
    uid = text(t.uid());
    topic = text(t.topic());
    type = text(t.type());
    state = text(t.state());
    // When the data holds no user, user() returns a default instance and not null, so these four
    // simply become empty strings.
    userUid = text(t.user().uid());
    userNickname = text(t.user().nickname());
    userAvatar = text(t.user().avatar());
    userType = text(t.user().type());
    channel = text(t.channel());
    extra = text(t.extra());
    return true;
}

// The arguments run message fields first, then the thread's three, the user's four, and last
// channel and extra, which belong to the message again. Content is stored as the text it is given,
// without looking inside.
QByteArray ProtobufWrapper::serializeMessage(const QString &uid, const QString &type, const QString &content,
                                             const QString &status, const QString &createdAt,
                                             const QString &threadUid, const QString &threadTopic,
                                             const QString &threadType, const QString &userUid,
                                             const QString &userNickname, const QString &userAvatar,
                                             const QString &userType, const QString &channel, const QString &extra)
{
    zorvanta::protobuf::Message m;
    m.set_uid(utf8(uid));
    m.set_type(utf8(type));
    m.set_content(utf8(content));
    m.set_status(utf8(status));
    // The protobuf C++ generator lower-cases accessor names, hence createdat here beside createdAt
    // in the JSON.
    m.set_createdat(utf8(createdAt));
    auto *thread = m.mutable_thread();
    thread->set_uid(utf8(threadUid));
    thread->set_topic(utf8(threadTopic));
    thread->set_type(utf8(threadType));
    auto *user = m.mutable_user();
    user->set_uid(utf8(userUid));
    user->set_nickname(utf8(userNickname));
    user->set_avatar(utf8(userAvatar));
    user->set_type(utf8(userType));
    m.set_channel(utf8(channel));
    m.set_extra(utf8(extra));
    const QByteArray out = bytes(m);
    if (out.isEmpty())
        emit serializationError(QStringLiteral("Failed to serialize protobuf message"));
    return out;
}

// The outputs come in the same order as the inputs of serializeMessage(). A missing thread or user
// gives empty strings, and a failed parse leaves all outputs unchanged.
bool ProtobufWrapper::deserializeMessage(const QByteArray &data, QString &uid, QString &type, QString &content,
                                         QString &status, QString &createdAt, QString &threadUid,
                                         QString &threadTopic, QString &threadType, QString &userUid,
                                         QString &userNickname, QString &userAvatar, QString &userType,
                                         QString &channel, QString &extra)
{
    zorvanta::protobuf::Message m;
    if (!parse(m, data)) {
        emit deserializationError(QStringLiteral("Failed to parse protobuf message"));
        return false;
    }
    uid = text(m.uid());
    type = text(m.type());
    content = text(m.content());
    status = text(m.status());
    createdAt = text(m.createdat());
    threadUid = text(m.thread().uid());
    threadTopic = text(m.thread().topic());
    threadType = text(m.thread().type());
    userUid = text(m.user().uid());
    userNickname = text(m.user().nickname());
    userAvatar = text(m.user().avatar());
    userType = text(m.user().type());
    channel = text(m.channel());
    extra = text(m.extra());
    return true;
}

// Converts a JSON object in three steps: parse, pick the fields by kind, and pass them to the
// matching serialize method, which also reports its own failure. Keys that are not read here are
// dropped without notice.
QByteArray ProtobufWrapper::jsonToProtobuf(const QString &json, const QString &kind)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    // Malformed text gives a null document, so this one test rejects both broken JSON and a valid
    // top-level array.
    if (!doc.isObject()) {
        emit serializationError(QStringLiteral("Invalid JSON input for protobuf conversion"));
        return QByteArray();
    }
    const QJsonObject o = doc.object();
    const QString k = normalisedKind(kind);
    if (k == QLatin1String("USER"))
        return serializeUser(str(o, "uid"), str(o, "nickname"), str(o, "avatar"), str(o, "type"), str(o, "extra"));

    // toObject() gives an empty object when "user" is absent or of another type, so its fields
    // read as empty instead of failing the conversion.
    const QJsonObject user = o.value(QLatin1String("user")).toObject();
    if (k == QLatin1String("THREAD"))
        return serializeThread(str(o, "uid"), str(o, "topic"), str(o, "type"), str(o, "state"), str(user, "uid"),
                               str(user, "nickname"), str(user, "avatar"), str(user, "type"), str(o, "channel"),
                               str(o, "extra"));

    const QJsonObject thread = o.value(QLatin1String("thread")).toObject();
    const QJsonValue contentValue = o.value(QLatin1String("content"));
    // The protobuf field holds text, so structured content is flattened to compact JSON:
    // {"content": {"a": 1}} is stored as {"a":1}. A string is taken as it is, while a number or an
    // array reads as empty through str().
    const QString content = contentValue.isObject()
                                ? QString::fromUtf8(QJsonDocument(contentValue.toObject()).toJson(QJsonDocument::Compact))
                                : str(o, "content");
    return serializeMessage(str(o, "uid"), str(o, "type"), content, str(o, "status"), str(o, "createdAt"),
                            str(thread, "uid"), str(thread, "topic"), str(thread, "type"), str(user, "uid"),
                            str(user, "nickname"), str(user, "avatar"), str(user, "type"), str(o, "channel"),
                            str(o, "extra"));
}

// An empty string means that the parse failed, and the deserialize method has by then emitted the
// error. A success always yields an object with its keys present, even where the values are empty.
QString ProtobufWrapper::protobufToJson(const QByteArray &data, const QString &kind)
{
    const QString k = normalisedKind(kind);
    QJsonObject o;
    if (k == QLatin1String("USER")) {
        QString uid, nickname, avatar, type, extra;
        if (!deserializeUser(data, uid, nickname, avatar, type, extra))
            return QString();
        o = {{"uid", uid}, {"nickname", nickname}, {"avatar", avatar}, {"type", type}, {"extra", extra}};
    } else if (k == QLatin1String("THREAD")) {
        QString uid, topic, type, state, userUid, userNickname, userAvatar, userType, channel, extra;
        if (!deserializeThread(data, uid, topic, type, state, userUid, userNickname, userAvatar, userType, channel,
                               extra))
            return QString();
        o = {{"uid", uid},
             {"topic", topic},
             {"type", type},
             {"state", state},
             {"channel", channel},
             {"extra", extra},
             {"user", QJsonObject{{"uid", userUid}, {"nickname", userNickname}, {"avatar", userAvatar},
                                  {"type", userType}}}};
    } else {
        QString uid, type, content, status, createdAt, threadUid, threadTopic, threadType, userUid, userNickname,
            userAvatar, userType, channel, extra;
        if (!deserializeMessage(data, uid, type, content, status, createdAt, threadUid, threadTopic, threadType,
                                userUid, userNickname, userAvatar, userType, channel, extra))
            return QString();
        // Content goes out as a JSON string even if it holds JSON text, so an object flattened by
        // jsonToProtobuf() comes back as a quoted string and not as a nested object. QJsonObject
        // sorts its keys, so the order written here does not affect the output.
        o = {{"uid", uid},
             {"type", type},
             {"status", status},
             {"createdAt", createdAt},
             {"channel", channel},
             {"content", content},
             {"extra", extra},
             {"thread", QJsonObject{{"uid", threadUid}, {"topic", threadTopic}, {"type", threadType}}},
             {"user", QJsonObject{{"uid", userUid}, {"nickname", userNickname}, {"avatar", userAvatar},
                                  {"type", userType}}}};
    }
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Parsing alone proves little: protobuf skips fields it does not know, so bytes of another message
// can parse as a user. Requiring a uid filters out data that carries none. The two checks below
// work the same way.
bool ProtobufWrapper::isValidUserMessage(const QByteArray &data)
{
    zorvanta::protobuf::User u;
    return parse(u, data) && !u.uid().empty();
}

bool ProtobufWrapper::isValidThreadMessage(const QByteArray &data)
{
    zorvanta::protobuf::Thread t;
    return parse(t, data) && !t.uid().empty();
}

bool ProtobufWrapper::isValidChatMessage(const QByteArray &data)
{
    zorvanta::protobuf::Message m;
    return parse(m, data) && !m.uid().empty();
}

} // namespace Zorvanta
