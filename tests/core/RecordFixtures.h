#pragma once

// What the record suites share: JSON literals in and out, and the check of one enumeration's
// names through both its static conversions and its instance accessors.

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QtTest>

namespace ZvTest {

inline QJsonObject parseObject(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        qFatal("bad test JSON: %s", json.constData());
    return doc.object();
}

inline QString compactJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

template <typename Record, typename Enum>
struct EnumNames
{
    Enum (*fromName)(const QString &);
    QString (*toName)(Enum);
    Enum Record::*field;
    void (Record::*setName)(const QString &);
    QString (Record::*getName)() const;

    // `name` reads as `value`, which writes as `written`. The record starts from -1, which no
    // name reads as, so setting by name must replace what it held.
    void verify(const QString &name, Enum value, const QString &written) const
    {
        QCOMPARE(fromName(name), value);
        QCOMPARE(toName(value), written);

        Record record;
        record.*field = static_cast<Enum>(-1);
        (record.*setName)(name);
        QCOMPARE(record.*field, value);
        QCOMPARE((record.*getName)(), written);
    }
};

} // namespace ZvTest
