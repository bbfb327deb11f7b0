/*
 * Keeps the program's settings in one INI file and falls back to a default when a key is absent;
 * the tokens go to a credential store instead. Construction opens the file, repairs its
 * environment and addresses through load(), finishes credential removals left from earlier, then
 * moves secrets out of the file. Choosing an environment writes a whole set of server addresses
 * and interface switches, which single setters may override afterwards. MQTT host, port and TLS
 * use have no keys of their own but are worked out from the MQTT URL. The credential store must be
 * chosen before the first call of instance().
 */
#include "core/Config.h"

#include "platform/KeychainCredentialStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>

namespace Zorvanta {

namespace {

const char *const ProdApiHost = "api.zorvanta.com";
const char *const ProdWebHost = "www.zorvanta.com";
const char *const DevHost = "127.0.0.1";

// The values that change together with the environment. envSet() fills it by position, so a new or
// moved field needs the same change in both of its initialiser lists.
struct EnvSet
{
    QString apiUrl;
    QString mqttUrl;
    QString stompUrl;
    QString htmlUrl;
    bool showSwitchServer;
    QString logoUrl;
    QString userPrivacyUrl;
};

EnvSet envSet(bool dev)
{
    if (dev) {
        const QString host = QString::fromLatin1(DevHost);
        return {QStringLiteral("http://%1:9003").arg(host),
                QStringLiteral("ws://%1:9885/websocket").arg(host),
                QStringLiteral("ws://%1:9003/stomp").arg(host),
                QStringLiteral("http://%1:9006").arg(host),
                true,
                QStringLiteral("http://%1:9003/logo.png").arg(host),
                QStringLiteral("http://%1:9003/privacy").arg(host)};
    }
    // Production serves the logo and the privacy page from the web host, whereas the development
    // set takes both from the API port, 9003.
    const QString api = QString::fromLatin1(ProdApiHost);
    const QString web = QString::fromLatin1(ProdWebHost);
    return {QStringLiteral("https://%1").arg(api),
            QStringLiteral("wss://%1/websocket").arg(api),
            QStringLiteral("wss://%1/stomp").arg(api),
            QStringLiteral("https://%1").arg(web),
            false,
            QStringLiteral("https://%1/logo.png").arg(web),
            QStringLiteral("https://%1/pages/privacy.html").arg(web)};
}

struct MqttEndpoint
{
    QString host;
    int port;
};

// Read as the MQTT client reads the URL: the scheme picks the transport and its default port,
// a bare "host:port" is plain TCP. A scheme the client does not speak gives no host; a port
// that does not fit gives 0.
MqttEndpoint mqttEndpoint(const QString &urlText)
{
    const QString text = urlText.trimmed();
    const QUrl url(text.contains(QLatin1String("://")) ? text : QStringLiteral("tcp://") + text);
    const QString scheme = url.scheme();
    int defaultPort = 0;
    if (scheme == QLatin1String("tcp") || scheme == QLatin1String("mqtt"))
        defaultPort = 1883;
    else if (scheme == QLatin1String("mqtts") || scheme == QLatin1String("ssl"))
        defaultPort = 8883;
    else if (scheme == QLatin1String("ws"))
        defaultPort = 80;
    else if (scheme == QLatin1String("wss"))
        defaultPort = 443;
    else
        return {QString(), 1883};
    return {url.host(), url.isValid() ? url.port(defaultPort) : 0};
}

bool defaultIsDev()
{
    return Config::DEFAULT_ENV == QLatin1String("dev");
}

// Guards chosenStore(). Both are function-local statics, built on first use, so they work even
// when called while other static objects are still being initialised.
QMutex &storeChoiceMutex()
{
    static QMutex m;
    return m;
}

// Null until useCredentialStore() sets it; instance() takes null as the request for the keychain
// store.
std::shared_ptr<Platform::CredentialStore> &chosenStore()
{
    static std::shared_ptr<Platform::CredentialStore> s;
    return s;
}

} // namespace

// Must stay the first of these definitions: the address defaults below call defaultIsDev(), which
// reads it, and statics of one source file are initialised in the order they are defined.
const QString Config::DEFAULT_ENV = QStringLiteral("prod");
const QString Config::DEFAULT_API_URL = envSet(defaultIsDev()).apiUrl;
const QString Config::DEFAULT_MQTT_URL = envSet(defaultIsDev()).mqttUrl;
const QString Config::DEFAULT_STOMP_URL = envSet(defaultIsDev()).stompUrl;
const QString Config::DEFAULT_HTML_URL = envSet(defaultIsDev()).htmlUrl;
const QString Config::DEFAULT_MQTT_PATH = QStringLiteral("/websocket");
const QString Config::DEFAULT_LANGUAGE = QStringLiteral("zh_CN");
const QString Config::DEFAULT_THEME = QStringLiteral("light");
const QString Config::DEFAULT_LOGO_URL = envSet(defaultIsDev()).logoUrl;
// applyEnvConfig() writes the same name as a literal of its own, so a change here has to be made
// there too.
const QString Config::DEFAULT_LOGO_NAME = QStringLiteral("澜雀");
const QString Config::DEFAULT_USER_PRIVACY_URL = envSet(defaultIsDev()).userPrivacyUrl;

Config *Config::instance()
{
    // Function-local static: one-time construction is thread-safe.
    static Config config([] {
        // Held only while the store is picked; the lambda returns, and releases it, before the
        // Config constructor starts its file and credential work.
        QMutexLocker lock(&storeChoiceMutex());
        std::shared_ptr<Platform::CredentialStore> store = chosenStore();
        // The application name becomes part of the store here, so it has to be set before the
        // first instance() call, or the entries are looked up under another name.
        if (!store)
            store = std::make_shared<Platform::KeychainCredentialStore>(QCoreApplication::applicationName());
        return store;
    }());
    return &config;
}

void Config::useCredentialStore(std::shared_ptr<Platform::CredentialStore> store)
{
    QMutexLocker lock(&storeChoiceMutex());
    chosenStore() = std::move(store);
}

std::unique_ptr<Config> Config::createForTest(std::shared_ptr<Platform::CredentialStore> store)
{
    // The constructor is private, which std::make_unique could not reach, hence the plain new. The
    // store chosen for instance() is neither used nor changed.
    return std::unique_ptr<Config>(new Config(std::move(store)));
}

Config::Config(std::shared_ptr<Platform::CredentialStore> store)
    : m_store(std::move(store))
{
    // This location depends on the application's organisation and name as well, so both must be
    // set before a Config is built.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QDir().mkpath(dir);
    m_settings.reset(new QSettings(dir + QStringLiteral("/zorvanta-qt.conf"), QSettings::IniFormat));
    load();
    // Before anything reads a token: a signed-out session's entries must not sign this run in.
    finishPendingRemovals();
    moveTokensOutOfFile();
    moveDevPasswordOutOfFile();
}

Config::~Config() = default;

QString Config::fileName() const
{
    return m_settings->fileName();
}

// Brings the file to a known environment, "dev" or "prod", with a full set of addresses, and
// writes it to disk on each path. Addresses the user edited survive only when the environment is
// already known and the version is above 1.
void Config::load()
{
    // A first run, or a file emptied by clearAll(): everything is written from the default
    // environment.
    if (!m_settings->contains(QStringLiteral("app/env"))) {
        setEnv(DEFAULT_ENV);
        save();
        return;
    }
    const QString env = getEnv();
    // A program whose default is "dev" pulls any other file over to the development servers. With
    // "prod" as the default this branch is passed over.
    if (defaultIsDev() && env != QLatin1String("dev")) {
        setEnv(QStringLiteral("dev"));
        save();
        return;
    }
    if (env == QLatin1String("dev") || env == QLatin1String("prod")) {
        // A missing version counts as 0. Such a file gets the current addresses once and is
        // stamped 2, so the next start leaves later edits alone.
        if (number("app/configVersion", 0) <= 1) {
            applyEnvConfig(env);
            put("app/configVersion", 2);
        } else if (!m_settings->contains(QStringLiteral("server/apiUrl"))) {
            // The version is current but the API address is gone, so the whole set is written
            // again, including addresses that were still present.
            applyEnvConfig(env);
        }
        save();
        return;
    }
    // An older word for the development environment, rewritten as "dev" so that the comparisons
    // elsewhere need to know only that one.
    if (env == QLatin1String("dev-electron")) {
        setEnv(QStringLiteral("dev"));
        save();
        return;
    }
    // Any other word, an empty one included, falls back to production and loses its own addresses.
    setEnv(QStringLiteral("prod"));
    save();
}

void Config::save()
{
    // Setters change only the QSettings object at first; sync() writes the changes out and also
    // picks up what another process has written to the file.
    m_settings->sync();
}

QString Config::text(const char *key, const QString &defaultValue) const
{
    // The default stands in for a missing key only. A key stored with an empty value gives an
    // empty string.
    return m_settings->value(QLatin1String(key), defaultValue).toString();
}

bool Config::flag(const char *key, bool defaultValue) const
{
    // From the text of an INI file, "false", "0" and an empty value read as false, and other text
    // as true.
    return m_settings->value(QLatin1String(key), defaultValue).toBool();
}

int Config::number(const char *key, int defaultValue) const
{
    // Text that is no number gives 0 rather than the default: a hand-edited "abc" under
    // mqtt/keepAlive reads as 0, not 60.
    return m_settings->value(QLatin1String(key), defaultValue).toInt();
}

void Config::put(const char *key, const QVariant &value)
{
    m_settings->setValue(QLatin1String(key), value);
}

QString Config::getEnv() const { return text("app/env", DEFAULT_ENV); }

// Switches the environment and replaces all addresses and interface switches, custom ones too. It
// does not flush the file; load() calls save() after it.
void Config::setEnv(const QString &env)
{
    put("app/env", env);
    // Stamped as current, or the next load() would take the file for an old one and overwrite
    // addresses edited in the meantime.
    put("app/configVersion", 2);
    applyEnvConfig(env);
}

// Writes the set without recording the environment's name, which is the job of setEnv(). Any word
// but "dev" selects production. The MQTT path and the keys of the user, app, chat and mqtt groups
// are left as they are.
void Config::applyEnvConfig(const QString &env)
{
    const EnvSet set = envSet(env == QLatin1String("dev"));
    put("server/apiUrl", set.apiUrl);
    put("server/mqttUrl", set.mqttUrl);
    put("server/stompUrl", set.stompUrl);
    put("server/htmlUrl", set.htmlUrl);
    put("ui/showSwitchServer", set.showSwitchServer);
    put("ui/showScanLogin", true);
    put("ui/logoUrl", set.logoUrl);
    put("ui/logoName", QStringLiteral("澜雀"));
    put("ui/showCreateGroup", true);
    put("ui/showCreateLLM", true);
    put("ui/showContacts", true);
    put("ui/showFavorite", true);
    put("ui/userPrivacyUrl", set.userPrivacyUrl);
}

// The defaults of these getters matter only for keys that load() has not written, since
// applyEnvConfig() stores all four addresses.
QString Config::getApiUrl() const { return text("server/apiUrl", DEFAULT_API_URL); }
void Config::setApiUrl(const QString &url) { put("server/apiUrl", url); }
QString Config::getMqttUrl() const { return text("server/mqttUrl", DEFAULT_MQTT_URL); }
void Config::setMqttUrl(const QString &url) { put("server/mqttUrl", url); }
QString Config::getStompUrl() const { return text("server/stompUrl", DEFAULT_STOMP_URL); }
void Config::setStompUrl(const QString &url) { put("server/stompUrl", url); }
QString Config::getHtmlUrl() const { return text("server/htmlUrl", DEFAULT_HTML_URL); }
void Config::setHtmlUrl(const QString &url) { put("server/htmlUrl", url); }
QString Config::getMqttPath() const { return text("server/mqttPath", DEFAULT_MQTT_PATH); }
void Config::setMqttPath(const QString &path) { put("server/mqttPath", path); }

// Index 0 is the access token and 1 the refresh token, here and in the setters. They bypass text()
// and put() because their values belong in the credential store.
QString Config::getAccessToken() const { return token(0); }
void Config::setAccessToken(const QString &token) { setToken(0, token); }
QString Config::getRefreshToken() const { return token(1); }
void Config::setRefreshToken(const QString &token) { setToken(1, token); }
// Unlike the tokens, the rest of the account is ordinary file data under "user/", and that shared
// prefix is what lets clearUserData() drop it in one call. A new account key needs the prefix as
// well.
QString Config::getUserUid() const { return text("user/uid", QString()); }
void Config::setUserUid(const QString &uid) { put("user/uid", uid); }
QString Config::getSessionApiUrl() const { return text("user/apiUrl", QString()); }
void Config::setSessionApiUrl(const QString &url) { put("user/apiUrl", url); }
QString Config::getSessionMqttUrl() const { return text("user/mqttUrl", QString()); }
void Config::setSessionMqttUrl(const QString &url) { put("user/mqttUrl", url); }
QString Config::getUsername() const { return text("user/username", QString()); }
void Config::setUsername(const QString &username) { put("user/username", username); }
QString Config::getNickname() const { return text("user/nickname", QString()); }
void Config::setNickname(const QString &nickname) { put("user/nickname", nickname); }
QString Config::getAvatar() const { return text("user/avatar", QString()); }
void Config::setAvatar(const QString &avatar) { put("user/avatar", avatar); }
QString Config::getUserType() const { return text("user/type", QString()); }
void Config::setUserType(const QString &type) { put("user/type", type); }
QString Config::getOrgUid() const { return text("user/orgUid", QString()); }
void Config::setOrgUid(const QString &orgUid) { put("user/orgUid", orgUid); }
bool Config::getRememberPassword() const { return flag("user/rememberPassword", false); }
void Config::setRememberPassword(bool remember) { put("user/rememberPassword", remember); }
bool Config::getAutoLogin() const { return flag("user/autoLogin", false); }
void Config::setAutoLogin(bool autoLogin) { put("user/autoLogin", autoLogin); }

QString Config::getLanguage() const { return text("app/language", DEFAULT_LANGUAGE); }
void Config::setLanguage(const QString &language) { put("app/language", language); }
QString Config::getNotificationSound() const { return text("app/notificationSound", QStringLiteral("default")); }
void Config::setNotificationSound(const QString &sound) { put("app/notificationSound", sound); }
QString Config::getTheme() const { return text("app/theme", DEFAULT_THEME); }
void Config::setTheme(const QString &theme) { put("app/theme", theme); }
bool Config::getNotificationsEnabled() const { return flag("app/notificationsEnabled", true); }
void Config::setNotificationsEnabled(bool enabled) { put("app/notificationsEnabled", enabled); }
bool Config::getSoundEnabled() const { return flag("app/soundEnabled", true); }
void Config::setSoundEnabled(bool enabled) { put("app/soundEnabled", enabled); }

// True only while the key is missing: the production set stores false, so after load() the switch
// is hidden there unless setShowSwitchServer() turns it on.
bool Config::getShowSwitchServer() const { return flag("ui/showSwitchServer", true); }
void Config::setShowSwitchServer(bool show) { put("ui/showSwitchServer", show); }
bool Config::getShowScanLogin() const { return flag("ui/showScanLogin", true); }
void Config::setShowScanLogin(bool show) { put("ui/showScanLogin", show); }
QString Config::getLogoUrl() const { return text("ui/logoUrl", DEFAULT_LOGO_URL); }
void Config::setLogoUrl(const QString &url) { put("ui/logoUrl", url); }
QString Config::getLogoName() const { return text("ui/logoName", DEFAULT_LOGO_NAME); }
void Config::setLogoName(const QString &name) { put("ui/logoName", name); }
bool Config::getShowCreateGroup() const { return flag("ui/showCreateGroup", true); }
void Config::setShowCreateGroup(bool show) { put("ui/showCreateGroup", show); }
bool Config::getShowCreateLLM() const { return flag("ui/showCreateLLM", true); }
void Config::setShowCreateLLM(bool show) { put("ui/showCreateLLM", show); }
bool Config::getShowContacts() const { return flag("ui/showContacts", true); }
void Config::setShowContacts(bool show) { put("ui/showContacts", show); }
bool Config::getShowFavorite() const { return flag("ui/showFavorite", true); }
void Config::setShowFavorite(bool show) { put("ui/showFavorite", show); }
QString Config::getUserPrivacyUrl() const { return text("ui/userPrivacyUrl", DEFAULT_USER_PRIVACY_URL); }
void Config::setUserPrivacyUrl(const QString &url) { put("ui/userPrivacyUrl", url); }

int Config::getMaxThreadsInMemory() const { return number("chat/maxThreadsInMemory", 300); }
void Config::setMaxThreadsInMemory(int count) { put("chat/maxThreadsInMemory", count); }
int Config::getMaxThreadsPersisted() const { return number("chat/maxThreadsPersisted", 200); }
void Config::setMaxThreadsPersisted(int count) { put("chat/maxThreadsPersisted", count); }
bool Config::getShowTypingIndicator() const { return flag("chat/showTypingIndicator", true); }
void Config::setShowTypingIndicator(bool show) { put("chat/showTypingIndicator", show); }

// Counted in seconds, while the reconnect period and the connect timeout below are in
// milliseconds.
int Config::getMqttKeepAlive() const { return number("mqtt/keepAlive", 60); }
void Config::setMqttKeepAlive(int seconds) { put("mqtt/keepAlive", seconds); }
int Config::getMqttReconnectPeriod() const { return number("mqtt/reconnectPeriod", 3000); }
void Config::setMqttReconnectPeriod(int ms) { put("mqtt/reconnectPeriod", ms); }
int Config::getMqttConnectTimeout() const { return number("mqtt/connectTimeout", 30000); }
void Config::setMqttConnectTimeout(int ms) { put("mqtt/connectTimeout", ms); }
bool Config::getMqttCleanSession() const { return flag("mqtt/cleanSession", false); }
void Config::setMqttCleanSession(bool clean) { put("mqtt/cleanSession", clean); }

QString Config::getMqttHost() const
{
    // Parsed anew on each call, so a change through setMqttUrl() shows at once. A scheme
    // mqttEndpoint() does not know gives an empty host.
    return mqttEndpoint(getMqttUrl()).host;
}

// Host and port always come from the MQTT URL.
void Config::setMqttHost(const QString &) {}

int Config::getMqttPort() const
{
    return mqttEndpoint(getMqttUrl()).port;
}

// Ignored like the host; to move to another port, set the MQTT URL.
void Config::setMqttPort(int) {}

bool Config::getMqttUseSSL() const
{
    return getMqttUrl().startsWith(QStringLiteral("wss://"));
}

void Config::setMqttUseSSL(bool ssl)
{
    const QString url = getMqttUrl();
    QString changed = url;
    if (ssl && !url.startsWith(QStringLiteral("wss://")))
        changed.replace(QStringLiteral("ws://"), QStringLiteral("wss://"));
    else if (!ssl && url.startsWith(QStringLiteral("wss://")))
        changed.replace(QStringLiteral("wss://"), QStringLiteral("ws://"));
    // Skipping the write when nothing changed keeps a URL that came from the default out of the
    // file.
    if (changed != url)
        setMqttUrl(changed);
}

QString Config::generateMqttClientId(const QString &userUid, const QString &deviceId) const
{
    // Without a device id each call makes a new random one, so a caller that needs the same client
    // id again must pass its own.
    const QString device = deviceId.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : deviceId;
    // Both values go in through one arg() call, so a "%2" inside the user id is not taken for a
    // placeholder. User "u1" on device "d9" gives "u1/HTTP/d9".
    return QStringLiteral("%1/HTTP/%2").arg(userUid, device);
}

// Derived from the environment like the string form below, so the two agree: 0 goes with "DEV",
// and 3 with "PROD" for any other word.
int Config::getServerMode() const
{
    return getEnv() == QLatin1String("dev") ? 0 : 3;
}

QString Config::getServerModeString() const
{
    return getEnv() == QLatin1String("dev") ? QStringLiteral("DEV") : QStringLiteral("PROD");
}

void Config::clearUserData()
{
    // Removing the group name takes all keys below it. The tokens are not among them, so they need
    // the separate call that follows.
    m_settings->remove(QStringLiteral("user"));
    removeStoredTokens();
}

void Config::clearAll()
{
    // Clearing comes first: a credential entry that cannot be removed is noted in the file for a
    // later attempt, and clearing afterwards would erase that note. The environment goes too, so
    // getters answer with defaults until load() or a setter writes again.
    m_settings->clear();
    removeStoredTokens();
    // The development password would be a key of the file had the credential store not taken it.
    removeStoredDevPassword();
}

} // namespace Zorvanta
