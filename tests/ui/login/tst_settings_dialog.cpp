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
    QTest::addColumn<QString>("markedField");

    const QString apiEmpty = QStringLiteral("API 服务器地址不能为空");
    const QString mqttEmpty = QStringLiteral("MQTT 服务器地址不能为空");
    const QString apiUnusable = QStringLiteral("API 服务器地址无效：须以 http:// 或 https:// 开头并含主机名");
    const QString mqttUnusable =
        QStringLiteral("MQTT 服务器地址无效：须为含主机名的 mqtt(s)://、ws(s):// 地址，或“主机:端口”");
    const QString saved = QStringLiteral("设置已保存");
    const QString goodApi = QStringLiteral("https://a.example.test");
    const QString goodMqtt = QStringLiteral("wss://a.example.test/websocket");

    QTest::newRow("both only spaces") << "   " << "  " << apiEmpty << "api";
    QTest::newRow("api empty, mqtt given") << "" << "mqtt://h:1883" << apiEmpty << "api";
    QTest::newRow("api given, mqtt empty") << goodApi << "" << mqttEmpty << "mqtt";
    QTest::newRow("spaces around both") << "  https://a.example.test \t" << " mqtt://127.0.0.1:1883 " << saved << "";
    QTest::newRow("api: bad scheme") << "htp:/bad address" << goodMqtt << apiUnusable << "api";
    QTest::newRow("api: no scheme") << "api.example.test" << goodMqtt << apiUnusable << "api";
    QTest::newRow("api: a scheme it does not speak") << "ftp://files.example.test" << goodMqtt << apiUnusable << "api";
    QTest::newRow("api: no host") << "http://" << goodMqtt << apiUnusable << "api";
    QTest::newRow("api: a path but no host") << "https:///api" << goodMqtt << apiUnusable << "api";
    QTest::newRow("api: spaces in the host") << "http://bad host.example.test" << goodMqtt << apiUnusable << "api";
    QTest::newRow("api bad, mqtt bad: the api first") << "htp:/x" << "http://x" << apiUnusable << "api";
    QTest::newRow("mqtt: http") << goodApi << "http://broker.example.test" << mqttUnusable << "mqtt";
    QTest::newRow("mqtt: no host") << goodApi << "wss:///websocket" << mqttUnusable << "mqtt";
    QTest::newRow("mqtt: spaces in the host") << goodApi << "mqtt://bad host:1883" << mqttUnusable << "mqtt";
    QTest::newRow("mqtt: a scheme it does not speak") << goodApi << "stomp://a.example.test/stomp" << mqttUnusable
                                                      << "mqtt";
    QTest::newRow("http with a port") << "http://127.0.0.1:9003" << "ws://127.0.0.1:9885/websocket" << saved << "";
    // Read by the MQTT client as plain TCP.
    QTest::newRow("mqtt: host and port alone") << goodApi << "broker.example.test:1883" << saved << "";
    QTest::newRow("mqtt: a host alone") << goodApi << "broker" << saved << "";
    QTest::newRow("mqtt: tls") << goodApi << "mqtts://broker.example.test:8883" << saved << "";
}

// An address the clients cannot use is refused at its field; a usable pair is saved and applies
// at once, as the confirmation says.
void SettingsDialogTest::saveChecksTheFieldsInOrder()
{
    QFETCH(QString, api);
    QFETCH(QString, mqtt);
    QFETCH(QString, status);
    QFETCH(QString, markedField);

    const QString before = storedAddresses();
    SettingsDialog dialog;
    DialogParts parts(dialog);
    QVERIFY(parts.complete());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    parts.api->setText(api);
    parts.mqtt->setText(mqtt);
    QTest::mouseClick(parts.save, Qt::LeftButton);

    QCOMPARE(parts.status->text(), status);
    const bool saved = markedField.isEmpty();
    QCOMPARE(parts.status->styleSheet(), QStringLiteral("color: %1;").arg(saved ? "#52c41a" : "#ff4d4f"));
    const auto marked = [](QLineEdit *edit) { return edit->styleSheet().contains(QStringLiteral("#ff4d4f")); };
    QCOMPARE(marked(parts.api), markedField == QLatin1String("api"));
    QCOMPARE(marked(parts.mqtt), markedField == QLatin1String("mqtt"));
    if (saved) {
        const QString a = api.trimmed();
        const QString m = mqtt.trimmed();
        QCOMPARE(storedAddresses(), QStringList({a, m, a, m}).join(QLatin1Char('|')));
        QCOMPARE(parts.prompts, QStringList{"设置: 服务器设置已保存，立即生效。"});
        QCOMPARE(parts.parentOfPrompt, &dialog);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        return;
    }
    QCOMPARE(storedAddresses(), before);
    QVERIFY(parts.prompts.isEmpty());
    QVERIFY(dialog.isVisible());
    // What was typed stays for the user to correct, where the cursor already is.
    QCOMPARE(parts.api->text(), api);
    QCOMPARE(parts.mqtt->text(), mqtt);
    QLineEdit *field = markedField == QLatin1String("api") ? parts.api : parts.mqtt;
    QCOMPARE(QApplication::focusWidget(), field);
    // Typing in it takes the mark away.
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClicks(field, QStringLiteral("x"));
    QVERIFY(!marked(field));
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
