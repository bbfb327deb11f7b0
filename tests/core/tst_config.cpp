/*
 * Tests Config over a settings file on disk and a credential store held in memory. A typical test
 * plants a file, builds a Config with freshConfig(), changes it and then looks at the getters, the
 * file and the store. Destroying the Config and building another over the same file and store
 * plays the next start of the client, which shows what outlives a run. One rule runs through the
 * credential tests: a token or password may stand in the store or in memory, but not stay in the
 * file or reach the log.
 */
#include "core/Config.h"
#include "core/LogSink.h"
#include "platform/MemoryCredentialStore.h"
#include "support/SettingsSandbox.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <functional>
#include <memory>

using namespace Zorvanta;
using Platform::MemoryCredentialStore;

namespace {

// The API addresses the two environments write; the tests tell by them which set was applied.
const QString ProdApi = QStringLiteral("https://api.zorvanta.com");
const QString DevApi = QStringLiteral("http://127.0.0.1:9003");

// Every key of the file with a value different from its default, its setter and its getter.
struct KeyCase
{
    const char *key;
    QVariant defaultValue;
    // Has to differ from the default, or the check of the setter would pass with a setter that
    // does nothing.
    QVariant otherValue;
    std::function<void(Config &, const QVariant &)> set;
    std::function<QVariant(const Config &)> get;
};

// `k` has to be a string literal, since it is joined to "other-" at compile time: app/theme gets
// "other-app/theme". Each key thus has its own value, and a setter that wrote to a neighbour's key
// would be noticed.
#define TEXT_KEY(k, def, setter, getter)                                                        \
    KeyCase { k, QVariant(QString(def)), QVariant(QStringLiteral("other-" k)),                  \
              [](Config &c, const QVariant &v) { c.setter(v.toString()); },                    \
              [](const Config &c) { return QVariant(c.getter()); } }
#define BOOL_KEY(k, def, setter, getter)                                                        \
    KeyCase { k, QVariant(bool(def)), QVariant(!bool(def)),                                     \
              [](Config &c, const QVariant &v) { c.setter(v.toBool()); },                      \
              [](const Config &c) { return QVariant(c.getter()); } }
// The other value is the default plus 17, so the 60 of mqtt/keepAlive becomes 77.
#define INT_KEY(k, def, setter, getter)                                                         \
    KeyCase { k, QVariant(int(def)), QVariant(int(def) + 17),                                   \
              [](Config &c, const QVariant &v) { c.setter(v.toInt()); },                       \
              [](const Config &c) { return QVariant(c.getter()); } }

// The default is what a getter answers with no value stored, which need not be what an environment
// writes: ui/showSwitchServer is true here and false in the file of a first run.
const QList<KeyCase> &keyCases()
{
    static const QList<KeyCase> cases = {
        TEXT_KEY("app/env", "prod", setEnv, getEnv),
        TEXT_KEY("server/apiUrl", ProdApi, setApiUrl, getApiUrl),
        TEXT_KEY("server/mqttUrl", "wss://api.zorvanta.com/websocket", setMqttUrl, getMqttUrl),
        TEXT_KEY("server/stompUrl", "wss://api.zorvanta.com/stomp", setStompUrl, getStompUrl),
        TEXT_KEY("server/htmlUrl", "https://www.zorvanta.com", setHtmlUrl, getHtmlUrl),
        TEXT_KEY("server/mqttPath", "/websocket", setMqttPath, getMqttPath),
        TEXT_KEY("user/uid", "", setUserUid, getUserUid),
        TEXT_KEY("user/username", "", setUsername, getUsername),
        TEXT_KEY("user/nickname", "", setNickname, getNickname),
        TEXT_KEY("user/avatar", "", setAvatar, getAvatar),
        TEXT_KEY("user/type", "", setUserType, getUserType),
        TEXT_KEY("user/orgUid", "", setOrgUid, getOrgUid),
        BOOL_KEY("user/rememberPassword", false, setRememberPassword, getRememberPassword),
        BOOL_KEY("user/autoLogin", false, setAutoLogin, getAutoLogin),
        TEXT_KEY("app/language", "zh_CN", setLanguage, getLanguage),
        TEXT_KEY("app/notificationSound", "default", setNotificationSound, getNotificationSound),
        TEXT_KEY("app/theme", "light", setTheme, getTheme),
        BOOL_KEY("app/notificationsEnabled", true, setNotificationsEnabled, getNotificationsEnabled),
        BOOL_KEY("app/soundEnabled", true, setSoundEnabled, getSoundEnabled),
        BOOL_KEY("ui/showSwitchServer", true, setShowSwitchServer, getShowSwitchServer),
        BOOL_KEY("ui/showScanLogin", true, setShowScanLogin, getShowScanLogin),
        TEXT_KEY("ui/logoUrl", "https://www.zorvanta.com/logo.png", setLogoUrl, getLogoUrl),
        TEXT_KEY("ui/logoName", QStringLiteral("澜雀"), setLogoName, getLogoName),
        BOOL_KEY("ui/showCreateGroup", true, setShowCreateGroup, getShowCreateGroup),
        BOOL_KEY("ui/showCreateLLM", true, setShowCreateLLM, getShowCreateLLM),
        BOOL_KEY("ui/showContacts", true, setShowContacts, getShowContacts),
        BOOL_KEY("ui/showFavorite", true, setShowFavorite, getShowFavorite),
        TEXT_KEY("ui/userPrivacyUrl", "https://www.zorvanta.com/pages/privacy.html", setUserPrivacyUrl,
                 getUserPrivacyUrl),
        INT_KEY("chat/maxThreadsInMemory", 300, setMaxThreadsInMemory, getMaxThreadsInMemory),
        INT_KEY("chat/maxThreadsPersisted", 200, setMaxThreadsPersisted, getMaxThreadsPersisted),
        BOOL_KEY("chat/showTypingIndicator", true, setShowTypingIndicator, getShowTypingIndicator),
        INT_KEY("mqtt/keepAlive", 60, setMqttKeepAlive, getMqttKeepAlive),
        INT_KEY("mqtt/reconnectPeriod", 3000, setMqttReconnectPeriod, getMqttReconnectPeriod),
        INT_KEY("mqtt/connectTimeout", 30000, setMqttConnectTimeout, getMqttConnectTimeout),
        BOOL_KEY("mqtt/cleanSession", false, setMqttCleanSession, getMqttCleanSession),
        // Other values of the lengths the encryption accepts.
        KeyCase{"security/fallbackKey", QVariant(QStringLiteral("pendrake_vostrim")),
                QVariant(QStringLiteral("0123456789abcdef")),
                [](Config &c, const QVariant &v) { c.setFallbackKey(v.toString()); },
                [](const Config &c) { return QVariant(c.getFallbackKey()); }},
        KeyCase{"security/defaultSalt", QVariant(QStringLiteral("corliman_fexo")),
                QVariant(QStringLiteral("Other-Salt-13")),
                [](Config &c, const QVariant &v) { c.setDefaultSalt(v.toString()); },
                [](const Config &c) { return QVariant(c.getDefaultSalt()); }},
    };
    return cases;
}

// The thirteen keys an environment writes as one set. Together with app/env and app/configVersion
// they make up the whole file after a first run.
const QStringList ProdSetKeys = {
    "server/apiUrl", "server/mqttUrl", "server/stompUrl", "server/htmlUrl", "ui/showSwitchServer",
    "ui/showScanLogin", "ui/logoUrl", "ui/logoName", "ui/showCreateGroup", "ui/showCreateLLM",
    "ui/showContacts", "ui/showFavorite", "ui/userPrivacyUrl"};

// A credential store whose writes of one key (of every key while failKey is empty) fail while
// failWrites is set, and whose removals fail while failRemovals is.
class FlakyCredentialStore : public MemoryCredentialStore
{
public:
    Status write(const QString &key, const QString &value) override
    {
        // Refuses before the base class is reached, so an entry already stored under the key stays
        // as it was.
        if (failWrites && (failKey.isEmpty() || key == failKey))
            return Status::Failed;
        return MemoryCredentialStore::write(key, value);
    }
    Status remove(const QString &key) override
    {
        // A refused removal leaves the entry in place and still readable.
        return failRemovals ? Status::Failed : MemoryCredentialStore::remove(key);
    }
    QString failKey;
    bool failWrites = false;
    bool failRemovals = false;
};

} // namespace

class ConfigTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstRunWritesTheProductionSet();
    void loadDecidesTheEnvironment_data();
    void loadDecidesTheEnvironment();
    void developmentSetHasItsPortsAndPaths();
    void everyKeyHasItsDefaultAndItsName_data();
    void everyKeyHasItsDefaultAndItsName();
    void storedTextsConvertAsQtConvertsThem_data();
    void storedTextsConvertAsQtConvertsThem();
    void mqttUrlGivesHostPortAndTls_data();
    void mqttUrlGivesHostPortAndTls();
    void setMqttUseSslRewritesTheScheme_data();
    void setMqttUseSslRewritesTheScheme();
    void setMqttHostAndPortLeaveTheFileUnchanged();
    void mqttClientIdJoinsUserAndDevice();
    void serverModeFollowsTheEnvironment();
    void clearUserDataKeepsOtherGroups();
    void clearAllRemovesEverything();

    void tokensNeverReachTheIniFile();
    void tokenFromEarlierInstallationMovesToCredentialStore();
    void credentialStoreValueWinsOverStaleFileValue();
    void absentCredentialServiceKeepsTokensForThisRunOnly();
    void signOutEmptiesTheStoreAfterAFailedWrite_data();
    void signOutEmptiesTheStoreAfterAFailedWrite();
    void refusedWriteLeavesNoEarlierAccountsToken_data();
    void refusedWriteLeavesNoEarlierAccountsToken();
    void failedRemovalIsLoggedWithoutValues();
    void removalTheStoreCouldNotDoIsDoneLater_data();
    void removalTheStoreCouldNotDoIsDoneLater();
    void instanceIsOneStoreOverTheAppConfigFile();

    void encryptionSettingOfWrongFormGivesTheShippedValue_data();
    void encryptionSettingOfWrongFormGivesTheShippedValue();
    void devPasswordMovesFromTheFileToTheCredentialStore_data();
    void devPasswordMovesFromTheFileToTheCredentialStore();
    void removeLegacyCredentialsKeepsTheRestOfTheGroup();

private:
    std::unique_ptr<Config> freshConfig();
    void plant(const QList<QPair<QString, QVariant>> &values);
    QString iniPath() const;
    QString iniText() const;

    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
    // Shared with the Config under test, so a test can look into the store, or make it
    // unavailable, without going through Config.
    std::shared_ptr<MemoryCredentialStore> m_store;
};

void ConfigTest::initTestCase()
{
    // Both names enter the path that iniPath() works out, and they select the default QSettings
    // that the legacy test fills.
    QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("zorvanta-config-test"));
}

void ConfigTest::init()
{
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    m_store = std::make_shared<MemoryCredentialStore>();
    // The log belongs to the process, so lines of an earlier test would otherwise be counted as
    // this one's.
    LogSink::clear();
}

void ConfigTest::cleanup()
{
    m_store.reset();
    m_sandbox.reset();
}

// Each call is one start of the client: it loads the sandbox's file and uses m_store. To play a
// second run, the first Config is destroyed before this is called again.
std::unique_ptr<Config> ConfigTest::freshConfig()
{
    return Config::createForTest(m_store);
}

// Worked out here and not taken from Config, so that a Config writing somewhere else is noticed.
QString ConfigTest::iniPath() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/zorvanta-qt.conf");
}

