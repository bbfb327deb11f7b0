// The server settings dialog as opened, after "恢复默认" and with the red error of an empty address.
#include "tests/tools/gallery/Gallery.h"

#include "core/Config.h"
#include "ui/login/SettingsDialog.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

QPushButton *button(Zorvanta::SettingsDialog &dialog, const QString &text)
{
    for (QPushButton *b : dialog.findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

bool renderSettingsDialog(const Gallery::Context &context)
{
    // The addresses a user sees, not the gallery's local peer; put back for the other sections.
    Zorvanta::Config *config = Zorvanta::Config::instance();
    const QString apiUrl = config->getApiUrl();
    config->setApiUrl(Zorvanta::Config::DEFAULT_API_URL);
    config->setMqttUrl(Zorvanta::Config::DEFAULT_MQTT_URL);
    bool ok = true;
    {
        Zorvanta::SettingsDialog dialog;
        ok &= context.save(&dialog, QStringLiteral("settings_dialog_opened"));
    }
    {
        Zorvanta::SettingsDialog dialog;
        QPushButton *restore = button(dialog, QStringLiteral("恢复默认"));
        if (!restore)
            return false;
        restore->click();
        ok &= context.save(&dialog, QStringLiteral("settings_dialog_restored"));
    }
    {
        Zorvanta::SettingsDialog dialog;
        dialog.setPrompts({[](QWidget *, const QString &, const QString &) {}});
        auto *mqtt = dialog.findChild<QLineEdit *>(QStringLiteral("mqttUrlEdit"));
        QPushButton *save = button(dialog, QStringLiteral("保存"));
        if (!mqtt || !save)
            return false;
        mqtt->setText(QStringLiteral("   "));
        save->click();
        ok &= context.save(&dialog, QStringLiteral("settings_dialog_error"));
    }
    config->setApiUrl(apiUrl);
    return ok;
}

} // namespace

ZV_GALLERY_SECTION("settings", renderSettingsDialog);
