#pragma once

#include <QPixmap>
#include <QString>

class QWidget;

// Shared by the sections of zv_main_gallery: where the PNGs go and how one is written.
class Gallery
{
public:
    explicit Gallery(const QString &folder) : m_folder(folder) {}

    QString folder() const { return m_folder; }
    // Writes the pixmap as <folder>/<name>.png and reports it; false when it could not be written.
    bool save(const QPixmap &pixmap, const QString &name) const;
    // Shows the widget, lets pending events and layouts settle, and saves what it draws.
    bool grab(QWidget *widget, const QString &name) const;
    // Runs the event loop for a short while, for replies from the local peer and repaints.
    static void settle(int milliseconds = 50);

private:
    QString m_folder;
};

// One function per section, each in its own source file; each renders light and dark.
bool renderNavigationBar(const Gallery &gallery);