// The raw text and not the parsed keys, so a value is found wherever in the file it stands. A file
// that cannot be opened reads as empty, so a test that rules values out should also look for one
// that must be there.
QString ConfigTest::iniText() const
{
    QFile file(iniPath());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Writes the file as an earlier run would have left it, so it has to be called before the Config
// is built. Tests that are not about the environment also plant app/env, version 2 and an API
// address; otherwise loading would write the whole environment set over the file.
void ConfigTest::plant(const QList<QPair<QString, QVariant>> &values)
{
    QDir().mkpath(QFileInfo(iniPath()).absolutePath());
    QSettings file(iniPath(), QSettings::IniFormat);
    for (const auto &kv : values)
        file.setValue(kv.first, kv.second);
    file.sync();
}

void ConfigTest::firstRunWritesTheProductionSet()
{
    QVERIFY(!QFile::exists(iniPath()));
    auto config = freshConfig();
    QCOMPARE(config->fileName(), iniPath());
    QVERIFY(QFile::exists(iniPath()));

    QSettings file(iniPath(), QSettings::IniFormat);
    QCOMPARE(file.value("app/env").toString(), QStringLiteral("prod"));
    QCOMPARE(file.value("app/configVersion").toInt(), 2);
    for (const QString &key : ProdSetKeys)
        QVERIFY2(file.contains(key), qPrintable(key));
    // The set plus app/env and app/configVersion, fifteen in all. The other settings stay out of
    // the file and are answered from their defaults, so a default written by mistake would raise
    // the count.
    QCOMPARE(file.allKeys().size(), ProdSetKeys.size() + 2);
    QCOMPARE(file.value("server/apiUrl").toString(), ProdApi);
    QCOMPARE(file.value("server/mqttUrl").toString(), QStringLiteral("wss://api.zorvanta.com/websocket"));
    QCOMPARE(file.value("ui/showSwitchServer").toBool(), false);
    QCOMPARE(file.value("ui/userPrivacyUrl").toString(), QStringLiteral("https://www.zorvanta.com/pages/privacy.html"));
    QCOMPARE(file.value("ui/logoName").toString(), QStringLiteral("澜雀"));
    for (const QString &key : ProdSetKeys)
        QVERIFY2(!file.value(key).toString().endsWith(QLatin1Char('/')), qPrintable(key));
}

// An invalid version means that the file has no app/configVersion, an empty address that it has no
// server/apiUrl. The environment's set is written over the file when the version is missing or
// below 2, when the address is missing, or when the name is unknown. Only a known name with
// version 2 and an address keeps what was stored.
void ConfigTest::loadDecidesTheEnvironment_data()
{
    QTest::addColumn<QString>("env");
    QTest::addColumn<QVariant>("version");
    QTest::addColumn<QString>("apiUrl");
    QTest::addColumn<QString>("expectedEnv");
    QTest::addColumn<QString>("expectedApiUrl");

    const QVariant none;
    const QString custom = QStringLiteral("https://chat.example.test");
    QTest::newRow("dev-electron becomes dev") << "dev-electron" << none << "" << "dev" << DevApi;
    QTest::newRow("unknown name becomes prod") << "staging" << QVariant(2) << custom << "prod" << ProdApi;
    QTest::newRow("names are case-sensitive") << "Dev" << QVariant(2) << custom << "prod" << ProdApi;
    QTest::newRow("prod without version overwrites url") << "prod" << none << custom << "prod" << ProdApi;
    QTest::newRow("dev version 1 overwrites url") << "dev" << QVariant(1) << custom << "dev" << DevApi;
    QTest::newRow("version 2 keeps stored url") << "prod" << QVariant(2) << custom << "prod" << custom;
    QTest::newRow("version 2 without url fills the set") << "dev" << QVariant(2) << "" << "dev" << DevApi;
}

void ConfigTest::loadDecidesTheEnvironment()
{
    QFETCH(QString, env);
    QFETCH(QVariant, version);
    QFETCH(QString, apiUrl);
    QFETCH(QString, expectedEnv);
    QFETCH(QString, expectedApiUrl);

    // ui/showFavorite is planted as false while both sets write true, so its value tells
    // afterwards whether the set was written. The version 2 row that keeps its address must still
    // read false.
    QList<QPair<QString, QVariant>> values = {{"app/env", env}, {"ui/showFavorite", false}};
    if (version.isValid())
        values.append({"app/configVersion", version});
    if (!apiUrl.isEmpty())
        values.append({"server/apiUrl", apiUrl});
    plant(values);

    auto config = freshConfig();
    QCOMPARE(config->getEnv(), expectedEnv);
    QCOMPARE(config->getApiUrl(), expectedApiUrl);
    QSettings file(iniPath(), QSettings::IniFormat);
    QCOMPARE(file.value("app/configVersion").toInt(), 2);
    QCOMPARE(file.value("server/apiUrl").toString(), expectedApiUrl);
    // The whole set is written together with the URL, or not at all.
    QCOMPARE(config->getShowFavorite(), expectedApiUrl != apiUrl);
}

void ConfigTest::developmentSetHasItsPortsAndPaths()
{
    auto config = freshConfig();
    // Switching the environment applies its set at once; no save or new start is needed before the
    // getters answer with it.
    config->setEnv(QStringLiteral("dev"));
    QCOMPARE(config->getApiUrl(), DevApi);
    QCOMPARE(config->getMqttUrl(), QStringLiteral("ws://127.0.0.1:9885/websocket"));
    QCOMPARE(config->getStompUrl(), QStringLiteral("ws://127.0.0.1:9003/stomp"));
    QCOMPARE(config->getHtmlUrl(), QStringLiteral("http://127.0.0.1:9006"));
    QCOMPARE(config->getLogoUrl(), QStringLiteral("http://127.0.0.1:9003/logo.png"));
    QCOMPARE(config->getUserPrivacyUrl(), QStringLiteral("http://127.0.0.1:9003/privacy"));
    QCOMPARE(config->getShowSwitchServer(), true);
    // Host, port and TLS are taken from the MQTT address of the set, so they have changed along
    // with it.
    QCOMPARE(config->getMqttHost(), QStringLiteral("127.0.0.1"));
    QCOMPARE(config->getMqttPort(), 9885);
    QCOMPARE(config->getMqttUseSSL(), false);

    // A name that is no environment applies the production set. Unlike setEnv(), this call leaves
    // the stored name alone, so the Config still says "dev" while it holds production addresses.
    config->applyEnvConfig(QStringLiteral("anything"));
    QCOMPARE(config->getApiUrl(), ProdApi);
    QCOMPARE(config->getShowSwitchServer(), false);
    QCOMPARE(config->getEnv(), QStringLiteral("dev"));
}

// Only the index travels through the data table; the case with its functions is looked up by the
// test. The key serves as the row's name, so a failure says which setting it concerns.
void ConfigTest::everyKeyHasItsDefaultAndItsName_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < keyCases().size(); ++i)
        QTest::newRow(keyCases().at(i).key) << i;
}

void ConfigTest::everyKeyHasItsDefaultAndItsName()
{
    QFETCH(int, index);
    const KeyCase &c = keyCases().at(index);
    const QString key = QLatin1String(c.key);

    auto config = freshConfig();
    // A fresh Config already holds the production set. It is emptied so that the getter has
    // nothing stored to answer with and has to give its own default.
    config->clearAll();
    QCOMPARE(c.get(*config), c.defaultValue);

    c.set(*config, c.otherValue);
    QCOMPARE(c.get(*config), c.otherValue);
    config->save();
    QSettings file(iniPath(), QSettings::IniFormat);
    QVERIFY2(file.contains(key), qPrintable(key));
    // Compared as text, so it makes no difference whether QSettings hands back a bool, a number or
    // the string from the file.
    QCOMPARE(file.value(key).toString(), c.otherValue.toString());
}

