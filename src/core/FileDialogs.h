#pragma once

#include <QString>

class QFileDialog;
class QWidget;

namespace Zorvanta {

// The client's file dialogs. Where the window system offers no dialog of its own, Qt draws
// one whose listing dates files in the system's locale and calls a folder "Folder" whatever
// catalogue is installed; these dialogs list both in the client's language (the default
// QLocale and Qt's catalogue that I18nManager installs) instead. Each is owned by the window of
// the widget it is opened from (ModalDialog), so the view may drop that widget meanwhile.
class FileDialogs
{
public:
    // The chosen file, or an empty text when the dialog was cancelled. The dialog proposes the
    // last part of proposedName in saveFolder(), never in the program's working folder.
    static QString saveFileName(QWidget *parent, const QString &caption, const QString &proposedName,
                                const QString &filter);
    // Where a save dialog opens: the folder of the last save that succeeded in this run, while
    // it is still there, else the user's home folder.
    static QString saveFolder();
    // Told by the caller once the file chosen in a save dialog is written: a folder where the
    // write failed (one the user cannot write) is not where the next dialog opens.
    static void savedTo(const QString &path);
    static QString openFileName(QWidget *parent, const QString &caption, const QString &folder,
                                const QString &filter);

    // Gives a dialog built elsewhere the same listing.
    static void localise(QFileDialog &dialog);

private:
    FileDialogs() = delete;
    // The dialog (made on the heap, owned by a window) localised, run and deleted; its first
    // selected file, or "" when cancelled or when its window went meanwhile.
    static QString chosenFile(QFileDialog *dialog);
    static QString &lastSaveFolder();
};

} // namespace Zorvanta
