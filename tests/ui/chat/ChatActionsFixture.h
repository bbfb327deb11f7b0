#pragma once

#include "ChatFlowFixture.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPushButton>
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

// The chat page signed in, with its uploads and favourites on the local peer and its boxes and
// dialogs played by the test; start() opens thread "t-1" and waits for its history.
struct Page : ChatFlow::Page
{
    Prompts user;
    Files files;
    Zorvanta::ThreadPtr thread = makeThread(QStringLiteral("t-1"), QStringLiteral("会话一"));
    QJsonArray history; // the messages of thread "t-1" as the service sends them, newest first

    static Zorvanta::ThreadPtr makeThread(const QString &uid, const QString &title)
    {
        auto t = Zorvanta::ThreadPtr::create(uid);
        t->title = title;
        t->topic = QStringLiteral("org/agent/") + uid;
        return t;
    }

    bool start(bool shown = false)
    {
        if (!ChatFlow::Page::start())
            return false;
        page->setHttpClient(&client);
        page->setPrompts(user.make());
        server.route("POST", ChatFlow::RestSendPath, ZvTest::HttpReply::envelope(200, QJsonObject{{"uid", "m-0"}}));
        server.route("GET", ChatFlow::HistoryPath, ChatFlow::historyPage(history));
        in->selectThread(thread);
        const QString shownLine = history.isEmpty() ? QStringLiteral("WARN 加载消息失败或无消息")
                                                    : QStringLiteral("INFO === loadMessages 完成 ===");
        if (!QTest::qWaitFor([this, shownLine] { return log().contains(shownLine); }, 10000))
            return false;
        if (shown) {
            page->resize(1000, 700);
            page->show();
            if (!QTest::qWaitForWindowExposed(page.get()))
                return false;
        }
        Zorvanta::LogSink::clear();
        return true;
    }
    void click(const QString &tooltip) { in->toolButton(tooltip)->click(); }
    void openSearch() { in->chatHeader()->findChildren<QPushButton *>().first()->click(); }
};

} // namespace ChatActions