// A text written by hand follows QVariant's conversions. As a bool, an empty text, "0" and "false"
// in any letter case are false and everything else is true; as a number, a text that is none gives
// 0. So "yes" switches the sound on but makes a keep-alive of 0.
void ConfigTest::storedTextsConvertAsQtConvertsThem_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("asBool");
    QTest::addColumn<int>("asInt");

    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("zero") << "0" << false << 0;
    QTest::newRow("FALSE any case") << "FaLsE" << false << 0;
    QTest::newRow("true") << "true" << true << 0;
    QTest::newRow("other text") << "yes" << true << 0;
    QTest::newRow("number") << "42" << true << 42;
}

void ConfigTest::storedTextsConvertAsQtConvertsThem()
{
    QFETCH(QString, stored);
    QFETCH(bool, asBool);
    QFETCH(int, asInt);

    // The same text goes under a bool key and an int key, so that one row checks both conversions.
    plant({{"app/env", "prod"}, {"app/configVersion", 2}, {"server/apiUrl", ProdApi},
           {"app/soundEnabled", stored}, {"mqtt/keepAlive", stored}});
    auto config = freshConfig();
    QCOMPARE(config->getSoundEnabled(), asBool);
    QCOMPARE(config->getMqttKeepAlive(), asInt);
}

void ConfigTest::mqttUrlGivesHostPortAndTls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("tls");

    QTest::newRow("ws with port and path") << "ws://mq.example.test:9885/websocket" << "mq.example.test" << 9885 << false;
    QTest::newRow("wss without port") << "wss://mq.example.test/websocket" << "mq.example.test" << 443 << true;
    QTest::newRow("no scheme") << "mq.example.test:1883" << "mq.example.test" << 1883 << false;
    QTest::newRow("empty") << "" << "" << 1883 << false;
    // The number does not fit into an int, and the port becomes 0, not the scheme's 80. The host
    // is read all the same.
    QTest::newRow("port too large for int") << "ws://h:99999999999/x" << "h" << 0 << false;
    QTest::newRow("wss with port") << "wss://h:8443" << "h" << 8443 << true;
    // The scheme is read as the MQTT client reads it: any letter case, each with its own port.
    QTest::newRow("tcp scheme") << "tcp://mq.example.test:1884" << "mq.example.test" << 1884 << false;
    QTest::newRow("scheme in upper case") << "WSS://h/x" << "h" << 443 << false;
    QTest::newRow("settings dialog default") << "mqtt://api.zorvanta.com:1883" << "api.zorvanta.com" << 1883 << false;
    QTest::newRow("mqtt without port") << "mqtt://h" << "h" << 1883 << false;
    QTest::newRow("mqtts without port") << "mqtts://h" << "h" << 8883 << false;
    QTest::newRow("ws without port") << "ws://h/websocket" << "h" << 80 << false;
    QTest::newRow("user information is not the host") << "tcp://u:p@h:12" << "h" << 12 << false;
    QTest::newRow("ipv6 literal") << "tcp://[::1]:1884" << "::1" << 1884 << false;
    // An unknown scheme makes the whole address unusable: the port 80 it names is dropped as well,
    // and the default 1883 is returned with an empty host.
    QTest::newRow("unknown scheme has no host") << "http://h:80/x" << "" << 1883 << false;
    QTest::newRow("surrounding spaces") << "  tcp://h:2  " << "h" << 2 << false;
}

void ConfigTest::mqttUrlGivesHostPortAndTls()
{
    QFETCH(QString, url);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, tls);

    auto config = freshConfig();
    config->setMqttUrl(url);
    QCOMPARE(config->getMqttHost(), host);
    QCOMPARE(config->getMqttPort(), port);
    QCOMPARE(config->getMqttUseSSL(), tls);
}

// Only the scheme is exchanged. A port and a path written in the address are carried over, as
// ":1/websocket" in the first row.
void ConfigTest::setMqttUseSslRewritesTheScheme_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("ssl");
    QTest::addColumn<QString>("expected");

    QTest::newRow("ws to wss") << "ws://h:1/websocket" << true << "wss://h:1/websocket";
    QTest::newRow("wss to ws") << "wss://h/websocket" << false << "ws://h/websocket";
    QTest::newRow("wss stays wss") << "wss://h" << true << "wss://h";
    QTest::newRow("no scheme unchanged") << "h:1883" << true << "h:1883";
}

void ConfigTest::setMqttUseSslRewritesTheScheme()
{
    QFETCH(QString, url);
    QFETCH(bool, ssl);
    QFETCH(QString, expected);

    auto config = freshConfig();
    config->setMqttUrl(url);
    config->setMqttUseSSL(ssl);
    QCOMPARE(config->getMqttUrl(), expected);
    // The answer follows the address that came out and not the value passed in: "h:1883" has no
    // scheme to rewrite, so it stays false after true was asked for.
    QCOMPARE(config->getMqttUseSSL(), expected.startsWith(QStringLiteral("wss://")));
}

// Host and port have no keys of their own. Their setters store nothing, and the getters go on
// reading them from the MQTT address.
void ConfigTest::setMqttHostAndPortLeaveTheFileUnchanged()
{
    auto config = freshConfig();
    // Saved before the first reading, so that two finished states of the file are compared and the
    // second save can add nothing of its own.
    config->save();
    const QString before = iniText();
    config->setMqttHost(QStringLiteral("other.example.test"));
    config->setMqttPort(1234);
    config->save();
    QCOMPARE(iniText(), before);
    QCOMPARE(config->getMqttHost(), QStringLiteral("api.zorvanta.com"));
    // The production address names no port, so this is the one that goes with wss.
    QCOMPARE(config->getMqttPort(), 443);
}

void ConfigTest::mqttClientIdJoinsUserAndDevice()
{
    auto config = freshConfig();
    QCOMPARE(config->generateMqttClientId(QStringLiteral("U1"), QStringLiteral("D1")), QStringLiteral("U1/HTTP/D1"));
    // Both substituted at once: a placeholder in the uid is not filled by the device id.
    QCOMPARE(config->generateMqttClientId(QStringLiteral("%2"), QStringLiteral("D")), QStringLiteral("%2/HTTP/D"));

    const QString generated = config->generateMqttClientId(QStringLiteral("U1"), QString());
    QVERIFY(generated.startsWith(QStringLiteral("U1/HTTP/")));
    // "U1/HTTP/" has eight characters, so what follows from index 8 on is the device part.
    const QString device = generated.mid(8);
    // The length of a UUID without braces: 32 digits and four hyphens.
    QCOMPARE(device.size(), 36);
    QVERIFY(!QUuid::fromString(device).isNull());
    // Without a device id a new one is made at each call, so a caller that needs the same client
    // id again has to pass its own device id.
    QVERIFY(config->generateMqttClientId(QStringLiteral("U1"), QString()) != generated);
}

