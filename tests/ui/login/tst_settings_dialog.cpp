/*
 * Drives the settings dialog as a user would, against in-memory credentials and redirected
 * settings, and checks which server and broker addresses it accepts, stores and announces. The
 * simpler tests compare the addresses held by Config and QSettings before and after a click. The
 * last one runs local HTTP servers and brokers, signs in, changes the addresses, then builds a
 * second set of client services to see whether the saved token is still sent. The dialog and the
 * services share one Config instance, so the addresses are put back before each data row, and the
 * settings path has to be redirected before anything reads them.
 */
#include "core/Config.h"
#include "mqtt/MqttClient.h"
#include "network/AuthApi.h"
#include "network/HttpClient.h"
#include "platform/MemoryCredentialStore.h"
#include "session/AuthManager.h"
#include "session/SessionFixture.h"
#include "support/Broker.h"
#include "support/HttpTestServer.h"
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
using ZvTest::HttpReply;
using ZvTest::HttpRequestRecord;

namespace {

const QString StoredApi = QStringLiteral("https://chat.example.test");
const QString StoredMqtt = QStringLiteral("wss://chat.example.test/websocket");

// The dialog's parts, found as a user finds them: by their texts.
struct DialogParts
{
    // The prompt callback captures this object, so it must stay where it was built for as long as
    // the dialog may prompt. The tests declare it right after the dialog and never copy it.
    explicit DialogParts(SettingsDialog &dialog)
    {
        // The fields and the status label are looked up by object name, the buttons by their
        // visible text. Renaming either in the dialog leaves a pointer null here.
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
        // Prompts arrive as "title: text" strings, so a test can compare the whole list and
        // thereby also prove that nothing else was announced.
        dialog.setPrompts({[this](QWidget *parent, const QString &title, const QString &text) {
            prompts << title + ": " + text;
            parentOfPrompt = parent;
        }});
    }
    // Tests check this first, because the pointers are used afterwards without a null check.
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

// The services one start of the client makes, on the API address the settings name then.
struct StartUp
{
    // The base address is read from Config once, at construction. To see what a changed address
    // does at the next start, a test builds another StartUp.
    StartUp()
    {
        http.setBaseUrl(Config::instance()->getApiUrl());
        // Both outcomes go into one list, so comparing it with a single entry also proves that the
        // other signal did not fire and that none fired twice.
        QObject::connect(&manager, &AuthManager::loginSuccess, &manager,
                         [this](const UserPtr &user) { events << "loginSuccess " + user->uid; });
        QObject::connect(&manager, &AuthManager::loginFailed, &manager,
                         [this](const QString &error) { events << "loginFailed " + error; });
    }

    // As the start-up does: the saved token goes on the HTTP client only for an automatic sign-in.
    bool signInAutomatically()
    {
        const Config *config = Config::instance();
        // Automatic sign-in needs the flag, a token and a user id. If one is lacking, the HTTP
        // client is left without a token and no request is started.
        if (!config->getAutoLogin() || config->getAccessToken().isEmpty() || config->getUserUid().isEmpty())
            return false;
        // The token has to be on the client before the sign-in starts, since the profile request
        // is expected to carry it as its bearer.
        http.setAccessToken(config->getAccessToken());
        manager.tryAutoLogin();
        return true;
    }

