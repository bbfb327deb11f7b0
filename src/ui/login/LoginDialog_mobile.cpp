// Tab 1: mobile number with calling code, SMS code and captcha; the send button is locked for
// a countdown after a code went out.
#include "ui/login/LoginDialog.h"

#include "core/Config.h"
#include "core/I18nManager.h"
#include "core/LogWindow.h"
#include "ui/login/LoginStyles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace Zorvanta {

namespace {

// Runs the SMS sign-in, which takes two requests. onSendSmsCodeClicked checks the number and the
// captcha, then sendSmsCode asks for the code; once the service accepts, a one-second timer and
// m_smsCountdown lock the send button until onSmsCountdownTick releases it. onMobileLoginClicked
// then checks all the fields and performMobileLogin sends them, with completeSignIn handling the
// answer. m_mobileSignInPending blocks a second sign-in meanwhile, and the running timer tells
// validateMobileInput to leave the send button locked. The page has to be set up before the other
// methods run.
const QString kCategory = QStringLiteral("LoginDialog");

// Numbers of this many characters or fewer are refused before an SMS code is asked for.
constexpr int kShortestRefusedNumber = 10;

const char *const kCountryComboStyle =
    "QComboBox { border: 1px solid #D9D9D9; border-radius: 4px; padding: 10px 8px; font-size: 13px;"
    " min-width: 120px; }"
    "QComboBox:focus { border-color: #07C160; }"
    "QComboBox::drop-down { border: none; }";

// The disabled colours matter here: they are what the button looks like during the countdown.
const char *const kSendSmsStyle =
    "QPushButton { background: #06AB55; color: #FFFFFF; border: none; border-radius: 4px;"
    " padding: 10px 16px; font-size: 12px; }"
    "QPushButton:hover { background: #06A050; }"
    "QPushButton:pressed { background: #05904D; }"
    "QPushButton:disabled { background: #EDEDED; color: #B2B2B2; }";

QLabel *fieldLabel(const QString &text, QWidget *page)
{
    auto *label = new QLabel(text, page);
    label->setStyleSheet(QLatin1String(LoginStyles::FieldLabel));
    return label;
}

// Constructing the layout on the row installs it there, so the row owns it. Zero margins keep the
// two-part rows flush with the labels above them.
QHBoxLayout *rowLayout(QWidget *row)
{
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    return layout;
}

} // namespace

void LoginDialog::setupMobileLoginTab()
{
    m_mobileTab = new QWidget;
    auto *layout = new QVBoxLayout(m_mobileTab);
    layout->setSpacing(15);
    layout->setContentsMargins(20, 20, 20, 20);

    layout->addWidget(fieldLabel(QStringLiteral("手机号:"), m_mobileTab));
    auto *phoneRow = new QWidget(m_mobileTab);
    QHBoxLayout *phoneLayout = rowLayout(phoneRow);
    m_countryCombo = new QComboBox(phoneRow);
    // The visible text is for the user alone; the item data holds the bare digits that both
    // requests send as the country. Choosing "+86 (中国)" therefore sends "86". A new entry without
    // data would send an empty country.
    m_countryCombo->addItem(QStringLiteral("+86 (中国)"), QStringLiteral("86"));
    m_countryCombo->addItem(QStringLiteral("+1 (美国)"), QStringLiteral("1"));
    m_countryCombo->addItem(QStringLiteral("+81 (日本)"), QStringLiteral("81"));
    m_countryCombo->addItem(QStringLiteral("+82 (韩国)"), QStringLiteral("82"));
    m_countryCombo->addItem(QStringLiteral("+44 (英国)"), QStringLiteral("44"));
    m_countryCombo->setStyleSheet(QLatin1String(kCountryComboStyle));
    phoneLayout->addWidget(m_countryCombo, 0);
    m_phoneEdit = new QLineEdit(phoneRow);
    m_phoneEdit->setPlaceholderText(QStringLiteral("请输入手机号"));
    m_phoneEdit->setMinimumSize(250, 36);
    m_phoneEdit->setStyleSheet(QLatin1String(LoginStyles::Input));
    phoneLayout->addWidget(m_phoneEdit, 1);
    layout->addWidget(phoneRow);

    layout->addWidget(fieldLabel(QStringLiteral("验证码:"), m_mobileTab));
    auto *smsRow = new QWidget(m_mobileTab);
    QHBoxLayout *smsLayout = rowLayout(smsRow);
    m_smsCodeEdit = new QLineEdit(smsRow);
    m_smsCodeEdit->setPlaceholderText(QStringLiteral("请输入短信验证码"));
    m_smsCodeEdit->setMinimumSize(250, 36);
    m_smsCodeEdit->setStyleSheet(QLatin1String(LoginStyles::Input));
    smsLayout->addWidget(m_smsCodeEdit, 1);
    m_sendSmsButton = new QPushButton(QStringLiteral("获取验证码"), smsRow);
    m_sendSmsButton->setStyleSheet(QLatin1String(kSendSmsStyle));
    smsLayout->addWidget(m_sendSmsButton, 0);
    layout->addWidget(smsRow);

    // Carries the same caption as the row above but is a different answer: that one takes the code
    // from the SMS, this one the code in the picture.
    layout->addWidget(fieldLabel(QStringLiteral("验证码:"), m_mobileTab));
    layout->addWidget(buildCaptchaRow(m_mobileTab, m_mobileCaptchaEdit, m_mobileCaptchaLabel));
    layout->addStretch();

    m_mobileLoginButton = new QPushButton(QStringLiteral("登录"), m_mobileTab);
    m_mobileLoginButton->setStyleSheet(QLatin1String(LoginStyles::PrimaryButton));
    layout->addWidget(m_mobileLoginButton);

    m_tabWidget->addTab(m_mobileTab, QStringLiteral("手机号登录"));
}