// The number and its name are derived from the environment at the time of asking, so both change
// with setEnv() and neither has to be stored.
void ConfigTest::serverModeFollowsTheEnvironment()
{
    auto config = freshConfig();
    QCOMPARE(config->getServerMode(), 3);
    QCOMPARE(config->getServerModeString(), QStringLiteral("PROD"));
    config->setEnv(QStringLiteral("dev"));
    QCOMPARE(config->getServerMode(), 0);
    QCOMPARE(config->getServerModeString(), QStringLiteral("DEV"));
}

void ConfigTest::clearUserDataKeepsOtherGroups()
{
    auto config = freshConfig();
    config->setUserUid(QStringLiteral("u-1"));
    config->setUsername(QStringLiteral("agent"));
    config->setOrgUid(QStringLiteral("org"));
    config->setAutoLogin(true);
    config->setRememberPassword(true);
    config->setAccessToken(QStringLiteral("access-value"));
    config->setRefreshToken(QStringLiteral("refresh-value"));
    config->setTheme(QStringLiteral("dark"));
    config->setApiUrl(QStringLiteral("https://chat.example.test"));
    config->setLogoName(QStringLiteral("X"));
    config->setMaxThreadsInMemory(5);
    config->setMqttKeepAlive(9);
    // Both tokens are in the store at this point, so their absence further down is the work of
    // clearUserData().
    QCOMPARE(m_store->count(), 2);

    config->clearUserData();
    QCOMPARE(config->getUserUid(), QString());
    QCOMPARE(config->getUsername(), QString());
    QCOMPARE(config->getOrgUid(), QString());
    QCOMPARE(config->getAutoLogin(), false);
    QCOMPARE(config->getRememberPassword(), false);
    QCOMPARE(config->getAccessToken(), QString());
    QCOMPARE(config->getRefreshToken(), QString());
    QVERIFY(!m_store->contains(QStringLiteral("user/accessToken")));
    QVERIFY(!m_store->contains(QStringLiteral("user/refreshToken")));

    // These were set to values other than their defaults, so a group cleared by mistake would show
    // as a getter falling back to its default.
    QCOMPARE(config->getTheme(), QStringLiteral("dark"));
    QCOMPARE(config->getApiUrl(), QStringLiteral("https://chat.example.test"));
    QCOMPARE(config->getLogoName(), QStringLiteral("X"));
    QCOMPARE(config->getMaxThreadsInMemory(), 5);
    QCOMPARE(config->getMqttKeepAlive(), 9);

    // A later run sees no tokens either.
    config->save();
    // The first Config is gone before the next one is built, as with two runs; the tokens could
    // otherwise only be shown to be missing from the memory of this one.
    config.reset();
    QCOMPARE(freshConfig()->getAccessToken(), QString());
}

void ConfigTest::clearAllRemovesEverything()
{
    // The development password has moved from the file into the credential store.
    plant({{"app/env", "dev"}, {"app/configVersion", 2}, {"server/apiUrl", DevApi},
           {"dev/loginPassword", "dev-pass-40c7"}});
    auto config = freshConfig();
    config->setAccessToken(QStringLiteral("access-value"));
    config->setTheme(QStringLiteral("dark"));
    config->clearAll();
    config->save();
    // Two entries have to go: the access token set here and the development password moved in
    // while loading.
    QCOMPARE(m_store->count(), 0);
    // With its key gone, the theme is answered from the default again.
    QCOMPARE(config->getTheme(), QStringLiteral("light"));
    QCOMPARE(config->getAccessToken(), QString());
    QCOMPARE(config->getDevLoginPassword(), QString());
    QSettings file(iniPath(), QSettings::IniFormat);
    // Not even app/env and app/configVersion are left, so saving after clearAll() does not bring
    // the environment's set back.
    QVERIFY(file.allKeys().isEmpty());
}

void ConfigTest::tokensNeverReachTheIniFile()
{
    auto config = freshConfig();
    config->setUserUid(QStringLiteral("u-1"));
    config->setAccessToken(QStringLiteral("access-7f3a9c"));
    config->setRefreshToken(QStringLiteral("refresh-51be02"));
    config->save();

    const QString text = iniText();
    // Must be found: it shows that the file was saved and read, without which the absences checked
    // next would prove nothing.
    QVERIFY(text.contains(QStringLiteral("u-1")));
    QVERIFY(!text.contains(QStringLiteral("access-7f3a9c")));
    QVERIFY(!text.contains(QStringLiteral("refresh-51be02")));
    // The key's name stays out of the file as well, not only its value.
    QVERIFY(!text.contains(QStringLiteral("accessToken")));
    // The sandbox is searched too, so a copy that ended up in some other file would be found.
    QCOMPARE(m_sandbox->filesContaining(QStringLiteral("access-7f3a9c")), QStringList());
    QCOMPARE(m_store->value(QStringLiteral("user/accessToken")), QStringLiteral("access-7f3a9c"));
    QCOMPARE(m_store->value(QStringLiteral("user/refreshToken")), QStringLiteral("refresh-51be02"));

    config.reset();
    auto next = freshConfig();
    QCOMPARE(next->getAccessToken(), QStringLiteral("access-7f3a9c"));
    QCOMPARE(next->getRefreshToken(), QStringLiteral("refresh-51be02"));

    // Emptying a token removes its entry.
    next->setAccessToken(QString());
    // An empty value is not stored as an entry, so a missing entry and a signed-out state are the
    // same thing to a later start.
    QVERIFY(!m_store->contains(QStringLiteral("user/accessToken")));
    // Looks for the distinctive end of each value, so a line that logged a shortened token would
    // be caught too.
    for (const QString &line : LogSink::lines())
        QVERIFY(!line.contains(QStringLiteral("7f3a9c")) && !line.contains(QStringLiteral("51be02")));
}