    // Declaration order matters: api points to http, and manager points to api and mqtt. Members
    // are built top to bottom and destroyed in reverse, so the manager goes before the services it
    // uses.
    HttpClient http;
    AuthApi api{&http};
    MqttClient mqtt;
    AuthManager manager{&api, &mqtt};
    QStringList events;
};

// A broker that admits only the session's user with A's token: a CONNECT carrying it shows in
// its log as that user's.
std::unique_ptr<ZvTest::Broker> startBroker()
{
    // Returns null when the broker does not start, so callers must check the pointer before asking
    // for a port or a log.
    auto broker = std::make_unique<ZvTest::Broker>(ZvTest::Broker::Mode::PasswordFile);
    broker->setCredentials(QStringLiteral("agent-1"), QStringLiteral("access-A"));
    if (!broker->start())
        broker.reset();
    return broker;
}

// Counts over the broker's whole log, which keeps growing. A caller interested in one phase takes
// the count before it and compares the difference.
int signInsSeen(const ZvTest::Broker &broker)
{
    return broker.logText().count(QStringLiteral("u'agent-1'"));
}

// A service that signs "u-1" in and answers the profile of whatever token it is sent; while
// holdProfile is set, it holds that answer back.
void serveAccount(ZvTest::HttpTestServer &server, const bool &holdProfile)
{
    // The flag is captured by reference, so a test can switch between held and immediate profile
    // answers while the server runs, without installing a new handler.
    server.setHandler([&holdProfile](const HttpRequestRecord &r) -> std::optional<HttpReply> {
        if (r.path == QLatin1String("/auth/v1/login"))
            return ZvTest::signInReply("access-A", "refresh-A", "u-1", "agent-1");
        if (r.path != QLatin1String("/api/v1/user/profile"))
            return std::nullopt;
        HttpReply reply = HttpReply::envelope(200, ZvTest::userJson("u-1", "agent-1"));
        return holdProfile ? reply.held() : reply;
    });
}

// "A" or "B" and the bearer of every request that carried one.
QStringList bearersSeen(const ZvTest::HttpTestServer &a, const ZvTest::HttpTestServer &b)
{
    QStringList seen;
    for (const auto &[name, server] : {std::pair{"A", &a}, std::pair{"B", &b}}) {
        for (const HttpRequestRecord &r : server->requests()) {
            if (r.hasHeader("Authorization"))
                seen << QLatin1String(name) + QLatin1Char(' ') + QString::fromUtf8(r.header("Authorization"));
        }
    }
    return seen;
}

// The addresses as stored for the next start, both copies.
QString storedAddresses()
{
    QSettings copy;
    return QStringList{Config::instance()->getApiUrl(), Config::instance()->getMqttUrl(),
                       copy.value("Server/apiUrl", "-").toString(), copy.value("Server/mqttUrl", "-").toString()}
        .join(QLatin1Char('|'));
}

} // namespace

// Qt Test runs the private slots as test functions and pairs each with the slot of the same name
// ending in _data. init() runs again before each data row, so rows do not inherit addresses or
// sessions from one another.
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
    void savedSessionStaysWithTheServerThatIssuedIt_data();
    void savedSessionStaysWithTheServerThatIssuedIt();

private:
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
    // Shared with Config, which lets a test look at the stored credentials directly instead of
    // through Config's getters.
    std::shared_ptr<Platform::MemoryCredentialStore> m_store;
};

void SettingsDialogTest::initTestCase()
{
    // A default-constructed QSettings takes its location from these two names, so they are set
    // before the first one is made.
    QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("zorvanta-settings-dialog-test"));
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    // setPath does not affect QSettings objects that already exist, so it comes before any use of
    // Config or QSettings here. The sandbox has to exist first, as its root is part of the path.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_sandbox->root() + "/settings");
    m_store = std::make_shared<Platform::MemoryCredentialStore>();
    Config::useCredentialStore(m_store);
}

void SettingsDialogTest::cleanupTestCase()
{
    m_sandbox.reset();
}

void SettingsDialogTest::init()
{
    QSettings().clear();
    Config::instance()->clearUserData();
    // The environment is set before the addresses because switching it replaces the stored MQTT
    // address; in the other order StoredMqtt would be lost.
    Config::instance()->setEnv(QStringLiteral("prod"));
    Config::instance()->setApiUrl(StoredApi);
    Config::instance()->setMqttUrl(StoredMqtt);
}

