#pragma once

#include <QDateTime>
#include <QSize>
#include <QString>

class QPixmap;

// Where the chat page keeps the screenshots it takes: the "temp" folder of the application's
// data folder, open to the user alone. A file is only ever created, never opened over whatever
// stands at its name (a planted link included): a name already taken moves on to "_2", "_3", ...
class ScreenshotFiles
{
public:
    // The folder's path; empty when the platform names no data folder.
    static QString folder();
    // Makes the folder (parents as needed) and restricts it to its owner. False when it cannot
    // be made, is not a folder, is a symbolic link or cannot be restricted.
    static bool ensureFolder();
    // Writes the picture as PNG under "screenshot_" + time "yyyyMMddhhmmss" + ".png" in the
    // folder; returns the path, or an empty text when nothing could be written.
    static QString save(const QPixmap &pixmap, const QDateTime &time = QDateTime::currentDateTime());
    // What stands for a screenshot of that size in the chat input.
    static QString placeholder(const QSize &size);
};
