#pragma once

#include "core/User.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QImage;
class QJsonObject;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class QTabWidget;
class QTimer;

class LoginDialogAccess;

namespace Zorvanta {

class AuthManager;
class HttpClient;
class SettingsDialog;

// The modal sign-in window: account and password, mobile number with SMS code, or a QR code
// confirmed on a phone. It sends its own requests (no bearer token) on the API URL read at the
// moment of each request, and hands the signed-in user with its tokens only to loginSuccess.
// Implementation by duty: LoginDialog.cpp (frame, captchas, completion), LoginDialog_account.cpp,
// LoginDialog_mobile.cpp, LoginDialog_scan.cpp.
class LoginDialog : public QDialog
{
    Q_OBJECT

public:
    // The modal window the dialog opens; tests replace it to run without a user.
    struct Prompts
    {
        // Runs the server settings dialog, made over this one with its session manager.
        std::function<void(SettingsDialog &dialog)> serverSettings;
    };

    explicit LoginDialog(QWidget *parent = nullptr);
    ~LoginDialog() override;

    // Handed to the server settings dialog, which ends a saved session of another server; the
    // sign-in itself never calls it.
    void setAuthManager(AuthManager *authManager);
    // Only stored, until a sign-in succeeds: the client's base URL then becomes the API URL
    // that sign-in went to, so REST calls reach the server that issued the token.
    void setHttpClient(HttpClient *httpClient);
    void setPrompts(const Prompts &prompts);

    // Length of the SMS resend lock (60 s) and the QR status poll interval (3000 ms).
    void setSmsCountdownSeconds(int seconds) { m_smsCountdownSeconds = seconds; }
    void setScanPollInterval(int milliseconds) { m_scanPollInterval = milliseconds; }
    // A request that exchanges no data for this long (the REST client's 30 s) ends as a network
    // error, so a server that never answers cannot keep a tab's sign-in waiting; a reply larger
    // than the REST client's bound is refused alike. Both apply to requests sent later.
    void setTransferTimeout(int milliseconds);
    void setMaxReplySize(qint64 bytes) { m_maxReplySize = bytes; }

signals:
    void loginSuccess(Zorvanta::UserPtr user);
    void loginFailed(QString error);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void onAccountLoginClicked();
    void onAccountPasswordVisibilityToggled();
    void onMobileLoginClicked();
    void onSendSmsCodeClicked();
    void onSmsCountdownTick();
    void onRefreshQrCodeClicked();
    void onScanQueryPolling();
    void onQrCodeImageLoaded(QNetworkReply *reply);
    void onLoginSuccess(Zorvanta::UserPtr user);
    void onLoginFailed(QString error);
    void onPrivacyAgreementToggled(Qt::CheckState state);
    void onSettingsClicked();
    void onTabChanged(int index);

private:
    enum Tab { AccountTab = 0, MobileTab = 1, ScanTab = 2 };

    // The widgets and uid of one tab's image captcha, and the word its log lines use.
    struct Captcha
    {
        QLabel *label;
        QLineEdit *edit;
        QString *uid;
        QString word;
    };

    // frame (LoginDialog.cpp)
    void setupUI();
    void connectSignals();
    QWidget *buildCaptchaRow(QWidget *page, QLineEdit *&edit, QLabel *&label);
    void loadAccountCaptcha();
    void loadMobileCaptcha();
    void onAccountCaptchaImageLoaded(QNetworkReply *reply);
    void onMobileCaptchaImageLoaded(QNetworkReply *reply);
    void onAccountCaptchaRefreshClicked();
    void onMobileCaptchaRefreshClicked();
    Captcha accountCaptcha();
    Captcha mobileCaptcha();
    void loadCaptcha(const Captcha &captcha);
    void applyCaptchaReply(QNetworkReply *reply, const Captcha &captcha);
    void showCaptchaImage(const Captcha &captcha, const QImage &image);
    QString generateDeviceUid();
    void validateCurrentTab();
    // Text only: keeps the colour set last.
    void setMessage(const QString &text);
    // Text and a whole new style sheet of one colour.
    void showMessage(const QString &text, const char *colour);
    // The one way the dialog talks to the service: Content-Type is its only header; a body
    // makes it a POST of indented JSON. The handler runs once, with the dialog as context.
    QNetworkReply *sendRequest(const QString &url, const QJsonObject *body,
                               std::function<void(QNetworkReply *)> handler);
    // Why a request failed, for the "网络错误: " line and the log.
    static QString networkError(const QNetworkReply *reply);
    // The shared end of a sign-in of any tab; apiUrl is the base the request went to, mqttUrl the
    // broker the settings named beside it.
    void completeSignIn(QNetworkReply *reply, Tab tab, const QString &apiUrl, const QString &mqttUrl);
    void refuseSignIn(Tab tab, const QString &message);
    bool &signInPending(Tab tab);