void SettingsDialogTest::opensWithTheStoredAddressesAndEnvironment()
{
    // Switching to dev brings in that environment's MQTT address. Putting only the API address
    // back leaves a mixed pair, which shows that the dialog displays what is stored and not a
    // preset for the environment.
    Config::instance()->setEnv(QStringLiteral("dev"));
    Config::instance()->setApiUrl(StoredApi);
    SettingsDialog dialog;
    DialogParts parts(dialog);
    QVERIFY(parts.complete());

    QCOMPARE(dialog.objectName(), QStringLiteral("SettingsDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("澜雀 - 设置"));
    QVERIFY(dialog.isModal());
    // Equal minimum and maximum sizes mean that the window cannot be resized.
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
    // Both stored addresses are usable, so this save goes through: one confirmation and an
    // accepted dialog.
    QTest::keyClick(parts.api, Qt::Key_Return);
    QCOMPARE(parts.prompts.size(), 1);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void SettingsDialogTest::saveChecksTheFieldsInOrder_data()
{
    QTest::addColumn<QString>("api");
    QTest::addColumn<QString>("mqtt");
    QTest::addColumn<QString>("status");
    // Names the field expected to turn red. An empty value means the pair is accepted, and the
    // test takes its whole success branch from that.
    QTest::addColumn<QString>("markedField");

    const QString apiEmpty = QStringLiteral("API 服务器地址不能为空");
    const QString mqttEmpty = QStringLiteral("MQTT 服务器地址不能为空");
    const QString apiUnusable = QStringLiteral("API 服务器地址无效：须以 http:// 或 https:// 开头并含主机名");
    const QString mqttUnusable =
        QStringLiteral("MQTT 服务器地址无效：须为含主机名的 mqtt(s)://、ws(s):// 地址，或“主机:端口”");
    const QString saved = QStringLiteral("设置已保存");
    const QString goodApi = QStringLiteral("https://a.example.test");
    const QString goodMqtt = QStringLiteral("wss://a.example.test/websocket");

    // Spaces alone count as empty, and with both fields empty the API field is the one reported.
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
    // Both are unusable here, so the row pins the order of the checks: one message, one mark, on
    // the API field.
    QTest::newRow("api bad, mqtt bad: the api first") << "htp:/x" << "http://x" << apiUnusable << "api";
    QTest::newRow("mqtt: http") << goodApi << "http://broker.example.test" << mqttUnusable << "mqtt";
    QTest::newRow("mqtt: no host") << goodApi << "wss:///websocket" << mqttUnusable << "mqtt";
    QTest::newRow("mqtt: spaces in the host") << goodApi << "mqtt://bad host:1883" << mqttUnusable << "mqtt";
    QTest::newRow("mqtt: a scheme it does not speak") << goodApi << "stomp://a.example.test/stomp" << mqttUnusable
                                                      << "mqtt";
    QTest::newRow("http with a port") << "http://127.0.0.1:9003" << "ws://127.0.0.1:9885/websocket" << saved << "";
    // Read by the MQTT client as plain TCP.
    QTest::newRow("mqtt: host and port alone") << goodApi << "broker.example.test:1883" << saved << "";
    // A bare host name passes for MQTT, while the API field refuses "api.example.test" for want of
    // a scheme.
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

    // Taken before the dialog exists, so a refused save can be shown to have left all four stored
    // values alone.
    const QString before = storedAddresses();
    SettingsDialog dialog;
    DialogParts parts(dialog);
    QVERIFY(parts.complete());
    dialog.show();
    // Waits for an active window, not merely an exposed one, because the refusal branch checks
    // keyboard focus.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    parts.api->setText(api);
    parts.mqtt->setText(mqtt);
    QTest::mouseClick(parts.save, Qt::LeftButton);

    QCOMPARE(parts.status->text(), status);
    const bool saved = markedField.isEmpty();
    // Green goes with a saved pair, red with a refused one. The same red in a field's style sheet
    // is what marked() looks for.
    QCOMPARE(parts.status->styleSheet(), QStringLiteral("color: %1;").arg(saved ? "#52c41a" : "#ff4d4f"));
    const auto marked = [](QLineEdit *edit) { return edit->styleSheet().contains(QStringLiteral("#ff4d4f")); };
    QCOMPARE(marked(parts.api), markedField == QLatin1String("api"));
    QCOMPARE(marked(parts.mqtt), markedField == QLatin1String("mqtt"));
    if (saved) {
        const QString a = api.trimmed();
        const QString m = mqtt.trimmed();
        // Expects the trimmed pair twice, once from Config and once from QSettings, in the order
        // storedAddresses() joins them.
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
    // The mark goes on any edit, not on a correction: "htp:/bad address" with an "x" added is
    // still unusable.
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

    // Restoring changes just the two fields and the status line. Storing would still take a click
    // on save, so the stored addresses are compared here and again after the dialog closes.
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
    // A dialog that was never closed also reports Rejected, so visibility is what proves that it
    // was dismissed.
    QVERIFY(!dialog.isVisible());
    QCOMPARE(storedAddresses(), before);
    QVERIFY(parts.prompts.isEmpty());
}

void SettingsDialogTest::savedSessionStaysWithTheServerThatIssuedIt_data()
{
    // How the session was saved: "signed in" on A with broker A, or by an earlier release
    // naming no server, or naming A but no broker.
    QTest::addColumn<QString>("saved");
    // "dialog" saves through the settings dialog while a client runs, "file" writes to Config with
    // no client running, and "none" leaves the addresses alone.
    QTest::addColumn<QString>("change");
    // {A} and {B}: the two services' addresses, "http://127.0.0.1:<port>"; {portA}: A's port.
    QTest::addColumn<QString>("newApi");
    // {MA} and {MB}: the two brokers' addresses, "mqtt://127.0.0.1:<port>"; {portMA}: A's port.
    QTest::addColumn<QString>("newMqtt");
    // Whether the saved session survives to the next start. It does when API address and broker
    // both still mean the ones that issued it.
    QTest::addColumn<bool>("kept");
    QTest::newRow("another address saved in the dialog") << "signed in" << "dialog" << "{B}" << "{MA}" << false;
    QTest::newRow("the same addresses saved again") << "signed in" << "dialog" << "{A}" << "{MA}" << true;
    QTest::newRow("the same addresses spelled otherwise")
        << "signed in" << "dialog" << " HTTP://127.0.0.1:{portA}// " << "tcp://127.0.0.1:{portMA}" << true;
    QTest::newRow("the same broker as host and port")
        << "signed in" << "dialog" << "{A}" << "127.0.0.1:{portMA}" << true;
    QTest::newRow("another broker saved in the dialog") << "signed in" << "dialog" << "{A}" << "{MB}" << false;
    // Host and port match, but a WebSocket address counts as a different broker from a plain TCP
    // one, so the session ends.
    QTest::newRow("the same broker over another transport")
        << "signed in" << "dialog" << "{A}" << "ws://127.0.0.1:{portMA}" << false;
    QTest::newRow("another address written into the settings file")
        << "signed in" << "file" << "{B}" << "{MA}" << false;
    QTest::newRow("another broker written into the settings file")
        << "signed in" << "file" << "{A}" << "{MB}" << false;
    // Saved before a session named its server or its broker: nobody can tell whose it is, so
    // none is sent.
    QTest::newRow("a session that names no server") << "no server" << "none" << "{A}" << "{MA}" << false;
    QTest::newRow("a session that names no broker") << "no broker" << "none" << "{A}" << "{MA}" << false;
}

// Service A issued the saved session for broker A; an automatic sign-in there goes unanswered,
// the user saves other addresses and quits. The next start sends A's token to no other server or
// broker, and nothing of that session stays in the store; the same addresses saved keep it, and
// its automatic sign-in reaches broker A.
void SettingsDialogTest::savedSessionStaysWithTheServerThatIssuedIt()
{
    QFETCH(QString, saved);
    QFETCH(QString, change);
    QFETCH(QString, newApi);
    QFETCH(QString, newMqtt);
    QFETCH(bool, kept);

    QVERIFY2(ZvTest::Broker::isAvailable(), "mosquitto not installed");
    const std::unique_ptr<ZvTest::Broker> brokerA = startBroker();
    const std::unique_ptr<ZvTest::Broker> brokerB = startBroker();
    QVERIFY(brokerA && brokerB);
    const QString mqttA = QStringLiteral("mqtt://127.0.0.1:%1").arg(brokerA->port());
    // The placeholders can be filled in any order: "{MA}" does not occur inside "{portMA}",
    // because the brace is part of the pattern.
    newMqtt.replace("{MA}", mqttA)
        .replace("{MB}", QStringLiteral("mqtt://127.0.0.1:%1").arg(brokerB->port()))
        .replace("{portMA}", QString::number(brokerA->port()));

    ZvTest::HttpTestServer a;
    ZvTest::HttpTestServer b;
    QVERIFY(a.listen() && b.listen());
    bool holdProfile = false;
    serveAccount(a, holdProfile);
    serveAccount(b, holdProfile);
    const QString apiA = a.baseUrl().chopped(1);
    newApi.replace("{A}", apiA).replace("{B}", b.baseUrl().chopped(1)).replace("{portA}", QString::number(a.port()));
    Config *config = Config::instance();
    config->setApiUrl(apiA);
    config->setMqttUrl(mqttA);

    if (saved == QLatin1String("signed in")) {
        // Lives only in this block. Leaving it destroys the services, as quitting the client
        // would, and the session remains in the store.
        StartUp earlier;
        earlier.manager.login(QStringLiteral("agent-1"), QStringLiteral("secret"), QString(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(earlier.events, QStringList{"loginSuccess u-1"}, 10000);
        // Waiting for the connection ensures that this sign-in is part of the count taken below
        // and not mistaken for one by the next start.
        QTRY_VERIFY_WITH_TIMEOUT(earlier.mqtt.isConnected(), 10000);
    } else {
        // Writes a session directly. "no server" leaves both addresses blank, while "no broker"
        // names A and leaves just the broker blank.
        ZvTest::saveSession("access-A", "refresh-A", "u-1", true,
                            saved == QLatin1String("no server") ? QString() : apiA, QString());
    }
    const int signInsAtA = signInsSeen(*brokerA);
    // Confirms that there is a token to lose; otherwise the later checks for an empty store would
    // prove nothing.
    QCOMPARE(m_store->value("user/accessToken"), QStringLiteral("access-A"));

    if (change == QLatin1String("dialog")) {
        StartUp first;
        // Set before the automatic sign-in, so that its profile request stays open on A while the
        // addresses are changed.
        holdProfile = true;
        QVERIFY(first.signInAutomatically());
        QVERIFY(a.waitForHeld(1, 10000));
        // The start-up's bound passed: the sign-in dialog shows, and from it the settings.
        first.manager.abandonAutoLogin();
        SettingsDialog dialog;
        // Gives the dialog the running session's manager. When the session is not kept, saving has
        // to clear the token from this manager's HTTP client too, as checked below.
        dialog.setAuthManager(&first.manager);
        DialogParts parts(dialog);
        QVERIFY(parts.complete());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        parts.api->setText(newApi);
        parts.mqtt->setText(newMqtt);
        QTest::mouseClick(parts.save, Qt::LeftButton);
        // The user is told about the sign-out only when one happens; for the same server and
        // broker the plain confirmation stands.
        const QString said = kept ? QString() : QStringLiteral("\n已退出原服务器上保存的登录，请重新登录。");
        QCOMPARE(parts.prompts, QStringList{"设置: 服务器设置已保存，立即生效。" + said});
        QCOMPARE(config->getApiUrl(), newApi.trimmed());
        QCOMPARE(config->getMqttUrl(), newMqtt);
        // The ended session's token stays on no client either.
        QCOMPARE(first.http.accessToken(), kept ? QStringLiteral("access-A") : QString());
        // The answer held back until now arrives after the sign-in was abandoned and the addresses
        // were saved. It must raise neither success nor failure, so the event list has to remain
        // empty.
        a.releaseAll();
        QTest::qWait(100);
        QCOMPARE(first.events, QStringList());
        holdProfile = false;
    } else if (change == QLatin1String("file")) {
        // Bypasses the dialog, so nothing ends the session at this point. The mismatch has to be
        // dealt with by the next start.
        config->setApiUrl(newApi);
        config->setMqttUrl(newMqtt);
    }

    // Drops the requests of the earlier phases, so that the bearers seen below belong to the next
    // start alone. The broker logs are not cleared, hence the baseline count.
    a.clearRequests();
    b.clearRequests();
    StartUp next;
    // The result is not asserted. A start without a session to resume goes straight on to the
    // checks, and one that does sign in gets time to finish.
    if (next.signInAutomatically())
        QTRY_VERIFY_WITH_TIMEOUT(!next.events.isEmpty(), 10000);
    QTest::qWait(100);
    if (kept) {
        QCOMPARE(next.events, QStringList{"loginSuccess u-1"});
        QCOMPARE(bearersSeen(a, b), QStringList{"A Bearer access-A"});
        QTRY_VERIFY_WITH_TIMEOUT(next.mqtt.isConnected(), 10000);
        // Exactly one more sign-in than the baseline: the session was resumed once, on broker A.
        QCOMPARE(signInsSeen(*brokerA), signInsAtA + 1);
        QCOMPARE(signInsSeen(*brokerB), 0);
        // The fields are access token, refresh token, user id, and the remember and automatic
        // sign-in flags. A cleared session reads "|||-|-".
        QCOMPARE(ZvTest::savedSession(), QStringLiteral("access-A|refresh-A|u-1|remember|auto"));
        QCOMPARE(m_store->value("user/accessToken"), QStringLiteral("access-A"));
        return;
    }
    // Together with the wait above this gives a stray connection about 300 ms to show up, since
    // something that must not happen cannot be waited for.
    QTest::qWait(200);
    // No CONNECT was tried, and no broker saw one with A's token.
    QCOMPARE(next.mqtt.state(), MqttConnectionState::Disconnected);
    QCOMPARE(signInsSeen(*brokerB), 0);
    QCOMPARE(signInsSeen(*brokerA), signInsAtA);
    QCOMPARE(bearersSeen(a, b), QStringList());
    QCOMPARE(ZvTest::savedSession(), QStringLiteral("|||-|-"));
    // The joined string is empty only if both addresses are, so one comparison covers the server
    // and the broker the session named.
    QCOMPARE(config->getSessionApiUrl() + config->getSessionMqttUrl(), QString());
    // Looks at the whole credential store and not just the access token, so a leftover refresh
    // token would fail here too.
    QCOMPARE(m_store->count(), 0);
    QCOMPARE(next.http.accessToken(), QString());
}

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because a class with Q_OBJECT is defined in a source file.
QTEST_MAIN(SettingsDialogTest)
#include "tst_settings_dialog.moc"
