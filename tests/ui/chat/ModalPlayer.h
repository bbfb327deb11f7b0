#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

// Plays the user at the program's real modal dialogs: every 10 ms the top modal window not seen
// before is handed to `onModal`, inside whichever event loop runs then (the dialog's own).
class ModalPlayer
{
public:
    explicit ModalPlayer(std::function<void(QWidget *modal)> onModal) : m_onModal(std::move(onModal))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { look(); });
        m_timer.start(10);
    }

    // Writes the path into a save or open dialog's name field and accepts it, as a user typing it.
    static void choose(QFileDialog *dialog, const QString &path)
    {
        if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->setText(path);
        else
            dialog->selectFile(path);
        static_cast<QDialog *>(dialog)->accept(); // public as a QDialog
    }

private:
    void look()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (m_busy || !modal || !modal->isVisible() || m_seen.contains(modal))
            return;
        m_seen.append(modal);
        m_busy = true;
        m_onModal(modal);
        m_busy = false;
    }

    std::function<void(QWidget *)> m_onModal;
    QTimer m_timer;
    QList<QPointer<QWidget>> m_seen;
    bool m_busy = false;
};