void ConfigTest::tokenFromEarlierInstallationMovesToCredentialStore()
{
    plant({{"app/env", "prod"}, {"app/configVersion", 2}, {"server/apiUrl", ProdApi},
           {"user/uid", "u-1"}, {"user/accessToken", "old-access-token"}, {"user/refreshToken", "old-refresh-token"}});
    auto config = freshConfig();

    // Moved on start-up, before anything asks for a token, and gone from disk without a save.
    QCOMPARE(m_store->value(QStringLiteral("user/accessToken")), QStringLiteral("old-access-token"));
    QCOMPARE(m_store->value(QStringLiteral("user/refreshToken")), QStringLiteral("old-refresh-token"));
    const QString text = iniText();
    QVERIFY(!text.contains(QStringLiteral("old-access-token")));
    QVERIFY(!text.contains(QStringLiteral("old-refresh-token")));
    QVERIFY(text.contains(QStringLiteral("u-1")));

    // The move must not cost the user the session: the same run can already use both values.
    QCOMPARE(config->getAccessToken(), QStringLiteral("old-access-token"));
    QCOMPARE(config->getRefreshToken(), QStringLiteral("old-refresh-token"));
}

// When store and file both hold a token, the store's counts as the current one. The file's copy is
// not moved over it but is removed all the same, or it would stay readable on disk.
void ConfigTest::credentialStoreValueWinsOverStaleFileValue()
{
    m_store->write(QStringLiteral("user/accessToken"), QStringLiteral("current"));
    plant({{"app/env", "prod"}, {"app/configVersion", 2}, {"server/apiUrl", ProdApi},
           {"user/accessToken", "stale"}});
    auto config = freshConfig();
    QCOMPARE(config->getAccessToken(), QStringLiteral("current"));
    QCOMPARE(m_store->value(QStringLiteral("user/accessToken")), QStringLiteral("current"));
    QVERIFY(!iniText().contains(QStringLiteral("stale")));
}

void ConfigTest::absentCredentialServiceKeepsTokensForThisRunOnly()
{
    // Turned off before the Config exists, so even the move at start-up finds no store to put the
    // planted token into.
    m_store->setAvailable(false);
    plant({{"app/env", "prod"}, {"app/configVersion", 2}, {"server/apiUrl", ProdApi},
           {"user/refreshToken", "legacy-refresh-99"}});
    auto config = freshConfig();
    config->setAccessToken(QStringLiteral("session-access-42"));
    QCOMPARE(config->getAccessToken(), QStringLiteral("session-access-42"));
    // Held in memory for this run, although it has left the file and the store did not take it.
    QCOMPARE(config->getRefreshToken(), QStringLiteral("legacy-refresh-99"));
    config->setRefreshToken(QStringLiteral("session-refresh-43"));
    config->save();

    const QString text = iniText();
    QVERIFY(!text.contains(QStringLiteral("session-access-42")));
    QVERIFY(!text.contains(QStringLiteral("session-refresh-43")));
    QVERIFY(!text.contains(QStringLiteral("legacy-refresh-99")));
    for (const char *value : {"session-access-42", "session-refresh-43", "legacy-refresh-99"})
        QCOMPARE(m_sandbox->filesContaining(QLatin1String(value)), QStringList());

    int warnings = 0;
    for (const QString &line : LogSink::lines()) {
        QVERIFY(!line.contains(QStringLiteral("session-")) && !line.contains(QStringLiteral("legacy-")));
        if (line.contains(QStringLiteral("Credential store unavailable")))
            ++warnings;
    }
    // The planted token and two new ones all meet the missing store, yet the run reports it once
    // and not at every attempt.
    QCOMPARE(warnings, 1);

    // Next run: nothing to sign in automatically with.
    config.reset();
    // The token lived in the first Config alone, so it went away with it.
    QCOMPARE(freshConfig()->getAccessToken(), QString());
}

void ConfigTest::signOutEmptiesTheStoreAfterAFailedWrite_data()
{
    QTest::addColumn<bool>("clearUserData"); // else each token is set empty
    QTest::newRow("tokens set empty") << false;
    QTest::newRow("clearUserData") << true;
}

void ConfigTest::signOutEmptiesTheStoreAfterAFailedWrite()
{
    QFETCH(bool, clearUserData);
    // Refuses single writes, which m_store cannot do, so this test builds its Configs directly and
    // not through freshConfig().
    auto store = std::make_shared<FlakyCredentialStore>();
    auto config = Config::createForTest(store);
    config->setAccessToken(QStringLiteral("access-first-61"));
    config->setRefreshToken(QStringLiteral("refresh-first-62"));

    // One refresh cannot be stored: the older token leaves the store all the same.
    store->failKey = QStringLiteral("user/accessToken");
    store->failWrites = true;
    config->setAccessToken(QStringLiteral("access-second-63"));
    store->failWrites = false;
    // The new token serves this run from memory, although the store never took it.
    QCOMPARE(config->getAccessToken(), QStringLiteral("access-second-63"));
    // If the entry were still there, the next start would read the replaced token as the current
    // one.
    QVERIFY(!store->contains(QStringLiteral("user/accessToken")));

    if (clearUserData) {
        config->clearUserData();
    } else {
        config->setAccessToken(QString());
        config->setRefreshToken(QString());
    }
    // One entry was left to remove, the refresh token's. The access token's had already gone, and
    // signing out has to cope with a missing entry.
    QCOMPARE(store->count(), 0);
    config.reset();
    auto next = Config::createForTest(store);
    QCOMPARE(next->getAccessToken(), QString());
    QCOMPARE(next->getRefreshToken(), QString());
    for (const QString &line : LogSink::lines())
        QVERIFY2(!line.contains(QStringLiteral("-first-")) && !line.contains(QStringLiteral("-second-")), qPrintable(line));
}

void ConfigTest::refusedWriteLeavesNoEarlierAccountsToken_data()
{
    QTest::addColumn<QString>("refusal"); // "writes": reads and removes, will not write; "all": answers nothing
    QTest::addColumn<bool>("backAtNextStart");
    QTest::newRow("writes refused, the store back at the next start") << "writes" << true;
    QTest::newRow("writes refused, still refused at the next start") << "writes" << false;
    QTest::newRow("store silent, back at the next start") << "all" << true;
    QTest::newRow("store silent, still silent at the next start") << "all" << false;
}

