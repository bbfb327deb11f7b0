// Tab 0: user name or e-mail, password and captcha; the password travels encrypted with a
// fresh salt per attempt.
#include "ui/login/LoginDialog.h"

#include "core/Config.h"
#include "core/LogWindow.h"
#include "core/TintedSvgIcon.h"
#include "session/AesEncryptor.h"
#include "ui/login/LoginStyles.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace Zorvanta {

namespace {

// Builds the account page and carries a sign-in from the typed fields to the request.
// validateAccountInput keeps the button and the message in step with the fields;
// onAccountLoginClicked checks them again, encrypts the password and passes it with its salt to
// performAccountLogin, which sends the JSON and leaves the answer to completeSignIn.
// m_accountSignInPending goes up just before the request and is read by both checking methods, so
// a second attempt cannot start meanwhile. setupAccountLoginTab must run first, with m_tabWidget
// already created, because the other methods use its widgets without a null check.
const QString kCategory = QStringLiteral("LoginDialog");
const QColor kEyeColour(0x9C, 0x9C, 0x9C);

} // namespace

void LoginDialog::setupAccountLoginTab()
{
    // The page starts without a parent; addTab at the end hands it to the tab widget, which then
    // owns it and everything built under it.
    m_accountTab = new QWidget;
    auto *layout = new QVBoxLayout(m_accountTab);
    layout->setSpacing(15);
    layout->setContentsMargins(20, 20, 20, 20);

    auto *userLabel = new QLabel(QStringLiteral("用户名/邮箱:"), m_accountTab);
    userLabel->setStyleSheet(QLatin1String(LoginStyles::FieldLabel));
    layout->addWidget(userLabel);
    m_usernameEdit = new QLineEdit(m_accountTab);
    m_usernameEdit->setPlaceholderText(QStringLiteral("请输入用户名或邮箱"));
    m_usernameEdit->setMinimumSize(350, 36);
    m_usernameEdit->setStyleSheet(QLatin1String(LoginStyles::Input));
    layout->addWidget(m_usernameEdit);

    auto *passwordLabel = new QLabel(QStringLiteral("密码:"), m_accountTab);
    passwordLabel->setStyleSheet(QLatin1String(LoginStyles::FieldLabel));
    layout->addWidget(passwordLabel);
    auto *passwordRow = new QWidget(m_accountTab);
    auto *passwordLayout = new QHBoxLayout(passwordRow);
    passwordLayout->setContentsMargins(0, 0, 0, 0);
    passwordLayout->setSpacing(8);
    m_passwordEdit = new QLineEdit(passwordRow);
    m_passwordEdit->setPlaceholderText(QStringLiteral("请输入密码"));
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_passwordEdit->setMinimumSize(350, 36);
    m_passwordEdit->setStyleSheet(QLatin1String(LoginStyles::Input));
    passwordLayout->addWidget(m_passwordEdit, 1);
    m_passwordVisibilityButton = new QPushButton(passwordRow);
    m_passwordVisibilityButton->setFixedSize(36, 36);
    // The plain eye stands for a hidden password, so this icon has to agree with the Password echo
    // mode set above. onAccountPasswordVisibilityToggled changes the two together from here on.
    m_passwordVisibilityButton->setIcon(createTintedSvgIcon(QStringLiteral("eye.svg"), kEyeColour, 18));
    m_passwordVisibilityButton->setIconSize(QSize(18, 18));
    m_passwordVisibilityButton->setToolTip(QStringLiteral("显示/隐藏密码"));
    m_passwordVisibilityButton->setCursor(Qt::PointingHandCursor);
    // Neither Enter nor the Tab key ever lands here: the password shows only on a click.
    m_passwordVisibilityButton->setAutoDefault(false);
    m_passwordVisibilityButton->setFocusPolicy(Qt::NoFocus);
    m_passwordVisibilityButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; border: none; }"
        "QPushButton:hover { background: #F5F5F5; border-radius: 4px; }"));
    passwordLayout->addWidget(m_passwordVisibilityButton, 0);
    layout->addWidget(passwordRow);

    auto *captchaLabel = new QLabel(QStringLiteral("验证码:"), m_accountTab);
    captchaLabel->setStyleSheet(QLatin1String(LoginStyles::FieldLabel));
    layout->addWidget(captchaLabel);
    // This tab passes its own edit and label members, so its captcha answer stays apart from the
    // one on the mobile tab.
    layout->addWidget(buildCaptchaRow(m_accountTab, m_accountCaptchaEdit, m_accountCaptchaLabel));
    layout->addStretch();

    m_accountLoginButton = new QPushButton(QStringLiteral("登录"), m_accountTab);
    m_accountLoginButton->setStyleSheet(QLatin1String(LoginStyles::PrimaryButton));
    layout->addWidget(m_accountLoginButton);

    m_tabWidget->addTab(m_accountTab, QStringLiteral("账户密码登录"));

    // Before any connection exists, so the prefill runs no validation. Neither value is logged.
    const Config *config = Config::instance();
    if (config->getEnv() == QLatin1String("dev")) {
        m_usernameEdit->setText(config->getDevLoginUsername());
        m_passwordEdit->setText(config->getDevLoginPassword());
    }
}

