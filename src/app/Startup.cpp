#include "app/Startup.h"

#include "app/AppInitializer.h"
#include "app/StartupDecisions.h"
#include "core/Config.h"
#include "core/I18nManager.h"
#include "core/Theme.h"
#include "mqtt/MqttClient.h"
#include "network/AuthApi.h"
#include "network/HttpClient.h"
#include "network/MessageApi.h"
#include "network/ThreadApi.h"
#include "session/AuthManager.h"
#include "ui/login/LoginDialog.h"
#include "ui/main/MainWindow.h"

#include <QApplication>
#include <QDebug>
#include <QEventLoop>
#include <QIcon>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

namespace Zorvanta {

namespace {

const QString Rule = QString(43, QLatin1Char('='));

// Children of the application object: they live until it is destroyed.
struct Services
{
    HttpClient *httpClient = nullptr;
    AuthApi *authApi = nullptr;
    MessageApi *messageApi = nullptr;
    ThreadApi *threadApi = nullptr;
    MqttClient *mqttClient = nullptr;
    AuthManager *authManager = nullptr;
};

// Before anything touches a setting or a folder: the names decide where they lie.
void setIdentity(QApplication &app)
{
    app.setWindowIcon(QIcon(QStringLiteral(":/branding/logo.png")));
    app.setApplicationName(QStringLiteral("澜雀 Qt"));
    app.setApplicationVersion(QStringLiteral("1.0.0"));
    app.setOrganizationName(QStringLiteral("ZorVanta"));
}

bool initialize()
{
    AppInitializer *initializer = AppInitializer::instance();
    QObject::connect(
        initializer, &AppInitializer::initializationProgress, initializer,
        [](int step, int total, const QString &message) {
            qDebug().noquote() << QStringLiteral("[%1/%2] %3").arg(step).arg(total).arg(message);
        },
        Qt::DirectConnection);
    return initializer->initialize(QStringLiteral("Zorvanta"), QStringLiteral("1.0.0"));
}

void showInitializationFailure()
{
    const I18nManager *i18n = I18nManager::instance();
    QMessageBox::critical(nullptr, i18n->translate("Zorvanta", "Initialization Failed"),
                          i18n->translate("Zorvanta",
                                          "Failed to initialize the application. Please check the logs for details."),
                          QMessageBox::Ok, QMessageBox::NoButton);
}

void printBanner()
{
    const Config *config = Config::instance();
    const AppInitializer *initializer = AppInitializer::instance();
    qDebug().noquote() << Rule;
    qDebug().noquote() << "ZorVanta Qt Client starting...";
    qDebug().noquote() << "API URL:" << config->getApiUrl();
    qDebug().noquote() << "MQTT URL:" << config->getMqttUrl();
    qDebug().noquote() << "Language:" << I18nManager::instance()->getCurrentLanguageCode();
    qDebug().noquote() << "Data Directory:" << initializer->getDataDir();
    qDebug().noquote() << "Cache Directory:" << initializer->getCacheDir();
    qDebug().noquote() << Rule;
}

void applyTheme()
{
    const std::optional<ThemeType> chosen = StartupDecisions::themeForWord(Config::instance()->getTheme());
    const ThemeType theme = chosen ? *chosen : Theme::detectSystemTheme();
    Theme::setTheme(theme);
    qDebug().noquote() << "Theme initialized:" << (theme == Dark ? "Dark" : "Light");
}

Services createServices(QObject *app)
{
    Services s;
    s.httpClient = new HttpClient(app);
    s.httpClient->setBaseUrl(Config::instance()->getApiUrl());
    s.authApi = new AuthApi(s.httpClient, app);
    s.messageApi = new MessageApi(s.httpClient, app);
    s.threadApi = new ThreadApi(s.httpClient, app);
    s.mqttClient = new MqttClient(app);
    // Reads the saved credentials now, before the legacy ones are moved in.
    s.authManager = new AuthManager(s.authApi, s.mqttClient, app);
    qDebug().noquote() << "NOTE: FileManager temporarily disabled - pending dependency injection fix";
    return s;
}

LegacyCredentials readLegacyCredentials()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("User"));
    LegacyCredentials legacy;
    legacy.accessToken = settings.value(QStringLiteral("accessToken")).toString();
    legacy.refreshToken = settings.value(QStringLiteral("refreshToken")).toString();
    legacy.uid = settings.value(QStringLiteral("uid")).toString();
    legacy.remember = settings.value(QStringLiteral("remember"), false).toBool();
    legacy.language = settings.value(QStringLiteral("language")).toString();
    settings.endGroup();
    return legacy;
}

void migrateLegacyCredentials(const LegacyCredentials &legacy)
{
    Config *config = Config::instance();
    if (!StartupDecisions::shouldMigrateLegacy(config->getAccessToken(), config->getUserUid(), legacy)) {
        // Not moved in, yet no token may stay in clear text.
        if (!legacy.accessToken.isEmpty() || !legacy.refreshToken.isEmpty())
            Config::removeLegacyTokens();
        return;
    }
    qDebug().noquote() << "Migrating legacy login credentials to Config storage...";
    config->setAccessToken(legacy.accessToken);
    config->setRefreshToken(legacy.refreshToken);
    config->setUserUid(legacy.uid);
    // The legacy group names no server; its tokens were only ever sent to the settings' ones.
    config->setSessionApiUrl(config->getApiUrl());
    config->setSessionMqttUrl(config->getMqttUrl());
    config->setRememberPassword(true);
    config->setAutoLogin(true);
    if (!legacy.language.isEmpty())
        config->setLanguage(legacy.language);
    config->save();
    // The tokens now live in the credential store; the plain copies must not stay behind.
    Config::removeLegacyCredentials();
}

