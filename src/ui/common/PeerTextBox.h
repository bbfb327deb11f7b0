#pragma once

#include <QString>

class QMessageBox;
class QWidget;

// The message boxes that may carry what a service or a peer said. Their text is plain text,
// never markup, and only its first lines show, so the box stays on the screen with its button;
// the whole text, when cut, is in the box's details.
class PeerTextBox
{
public:
    static constexpr int ShownUnits = 400;
    static constexpr int ShownLines = 12;

    // Puts the text into the box as described above.
    static void setText(QMessageBox &box, const QString &text);
    // A modal warning with an OK button. Closing it never ends the application, even when it
    // is the only window shown (the main window in the tray).
    static void warn(QWidget *parent, const QString &title, const QString &text);

private:
    PeerTextBox() = delete;
};
