/*
 * Builds the sign-in window, fetches its image captchas and turns an accepted sign-in reply into a
 * user object. Requests go out through sendRequest, which passes the finished reply to a handler
 * and then schedules its deletion; captcha replies end in applyCaptchaReply, sign-in replies in
 * completeSignIn. The two image captchas share one set of functions through a small struct that
 * points at a tab's widgets and uid. Each tab has a pending flag that its reply clears, while
 * m_signedIn makes sign-in replies after the first success do nothing.
 */
#include "ui/login/LoginDialog.h"

#include "core/Config.h"
#include "core/I18nManager.h"
#include "core/LogWindow.h"
#include "core/Theme.h"
#include "network/AuthApi.h"
#include "network/HttpClient.h"
#include "network/ReplySizeLimit.h"
#include "ui/common/StatusLine.h"
#include "ui/login/LoginStyles.h"
#include "ui/login/SettingsDialog.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

namespace Zorvanta {

namespace {

const QString kCategory = QStringLiteral("LoginDialog");
const QString kJpegPrefix = QStringLiteral("data:image/jpeg;base64,");

const char *const kTabStyle =
    "QTabWidget::pane { border: 1px solid #E5E5E5; border-radius: 8px; background: #FFFFFF; }"
    "QTabBar::tab { background: #F5F5F5; color: #666666; padding: 10px 20px; margin-right: 2px;"
    " border-top-left-radius: 4px; border-top-right-radius: 4px; font-size: 13px; }"
    "QTabBar::tab:selected { background: #FFFFFF; color: #07C160; font-weight: bold; }"
    "QTabBar::tab:hover:!selected { background: #E8E8E8; }";

// Once a style sheet draws the indicator, the platform's own tick is no longer painted, so the
// checked rule has to bring an image.
const char *const kCheckBoxStyle =
    "QCheckBox { spacing: 8px; font-size: 12px; color: #666666; }"
    "QCheckBox::indicator { width: 16px; height: 16px; border-radius: 3px;"
    " border: 1px solid #D9D9D9; background: #FFFFFF; }"
    "QCheckBox::indicator:hover { border-color: #07C160; }"
    "QCheckBox::indicator:checked { background: #07C160; border-color: #07C160;"
    " image: url(:/icons/sheet/check_on_accent.svg); }";

const char *const kFrameButtonStyle =
    "QPushButton { background: transparent; color: #666666; border: 1px solid #D9D9D9;"
    " padding: 8px 20px; border-radius: 4px; font-size: 13px; }"
    "QPushButton:hover { color: #06A050; border-color: #06A050; background: #F0F9F4; }";

const char *const kCaptchaInputStyle =
    "QLineEdit { border: 1px solid #D9D9D9; border-radius: 4px; padding: 8px 12px; font-size: 13px; }"
    "QLineEdit:focus { border: 1px solid #07C160; }";

const char *const kCaptchaImageStyle =
    "QLabel { border: 1px solid #D9D9D9; border-radius: 4px; background: #F5F5F5; }"
    "QLabel:hover { border-color: #07C160; background: #FAFAFA; }";


void logDebug(const QString &message) { LogWindow::debug(kCategory, message); }
void logError(const QString &message) { LogWindow::error(kCategory, message); }

// Keeps the picture's proportions, so one side may fall short of the label: a 200x100 picture for
// a 120x36 label becomes 72x36.
QPixmap scaledTo(const QImage &image, const QLabel *label)
{
    return QPixmap::fromImage(image.scaled(label->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

} // namespace

LoginDialog::LoginDialog(QWidget *parent)
    : QDialog(parent)
    , m_networkManager(new QNetworkAccessManager(this))
    , m_smsCountdownTimer(new QTimer(this))
    , m_scanPollTimer(new QTimer(this))
    , m_maxReplySize(HttpClient::DefaultMaxReplySize)
{
    // Has to come before the captchas load below, because sendRequest copies the manager's timeout
    // into each request as it is made.
    setTransferTimeout(HttpClient::DefaultTimeout);
    // A sign-in body carries the password hash: it goes to no server but the one it was sent to.
    HttpClient::refuseRedirectsToOtherOrigins(m_networkManager);
    // The default runs the settings dialog modally. setPrompts replaces it, and with an empty
    // function the settings button opens nothing.
    m_prompts.serverSettings = [](SettingsDialog &dialog) { dialog.exec(); };
    // The order counts: connectSignals and the captcha loaders work on widgets that setupUI and
    // its tab functions create.
    setupUI();
    connectSignals();
    // Both image captchas are fetched up front, whichever tab is used later; the QR code waits
    // until its tab is opened.
    loadAccountCaptcha();
    loadMobileCaptcha();
    setWindowTitle(QStringLiteral("澜雀 - 登录"));
    setModal(true);
    setMinimumSize(460, 560);
    // Where the system font is taller than the one the sizes were chosen for, the dialog
    // opens at its layout's preferred size instead of squeezing the fields.
    resize(QSize(550, 620).expandedTo(sizeHint()));
    LogWindow::info(kCategory, QStringLiteral("新登录对话框已创建"));
}

LoginDialog::~LoginDialog() = default;

void LoginDialog::setAuthManager(AuthManager *authManager) { m_authManager = authManager; }

void LoginDialog::setHttpClient(HttpClient *httpClient) { m_httpClient = httpClient; }

void LoginDialog::setPrompts(const Prompts &prompts) { m_prompts = prompts; }

void LoginDialog::setTransferTimeout(int milliseconds) { m_networkManager->setTransferTimeout(milliseconds); }

void LoginDialog::setupUI()
{
    // The fixed colours below were chosen for the light look: the whole dialog keeps it.
    Theme::keepLightLook(this);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    layout->setContentsMargins(30, 30, 30, 25);

    auto *title = new QLabel(QStringLiteral("澜雀"), this);
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    titleFont.setPointSize(24);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: #06A351;"));
    layout->addWidget(title);

    auto *subtitle = new QLabel(QStringLiteral("即时通讯客户端"), this);
    subtitle->setAlignment(Qt::AlignCenter);
    QFont subtitleFont = subtitle->font();
    subtitleFont.setPointSize(11);
    subtitle->setFont(subtitleFont);
    subtitle->setStyleSheet(QStringLiteral("color: #888888;"));
    layout->addWidget(subtitle);
    layout->addSpacing(10);

    m_tabWidget = new QTabWidget(this);
    m_tabWidget->setStyleSheet(QLatin1String(kTabStyle));
    // onTabChanged and validateCurrentTab compare the tab widget's index with the Tab values, so
    // the pages have to be added in this order: account 0, mobile 1, scan 2.
    setupAccountLoginTab();
    setupMobileLoginTab();
    setupScanLoginTab();
    layout->addWidget(m_tabWidget);
    // Enter where no field takes it (the agreement, a tab) signs in on the tab shown.
    m_accountLoginButton->setDefault(true);

    m_privacyCheckBox = new QCheckBox(QStringLiteral("我已阅读并同意《用户隐私协议》和《服务条款》"), this);
    m_privacyCheckBox->setStyleSheet(QLatin1String(kCheckBoxStyle));
    layout->addWidget(m_privacyCheckBox);

    // Server texts reach this line: as text, within two lines, so the dialog keeps its size.
    m_messageLabel = new StatusLine(this);
    m_messageLabel->setAlignment(Qt::AlignCenter);
    m_messageLabel->setStyleSheet(QStringLiteral("color: #FF4D4F; font-size: 12px;"));
    layout->addWidget(m_messageLabel);
    layout->addStretch();

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_settingsButton = new QPushButton(QStringLiteral("设置"), this);
    m_cancelButton = new QPushButton(QStringLiteral("取消"), this);
    for (QPushButton *button : {m_settingsButton, m_cancelButton})
        button->setStyleSheet(QLatin1String(kFrameButtonStyle));
    buttons->addWidget(m_settingsButton);
    // The stretch between the two buttons keeps the settings at the left edge and cancel at the
    // right.
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    layout->addLayout(buttons);
}

// Makes the captcha field and picture for one tab and hands them back through the two reference
// parameters, which fill the dialog's members; the row owns both widgets. A QLabel has no clicked
// signal, so the dialog installs itself as the label's event filter and eventFilter turns a left
// press into a refresh.
QWidget *LoginDialog::buildCaptchaRow(QWidget *page, QLineEdit *&edit, QLabel *&label)
{
    auto *row = new QWidget(page);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(8);

    edit = new QLineEdit(row);
    edit->setPlaceholderText(QStringLiteral("请输入验证码"));
    edit->setMinimumSize(200, 36);
    edit->setStyleSheet(QLatin1String(kCaptchaInputStyle));
    rowLayout->addWidget(edit, 1);

    label = new QLabel(row);
    // The size is fixed because scaledTo measures each picture against it. Scaled contents stay
    // off so that the label does not stretch the fitted pixmap again, out of proportion.
    label->setFixedSize(120, 36);
    label->setCursor(Qt::PointingHandCursor);
    label->setToolTip(QStringLiteral("点击刷新验证码"));
    label->setScaledContents(false);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QLatin1String(kCaptchaImageStyle));
    rowLayout->addWidget(label, 0);
    label->installEventFilter(this);
    return row;
}

void LoginDialog::connectSignals()
{
    connect(m_accountLoginButton, &QPushButton::clicked, this, &LoginDialog::onAccountLoginClicked);
    connect(m_passwordVisibilityButton, &QPushButton::clicked, this,
            &LoginDialog::onAccountPasswordVisibilityToggled);
    for (QLineEdit *edit : {m_usernameEdit, m_passwordEdit})
        connect(edit, &QLineEdit::textChanged, this, &LoginDialog::validateAccountInput);
    connect(m_mobileLoginButton, &QPushButton::clicked, this, &LoginDialog::onMobileLoginClicked);
    connect(m_sendSmsButton, &QPushButton::clicked, this, &LoginDialog::onSendSmsCodeClicked);
    for (QLineEdit *edit : {m_phoneEdit, m_smsCodeEdit})
        connect(edit, &QLineEdit::textChanged, this, &LoginDialog::validateMobileInput);
    // Return in any field of these tabs (the captcha answer and the calling code included)
    // reaches its page unhandled; the page's filter runs the tab's sign-in.
    m_accountTab->installEventFilter(this);
    m_mobileTab->installEventFilter(this);
    connect(m_refreshQrButton, &QPushButton::clicked, this, &LoginDialog::onRefreshQrCodeClicked);
    connect(m_scanPollTimer, &QTimer::timeout, this, &LoginDialog::onScanQueryPolling);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_settingsButton, &QPushButton::clicked, this, &LoginDialog::onSettingsClicked);
    // Qt 6.4 has no checkStateChanged yet.
    connect(m_privacyCheckBox, &QCheckBox::stateChanged, this,
            [this](int state) { onPrivacyAgreementToggled(Qt::CheckState(state)); });
    // Connected only after setupUI has finished: a tab widget also emits currentChanged when its
    // first page is added, and onTabChanged would then reach for a message label that does not
    // exist yet.
    connect(m_tabWidget, &QTabWidget::currentChanged, this, &LoginDialog::onTabChanged);
    connect(m_smsCountdownTimer, &QTimer::timeout, this, &LoginDialog::onSmsCountdownTick);
}

// The reply belongs to this function: a handler may read it but must not keep it, since deletion
// is scheduled right after the handler returns. The signal comes for failures and timeouts too, so
// a handler has to look at error() before it trusts the body. The dialog is the connection's
// context, so no handler runs once the dialog is gone.
QNetworkReply *LoginDialog::sendRequest(const QString &url, const QJsonObject *body,
                                        std::function<void(QNetworkReply *)> handler)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Carried by the request itself, so that a timeout can be told from other failures.
    request.setTransferTimeout(m_networkManager->transferTimeout());
    // A null body means a GET. A POST body is turned into bytes before this call returns, so the
    // caller may pass the address of a local object.
    QNetworkReply *reply = body ? m_networkManager->post(request, QJsonDocument(*body).toJson(QJsonDocument::Indented))
                                : m_networkManager->get(request);
    limitReplySize(reply, m_maxReplySize);
    connect(reply, &QNetworkReply::finished, this, [reply, handler = std::move(handler)] {
        handler(reply);
        // Deleted later, not at once, because the reply is still emitting the signal that runs
        // this handler.
        reply->deleteLater();
    });
    return reply;
}

// Takes HttpClient's wording when it has some for this reply, and otherwise Qt's own error string.
QString LoginDialog::networkError(const QNetworkReply *reply)
{
    const QString refusal = HttpClient::refusalText(reply);
    return refusal.isEmpty() ? reply->errorString() : refusal;
}

// --- captchas ---

LoginDialog::Captcha LoginDialog::accountCaptcha()
{
    // The uid goes in as a pointer, so that applyCaptchaReply writes through this short-lived
    // struct into the dialog's member. The word only fills log lines.
    return {m_accountCaptchaLabel, m_accountCaptchaEdit, &m_accountCaptchaUid, QStringLiteral("账户")};
}

LoginDialog::Captcha LoginDialog::mobileCaptcha()
{
    return {m_mobileCaptchaLabel, m_mobileCaptchaEdit, &m_mobileCaptchaUid, QStringLiteral("手机")};
}

void LoginDialog::loadAccountCaptcha() { loadCaptcha(accountCaptcha()); }

void LoginDialog::loadMobileCaptcha() { loadCaptcha(mobileCaptcha()); }

void LoginDialog::onAccountCaptchaImageLoaded(QNetworkReply *reply) { applyCaptchaReply(reply, accountCaptcha()); }

void LoginDialog::onMobileCaptchaImageLoaded(QNetworkReply *reply) { applyCaptchaReply(reply, mobileCaptcha()); }

void LoginDialog::onAccountCaptchaRefreshClicked()
{
    // Cleared here as well as in showCaptchaImage, because a refresh that fails never gets that
    // far and would leave the old answer in the field.
    m_accountCaptchaEdit->clear();
    loadAccountCaptcha();
}

void LoginDialog::onMobileCaptchaRefreshClicked()
{
    m_mobileCaptchaEdit->clear();
    loadMobileCaptcha();
}

void LoginDialog::loadCaptcha(const Captcha &captcha)
{
    const QString url = QStringLiteral("%1/kaptcha/api/v1/get").arg(Config::instance()->getApiUrl());
    // Only the choice of tab is kept for the reply; the handler builds the captcha struct afresh
    // when the answer arrives.
    const bool account = captcha.label == m_accountCaptchaLabel;
    sendRequest(url, nullptr, [this, account](QNetworkReply *reply) {
        if (account)
            onAccountCaptchaImageLoaded(reply);
        else
            onMobileCaptchaImageLoaded(reply);
    });
    logDebug(QStringLiteral("请求%1验证码: %2").arg(captcha.word, url));
}

// Takes two kinds of body: a JSON object whose data holds the uid and a base64 picture, or the
// bare bytes of a picture. Each failure returns early with a short text in the label, which
// replaces the picture shown there, and leaves the answer field as it is. Only a network failure
// also writes to the dialog's message line.
void LoginDialog::applyCaptchaReply(QNetworkReply *reply, const Captcha &captcha)
{
    const QString &word = captcha.word;
    if (reply->error() != QNetworkReply::NoError) {
        logError(QStringLiteral("%1验证码加载失败: %2").arg(word, networkError(reply)));
        setMessage(QStringLiteral("验证码加载失败，请点击刷新重试"));
        captcha.label->setText(QStringLiteral("加载失败"));
        return;
    }
    const QByteArray body = reply->readAll();
    logDebug(QStringLiteral("%1验证码响应数据大小: %2 字节").arg(word).arg(body.size()));
    const QJsonDocument document = QJsonDocument::fromJson(body);

    // Picture bytes do not parse as JSON, so they land here. So does a JSON array or broken JSON,
    // which is tried as a picture as well.
    if (!document.isObject()) {
        logDebug(QStringLiteral("%1验证码响应是直接图片数据").arg(word));
        const QImage image = QImage::fromData(body);
        if (image.isNull()) {
            logError(QStringLiteral("%1验证码图片数据无效").arg(word));
            captcha.label->setText(QStringLiteral("图片无效"));
            return;
        }
        showCaptchaImage(captcha, image);
        return;
    }

    logDebug(QStringLiteral("%1验证码响应是JSON格式").arg(word));
    const QJsonObject envelope = document.object();
    if (!envelope.contains(QLatin1String("data"))) {
        logError(QStringLiteral("JSON响应中未找到data字段"));
        captcha.label->setText(QStringLiteral("数据格式错误"));
        return;
    }
    // A data value that is not an object reads as an empty one, and so ends at the missing picture
    // check below.
    const QJsonObject data = envelope.value(QLatin1String("data")).toObject();
    if (data.contains(QLatin1String("captchaUid"))) {
        *captcha.uid = data.value(QLatin1String("captchaUid")).toString();
        logDebug(QStringLiteral("%1验证码UID: %2").arg(word, *captcha.uid));
    }
    if (!data.contains(QLatin1String("captchaImage"))) {
        logError(QStringLiteral("JSON响应中未找到captchaImage字段"));
        captcha.label->setText(QStringLiteral("无图片数据"));
        return;
    }
    QString base64 = data.value(QLatin1String("captchaImage")).toString();
    logDebug(QStringLiteral("%1验证码Base64长度: %2").arg(word).arg(base64.size()));
    // A string starting "data:image/jpeg;base64," loses those 23 characters, so that
    // "data:image/jpeg;base64,AAAA" leaves "AAAA". A string without this exact start is decoded
    // whole.
    if (base64.startsWith(kJpegPrefix))
        base64.remove(0, kJpegPrefix.size());
    // fromBase64 skips characters outside its alphabet instead of failing, so bad text shows up
    // only as a null image below.
    const QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
    logDebug(QStringLiteral("%1验证码解码后大小: %2 字节").arg(word).arg(bytes.size()));
    const QImage image = QImage::fromData(bytes);
    if (image.isNull()) {
        logError(QStringLiteral("%1验证码图片加载失败").arg(word));
        captcha.label->setText(QStringLiteral("加载失败"));
        return;
    }
    logDebug(QStringLiteral("%1验证码图片尺寸: %2x%3").arg(word).arg(image.width()).arg(image.height()));
    showCaptchaImage(captcha, image);
    logDebug(QStringLiteral("%1验证码加载成功").arg(word));
}

void LoginDialog::showCaptchaImage(const Captcha &captcha, const QImage &image)
{
    captcha.label->setPixmap(scaledTo(image, captcha.label));
    // An answer typed for the previous picture is no answer to this one.
    captcha.edit->clear();
}

// Receives the events of the two form pages and the two captcha labels. Returning true stops an
// event here; whatever matches neither case goes on to QDialog.
bool LoginDialog::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == m_accountTab || watched == m_mobileTab) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Return is the main key and Enter the one on the number pad; both sign in.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (watched == m_accountTab)
                onAccountLoginClicked();
            else
                onMobileLoginClicked();
            // Consumed: passed on, the dialog would press its default button as well.
            return true;
        }
    }
    const bool onCaptcha = watched == m_accountCaptchaLabel || watched == m_mobileCaptchaLabel;
    // Only a left press refreshes. Other buttons fall through to the base class, and a press
    // anywhere else never counts as one on a captcha.
    if (onCaptcha && event->type() == QEvent::MouseButtonPress
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        const bool account = watched == m_accountCaptchaLabel;
        if (account)
            onAccountCaptchaRefreshClicked();
        else
            onMobileCaptchaRefreshClicked();
        logDebug(account ? QStringLiteral("点击刷新账户验证码") : QStringLiteral("点击刷新手机验证码"));
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// --- frame ---

QString LoginDialog::generateDeviceUid()
{
    const QString uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    logDebug(QStringLiteral("生成设备UID: %1").arg(uid));
    return uid;
}

void LoginDialog::setMessage(const QString &text) { m_messageLabel->setText(text); }

void LoginDialog::showMessage(const QString &text, const char *colour)
{
    m_messageLabel->setText(text);
    m_messageLabel->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
}

// Any index but the account tab's runs the mobile check, and that includes the scan tab.
void LoginDialog::validateCurrentTab()
{
    if (m_tabWidget->currentIndex() == AccountTab)
        validateAccountInput();
    else
        validateMobileInput();
}

// Runs on each change of tab. On the scan tab both setDefault calls pass false, so neither form's
// button stays the default there. The message is cleared because it spoke of the tab just left.
void LoginDialog::onTabChanged(int index)
{
    m_accountLoginButton->setDefault(index == AccountTab);
    m_mobileLoginButton->setDefault(index == MobileTab);
    m_messageLabel->clear();
    validateCurrentTab();
    if (index != ScanTab) {
        // Leaving the scan tab ends its polling. Coming back does not resume it but goes through
        // loadQrCode again.
        m_scanPollTimer->stop();
        return;
    }
    // Made on the first visit to the scan tab; a later visit that finds one set keeps it.
    if (m_deviceUid.isEmpty())
        m_deviceUid = generateDeviceUid();
    loadQrCode();
}

void LoginDialog::onPrivacyAgreementToggled(Qt::CheckState)
{
    validateCurrentTab();
}

void LoginDialog::onSettingsClicked()
{
    // Read before the dialog runs, so that the comparison below can tell whether the address was
    // changed.
    const QString apiUrl = Config::instance()->getApiUrl();
    if (m_prompts.serverSettings) {
        // The dialog lives on the stack of this block, so the prompt has to be done with it by the
        // time it returns and must not keep the reference.
        SettingsDialog dialog(this);
        dialog.setAuthManager(m_authManager);
        m_prompts.serverSettings(dialog);
    }
    // A saved address applies at once: what the tabs show came from the server before.
    if (Config::instance()->getApiUrl() == apiUrl)
        return;
    loadAccountCaptcha();
    loadMobileCaptcha();
    // If another tab is shown, nothing is needed here: onTabChanged loads a QR code when the scan
    // tab is next opened.
    if (m_tabWidget->currentIndex() == ScanTab)
        loadQrCode();
}

// --- completion ---

bool &LoginDialog::signInPending(Tab tab)
{
    // The result is a reference, so callers can set a tab's flag as well as test it. ScanTab
    // breaks out to the last return, which gives every path a value without a default label.
    switch (tab) {
    case AccountTab:
        return m_accountSignInPending;
    case MobileTab:
        return m_mobileSignInPending;
    case ScanTab:
        break;
    }
    return m_scanSignInPending;
}

// Ends in one of three ways. A network error re-enables the tab's button and keeps the captcha; a
// refusal goes through refuseSignIn, which fetches a new captcha for the form tabs; a success
// fills the user, stores the organisation, closes the dialog and emits loginSuccess.
void LoginDialog::completeSignIn(QNetworkReply *reply, Tab tab, const QString &apiUrl,
                                 const QString &mqttUrl)
{
    // Cleared before any return, so that every outcome leaves the tab free for another try.
    signInPending(tab) = false;
    // Sign-ins of different tabs can be out at the same time. The first accepted one wins, and a
    // later reply must not overwrite its organisation or base URL.
    if (m_signedIn)
        return;
    // For the scan tab this picks the mobile button, but that tab's error branch returns before
    // the button is used.
    QPushButton *button = tab == AccountTab ? m_accountLoginButton : m_mobileLoginButton;

    // Qt also reports HTTP statuses of 400 and above as errors, so such a reply ends here and the
    // code and message in its body are not read.
    if (reply->error() != QNetworkReply::NoError) {
        const QString text = QStringLiteral("网络错误: ") + networkError(reply);
        if (tab == ScanTab) {
            showScanStatus(QStringLiteral("❌"), text);
            m_refreshQrButton->setEnabled(true);
            logError(QStringLiteral("扫码登录网络错误: ") + networkError(reply));
            return;
        }
        showMessage(text, LoginStyles::Error);
        button->setEnabled(true);
        logError(text);
        return;
    }

    // The body carries the tokens: it is never logged.
    const QJsonObject envelope = QJsonDocument::fromJson(reply->readAll()).object();
    // A code sent as text, or missing, reads as 0.
    if (envelope.value(QLatin1String("code")).toInt() != 200) {
        refuseSignIn(tab, I18nManager::instance()->translateServerMessage(
                              envelope.value(QLatin1String("message")).toString()));
        return;
    }

    // Missing objects read as empty ones. Without data there is no token, and the check below
    // refuses; without user the profile fields are blank, but the sign-in still goes through.
    const QJsonObject data = envelope.value(QLatin1String("data")).toObject();
    const QJsonObject u = data.value(QLatin1String("user")).toObject();
    const QString accessToken = data.value(QLatin1String("accessToken")).toString();
    // Accepted without a token is no session: treat it as a refusal.
    if (accessToken.isEmpty()) {
        refuseSignIn(tab, AuthApi::MissingAccessToken);
        return;
    }

    UserPtr user = UserPtr::create();
    user->uid = u.value(QLatin1String("uid")).toString();
    user->username = u.value(QLatin1String("username")).toString();
    user->nickname = u.value(QLatin1String("nickname")).toString();
    user->avatar = u.value(QLatin1String("avatar")).toString();
    // The profile page shows it.
    user->email = u.value(QLatin1String("email")).toString();
    // On the account tab these two fields are not read from the reply and keep the values a new
    // user starts with.
    if (tab != AccountTab) {
        user->phone = u.value(QLatin1String("mobile")).toString();
        user->setType(u.value(QLatin1String("type")).toString());
    }
    user->accessToken = accessToken;
    user->refreshToken = data.value(QLatin1String("refreshToken")).toString();
    // Its token signs in to the broker named with that server, not to one saved since.
    user->brokerUrl = mqttUrl;

    // The user's own orgUid goes before the one beside it in data. The test is for a string, not
    // for a filled one: with "" in user and "A" in data, the empty one is stored.
    QString orgUid;
    if (u.value(QLatin1String("orgUid")).isString())
        orgUid = u.value(QLatin1String("orgUid")).toString();
    else if (data.value(QLatin1String("orgUid")).isString())
        orgUid = data.value(QLatin1String("orgUid")).toString();
    // Written also when empty: no organisation of an earlier account stays with this one.
    Config::instance()->setOrgUid(orgUid);

    if (tab == AccountTab)
        logDebug(QStringLiteral("登录成功 - 用户UID: %1").arg(user->uid));
    if (tab == ScanTab) {
        m_scanState = 4;
        showScanStatus(QStringLiteral("✅"), QStringLiteral("登录成功！"));
    }
    // REST calls must reach the server that issued the token, even if the settings changed
    // while the request was out.
    if (m_httpClient)
        m_httpClient->setBaseUrl(apiUrl);
    // Set before accept() and the signal, since either may run other code: a second reply handled
    // in the meantime already finds the dialog signed in.
    m_signedIn = true;
    accept();
    // Comes last, so that a receiver finds the dialog closed, the organisation stored and the REST
    // client, if there is one, pointed at the right server.
    emit loginSuccess(user);
}

// Leaves the pending flag alone, as completeSignIn has cleared it by then. The form tabs get their
// button back and a new captcha, whose arrival empties the answer field; the scan tab gets its
// refresh button back and waits for the user to ask for another code.
void LoginDialog::refuseSignIn(Tab tab, const QString &message)
{
    const QString text = QStringLiteral("登录失败: ") + message;
    if (tab == ScanTab) {
        showScanStatus(QStringLiteral("❌"), text);
        m_refreshQrButton->setEnabled(true);
        logError(QStringLiteral("扫码登录失败: ") + message);
        return;
    }
    showMessage(text, LoginStyles::Error);
    logError(text);
    if (tab == AccountTab) {
        m_accountLoginButton->setEnabled(true);
        loadAccountCaptcha();
    } else {
        m_mobileLoginButton->setEnabled(true);
        loadMobileCaptcha();
    }
}

void LoginDialog::onLoginSuccess(UserPtr user)
{
    accept();
    emit loginSuccess(user);
}

void LoginDialog::onLoginFailed(QString error)
{
    // A tab whose own sign-in is still out keeps its button disabled.
    if (!m_accountSignInPending)
        m_accountLoginButton->setEnabled(true);
    if (!m_mobileSignInPending)
        m_mobileLoginButton->setEnabled(true);
    // The line shows the translated text, while loginFailed below carries the error as it came.
    showMessage(QStringLiteral("登录失败: ") + I18nManager::instance()->translateServerMessage(error), LoginStyles::Error);
    // The error names no tab, so both captchas are renewed.
    loadAccountCaptcha();
    loadMobileCaptcha();
    emit loginFailed(error);
}

} // namespace Zorvanta
