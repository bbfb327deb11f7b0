#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace ZvTest {

// Runs the protobuf compiler against the payload schema as an independent reader and writer of
// the wire format: --encode turns a text fixture into bytes, --decode / --decode_raw turn bytes into text.
class ProtocTool
{
public:
    static QString executable();
    static QString protoDir();
    static bool available() { return !executable().isEmpty(); }

    // Bytes of a zorvanta.protobuf.<type> written from protobuf text format; ok is false on any failure.
    static QByteArray encode(const QString &type, const QByteArray &text, bool *ok = nullptr);
    // Text format of bytes read as zorvanta.protobuf.<type>.
    static QByteArray decode(const QString &type, const QByteArray &bytes, bool *ok = nullptr);
    // Field-number view of the bytes, without any schema.
    static QByteArray decodeRaw(const QByteArray &bytes, bool *ok = nullptr);
    // The string fields of decode()'s text by path, e.g. "thread.uid" -> "t-1", escapes undone.
    static QMap<QString, QString> textFields(const QByteArray &text);

private:
    static QByteArray run(const QStringList &args, const QByteArray &input, bool *ok);
};

} // namespace ZvTest
