#pragma once

#include <QJsonValue>
#include <QLatin1String>
#include <QString>
#include <QStringView>
#include <QVarLengthArray>

namespace Zorvanta {

// A JSON object text of the plainest shape: no white space between tokens, every key once and
// without escapes, every value a string without escapes or control characters, a whole number
// of up to fifteen digits, true, false or null. Almost every message content has this shape;
// reading it here skips building a QJsonObject. A text of any other shape is refused, and the
// caller leaves it to QJsonDocument, so an accepted text reads exactly as QJsonDocument would
// read it.
class FlatJsonObject
{
public:
    struct Member
    {
        QStringView key; // into the text given to read
        QJsonValue value;
    };

    // The text must outlive the object.
    bool read(QStringView text);

    // The text is what QJsonDocument::toJson(Compact) writes for the object read from it:
    // keys in ASCII and in ascending order.
    bool isCompactForm() const { return m_compactForm; }

    // The QJsonObject calls the records use.
    qsizetype size() const { return m_members.size(); }
    bool contains(QLatin1String key) const;
    QJsonValue value(QLatin1String key) const;

    const QVarLengthArray<Member, 8> &members() const { return m_members; }

private:
    QVarLengthArray<Member, 8> m_members;
    bool m_compactForm = false;
};

// False when QJsonDocument::fromJson of the text's UTF-8 cannot give an object: the parser
// skips only a byte order mark and white space before the opening brace.
bool mayBeJsonObject(const QString &text);

} // namespace Zorvanta
