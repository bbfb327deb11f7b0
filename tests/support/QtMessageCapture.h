#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QtGlobal>

namespace ZvTest {

// Records what is written to Qt's debug/warning streams while it lives (and still prints it).
class QtMessageCapture
{
public:
    QtMessageCapture();
    ~QtMessageCapture();
    QtMessageCapture(const QtMessageCapture &) = delete;
    QtMessageCapture &operator=(const QtMessageCapture &) = delete;

    struct Entry
    {
        QtMsgType type;
        QString text;
    };
    QList<Entry> entries() const;
    QStringList texts(QtMsgType type) const;
    // True when some line of that type contains the text.
    bool contains(QtMsgType type, const QString &text) const;
    int count(QtMsgType type, const QString &text) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    mutable QMutex m_mutex;
    QList<Entry> m_entries;
    QtMessageHandler m_previous = nullptr;
};

} // namespace ZvTest
