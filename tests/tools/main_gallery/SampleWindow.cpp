/*
 * Builds a main window whose boxes are replaced by callbacks and whose avatar picture comes from
 * the local test server. The constructor registers the picture's route, installs the callbacks and
 * makes the tray probe answer true. Sign-in calls the window's own handler directly. Sign-out
 * first puts together an HTTP client, auth API, MQTT client and session manager, then triggers the
 * menu action and waits until the window asks to run a dialog, which is answered as cancelled.
 */
#include "tests/tools/main_gallery/SampleWindow.h"

#include "tests/tools/gallery/GalleryPictures.h"

#include "mqtt/MqttClient.h"
#include "network/AuthApi.h"
#include "network/HttpClient.h"
#include "platform/SystemTray.h"
#include "session/AuthManager.h"
#include "support/HttpTestServer.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QLinearGradient>
#include <QPainter>
#include <QToolButton>

namespace {

// A picture with something to see in its middle, wider than tall so that the crop shows.
QByteArray avatarPicture()
{
    QImage image(160, 120, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 160, 120);
    gradient.setColorAt(0, QColor("#1E88E5"));
    gradient.setColorAt(1, QColor("#8E24AA"));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(64);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Z"));
    // Painting ends before the image is encoded, so no painter is still active on it.
    painter.end();
    return Gallery::pngBytes(image);
}

} // namespace

SampleWindow::SampleWindow(const Gallery::Context &context)
    : context(context)
    , window(std::make_unique<MainWindow>())
{
    context.server->route("GET", QStringLiteral("/gallery/avatar.png"),
                          ZvTest::HttpReply::raw(200, avatarPicture(), "image/png"));
    MainWindow::Prompts prompts;
    // Confirmations are refused until signOutAndCancel() installs its own set of prompts.
    prompts.confirm = [](QWidget *, const QString &, const QString &) { return false; };
    prompts.warn = [](QWidget *, const QString &, const QString &) {};
    // Keeps the text in the sample, where the menus section reads it to build a box of its own.
    prompts.about = [this](QWidget *, const QString &title, const QString &text) {
        shownTitle = title;
        shownText = text;
    };
    window->setPrompts(prompts);
    // The tray menu is part of the pictures, also where the desktop has no tray.
    Zorvanta::Platform::setSystemTrayProbe([] { return true; });
}

SampleWindow::~SampleWindow()
{
    // Members are destroyed only after this body, so without the explicit reset the window would
    // still exist when the probe is cleared.
    window.reset();
    Zorvanta::Platform::setSystemTrayProbe({});
}

Zorvanta::UserPtr SampleWindow::user(const QString &nickname, const QString &avatar) const
{
    auto user = Zorvanta::UserPtr::create(QStringLiteral("gallery-user"));
    user->nickname = nickname;
    user->username = QStringLiteral("gallery");
    user->avatar = avatar;
    return user;
}

QString SampleWindow::avatarUrl() const
{
    return context.server->baseUrl() + QStringLiteral("gallery/avatar.png");
}

QLabel *SampleWindow::avatar() const
{
    return window->findChild<QLabel *>(QStringLiteral("sidebarAvatar"));
}

QAbstractButton *SampleWindow::navButton(int index) const
{
    // QList::value() gives null for an index outside the list instead of asserting.
    return window->findChildren<QToolButton *>(QStringLiteral("navButton")).value(index);
}

QToolButton *SampleWindow::settingsButton() const
{
    // The settings button shares its object name with the page buttons; not being checkable tells
    // it apart.
    for (QToolButton *button : window->findChildren<QToolButton *>(QStringLiteral("navButton")))
        if (!button->isCheckable())
            return button;
    return nullptr;
}

void SampleWindow::signInThroughSession()
{
    QMetaObject::invokeMethod(window.get(), "onLoginSuccess", Q_ARG(Zorvanta::UserPtr, user(QStringLiteral("alice"), QString())));
}

bool SampleWindow::signOutAndCancel()
{
    // Built on the first call only. AuthApi and AuthManager are handed raw pointers, so the
    // members' declaration order matters: destruction runs backwards from the window through the
    // session to the HTTP client.
    if (!session) {
        http = std::make_unique<Zorvanta::HttpClient>();
        http->setBaseUrl(context.server->baseUrl());
        authApi = std::make_unique<Zorvanta::AuthApi>(http.get());
        mqtt = std::make_unique<Zorvanta::MqttClient>();
        session = std::make_unique<Zorvanta::AuthManager>(authApi.get(), mqtt.get());
        context.server->route("POST", QStringLiteral("/auth/v1/logout"),
                              ZvTest::HttpReply::envelope(200, QJsonValue::Null));
        window->setAuthManager(session.get());
    }
    bool cancelled = false;
    MainWindow::Prompts prompts;
    prompts.confirm = [](QWidget *, const QString &, const QString &) { return true; };
    prompts.warn = [](QWidget *, const QString &, const QString &) {};
    prompts.about = [](QWidget *, const QString &, const QString &) {};
    // Notes that a dialog was asked for and answers Rejected without showing it.
    prompts.runDialog = [&cancelled](QDialog *) {
        cancelled = true;
        return int(QDialog::Rejected);
    };
    window->setPrompts(prompts);
    for (QAction *action : window->findChild<QMenu *>(QString(), Qt::FindDirectChildrenOnly)->actions()) {
        if (action->isVisible() && action->text() == QStringLiteral("退出登录"))
            action->trigger();
    }
    // Waiting keeps the event loop running for up to ten seconds, so the logout reply can arrive
    // and lead to the dialog.
    return QTest::qWaitFor([&cancelled] { return cancelled; }, 10000);
}
