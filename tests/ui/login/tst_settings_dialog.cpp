#include "core/Config.h"
#include "platform/MemoryCredentialStore.h"
#include "support/SettingsSandbox.h"
#include "ui/login/SettingsDialog.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

#include <memory>

using namespace Zorvanta;

namespace {

const QString StoredApi = QStringLiteral("https://chat.example.test");
const QString StoredMqtt = QStringLiteral("wss://chat.example.test/websocket");

// The dialog's parts, found as a user finds them: by their texts.
struct DialogParts
{
    explicit DialogParts(SettingsDialog &dialog)
    {
        api = dialog.findChild<QLineEdit *>("apiUrlEdit");
        mqtt = dialog.findChild<QLineEdit *>("mqttUrlEdit");
        status = dialog.findChild<QLabel *>("statusLabel");
        for (QPushButton *b : dialog.findChildren<QPushButton *>()) {
            if (b->text() == QStringLiteral("保存"))
                save = b;
            else if (b->text() == QStringLiteral("取消"))
                cancel = b;
            else if (b->text() == QStringLiteral("恢复默认"))
                restore = b;
        }
        dialog.setPrompts({[this](QWidget *parent, const QString &title, const QString &text) {
            prompts << title + ": " + text;
            parentOfPrompt = parent;
        }});
    }
    bool complete() const { return api && mqtt && status && save && cancel && restore; }

    QLineEdit *api = nullptr;
    QLineEdit *mqtt = nullptr;
    QLabel *status = nullptr;
    QPushButton *save = nullptr;
    QPushButton *cancel = nullptr;
    QPushButton *restore = nullptr;
    QStringList prompts;
    QWidget *parentOfPrompt = nullptr;
};

// The addresses as stored for the next start, both copies.
QString storedAddresses()
{
    QSettings copy;
    return QStringList{Config::instance()->getApiUrl(), Config::instance()->getMqttUrl(),
                       copy.value("Server/apiUrl", "-").toString(), copy.value("Server/mqttUrl", "-").toString()}
        .join(QLatin1Char('|'));
}

} // namespace

class SettingsDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void opensWithTheStoredAddressesAndEnvironment();
    void saveChecksTheFieldsInOrder_data();
    void saveChecksTheFieldsInOrder();
    void restoreFillsTheDefaultsAndStoresNothing_data();
    void restoreFillsTheDefaultsAndStoresNothing();

private:
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
};

void SettingsDialogTest::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("zorvanta-settings-dialog-test"));
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_sandbox->root() + "/settings");
    Config::useCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
}

void SettingsDialogTest::cleanupTestCase()
{
    m_sandbox.reset();
}

void SettingsDialogTest::init()
{
    QSettings().clear();
    Config::instance()->setEnv(QStringLiteral("prod"));
    Config::instance()->setApiUrl(StoredApi);
    Config::instance()->setMqttUrl(StoredMqtt);
}