void restoreLanguage(const LegacyCredentials &legacy)
{
    const QString code = StartupDecisions::languageToRestore(Config::instance()->getLanguage(), legacy.language);
    if (code.isEmpty())
        return;
    I18nManager::instance()->switchLanguage(code);
    qDebug().noquote() << "Restored language:" << code;
}

int autoLoginWaitMs()
{
    bool ok = false;
    const int wait = qApp->property(AutoLoginWaitProperty).toInt(&ok);
    return ok && wait > 0 ? wait : AutoLoginWaitMs;
}

// True when the session manager signed the user in; the window then holds the user.
bool signInAutomatically(const Services &s, MainWindow &window)
{
    const Config *config = Config::instance();
    if (!StartupDecisions::autoLoginConfigured(config->getAutoLogin(), config->getAccessToken(),
                                               config->getUserUid()))
        return false;
    qDebug().noquote() << "Found saved credentials, attempting auto-login...";
    s.httpClient->setAccessToken(config->getAccessToken());
    // Its own copies, read before the migration, may allow no attempt: then nothing is
    // waited for, and nothing reports a failure.
    if (!s.authManager->canAutoLogin()) {
        qDebug().noquote() << "Auto login not available";
        return false;
    }

    QEventLoop wait;
    bool done = false;
    bool succeeded = false;
    QObject::connect(s.authManager, &AuthManager::loginSuccess, &wait, [&](const UserPtr &user) {
        window.setCurrentUser(user);
        succeeded = true;
        done = true;
        wait.quit();
    });
    QObject::connect(s.authManager, &AuthManager::loginFailed, &wait, [&](const QString &error) {
        qWarning().noquote() << "Auto login failed:" << error;
        done = true;
        wait.quit();
    });
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &wait, [&] {
        qWarning().noquote() << "Auto login not answered in time, showing the login dialog";
        // Its answer, should it still come, neither signs in nor clears anything.
        s.authManager->abandonAutoLogin();
        wait.quit();
    });

    s.authManager->tryAutoLogin();
    if (!done) {
        bound.start(autoLoginWaitMs());
        wait.exec();
    }
    return succeeded;
}

void saveDialogSession(const User &user)
{
    Config *config = Config::instance();
    config->setAccessToken(user.accessToken);
    config->setRefreshToken(user.refreshToken);
    config->setUserUid(user.uid);
    config->setUsername(user.username);
    config->setNickname(user.nickname);
    config->setAvatar(user.avatar);
    config->setUserType(user.getTypeString());
    config->setRememberPassword(true);
    config->setAutoLogin(true);
    config->setLanguage(StartupDecisions::languageToSave(config->getLanguage(),
                                                         I18nManager::instance()->getCurrentLanguageCode()));
    config->save();
}

// True when the dialog was accepted; the window then holds the user and is shown.
bool signInWithDialog(QApplication &app, const Services &s, MainWindow &window)
{
    qDebug().noquote() << "Showing login dialog...";
    LoginDialog dialog;
    dialog.setAuthManager(s.authManager);
    dialog.setHttpClient(s.httpClient);
    QObject::connect(
        &dialog, &LoginDialog::loginSuccess, &dialog,
        [&s, &window](const UserPtr &user) {
            saveDialogSession(*user);
            s.httpClient->setAccessToken(user->accessToken);
            s.authManager->adoptSession(*user);
            window.setCurrentUser(user);
            window.show();
        },
        Qt::DirectConnection);
    QObject::connect(&dialog, &LoginDialog::loginFailed, &dialog,
                     [](const QString &error) { qDebug().noquote() << "Login failed:" << error; });
    QObject::connect(&dialog, &QDialog::rejected, &app, [&app] {
        qDebug().noquote() << "Login dialog cancelled, exiting application...";
        app.quit();
    });
    dialog.exec();
    return dialog.result() == QDialog::Accepted;
}

} // namespace

int runApplication(int argc, char **argv)
{
    QApplication app(argc, argv);
    setIdentity(app);

    if (!initialize()) {
        showInitializationFailure();
        return -1;
    }
    printBanner();
    applyTheme();
    const Services services = createServices(&app);
    const LegacyCredentials legacy = readLegacyCredentials();
    migrateLegacyCredentials(legacy);
    restoreLanguage(legacy);

    MainWindow window;
    window.setAuthManager(services.authManager);
    window.setHttpClient(services.httpClient);
    window.setMqttClient(services.mqttClient);
    window.setApis(services.messageApi, services.threadApi);

    if (signInAutomatically(services, window)) {
        qDebug().noquote() << "Auto-login successful, showing main window...";
        window.show();
        return app.exec();
    }
    if (!signInWithDialog(app, services, window))
        return 0;
    return app.exec();
}

} // namespace Zorvanta
