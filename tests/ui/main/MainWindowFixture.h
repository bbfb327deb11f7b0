#pragma once

#include "MainWindowAccess.h"

#include "core/Config.h"
#include "core/LogSink.h"
#include "platform/MemoryCredentialStore.h"
#include "platform/SystemTray.h"
#include "support/SinkMessages.h"

#include <QCoreApplication>
#include <QDialog>
#include <QTest>

#include <functional>
#include <memory>

// Stands in for the user at the window's boxes and records what was shown.
struct ScriptedWindowPrompts
{
    bool confirmAnswer = false;
    QStringList shown;
    // What the user does in a dialog the window runs; unset: cancels it.
    std::function<int(QDialog *)> dialogScript;

    MainWindow::Prompts prompts()
    {
        MainWindow::Prompts p;
        p.confirm = [this](QWidget *, const QString &title, const QString &text) {
            shown << QStringLiteral("confirm|%1|%2").arg(title, text);
            return confirmAnswer;
        };
        p.warn = [this](QWidget *, const QString &title, const QString &text) {
            shown << QStringLiteral("warn|%1|%2").arg(title, text);
        };
        p.about = [this](QWidget *, const QString &title, const QString &text) {
            shown << QStringLiteral("about|%1|%2").arg(title, text);
        };
        p.runDialog = [this](QDialog *dialog) {
            shown << QStringLiteral("dialog|%1").arg(dialog->windowTitle());
            return dialogScript ? dialogScript(dialog) : int(QDialog::Rejected);
        };
        return p;
    }
};

// Once per test program: settings in the sandbox's folder, tokens in memory.
inline void prepareWindowTests()
{
    QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("zorvanta-shell-test"));
    Zorvanta::Config::useCredentialStore(std::make_shared<Zorvanta::Platform::MemoryCredentialStore>());
}

// A main window as the application builds it, with its boxes scripted and its members at hand.
// The tray is available unless a test says otherwise.
struct WindowFixture
{
    ScriptedWindowPrompts user;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MainWindowAccess> in;

    explicit WindowFixture(bool trayAvailable = true)
    {
        Zorvanta::Platform::setSystemTrayProbe([trayAvailable] { return trayAvailable; });
        Zorvanta::LogSink::clear();
        window = std::make_unique<MainWindow>();
        window->setPrompts(user.prompts());
        in = std::make_unique<MainWindowAccess>(*window);
    }
    ~WindowFixture() { Zorvanta::Platform::setSystemTrayProbe({}); }

    bool showWindow()
    {
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }

};

// A signed-in user with these names and avatar address.
inline Zorvanta::UserPtr makeUser(const QString &nickname, const QString &username = QString(),
                                  const QString &avatar = QString())
{
    auto u = Zorvanta::UserPtr::create(QStringLiteral("u-1"));
    u->nickname = nickname;
    u->username = username;
    u->avatar = avatar;
    return u;
}

// The main window's log lines, as "LEVEL message".
inline QStringList windowLog()
{
    return ZvTest::sinkMessages(QStringLiteral("MainWindow"));
}
