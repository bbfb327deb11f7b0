// The server settings dialog as opened from the sign-in dialog, after "恢复默认", with the red
// error of an empty address and with an API and an MQTT address it refuses at their fields; the
// confirmation of a saved address that ends the session saved from another server.
#include "tests/tools/gallery/Gallery.h"

#include "core/Config.h"
#include "core/Theme.h"
#include "network/AuthApi.h"
#include "network/HttpClient.h"
#include "session/AuthManager.h"
#include "ui/login/SettingsDialog.h"

#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace {

QPushButton *button(Zorvanta::SettingsDialog &dialog, const QString &text)
{
    for (QPushButton *b : dialog.findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// The dialog after a click on "保存" with the field's text, which it refuses. The click comes once
// the dialog shows, as a user's does: a dialog shown with the cursor already in a field would
// select the field's text, which the user never sees.
bool saveRefused(const Gallery::Context &context, QWidget *signIn, const char *field, const QString &text,
                 const QString &name)
{
    Zorvanta::SettingsDialog dialog(signIn);
    dialog.setPrompts({[](QWidget *, const QString &, const QString &) {}});
    auto *edit = dialog.findChild<QLineEdit *>(QLatin1String(field));
    QPushButton *save = button(dialog, QStringLiteral("保存"));
    if (!edit || !save)
        return false;
    dialog.show();
    if (!QTest::qWaitForWindowActive(&dialog))
        return false;
    edit->setText(text);
    QTest::mouseClick(save, Qt::LeftButton);
    if (!edit->hasFocus())
        return false;
    return context.save(&dialog, name);
}

// A session saved from the built-in server, then another address saved: the box the dialog
// asks for, drawn instead of run.
bool saveEndingTheSession(const Gallery::Context &context, QWidget *signIn)
{
    Zorvanta::Config *config = Zorvanta::Config::instance();
    config->setSessionApiUrl(Zorvanta::Config::DEFAULT_API_URL);
    config->setUserUid(QStringLiteral("u-gallery"));
    config->setAutoLogin(true);
    Zorvanta::HttpClient http;
    http.setBaseUrl(config->getApiUrl());
    Zorvanta::AuthApi api(&http);
    Zorvanta::AuthManager manager(&api, nullptr);
    Zorvanta::SettingsDialog dialog(signIn);
    dialog.setAuthManager(&manager);
    bool ok = false;
    dialog.setPrompts({[&](QWidget *parent, const QString &title, const QString &text) {
        QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
        ok = context.save(&box, QStringLiteral("settings_dialog_session_ended"));
    }});
    auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("apiUrlEdit"));
    QPushButton *save = button(dialog, QStringLiteral("保存"));
    if (!edit || !save)
        return false;
    edit->setText(QStringLiteral("https://im.example.test"));
    save->click();
    // What the gallery's other sections see stays as it was: no saved session.
    return ok && config->getUserUid().isEmpty();
}

bool renderSettingsDialog(const Gallery::Context &context)
{
    // The addresses a user sees, not the gallery's local peer; put back for the other sections.
    Zorvanta::Config *config = Zorvanta::Config::instance();
    const QString apiUrl = config->getApiUrl();
    config->setApiUrl(Zorvanta::Config::DEFAULT_API_URL);
    config->setMqttUrl(Zorvanta::Config::DEFAULT_MQTT_URL);
    // Opened from the sign-in dialog, as a user opens it: it stands in that dialog's light look.
    QDialog signIn;
    Zorvanta::Theme::keepLightLook(&signIn);
    bool ok = true;
    {
        Zorvanta::SettingsDialog dialog(&signIn);
        ok &= context.save(&dialog, QStringLiteral("settings_dialog_opened"));
    }
    {
        Zorvanta::SettingsDialog dialog(&signIn);
        QPushButton *restore = button(dialog, QStringLiteral("恢复默认"));
        if (!restore)
            return false;
        restore->click();
        ok &= context.save(&dialog, QStringLiteral("settings_dialog_restored"));
    }
    ok &= saveRefused(context, &signIn, "mqttUrlEdit", QStringLiteral("   "), QStringLiteral("settings_dialog_error"));
    ok &= saveRefused(context, &signIn, "apiUrlEdit", QStringLiteral("htp:/bad address"),
                      QStringLiteral("settings_dialog_refused"));
    ok &= saveRefused(context, &signIn, "mqttUrlEdit", QStringLiteral("http://broker.example.test"),
                      QStringLiteral("settings_dialog_refused_mqtt"));
    ok &= saveEndingTheSession(context, &signIn);
    config->setApiUrl(apiUrl);
    return ok;
}

} // namespace

ZV_GALLERY_SECTION("settings", renderSettingsDialog);
