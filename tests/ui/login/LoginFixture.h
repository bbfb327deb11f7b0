#pragma once

#include "core/Config.h"
#include "platform/MemoryCredentialStore.h"
#include "support/HttpTestServer.h"
#include "support/QtMessageCapture.h"
#include "support/SettingsSandbox.h"
#include "ui/login/LoginDialog.h"
#include "ui/login/LoginDialogAccess.h"
#include "support/ImageBytes.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

// The sign-in dialog, shown offscreen, against the local HTTP peer: the settings' API URL points
// at the peer (without a trailing "/"), captchas are answered with a fresh uid each, and every
// URL the dialog's own access manager fetched is kept as a witness.
namespace ZvTest {

inline const QString CaptchaPath = QStringLiteral("/kaptcha/api/v1/get");
inline const QString LoginPath = QStringLiteral("/auth/v1/login");
inline const QString MobileLoginPath = QStringLiteral("/auth/v1/login/mobile");
inline const QString SmsPath = QStringLiteral("/auth/v1/send/mobile");
inline const QString ScanQueryPath = QStringLiteral("/auth/v1/scan/query");

inline QByteArray imageBytes(const char *format, const QColor &colour = QColor(40, 120, 200))
{
    QImage image(100, 30, QImage::Format_RGB32);
    image.fill(colour);
    const QByteArray bytes = ZvTest::encoded(image, format);
    return bytes;
}

// A captcha as the service sends it: the image as Base64 behind the JPEG data-URL prefix.
inline HttpReply captchaReply(const QString &uid)
{
    const QString image = QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(imageBytes("JPG").toBase64());
    return HttpReply::envelope(200, QJsonObject{{"captchaUid", uid}, {"captchaImage", image}});
}

inline QJsonObject signedInUser()
{
    return QJsonObject{{"uid", "u-1"}, {"username", "alice"}, {"nickname", "Alice"}, {"avatar", "a.png"},
                       {"mobile", "13800138000"}, {"type", "AGENT"}};
}

inline HttpReply acceptedSignIn(const QJsonObject &user = signedInUser())
{
    return HttpReply::envelope(200, QJsonObject{{"accessToken", "at-secret"}, {"refreshToken", "rt-secret"}, {"user", user}});
}

inline HttpReply scanReply(const QString &status, const QString &content = QString(),
                           const QString &receiver = QString())
{
    QJsonObject data{{"status", status}, {"content", content}};
    if (!receiver.isNull())
        data.insert("receiver", receiver);
    return HttpReply::envelope(200, data);
}

// What zbarimg reads from the picture: the text of the one code in it, "" when none.
inline QString readQrCode(const QImage &image)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qr.png"));
    if (!image.save(path))
        return QStringLiteral("<not saved>");
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    if (!zbar.waitForFinished(15000)) {
        zbar.kill();
        zbar.waitForFinished(1000);
        return QStringLiteral("<zbarimg timed out>");
    }
    QString text = QString::fromUtf8(zbar.readAllStandardOutput());
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

class LoginFixture
{
public:
    using Script = std::function<std::optional<HttpReply>(const HttpRequestRecord &)>;

    // Once per test program, before anything touches the settings.
    static void initSettings(const char *applicationName)
    {
        QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
        QCoreApplication::setApplicationName(QLatin1String(applicationName));
        sandbox() = std::make_unique<SettingsSandbox>();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, sandbox()->root() + "/settings");
        Zorvanta::Config::useCredentialStore(store());
    }
    static std::unique_ptr<SettingsSandbox> &sandbox()
    {
        static std::unique_ptr<SettingsSandbox> s;
        return s;
    }
    static std::shared_ptr<Zorvanta::Platform::MemoryCredentialStore> store()
    {
        static auto s = std::make_shared<Zorvanta::Platform::MemoryCredentialStore>();
        return s;
    }

    LoginFixture()
    {
        server.setHandler([this](const HttpRequestRecord &request) -> std::optional<HttpReply> {
            if (script) {
                if (std::optional<HttpReply> reply = script(request))
                    return reply;
            }
            if (request.path == CaptchaPath)
                return captchaReply(QStringLiteral("cap-%1").arg(++captchasServed));
            return std::nullopt;
        });
    }

    ~LoginFixture()
    {
        dialog.reset();
        server.releaseAll();
    }

    QString apiUrl() const { return server.baseUrl().chopped(1); }

    // Starts the peer, points the settings at it, opens a dialog and waits for both captchas.
    bool open()
    {
        if (!server.isListening() && !server.listen())
            return false;
        Zorvanta::Config::instance()->setApiUrl(apiUrl());
        dialog = std::make_unique<Zorvanta::LoginDialog>();
        in = std::make_unique<LoginDialogAccess>(*dialog);
        auto *manager = dialog->findChild<QNetworkAccessManager *>();
        QObject::connect(manager, &QNetworkAccessManager::finished, &context,
                         [this](QNetworkReply *reply) { fetched << reply->url(); });
        QObject::connect(dialog.get(), &QDialog::accepted, &context, [this] { events << QStringLiteral("accepted"); });
        QObject::connect(dialog.get(), &Zorvanta::LoginDialog::loginSuccess, &context,
                         [this](const Zorvanta::UserPtr &u) {
                             user = u;
                             events << QStringLiteral("loginSuccess");
                         });
        dialog->show();
        return QTest::qWaitForWindowExposed(dialog.get()) && waitForFetched(2);
    }

    // Waits until the dialog's access manager has finished n requests in all.
    bool waitForFetched(int n, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return fetched.size() >= n; }, timeoutMs);
    }

    QList<HttpRequestRecord> requestsTo(const QString &path) const
    {
        QList<HttpRequestRecord> found;
        for (const HttpRequestRecord &r : server.requests()) {
            if (r.path == path)
                found << r;
        }
        return found;
    }
    int count(const QString &path) const { return int(requestsTo(path).size()); }

    // True when every URL the dialog fetched is on the peer.
    bool onlyThePeerWasAsked() const
    {
        for (const QUrl &url : fetched) {
            if (url.host() != QLatin1String("127.0.0.1") || url.port() != server.port())
                return false;
        }
        return !fetched.isEmpty();
    }

    // A log line (Qt's streams) that holds one of the texts; empty when there is none.
    QString logLineWithAnyOf(const QStringList &secrets) const
    {
        for (const QtMessageCapture::Entry &entry : log.entries()) {
            for (const QString &secret : secrets) {
                if (!secret.isEmpty() && entry.text.contains(secret))
                    return entry.text;
            }
        }
        return QString();
    }

    static void pressOn(QWidget *widget, Qt::MouseButton button)
    {
        QTest::mousePress(widget, button, Qt::NoModifier, widget->rect().center());
        QTest::mouseRelease(widget, button, Qt::NoModifier, widget->rect().center());
    }

    QtMessageCapture log;
    HttpTestServer server;
    Script script;
    int captchasServed = 0;
    std::unique_ptr<Zorvanta::LoginDialog> dialog;
    std::unique_ptr<LoginDialogAccess> in;
    QObject context;
    QList<QUrl> fetched;
    QStringList events;
    Zorvanta::UserPtr user;
};

} // namespace ZvTest
