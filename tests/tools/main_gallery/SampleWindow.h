#pragma once

#include "tests/tools/gallery/Gallery.h"

#include "ui/main/MainWindow.h"

#include <memory>

class QAbstractButton;
class QLabel;
class QToolButton;

namespace Zorvanta {
class AuthApi;
class AuthManager;
class HttpClient;
class MqttClient;
}

// A main window as the application shows it, its boxes captured instead of shown, and the
// sample user's avatar served by the local peer.
struct SampleWindow
{
    explicit SampleWindow(const Gallery::Context &context);
    ~SampleWindow();

    Zorvanta::UserPtr user(const QString &nickname, const QString &avatar) const;
    QString avatarUrl() const;
    QLabel *avatar() const;
    QAbstractButton *navButton(int index) const;
    QToolButton *settingsButton() const;
    // What the session manager's sign-in does; it makes the tray icon.
    void signInThroughSession();
    // "退出登录" answered Yes and the sign-in dialog that follows cancelled, through a session
    // manager on the local peer; false when the dialog never came.
    bool signOutAndCancel();

    const Gallery::Context &context;
    std::unique_ptr<Zorvanta::HttpClient> http;
    std::unique_ptr<Zorvanta::AuthApi> authApi;
    std::unique_ptr<Zorvanta::MqttClient> mqtt;
    std::unique_ptr<Zorvanta::AuthManager> session;
    std::unique_ptr<MainWindow> window;
    QString shownTitle;
    QString shownText;
};