// Only the two credentials decide the button; the captcha and the agreement are left to the click.
// Blanks are trimmed first, so a field of spaces counts as empty. With a user name and no
// password, the button is off and the message asks for the password.
void LoginDialog::validateAccountInput()
{
    const QString u = m_usernameEdit->text().trimmed();
    const QString p = m_passwordEdit->text().trimmed();
    // Typing never re-enables the button of an attempt still out.
    m_accountLoginButton->setEnabled(!u.isEmpty() && !p.isEmpty() && !m_accountSignInPending);
    if (u.isEmpty())
        setMessage(QStringLiteral("请输入用户名"));
    else if (p.isEmpty())
        setMessage(QStringLiteral("请输入密码"));
    else
        setMessage(QString());
}

// Checks run in the order of the page, and the first one that fails sets the message and ends the
// attempt before anything is encrypted or sent.
void LoginDialog::onAccountLoginClicked()
{
    if (m_accountSignInPending || m_signedIn)
        return;
    const QString u = m_usernameEdit->text().trimmed();
    const QString p = m_passwordEdit->text().trimmed();
    const QString c = m_accountCaptchaEdit->text().trimmed();
    if (u.isEmpty()) {
        setMessage(QStringLiteral("请输入用户名"));
        return;
    }
    if (p.isEmpty()) {
        setMessage(QStringLiteral("请输入密码"));
        return;
    }
    if (c.isEmpty()) {
        setMessage(QStringLiteral("请输入验证码"));
        return;
    }
    if (!m_privacyCheckBox->isChecked()) {
        setMessage(QStringLiteral("请先同意用户协议"));
        return;
    }
    // Salt and encrypted password belong together: the service receives both, so the salt passed
    // on must be the very one used in the next line.
    const QString salt = AesEncryptor::generateSalt(16);
    const QString passwordHash = AesEncryptor::encryptPassword(p, salt);
    m_accountLoginButton->setEnabled(false);
    showMessage(QStringLiteral("正在登录..."), LoginStyles::Working);
    performAccountLogin(u, passwordHash, salt, c);
}

// Expects trimmed, non-empty values and a password already encrypted with the given salt; it
// checks nothing itself.
void LoginDialog::performAccountLogin(const QString &username, const QString &passwordHash,
                                      const QString &passwordSalt, const QString &captchaCode)
{
    const QString apiUrl = Config::instance()->getApiUrl();
    const QString mqttUrl = Config::instance()->getMqttUrl();
    const QString url = QStringLiteral("%1/auth/v1/login").arg(apiUrl);
    // Made on first need and then kept, so later attempts from this dialog carry the same value.
    // The scan tab's queries send the same member.
    if (m_deviceUid.isEmpty())
        m_deviceUid = generateDeviceUid();
    const QJsonObject body{
        {QStringLiteral("username"), username},
        {QStringLiteral("passwordHash"), passwordHash},
        {QStringLiteral("passwordSalt"), passwordSalt},
        {QStringLiteral("captchaUid"), m_accountCaptchaUid},
        {QStringLiteral("captchaCode"), captchaCode},
        {QStringLiteral("platform"), QStringLiteral("ZORVANTA")},
        {QStringLiteral("channel"), QStringLiteral("qt")},
        {QStringLiteral("deviceUid"), m_deviceUid},
    };
    // Raised before the request leaves, so that neither a click nor typing can bring a second
    // attempt about while this one is out.
    m_accountSignInPending = true;
    // Both addresses are captured by value: completeSignIn gets the ones in force when the request
    // was sent, even if the configuration changes before the answer.
    sendRequest(url, &body, [this, apiUrl, mqttUrl](QNetworkReply *reply) { completeSignIn(reply, AccountTab, apiUrl, mqttUrl); });
    LogWindow::debug(kCategory, QStringLiteral("发送登录请求: %1").arg(url));
    // One arg call with four strings fills all the places in a single pass. Chained calls would
    // treat a user name containing %2 as another place to fill.
    LogWindow::debug(kCategory, QStringLiteral("登录参数 - 用户名: %1, 平台: %2, 渠道: %3, 设备UID: %4")
                                    .arg(username, QStringLiteral("ZORVANTA"), QStringLiteral("qt"), m_deviceUid));
}

void LoginDialog::onAccountPasswordVisibilityToggled()
{
    // Holds the state before the flip: true means the password is about to show, which takes the
    // Normal mode and the crossed eye.
    const bool hidden = m_passwordEdit->echoMode() == QLineEdit::Password;
    m_passwordEdit->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
    m_passwordVisibilityButton->setIcon(
        createTintedSvgIcon(hidden ? QStringLiteral("eye-off.svg") : QStringLiteral("eye.svg"), kEyeColour, 18));
    // The button takes no focus itself, so the click sends it to the field. This focus reason does
    // not select the text, so the next key adds to the password instead of replacing it.
    m_passwordEdit->setFocus(Qt::OtherFocusReason);
}

// Makes the same AesEncryptor call as onAccountLoginClicked, which goes there directly; a change
// of scheme has to reach both places.
QString LoginDialog::encryptPassword(const QString &password, const QString &salt)
{
    return AesEncryptor::encryptPassword(password, salt);
}

// Uses the same argument, 16, as the sign-in path; keep the two equal.
QString LoginDialog::generateSalt() { return AesEncryptor::generateSalt(16); }

} // namespace Zorvanta
