#pragma once

#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <initializer_list>
#include <memory>

class QSettings;

namespace Zorvanta {

namespace Platform {
class CredentialStore;
}

// The process-wide settings store: a typed layer over the INI file "zorvanta-qt.conf".
// Every getter reads its key with its default, every setter writes it; nothing is cached,
// except the two token values, which live in the credential store instead of the file.
class Config
{
public:
    static const QString DEFAULT_ENV;
    static const QString DEFAULT_API_URL;
    static const QString DEFAULT_MQTT_URL;
    static const QString DEFAULT_STOMP_URL;
    static const QString DEFAULT_HTML_URL;
    static const QString DEFAULT_MQTT_PATH;
    static const QString DEFAULT_LANGUAGE;
    static const QString DEFAULT_THEME;
    static const QString DEFAULT_LOGO_URL;
    static const QString DEFAULT_LOGO_NAME;
    static const QString DEFAULT_USER_PRIVACY_URL;
    static const QString DEFAULT_FALLBACK_KEY;
    static const QString DEFAULT_SALT;

    static Config *instance();

    // Chooses the credential store of instance(); only honoured before the first instance() call.
    // Without it the system's credential store under the application name is used.
    static void useCredentialStore(std::shared_ptr<Platform::CredentialStore> store);

    // An independent store over the same file, for tests that need a fresh load().
    static std::unique_ptr<Config> createForTest(std::shared_ptr<Platform::CredentialStore> store);

    ~Config();
    Config(const Config &) = delete;
    Config &operator=(const Config &) = delete;

    void load();
    void save();

    QString getEnv() const;
    void setEnv(const QString &env);
    void applyEnvConfig(const QString &env);

    QString getApiUrl() const;
    void setApiUrl(const QString &url);
    QString getMqttUrl() const;
    void setMqttUrl(const QString &url);
    QString getStompUrl() const;
    void setStompUrl(const QString &url);
    QString getHtmlUrl() const;
    void setHtmlUrl(const QString &url);
    QString getMqttPath() const;
    void setMqttPath(const QString &path);

    QString getAccessToken() const;
    void setAccessToken(const QString &token);
    QString getRefreshToken() const;
    void setRefreshToken(const QString &token);
    QString getUserUid() const;
    void setUserUid(const QString &uid);
    // The API address that issued the saved session: its tokens go to no other server.
    QString getSessionApiUrl() const;
    void setSessionApiUrl(const QString &url);
    // The MQTT broker the saved session signs in to: its token goes to no other broker.
    QString getSessionMqttUrl() const;
    void setSessionMqttUrl(const QString &url);
    QString getUsername() const;
    void setUsername(const QString &username);
    QString getNickname() const;
    void setNickname(const QString &nickname);
    QString getAvatar() const;
    void setAvatar(const QString &avatar);
    QString getUserType() const;
    void setUserType(const QString &type);
    QString getOrgUid() const;
    void setOrgUid(const QString &orgUid);
    bool getRememberPassword() const;
    void setRememberPassword(bool remember);
    bool getAutoLogin() const;
    void setAutoLogin(bool autoLogin);

    QString getLanguage() const;
    void setLanguage(const QString &language);
    QString getNotificationSound() const;
    void setNotificationSound(const QString &sound);
    QString getTheme() const;
    void setTheme(const QString &theme);
    bool getNotificationsEnabled() const;
    void setNotificationsEnabled(bool enabled);
    bool getSoundEnabled() const;
    void setSoundEnabled(bool enabled);

    bool getShowSwitchServer() const;
    void setShowSwitchServer(bool show);
    bool getShowScanLogin() const;
    void setShowScanLogin(bool show);
    QString getLogoUrl() const;
    void setLogoUrl(const QString &url);
    QString getLogoName() const;
    void setLogoName(const QString &name);
    bool getShowCreateGroup() const;
    void setShowCreateGroup(bool show);
    bool getShowCreateLLM() const;
    void setShowCreateLLM(bool show);
    bool getShowContacts() const;
    void setShowContacts(bool show);
    bool getShowFavorite() const;
    void setShowFavorite(bool show);
    QString getUserPrivacyUrl() const;
    void setUserPrivacyUrl(const QString &url);