// A signed in, the store refuses, B signs in: this run holds B's tokens, and the next start
// holds B's uid with no token at all, never A's.
void ConfigTest::refusedWriteLeavesNoEarlierAccountsToken()
{
    QFETCH(QString, refusal);
    QFETCH(bool, backAtNextStart);
    auto store = std::make_shared<FlakyCredentialStore>();
    // One switch for two kinds of refusal. Failing writes still let Config remove the old entries
    // at once; an unavailable store does not, so A's tokens remain in it until it answers again.
    const auto refuse = [&](bool refusing) {
        if (refusal == QLatin1String("writes"))
            store->failWrites = refusing;
        else
            store->setAvailable(!refusing);
    };
    auto config = Config::createForTest(store);
    config->setUserUid(QStringLiteral("u-A"));
    config->setAccessToken(QStringLiteral("access-of-A-91"));
    config->setRefreshToken(QStringLiteral("refresh-of-A-92"));
    config->save();

    refuse(true);
    config->setAccessToken(QStringLiteral("access-of-B-93"));
    config->setRefreshToken(QStringLiteral("refresh-of-B-94"));
    config->setUserUid(QStringLiteral("u-B"));
    // B's uid reaches the file while B's tokens reach neither the file nor the store. An entry of
    // A's taken up at the next start would therefore be paired with B's uid.
    config->save();
    QCOMPARE(config->getAccessToken(), QStringLiteral("access-of-B-93"));
    QCOMPARE(config->getRefreshToken(), QStringLiteral("refresh-of-B-94"));

    config.reset();
    // Called between the two runs, so a store that comes back does so only for the second Config
    // and cannot help the first.
    refuse(!backAtNextStart);
    auto next = Config::createForTest(store);
    QCOMPARE(next->getUserUid(), QStringLiteral("u-B"));
    QCOMPARE(next->getAccessToken(), QString());
    QCOMPARE(next->getRefreshToken(), QString());
    // Once the store answers, A's entries must be gone from it too. While it still refuses, the
    // test asks only that no token is handed out.
    if (backAtNextStart)
        QCOMPARE(store->count(), 0);
    for (const char *value : {"-of-A-", "-of-B-"}) {
        QCOMPARE(m_sandbox->filesContaining(QLatin1String(value)), QStringList());
        QVERIFY(!LogSink::lines().join('\n').contains(QLatin1String(value)));
    }
}

void ConfigTest::failedRemovalIsLoggedWithoutValues()
{
    auto config = freshConfig();
    config->setAccessToken(QStringLiteral("access-kept-71"));
    config->setRefreshToken(QStringLiteral("refresh-kept-72"));
    // Turned off after the tokens were stored, so there is something to remove and the removal
    // fails.
    m_store->setAvailable(false);
    // Keeps the earlier lines out, so what is examined comes from the sign-out.
    LogSink::clear();
    config->clearUserData();

    // The session has ended for this run even though its entries are still in the store.
    QCOMPARE(config->getAccessToken(), QString());
    const QString log = LogSink::lines().join('\n');
    QVERIFY(log.contains(QStringLiteral("Could not remove user/accessToken from the credential store")));
    QVERIFY(log.contains(QStringLiteral("Could not remove user/refreshToken from the credential store")));
    QVERIFY(!log.contains(QStringLiteral("-kept-")));
}

void ConfigTest::removalTheStoreCouldNotDoIsDoneLater_data()
{
    QTest::addColumn<QString>("storeFailure"); // "silent": answers nothing; "removals": reads, cannot remove
    QTest::addColumn<QString>("doneAt");
    QTest::newRow("silent, done at the next start") << "silent" << "start";
    QTest::newRow("silent, done at the next sign-in of the run") << "silent" << "sign-in";
    QTest::newRow("silent, done at the next sign-out of the run") << "silent" << "sign-out";
    QTest::newRow("removals refused, a start meanwhile takes no token") << "removals" << "start";
}

// A signed-out session's tokens that the store could not remove are named in the file (never
// their values) and removed once the store answers; the note goes with them.
void ConfigTest::removalTheStoreCouldNotDoIsDoneLater()
{
    QFETCH(QString, storeFailure);
    QFETCH(QString, doneAt);
    auto store = std::make_shared<FlakyCredentialStore>();
    // Reads the setting anew at each call, since the note comes and goes during the test. An
    // invalid QVariant means that there is no note.
    const auto note = [this] { return QSettings(iniPath(), QSettings::IniFormat).value("credentialStore/pendingRemovals"); };
    auto config = Config::createForTest(store);
    config->setUserUid(QStringLiteral("u-5"));
    config->setAccessToken(QStringLiteral("access-gone-81"));
    config->setRefreshToken(QStringLiteral("refresh-gone-82"));
    config->save();

    // "silent" takes the whole store away, "removals" only the removing, so that in the second
    // case the dead tokens could still be read.
    const auto fail = [&](bool failing) {
        if (storeFailure == QLatin1String("silent"))
            store->setAvailable(!failing);
        else
            store->failRemovals = failing;
    };
    fail(true);
    // The sign-out.
    config->setAccessToken(QString());
    config->setRefreshToken(QString());
    config->setUserUid(QString());
    config->save();
    QCOMPARE(config->getAccessToken(), QString());
    // Both entries have survived the sign-out; only the note below tells that they no longer
    // belong to a session.
    QCOMPARE(store->count(), 2);
    QCOMPARE(note().toStringList(), (QStringList{"user/accessToken", "user/refreshToken"}));
    for (const char *value : {"access-gone-81", "refresh-gone-82"})
        QCOMPARE(m_sandbox->filesContaining(QLatin1String(value)), QStringList());

    if (storeFailure == QLatin1String("removals")) {
        // A start while the entries are still there: they are not read as a session.
        config.reset();
        config = Config::createForTest(store);
        QCOMPARE(config->getAccessToken(), QString());
        QCOMPARE(config->getRefreshToken(), QString());
        // The entries are present and readable during this start, so it is the note alone that
        // kept them from being taken for a session.
        QCOMPARE(store->count(), 2);
    }
    fail(false);
    if (doneAt == QLatin1String("start")) {
        config.reset();
        config = Config::createForTest(store);
        QCOMPARE(store->count(), 0);
    } else if (doneAt == QLatin1String("sign-in")) {
        config->setAccessToken(QStringLiteral("access-next-83"));
        // One entry and not two: storing the new access token was also the occasion to remove the
        // refresh token left over from the old session.
        QCOMPARE(store->count(), 1);
        QCOMPARE(store->value(QStringLiteral("user/accessToken")), QStringLiteral("access-next-83"));
    } else {
        // There is no session left to end here. The call still gets the overdue removals done,
        // because clearing the user data goes to the store again.
        config->clearUserData();
        QCOMPARE(store->count(), 0);
    }
    // The note names keys and not values, so one left behind would also cover the tokens of a
    // later session.
    QVERIFY(!note().isValid());
    QCOMPARE(config->getRefreshToken(), QString());
    const QString log = LogSink::lines().join('\n');
    QVERIFY(log.contains(QStringLiteral("Removed user/refreshToken, left by an ended session, from the credential store")));
    QVERIFY(!log.contains(QStringLiteral("-gone-")));
}

