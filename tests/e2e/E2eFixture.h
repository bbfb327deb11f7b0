#pragma once

#include "AppProcess.h"
#include "DriverLink.h"
#include "StandInService.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// Selectors and helpers shared by the runs of the real program.
namespace ZvTest {

inline QJsonObject sel(std::initializer_list<QPair<QString, QJsonValue>> fields)
{
    QJsonObject o;
    for (const auto &f : fields)
        o.insert(f.first, f.second);
    return o;
}

inline QJsonObject loginDialog()
{
    return sel({{"class", "Zorvanta::LoginDialog"}});
}

inline QJsonObject mainWindow()
{
    return sel({{"class", "MainWindow"}});
}

inline QJsonObject byPlaceholder(const QString &placeholder)
{
    return sel({{"class", "QLineEdit"}, {"placeholder", placeholder}});
}

inline QJsonObject button(const QString &text)
{
    return sel({{"class", "QAbstractButton"}, {"text", text}});
}

// Where the runs draw what they show, one PNG a step.
inline QString snapshotPath(const QString &name)
{
    return QStringLiteral(ZV_SNAPSHOT_DIR "/%1.png").arg(name);
}

// Files under the folder whose bytes hold the text.
inline QStringList filesContaining(const QString &root, const QString &text)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text.toUtf8()))
            found << file.fileName();
    }
    return found;
}

// Settings as an earlier run or the user left them, written before the program starts.
inline void writeSetting(const QString &path, const QString &key, const QVariant &value)
{
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync();
}

// The settings a sandbox needs to reach the stand-in and the broker.
inline void pointAt(const AppProcess &app, const StandInService &service, const QString &mqttUrl)
{
    QSettings settings(app.settingsPath(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("app/env"), QStringLiteral("prod"));
    settings.setValue(QStringLiteral("app/configVersion"), 2);
    settings.setValue(QStringLiteral("server/apiUrl"), service.apiUrl());
    settings.setValue(QStringLiteral("server/mqttUrl"), mqttUrl);
    settings.sync();
}

// Signs in through the dialog's account tab; the stand-in's captchas all show one known code.
inline bool signInThroughDialog(DriverLink &driver, StandInService &service, const QString &password)
{
    if (!driver.waitFor(loginDialog()))
        return false;
    if (!QTest::qWaitFor([&] { return !service.lastCaptchaCode().isEmpty(); }, 10000))
        return false;
    const QJsonObject user = byPlaceholder(QStringLiteral("请输入用户名或邮箱"));
    const QJsonObject pass = byPlaceholder(QStringLiteral("请输入密码"));
    const QJsonObject captcha = byPlaceholder(QStringLiteral("请输入验证码"));
    bool ok = driver.replaceText(user, service.username()) && driver.replaceText(pass, password);
    if (!ok)
        return false;
    // A new captcha picture (the first, or the one a refusal brings) clears an answer typed before
    // it came: the answer counts once it has stayed a moment and is still the latest code.
    for (int attempt = 0;; ++attempt) {
        const QString code = service.lastCaptchaCode();
        if (!driver.replaceText(captcha, code))
            return false;
        QTest::qWait(300);
        QJsonObject typed = captcha;
        typed.insert(QStringLiteral("text"), code);
        if (code == service.lastCaptchaCode() && !driver.find(typed).isEmpty())
            break;
        if (attempt == 20)
            return false;
    }
    const QJsonObject agreement = sel({{"class", "QCheckBox"}});
    if (driver.find(sel({{"class", "QCheckBox"}, {"checked", true}})).isEmpty())
        ok = driver.click(agreement);
    return ok && driver.click(button(QStringLiteral("登录")));
}

} // namespace ZvTest