    int getMaxThreadsInMemory() const;
    void setMaxThreadsInMemory(int count);
    int getMaxThreadsPersisted() const;
    void setMaxThreadsPersisted(int count);
    bool getShowTypingIndicator() const;
    void setShowTypingIndicator(bool show);

    int getMqttKeepAlive() const;
    void setMqttKeepAlive(int seconds);
    int getMqttReconnectPeriod() const;
    void setMqttReconnectPeriod(int ms);
    int getMqttConnectTimeout() const;
    void setMqttConnectTimeout(int ms);
    bool getMqttCleanSession() const;
    void setMqttCleanSession(bool clean);

    QString getMqttHost() const;
    void setMqttHost(const QString &host);
    int getMqttPort() const;
    void setMqttPort(int port);
    bool getMqttUseSSL() const;
    void setMqttUseSSL(bool ssl);

    QString generateMqttClientId(const QString &userUid, const QString &deviceId) const;

    // The password encryption's key for an empty or default salt (16 ASCII characters) and the
    // salt that selects it (13). A stored value of another form gives the shipped one.
    QString getFallbackKey() const;
    void setFallbackKey(const QString &key);
    QString getDefaultSalt() const;
    void setDefaultSalt(const QString &salt);

    // Development prefill of the account sign-in: the user name lives in the file, the
    // password in the credential store.
    QString getDevLoginUsername() const;
    QString getDevLoginPassword() const;

    // Removes the credentials of the legacy "User" group of the application's default settings
    // store ("accessToken", "refreshToken", "uid", "remember"); its other keys stay.
    static void removeLegacyCredentials();
    // Only its clear-text "accessToken" and "refreshToken".
    static void removeLegacyTokens();

    int getServerMode() const;
    QString getServerModeString() const;

    // Every "user/" key, the two tokens included: what a sign-out leaves of an account is nothing.
    void clearUserData();
    void clearAll();

    // Path of the INI file behind this store.
    QString fileName() const;

    // The credential store behind this instance, for other secrets that must stay out of files.
    std::shared_ptr<Platform::CredentialStore> credentialStore() const { return m_store; }

private:
    static void removeLegacyKeys(std::initializer_list<const char *> keys);
    explicit Config(std::shared_ptr<Platform::CredentialStore> store);

    QString text(const char *key, const QString &defaultValue) const;
    bool flag(const char *key, bool defaultValue) const;
    int number(const char *key, int defaultValue) const;
    void put(const char *key, const QVariant &value);

    QString token(int index) const;
    void setToken(int index, const QString &value);
    void loadTokens() const;
    void moveTokensOutOfFile();
    void removeStoredTokens();
    void removeStoreEntry(const QString &key);
    // Entries a removal could not take out of the credential store, named in the file (never
    // their values) until a later store call that works, or the next start, removes them.
    QStringList pendingRemovals() const;
    void setPendingRemovals(const QStringList &keys) const;
    void forgetPendingRemoval(const QString &key) const;
    void finishPendingRemovals() const;
    void removeStoredDevPassword();
    void markCredentialStoreUnusable() const;
    void moveDevPasswordOutOfFile();
    QString checkedSecret(const char *key, int length, const QString &shipped) const;

    QSharedPointer<QSettings> m_settings;
    std::shared_ptr<Platform::CredentialStore> m_store;

    // Token values kept here because credential-store calls are slow; loaded once.
    mutable bool m_tokensLoaded = false;
    mutable bool m_storeUsable = true;
    mutable QString m_tokens[2];
    // A development password that the credential store could not take: this run only.
    QString m_devPassword;
};

} // namespace Zorvanta
