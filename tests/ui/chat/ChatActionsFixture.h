#pragma once

#include "ui/chat/ChatPage.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

// Pieces of the suites on the chat page's attachments and bubble actions.
namespace ChatActions {

// Stands in for the user at the page's boxes and dialogs and records each one as
// "open|caption|folder|filter", "warn|title|text" or "dialog|window title".
struct Prompts
{
    QStringList asked;
    // Answers to the open-file dialogs in turn; an empty one (or none left) cancels.
    QStringList files;
    // Plays the user in a modal dialog the page built; returns the dialog's result.
    std::function<int(QDialog *dialog)> onDialog;

    ChatPage::Prompts make()
    {
        ChatPage::Prompts p;
        p.openFileName = [this](QWidget *, const QString &caption, const QString &folder, const QString &filter) {
            asked << QStringLiteral("open|%1|%2|%3").arg(caption, folder, filter);
            return files.isEmpty() ? QString() : files.takeFirst();
        };
        p.warn = [this](QWidget *, const QString &title, const QString &text) {
            asked << QStringLiteral("warn|%1|%2").arg(title, text);
        };
        p.runDialog = [this](QDialog *dialog) {
            asked << QStringLiteral("dialog|%1").arg(dialog->windowTitle());
            return onDialog ? onDialog(dialog) : int(QDialog::Rejected);
        };
        return p;
    }
    QStringList boxes() const { return asked.filter(QStringLiteral("warn|")); }
};

// Real files in a temporary folder.
struct Files
{
    QTemporaryDir dir;

    QString write(const QString &name, const QByteArray &bytes) const
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return QString();
        return path;
    }
    QString png(const QString &name, const QSize &size = QSize(40, 30)) const
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = dir.filePath(name);
        return image.save(path, "PNG") ? path : QString();
    }
};

} // namespace ChatActions
