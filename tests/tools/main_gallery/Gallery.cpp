/*
 * Shows a widget, runs the event loop for a bounded time so that layouts and repaints happen, then
 * writes its picture as a PNG and prints the outcome to stdout.
 */
#include "Gallery.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTextStream>
#include <QWidget>

bool Gallery::save(const QPixmap &pixmap, const QString &name) const
{
    const QString path = m_folder + QLatin1Char('/') + name + QStringLiteral(".png");
    const bool ok = !pixmap.isNull() && pixmap.save(path);
    QTextStream(stdout) << (ok ? "wrote " : "FAILED ") << path << "\n";
    return ok;
}

bool Gallery::grab(QWidget *widget, const QString &name) const
{
    widget->show();
    settle();
    return save(widget->grab(), name);
}

void Gallery::settle(int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    // The deadline is tested after the body, so even a duration of 0 handles pending events once.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (!deadline.hasExpired());
}