// Sets buttons only and leaves the message line alone, unlike its counterpart on the account tab.
// The captcha and the agreement are not looked at until a click.
void LoginDialog::validateMobileInput()
{
    const QString ph = m_phoneEdit->text().trimmed();
    const QString sc = m_smsCodeEdit->text().trimmed();
    const bool both = !ph.isEmpty() && !sc.isEmpty();
    // A sign-in still out keeps the button off even when both fields are filled.
    m_mobileLoginButton->setEnabled(both && !m_mobileSignInPending);
    // Touches the send button only while there is a number and no SMS code; otherwise its state
    // stays as it was. A number of 11 characters enables it and one of 10 does not, and a running
    // countdown overrides both.
    if (!both && !ph.isEmpty())
        m_sendSmsButton->setEnabled(ph.size() > kShortestRefusedNumber && !m_smsCountdownTimer->isActive());
}

// Repeats the length check, because the button can be enabled without one, as the end of the
// countdown does. The captcha must be answered too, since the service gets it with the request.
void LoginDialog::onSendSmsCodeClicked()
{
    const QString ph = m_phoneEdit->text().trimmed();
    const QString country = m_countryCombo->currentData().toString();
    const QString cc = m_mobileCaptchaEdit->text().trimmed();
    if (ph.isEmpty()) {
        setMessage(QStringLiteral("请输入手机号"));
        return;
    }
    // The limit itself is refused: 10 characters end here, 11 go on. Every character counts, so
    // spaces or dashes inside the number add to its length.
    if (ph.size() <= kShortestRefusedNumber) {
        setMessage(QStringLiteral("请输入正确的手机号"));
        return;
    }
    if (cc.isEmpty()) {
        setMessage(QStringLiteral("请输入验证码"));
        return;
    }
    showMessage(QStringLiteral("正在发送验证码..."), LoginStyles::Working);
    sendSmsCode(ph, country);
}

// The captcha answer is read from the field again here; the caller has just found it non-empty,
// and nothing runs in between.
void LoginDialog::sendSmsCode(const QString &mobile, const QString &country)
{
    const QString url = QStringLiteral("%1/auth/v1/send/mobile").arg(Config::instance()->getApiUrl());
    const QJsonObject body{
        {QStringLiteral("mobile"), mobile},
        {QStringLiteral("country"), country},
        {QStringLiteral("captchaUid"), m_mobileCaptchaUid},
        {QStringLiteral("captchaCode"), m_mobileCaptchaEdit->text().trimmed()},
    };
    sendRequest(url, &body, [this](QNetworkReply *reply) {
        // On a transport error the captcha is kept and no countdown starts, so the user can press
        // the button again at once.
        if (reply->error() != QNetworkReply::NoError) {
            const QString text = QStringLiteral("网络错误: ") + networkError(reply);
            showMessage(text, LoginStyles::Error);
            LogWindow::error(kCategory, text);
            return;
        }
        // A body that is not a JSON object gives an empty one here. Its code then reads as 0, so
        // it takes the refusal path below, with an empty message handed to the translation.
        const QJsonObject envelope = QJsonDocument::fromJson(reply->readAll()).object();
        if (envelope.value(QLatin1String("code")).toInt() == 200) {
            showMessage(QStringLiteral("验证码已发送"), LoginStyles::Sent);
            // Must be set before the timer starts, because each tick counts down from it.
            m_smsCountdown = m_smsCountdownSeconds;
            // The code comes next. Left on the button being disabled, the focus would move on
            // to the picture captcha's answer and select it.
            if (focusWidget() == m_sendSmsButton)
                m_smsCodeEdit->setFocus(Qt::OtherFocusReason);
            // Locked only after the service has accepted the request; a failed one leaves the
            // button usable. Its caption stays unchanged for the first second, until the first
            // tick writes the remaining time.
            m_sendSmsButton->setEnabled(false);
            m_smsCountdownTimer->start(1000);
            LogWindow::info(kCategory, QStringLiteral("短信验证码发送成功"));
            return;
        }
        const QString message =
            I18nManager::instance()->translateServerMessage(envelope.value(QLatin1String("message")).toString());
        showMessage(QStringLiteral("发送失败: ") + message, LoginStyles::Error);
        LogWindow::error(kCategory, QStringLiteral("发送短信失败: ") + message);
        // A refusal loads another captcha, so the next try does not reuse the refused answer.
        loadMobileCaptcha();
    });
    LogWindow::debug(kCategory, QStringLiteral("发送短信: %1").arg(url));
}