void SettingsDialogTest::opensWithTheStoredAddressesAndEnvironment()
{
    Config::instance()->setEnv(QStringLiteral("dev"));
    Config::instance()->setApiUrl(StoredApi);
    SettingsDialog dialog;
    DialogParts parts(dialog);
    QVERIFY(parts.complete());

    QCOMPARE(dialog.objectName(), QStringLiteral("SettingsDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("澜雀 - 设置"));
    QVERIFY(dialog.isModal());
    QCOMPARE(dialog.minimumSize(), QSize(600, 450));
    QCOMPARE(dialog.maximumSize(), QSize(600, 450));
    QCOMPARE(parts.api->text(), StoredApi);
    QCOMPARE(parts.mqtt->text(), QStringLiteral("ws://127.0.0.1:9885/websocket"));
    QCOMPARE(parts.api->placeholderText(), QStringLiteral("https://api.zorvanta.com"));
    QCOMPARE(parts.mqtt->placeholderText(), QStringLiteral("mqtt://api.zorvanta.com:1883"));
    QCOMPARE(parts.status->text(), QString());
    QVERIFY(parts.save->isDefault());

    QStringList labels;
    for (QLabel *label : dialog.findChildren<QLabel *>())
        labels << label->text();
    QVERIFY2(labels.contains(QStringLiteral("当前环境: dev")), qPrintable(labels.join(", ")));
    QVERIFY(labels.contains(QStringLiteral("API 服务器:")));
    QVERIFY(labels.contains(QStringLiteral("MQTT 服务器:")));

    // Return in a field saves: the default button takes it.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    parts.api->setFocus();
    QTest::keyClick(parts.api, Qt::Key_Return);
    QCOMPARE(parts.prompts.size(), 1);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void SettingsDialogTest::saveChecksTheFieldsInOrder_data()
{
    QTest::addColumn<QString>("api");
    QTest::addColumn<QString>("mqtt");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("colour");

    const QString apiEmpty = QStringLiteral("API 服务器地址不能为空");
    const QString mqttEmpty = QStringLiteral("MQTT 服务器地址不能为空");
    QTest::newRow("both only spaces") << "   " << "  " << apiEmpty << "#ff4d4f";
    QTest::newRow("api empty, mqtt given") << "" << "mqtt://h:1883" << apiEmpty << "#ff4d4f";
    QTest::newRow("api given, mqtt empty") << "https://a.example.test" << "" << mqttEmpty << "#ff4d4f";
    QTest::newRow("spaces around both") << "  https://a.example.test \t" << " mqtt://127.0.0.1:1883 "
                                        << "设置已保存" << "#52c41a";
    // No check of the form beyond emptiness.
    QTest::newRow("not a url") << "api" << "broker" << "设置已保存" << "#52c41a";
}

void SettingsDialogTest::saveChecksTheFieldsInOrder()
{
    QFETCH(QString, api);
    QFETCH(QString, mqtt);
    QFETCH(QString, status);
    QFETCH(QString, colour);

    const QString before = storedAddresses();
    SettingsDialog dialog;
    DialogParts parts(dialog);
    QVERIFY(parts.complete());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    parts.api->setText(api);
    parts.mqtt->setText(mqtt);
    QTest::mouseClick(parts.save, Qt::LeftButton);

    QCOMPARE(parts.status->text(), status);
    QCOMPARE(parts.status->styleSheet(), QStringLiteral("color: %1;").arg(colour));
    const bool saved = colour == QLatin1String("#52c41a");
    if (saved) {
        const QString a = api.trimmed();
        const QString m = mqtt.trimmed();
        QCOMPARE(storedAddresses(), QStringList({a, m, a, m}).join(QLatin1Char('|')));
        QCOMPARE(parts.prompts, QStringList{"设置: 服务器设置已保存，重启应用后生效。"});
        QCOMPARE(parts.parentOfPrompt, &dialog);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
    } else {
        QCOMPARE(storedAddresses(), before);
        QVERIFY(parts.prompts.isEmpty());
        QVERIFY(dialog.isVisible());
        // What was typed stays for the user to correct.
        QCOMPARE(parts.api->text(), api);
        QCOMPARE(parts.mqtt->text(), mqtt);
    }
}

void SettingsDialogTest::restoreFillsTheDefaultsAndStoresNothing_data()
{
    QTest::addColumn<bool>("byCancel");
    QTest::newRow("then cancel") << true;
    QTest::newRow("then close the window") << false;
}

void SettingsDialogTest::restoreFillsTheDefaultsAndStoresNothing()
{
    QFETCH(bool, byCancel);

    const QString before = storedAddresses();
    SettingsDialog dialog;
    DialogParts parts(dialog);
    QVERIFY(parts.complete());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QTest::mouseClick(parts.restore, Qt::LeftButton);
    QCOMPARE(parts.api->text(), QStringLiteral("https://api.zorvanta.com"));
    QCOMPARE(parts.mqtt->text(), QStringLiteral("mqtt://api.zorvanta.com:1883"));
    QCOMPARE(parts.status->text(), QStringLiteral("已恢复默认设置"));
    QCOMPARE(parts.status->styleSheet(), QStringLiteral("color: #c08104;"));
    QCOMPARE(storedAddresses(), before);

    if (byCancel)
        QTest::mouseClick(parts.cancel, Qt::LeftButton);
    else
        dialog.close();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(storedAddresses(), before);
    QVERIFY(parts.prompts.isEmpty());
}

QTEST_MAIN(SettingsDialogTest)
#include "tst_settings_dialog.moc"
