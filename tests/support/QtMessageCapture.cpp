/*
 * Puts a recording handler in front of the one already installed, so a message is stored under the
 * mutex and then passed on. Qt's handler is a plain function, so the file-level s_active leads it
 * back to the living object. count() and texts() walk the copy that entries() takes, so they hold
 * no lock while comparing.
 */
#include "support/QtMessageCapture.h"

#include <QMutexLocker>
#include <QStringList>

namespace ZvTest {

namespace {
QtMessageCapture *s_active = nullptr;
}

QtMessageCapture::QtMessageCapture()
{
    s_active = this;
    m_previous = qInstallMessageHandler(&QtMessageCapture::handler);
}

QtMessageCapture::~QtMessageCapture()
{
    qInstallMessageHandler(m_previous);
    s_active = nullptr;
}

void QtMessageCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (QtMessageCapture *self = s_active) {
        {
            // This inner scope frees the mutex before the previous handler runs. The mutex is not
            // recursive, so a handler that logged again or called entries() would otherwise
            // deadlock.
            QMutexLocker lock(&self->m_mutex);
            self->m_entries.append({type, message});
        }
        if (self->m_previous)
            self->m_previous(type, context, message);
    }
}

QList<QtMessageCapture::Entry> QtMessageCapture::entries() const
{
    QMutexLocker lock(&m_mutex);
    return m_entries;
}

QStringList QtMessageCapture::texts(QtMsgType type) const
{
    QStringList out;
    for (const Entry &e : entries()) {
        if (e.type == type)
            out << e.text;
    }
    return out;
}

bool QtMessageCapture::contains(QtMsgType type, const QString &text) const
{
    return count(type, text) > 0;
}

int QtMessageCapture::count(QtMsgType type, const QString &text) const
{
    int n = 0;
    for (const Entry &e : entries()) {
        if (e.type == type && e.text.contains(text))
            ++n;
    }
    return n;
}

void QtMessageCapture::clear()
{
    QMutexLocker lock(&m_mutex);
    m_entries.clear();
}

} // namespace ZvTest