    // account tab (LoginDialog_account.cpp)
    void setupAccountLoginTab();
    void validateAccountInput();
    void performAccountLogin(const QString &username, const QString &passwordHash,
                             const QString &passwordSalt, const QString &captchaCode);
    QString encryptPassword(const QString &password, const QString &salt);
    QString generateSalt();

    // mobile tab (LoginDialog_mobile.cpp)
    void setupMobileLoginTab();
    void validateMobileInput();
    void sendSmsCode(const QString &mobile, const QString &country);
    void performMobileLogin(const QString &mobile, const QString &country, const QString &code,
                            const QString &captchaCode);

    // scan tab (LoginDialog_scan.cpp)
    void setupScanLoginTab();
    void loadQrCode();
    void queryScanStatus();
    void generateAndDisplayQrCode(const QString &content);
    void performScanLogin(const QString &mobile, const QString &code);
    QNetworkReply *sendScanQuery(bool forceRefresh, std::function<void(QNetworkReply *)> handler);
    void onScanPollReply(QNetworkReply *reply);
    void showScanStatus(const QString &symbol, const QString &text);
    bool isCurrentScanSession(QNetworkReply *reply) const;

    AuthManager *m_authManager = nullptr;
    QNetworkAccessManager *m_networkManager = nullptr;
    QTabWidget *m_tabWidget = nullptr;
    QWidget *m_accountTab = nullptr;
    QWidget *m_mobileTab = nullptr;
    QWidget *m_scanTab = nullptr;
    QLineEdit *m_usernameEdit = nullptr;
    QLineEdit *m_passwordEdit = nullptr;
    QPushButton *m_passwordVisibilityButton = nullptr;
    QPushButton *m_accountLoginButton = nullptr;
    QComboBox *m_countryCombo = nullptr;
    QLineEdit *m_phoneEdit = nullptr;
    QLineEdit *m_smsCodeEdit = nullptr;
    QPushButton *m_sendSmsButton = nullptr;
    QPushButton *m_mobileLoginButton = nullptr;
    QLabel *m_accountCaptchaLabel = nullptr;
    QLineEdit *m_accountCaptchaEdit = nullptr;
    QString m_accountCaptchaUid;
    QLabel *m_mobileCaptchaLabel = nullptr;
    QLineEdit *m_mobileCaptchaEdit = nullptr;
    QString m_mobileCaptchaUid;
    QCheckBox *m_privacyCheckBox = nullptr;
    QLabel *m_messageLabel = nullptr;
    QPushButton *m_settingsButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QTimer *m_smsCountdownTimer = nullptr;
    int m_smsCountdown = 0;
    QLabel *m_qrCodeLabel = nullptr;
    QLabel *m_scanStatusIcon = nullptr;
    QLabel *m_scanStatusLabel = nullptr;
    QPushButton *m_refreshQrButton = nullptr;
    QTimer *m_scanPollTimer = nullptr;
    QString m_deviceUid;
    int m_scanState = 0;
    int m_smsCountdownSeconds = 60;
    int m_scanPollInterval = 3000;
    qint64 m_maxReplySize;

    QPointer<HttpClient> m_httpClient;
    Prompts m_prompts;
    // One sign-in per tab at a time: a second click or Return waits for the first's reply.
    bool m_accountSignInPending = false;
    bool m_mobileSignInPending = false;
    bool m_scanSignInPending = false;
    // Set by the first accepted sign-in: loginSuccess is emitted once per dialog.
    bool m_signedIn = false;
    // Advanced by every loadQrCode; scan queries carry it, so answers about an earlier QR
    // code change nothing.
    int m_scanSession = 0;

    friend class ::LoginDialogAccess;
};

} // namespace Zorvanta