void ConfigTest::instanceIsOneStoreOverTheAppConfigFile()
{
    // Given before this program first calls instance(), so the shared Config is built over this
    // store.
    Config::useCredentialStore(m_store);
    Config *config = Config::instance();
    QCOMPARE(Config::instance(), config);
    QCOMPARE(config->fileName(), iniPath());
    config->setAccessToken(QStringLiteral("via-instance"));
    QCOMPARE(m_store->value(QStringLiteral("user/accessToken")), QStringLiteral("via-instance"));
}

// `used` tells whether the stored text is accepted; if not, the shipped value is returned. A key
// needs exactly 16 ASCII characters and a salt exactly 13, so one character more or less is
// already refused.
void ConfigTest::encryptionSettingOfWrongFormGivesTheShippedValue_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("used");

    const QString fallback = QStringLiteral("security/fallbackKey");
    const QString salt = QStringLiteral("security/defaultSalt");
    QTest::newRow("key of 16 ascii") << fallback << "k3y-Of-sixteen!!" << true;
    QTest::newRow("key too short") << fallback << "short-key-15chr" << false;
    QTest::newRow("key too long") << fallback << "seventeen-chars-k" << false;
    // Has the right number of characters, so only the ASCII rule can refuse it: in UTF-8 these
    // sixteen take 48 bytes.
    QTest::newRow("key of 16 non-ascii") << fallback << QStringLiteral("密钥密钥密钥密钥密钥密钥密钥密钥") << false;
    QTest::newRow("key empty") << fallback << "" << false;
    QTest::newRow("salt of 13 ascii") << salt << "Other-Salt-13" << true;
    // Thirteen characters but fourteen bytes in UTF-8, because of the last letter; counting
    // characters alone would let it through.
    QTest::newRow("salt with one non-ascii") << salt << QStringLiteral("corliman_fexé") << false;
    QTest::newRow("salt too long") << salt << "corliman_fexo_" << false;
}

void ConfigTest::encryptionSettingOfWrongFormGivesTheShippedValue()
{
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(bool, used);

    plant({{"app/env", "prod"}, {"app/configVersion", 2}, {"server/apiUrl", ProdApi}, {key, stored}});
    auto config = freshConfig();
    const bool isKey = key.endsWith(QStringLiteral("fallbackKey"));
    const QString shipped = isKey ? QStringLiteral("pendrake_vostrim") : QStringLiteral("corliman_fexo");
    QCOMPARE(isKey ? config->getFallbackKey() : config->getDefaultSalt(), used ? stored : shipped);

    int warnings = 0;
    for (const QString &line : LogSink::lines()) {
        // Every string contains the empty one, so without this condition the row with the empty
        // key would fail on the first line logged.
        if (!stored.isEmpty())
            QVERIFY2(!line.contains(stored), qPrintable(line));
        if (line.contains(key))
            ++warnings;
    }
    // A refused value is reported once, by the name of its key and without the text. An accepted
    // one is not mentioned.
    QCOMPARE(warnings, used ? 0 : 1);
}

void ConfigTest::devPasswordMovesFromTheFileToTheCredentialStore_data()
{
    QTest::addColumn<bool>("storeAvailable");
    QTest::newRow("credential store present") << true;
    QTest::newRow("credential store absent") << false;
}

void ConfigTest::devPasswordMovesFromTheFileToTheCredentialStore()
{
    QFETCH(bool, storeAvailable);
    m_store->setAvailable(storeAvailable);
    plant({{"app/env", "dev"}, {"app/configVersion", 2}, {"server/apiUrl", DevApi},
           {"dev/loginUsername", "dev-agent"}, {"dev/loginPassword", "dev-pass-8d21"}});

    auto config = freshConfig();
    // Gone from the file before anything asks for it, whether or not the store took it.
    QVERIFY(!iniText().contains(QStringLiteral("dev-pass-8d21")));
    QVERIFY(!iniText().contains(QStringLiteral("loginPassword")));
    QCOMPARE(config->getDevLoginUsername(), QStringLiteral("dev-agent"));
    // Without a store the password is held in memory, so this run can use it in both rows.
    QCOMPARE(config->getDevLoginPassword(), QStringLiteral("dev-pass-8d21"));
    QCOMPARE(m_store->value(QStringLiteral("dev/loginPassword")),
             storeAvailable ? QStringLiteral("dev-pass-8d21") : QString());
    for (const QString &line : LogSink::lines())
        QVERIFY(!line.contains(QStringLiteral("dev-pass-8d21")));

    // The next run reads it from the store alone.
    config.reset();
    // The store answers in the second run of both rows. An empty password then means that nothing
    // had been stored, not that the store was silent.
    m_store->setAvailable(true);
    QCOMPARE(freshConfig()->getDevLoginPassword(), storeAvailable ? QStringLiteral("dev-pass-8d21") : QString());
}

void ConfigTest::removeLegacyCredentialsKeepsTheRestOfTheGroup()
{
    // Points the default settings into the sandbox, so the test neither reads nor changes those of
    // the user who runs it.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_sandbox->root());
    {
        // In a block of its own: the destructor writes the values out before the removal starts.
        QSettings legacy;
        legacy.beginGroup(QStringLiteral("User"));
        legacy.setValue(QStringLiteral("accessToken"), QStringLiteral("legacy-access"));
        legacy.setValue(QStringLiteral("refreshToken"), QStringLiteral("legacy-refresh"));
        legacy.setValue(QStringLiteral("uid"), QStringLiteral("u-9"));
        legacy.setValue(QStringLiteral("remember"), true);
        legacy.setValue(QStringLiteral("language"), QStringLiteral("en"));
        legacy.endGroup();
        // Stands outside the "User" group and has to survive along with the language inside it.
        legacy.setValue(QStringLiteral("deviceUid"), QStringLiteral("d-1"));
    }

    Config::removeLegacyCredentials();

    QSettings after;
    // Of the six values stored two are left. Tokens, uid and the remember flag go, since together
    // they make up the old sign-in; allKeys() gives the rest with the group as a prefix.
    QCOMPARE(after.allKeys(), QStringList({QStringLiteral("User/language"), QStringLiteral("deviceUid")}));
    // Removing the keys is not enough if the text stays on disk, so the files themselves are
    // searched for both tokens.
    QCOMPARE(m_sandbox->filesContaining(QStringLiteral("legacy-access")), QStringList());
    QCOMPARE(m_sandbox->filesContaining(QStringLiteral("legacy-refresh")), QStringList());
}

QTEST_GUILESS_MAIN(ConfigTest)
#include "tst_config.moc"
