#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

namespace Zorvanta {

// A modal dialog run in its own event loop, opened from a widget that may be deleted while the
// loop runs (the chat view drops bubbles as messages arrive and pages land). The dialog lives on
// the heap, owned by that widget's window rather than the widget, so the view deleting the widget
// leaves it open; when its window itself goes under the loop (a picture's preview closed by a
// recall), the dialog goes with it once, and exec() answers Rejected.
template<typename Dialog>
class ModalDialog
{
public:
    // The parent for a dialog opened from `from`: its window, never a widget inside one.
    static QWidget *ownerFor(QWidget *from) { return from ? from->window() : nullptr; }

    explicit ModalDialog(Dialog *dialog) : m_dialog(dialog) {}
    ~ModalDialog() { delete m_dialog.data(); }
    ModalDialog(const ModalDialog &) = delete;
    ModalDialog &operator=(const ModalDialog &) = delete;

    // Null once the dialog has gone.
    Dialog *get() const { return m_dialog.data(); }
    Dialog *operator->() const { return m_dialog.data(); }
    Dialog &operator*() const { return *m_dialog; }

    // The dialog's result; Rejected when it went while it ran.
    int exec()
    {
        if (!m_dialog)
            return QDialog::Rejected;
        const int result = m_dialog->exec();
        return m_dialog ? result : int(QDialog::Rejected);
    }

private:
    QPointer<Dialog> m_dialog;
};

} // namespace Zorvanta