// Counts the lock down by one per tick and ends it on the tick that would show zero. Starting from
// 3, the first tick shows 2, the second shows 1, and the third finds old at 1, stops the timer and
// restores the caption. The lock thus lasts as many ticks as the starting value; a start of 0 or
// less ends on the first tick.
void LoginDialog::onSmsCountdownTick()
{
    const int old = m_smsCountdown;
    m_smsCountdown = old - 1;
    if (old < 2) {
        m_smsCountdownTimer->stop();
        m_sendSmsButton->setText(QStringLiteral("获取验证码"));
        m_sendSmsButton->setEnabled(true);
        return;
    }
    m_sendSmsButton->setText(QStringLiteral("%1秒后重试").arg(m_smsCountdown));
}

// Requires four things in turn: number, SMS code, captcha and agreement. The first one lacking is
// reported and nothing is sent.
void LoginDialog::onMobileLoginClicked()
{
    if (m_mobileSignInPending || m_signedIn)
        return;
    const QString ph = m_phoneEdit->text().trimmed();
    const QString country = m_countryCombo->currentData().toString();
    const QString cc = m_mobileCaptchaEdit->text().trimmed();
    const QString sc = m_smsCodeEdit->text().trimmed();
    if (ph.isEmpty()) {
        setMessage(QStringLiteral("请输入手机号"));
        return;
    }
    if (sc.isEmpty()) {
        setMessage(QStringLiteral("请输入短信验证码"));
        return;
    }
    if (cc.isEmpty()) {
        setMessage(QStringLiteral("请输入验证码"));
        return;
    }
    if (!m_privacyCheckBox->isChecked()) {
        setMessage(QStringLiteral("请先同意用户协议"));
        return;
    }
    // Switched off by hand, because validateMobileInput runs on its own occasions and would not
    // yet see the pending flag.
    m_mobileLoginButton->setEnabled(false);
    showMessage(QStringLiteral("正在登录..."), LoginStyles::Working);
    performMobileLogin(ph, country, sc, cc);
}

// Expects checked, trimmed values. The scan tab signs in through the same endpoint but without the
// country and captcha fields, so a change to this body does not carry over there.
void LoginDialog::performMobileLogin(const QString &mobile, const QString &country, const QString &code,
                                     const QString &captchaCode)
{
    const QString apiUrl = Config::instance()->getApiUrl();
    const QString mqttUrl = Config::instance()->getMqttUrl();
    const QString url = QStringLiteral("%1/auth/v1/login/mobile").arg(apiUrl);
    const QJsonObject body{
        {QStringLiteral("mobile"), mobile},
        {QStringLiteral("country"), country},
        {QStringLiteral("code"), code},
        {QStringLiteral("captchaUid"), m_mobileCaptchaUid},
        {QStringLiteral("captchaCode"), captchaCode},
        {QStringLiteral("platform"), QStringLiteral("qt")},
    };
    // Goes up before sending, to close the gap in which another click could start a second
    // sign-in.
    m_mobileSignInPending = true;
    // MobileTab tells completeSignIn which tab's attempt has ended; the captured addresses are
    // those read when this request was built.
    sendRequest(url, &body, [this, apiUrl, mqttUrl](QNetworkReply *reply) { completeSignIn(reply, MobileTab, apiUrl, mqttUrl); });
    LogWindow::debug(kCategory, QStringLiteral("发送手机登录请求: %1").arg(url));
}

} // namespace Zorvanta
