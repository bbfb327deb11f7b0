// Tab 2: a QR code that a signed-in phone scans and confirms; the service then hands over a
// mobile number and a one-time code, which sign in through the mobile endpoint.
#include "ui/login/LoginDialog.h"

#include "core/Config.h"
#include "core/I18nManager.h"
#include "core/LogWindow.h"
#include "ui/common/FittingToolTip.h"
#include "ui/common/StatusLine.h"
#include "ui/login/QrCodeImage.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkReply>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

namespace Zorvanta {

namespace {

// Shows a QR code and follows its state until a phone confirms it. loadQrCode opens a new session
// and requests the code; onQrCodeImageLoaded draws it and starts the poll timer; each tick on this
// tab sends a query whose answer onScanPollReply turns into a status change or, once confirmed,
// into performScanLogin. m_scanSession is stamped on every query, so answers about a replaced code
// are dropped. m_scanState remembers what is on show: 0 loading, 1 waiting for a scan, 2 scanned,
// 3 expired.
const QString kCategory = QStringLiteral("LoginDialog");
// Name of the dynamic property that ties a reply to its session. Writer and reader must use the
// same name: a property that is not set reads as 0.
const char *const kScanSessionProperty = "scanSession";

// Compared exactly, case included, with the status field of the service's answer.
const QString kPending = QStringLiteral("PENDING");
const QString kScanned = QStringLiteral("SCANNED");
const QString kExpired = QStringLiteral("EXPIRED");
const QString kConfirmed = QStringLiteral("CONFIRMED");

const QString kScannedText = QStringLiteral("已扫描，请在手机上确认登录");
const QString kExpiredText = QStringLiteral("二维码已过期，请刷新");

void logDebug(const QString &message) { LogWindow::debug(kCategory, message); }
void logError(const QString &message) { LogWindow::error(kCategory, message); }

// Reading consumes the body, so call this once per reply. Anything that is not a JSON object comes
// back as an empty object, which codeIs200 then rejects.
QJsonObject envelopeOf(QNetworkReply *reply)
{
    return QJsonDocument::fromJson(reply->readAll()).object();
}

// A missing code, or one sent as the text "200", reads as 0 and counts as a failure; only the
// number passes.
bool codeIs200(const QJsonObject &envelope)
{
    return envelope.value(QLatin1String("code")).toInt() == 200;
}

QString translatedMessage(const QJsonObject &envelope)
{
    return I18nManager::instance()->translateServerMessage(envelope.value(QLatin1String("message")).toString());
}

} // namespace

void LoginDialog::setupScanLoginTab()
{
    m_scanTab = new QWidget;
    auto *layout = new QVBoxLayout(m_scanTab);
    layout->setSpacing(20);
    layout->setContentsMargins(20, 30, 20, 20);

    auto *group = new QGroupBox(QStringLiteral("扫码登录"), m_scanTab);
    group->setStyleSheet(QStringLiteral(
        "QGroupBox { border: none; font-size: 14px; font-weight: bold; color: #666666; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top center; left: 0px;"
        " padding: 0 5px; }"));
    group->setAlignment(Qt::AlignHCenter);
    auto *groupLayout = new QVBoxLayout(group);
    groupLayout->setContentsMargins(0, 20, 0, 0);
    groupLayout->setSpacing(15);
    groupLayout->setAlignment(Qt::AlignCenter);

    // Texts from the service reach the field and the status line: never read them as markup.
    m_qrCodeLabel = new QLabel(QStringLiteral("正在加载..."), group);
    m_qrCodeLabel->setTextFormat(Qt::PlainText);
    // The fixed size keeps the page still while the field changes between text and picture, and it
    // bounds the QR code drawn later.
    m_qrCodeLabel->setFixedSize(200, 200);
    m_qrCodeLabel->setAlignment(Qt::AlignCenter);
    // The box is white in both themes: so is its text's colour fixed.
    m_qrCodeLabel->setStyleSheet(
        QStringLiteral("border: 2px solid #E5E5E5; border-radius: 8px; background: #FFFFFF; color: #191919;"));
    groupLayout->addWidget(m_qrCodeLabel, 0, Qt::AlignCenter);

    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(10);
    statusRow->addStretch();
    m_scanStatusIcon = new QLabel(QStringLiteral("⏳"), group);
    m_scanStatusIcon->setTextFormat(Qt::PlainText);
    m_scanStatusIcon->setFixedSize(24, 24);
    m_scanStatusIcon->setAlignment(Qt::AlignCenter);
    statusRow->addWidget(m_scanStatusIcon);
    // A refused scan's reason shows here: as text, within two lines.
    m_scanStatusLabel = new StatusLine(QStringLiteral("正在生成二维码..."), group);
    m_scanStatusLabel->setAlignment(Qt::AlignCenter);
    m_scanStatusLabel->setStyleSheet(QStringLiteral("font-size: 13px; color: #666666;"));
    statusRow->addWidget(m_scanStatusLabel);
    statusRow->addStretch();
    groupLayout->addLayout(statusRow);

    m_refreshQrButton = new QPushButton(QStringLiteral("刷新二维码"), group);
    m_refreshQrButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: #06AB55; color: #FFFFFF; border: none; border-radius: 4px;"
        " padding: 10px 20px; font-size: 13px; }"
        "QPushButton:hover { background: #06A050; }"
        "QPushButton:pressed { background: #05904D; }"
        "QPushButton:disabled { background: #EDEDED; color: #B2B2B2; }"));
    groupLayout->addWidget(m_refreshQrButton, 0, Qt::AlignCenter);

    layout->addWidget(group);
    layout->addStretch();
    // onScanQueryPolling compares the current index with ScanTab, so this page must be added in
    // the position that value names, or the polling would follow another tab.
    m_tabWidget->addTab(m_scanTab, QStringLiteral("扫码登录"));
}

// Symbol and text change together, so an old symbol never stands beside a new text. Two empty
// strings clear the line.
void LoginDialog::showScanStatus(const QString &symbol, const QString &text)
{
    m_scanStatusIcon->setText(symbol);
    m_scanStatusLabel->setText(text);
}

// Tells whether a reply belongs to the QR code now wanted. A query stamped 4 whose answer arrives
// after a refresh has moved the session to 5 is out of date, however well it succeeded.
bool LoginDialog::isCurrentScanSession(QNetworkReply *reply) const
{
    return reply->property(kScanSessionProperty).toInt() == m_scanSession;
}

// Serves both kinds of query: with forceRefresh for a new code, without it to ask about the
// present one. The null body marks a request that carries no JSON.
QNetworkReply *LoginDialog::sendScanQuery(bool forceRefresh, std::function<void(QNetworkReply *)> handler)
{
    const QString url = QStringLiteral("%1/auth/v1/scan/query?deviceUid=%2&forceRefresh=%3")
                            .arg(Config::instance()->getApiUrl(), m_deviceUid,
                                 forceRefresh ? QStringLiteral("true") : QStringLiteral("false"));
    QNetworkReply *reply = sendRequest(url, nullptr, std::move(handler));
    // The stamp is put on after sendRequest has returned, so the handler must run later, from the
    // event loop; called at once, it would find no stamp.
    reply->setProperty(kScanSessionProperty, m_scanSession);
    // Polls are left out of the log here, since they repeat at every interval.
    if (forceRefresh)
        logDebug(QStringLiteral("请求二维码: %1").arg(url));
    return reply;
}

void LoginDialog::onRefreshQrCodeClicked() { loadQrCode(); }

// Starts over from any state. The timer stops first, so no tick asks about the old code, and the
// session number rises before the query is sent, because that is the number the query gets stamped
// with.
void LoginDialog::loadQrCode()
{
    m_scanPollTimer->stop();
    ++m_scanSession;
    m_scanState = 0;
    showScanStatus(QStringLiteral("⏳"), QStringLiteral("正在生成二维码..."));
    m_qrCodeLabel->setText(QStringLiteral("加载中..."));
    // Off while the answer is awaited, so that repeated clicks do not pile up requests; the
    // answer's branches turn it on again.
    m_refreshQrButton->setEnabled(false);
    sendScanQuery(true, [this](QNetworkReply *reply) { onQrCodeImageLoaded(reply); });
}

// Handles the answer to a forced refresh and decides whether polling begins: it does for a waiting
// or a scanned code, and not after an error or an expiry.
void LoginDialog::onQrCodeImageLoaded(QNetworkReply *reply)
{
    // The answer for a QR code that a refresh has replaced.
    if (!isCurrentScanSession(reply))
        return;
    if (reply->error() != QNetworkReply::NoError) {
        showScanStatus(QStringLiteral("❌"), QStringLiteral("网络错误: ") + networkError(reply));
        m_qrCodeLabel->setText(QStringLiteral("网络错误"));
        // Refreshing is the way out of a failure, since no timer is left running to try again.
        m_refreshQrButton->setEnabled(true);
        m_scanPollTimer->stop();
        logError(QStringLiteral("二维码网络错误: ") + networkError(reply));
        return;
    }
    const QJsonObject envelope = envelopeOf(reply);
    if (!codeIs200(envelope)) {
        const QString message = translatedMessage(envelope);
        showScanStatus(QStringLiteral("❌"), QStringLiteral("加载失败: ") + message);
        m_qrCodeLabel->setText(QStringLiteral("加载失败"));
        m_refreshQrButton->setEnabled(true);
        m_scanPollTimer->stop();
        logError(QStringLiteral("二维码加载失败: ") + message);
        return;
    }
    const QJsonObject data = envelope.value(QLatin1String("data")).toObject();
    const QString status = data.value(QLatin1String("status")).toString();
    const QString content = data.value(QLatin1String("content")).toString();
    logDebug(QStringLiteral("二维码状态: %1").arg(status));

    if (status == kPending) {
        m_scanState = 1;
        // Clear the line before drawing: generateAndDisplayQrCode writes its own warning there
        // when it fails, and clearing afterwards would wipe it out.
        showScanStatus(QString(), QString());
        m_refreshQrButton->setEnabled(true);
        // When the service sends no content, the code carries the device's own identifier in the
        // form deviceUid=value.
        generateAndDisplayQrCode(content.isEmpty() ? QStringLiteral("deviceUid=%1").arg(m_deviceUid) : content);
        m_scanPollTimer->start(m_scanPollInterval);
    } else if (status == kScanned) {
        // The phone has scanned but not confirmed, so polling has to go on to learn of the
        // confirmation.
        m_scanState = 2;
        showScanStatus(QStringLiteral("✅"), kScannedText);
        m_refreshQrButton->setEnabled(true);
        m_scanPollTimer->start(m_scanPollInterval);
    } else if (status == kExpired) {
        m_scanState = 3;
        showScanStatus(QStringLiteral("⌛"), kExpiredText);
        m_qrCodeLabel->setText(QStringLiteral("已过期"));
        m_refreshQrButton->setEnabled(true);
        m_scanPollTimer->stop();
    }
}

// Replaces the field's text with a picture of the content, or with the content itself if it cannot
// be drawn. It leaves m_scanState and the timer to the caller.
void LoginDialog::generateAndDisplayQrCode(const QString &content)
{
    m_qrCodeLabel->setStyleSheet(QStringLiteral("border: 2px solid #07C160; border-radius: 8px; background: #FFFFFF;"
                                                " color: #666666; font-size: 10px; padding: 10px;"));
    m_qrCodeLabel->setText(QStringLiteral("二维码生成中..."));
    m_qrCodeLabel->setToolTip(FittingToolTip::text(content, m_qrCodeLabel->screen()));
    // The content may be a sign-in secret: only its length is logged.
    logDebug(QStringLiteral("二维码内容长度: %1").arg(content.size()));

    // The size is in logical units while the picture needs device pixels, and the shorter side is
    // taken because the code is square. A side of 180 at a ratio of 1.5 is rendered at 270 pixels.
    const QSize field = m_qrCodeLabel->contentsRect().size();
    const qreal ratio = m_qrCodeLabel->devicePixelRatioF();
    QString error;
    QImage image = QrCodeImage::render(content, qRound(qMin(field.width(), field.height()) * ratio), &error);
    if (image.isNull()) {
        // The label was set to plain text, so content that looks like markup is still shown letter
        // by letter.
        m_qrCodeLabel->setText(content);
        showScanStatus(QStringLiteral("⚠️"), QStringLiteral("二维码生成失败，请刷新重试"));
        logError(QStringLiteral("二维码生成失败: ") + error);
        return;
    }
    // Must come before the conversion, which carries the ratio over to the pixmap. The 270 pixels
    // then take up 180 units again; without the ratio they would be laid out as 270 and not fit
    // the field.
    image.setDevicePixelRatio(ratio);
    m_qrCodeLabel->setPixmap(QPixmap::fromImage(image));
}

// The timer keeps running while another tab is open, but nothing is sent; back on this tab, the
// next tick resumes the queries.
void LoginDialog::onScanQueryPolling()
{
    if (m_tabWidget->currentIndex() == ScanTab)
        queryScanStatus();
}

void LoginDialog::queryScanStatus()
{
    sendScanQuery(false, [this](QNetworkReply *reply) { onScanPollReply(reply); });
}

// Applies one poll's answer. Several polls can be out at once, so each answer is first tested
// against the present state and not the state at the time it was sent.
void LoginDialog::onScanPollReply(QNetworkReply *reply)
{
    // Late answers: about an earlier QR code, after polling stopped, or once the confirmed
    // sign-in went out. None may start a second sign-in.
    if (!isCurrentScanSession(reply) || !m_scanPollTimer->isActive() || m_scanSignInPending || m_signedIn)
        return;
    // One failed poll changes nothing on the page: the timer is still running, and the next tick
    // asks again. The same holds for a refused answer below.
    if (reply->error() != QNetworkReply::NoError) {
        logError(QStringLiteral("扫码状态查询失败: %1").arg(networkError(reply)));
        return;
    }
    const QJsonObject envelope = envelopeOf(reply);
    if (!codeIs200(envelope))
        return;
    const QJsonObject data = envelope.value(QLatin1String("data")).toObject();
    const QString status = data.value(QLatin1String("status")).toString();
    logDebug(QStringLiteral("扫码状态: %1").arg(status));

    if (status == kPending) {
        // Acts on a change only, so repeated answers do not rewrite the line. It also covers a
        // step back: if a scanned code is reported as waiting again, state 2 returns to 1 and the
        // scanned text goes away.
        if (m_scanState != 1) {
            m_scanState = 1;
            showScanStatus(QString(), QString());
            m_refreshQrButton->setEnabled(true);
        }
    } else if (status == kScanned) {
        if (m_scanState != 2) {
            m_scanState = 2;
            showScanStatus(QStringLiteral("✅"), kScannedText);
        }
    } else if (status == kExpired) {
        m_scanState = 3;
        showScanStatus(QStringLiteral("⌛"), kExpiredText);
        m_qrCodeLabel->setText(QStringLiteral("已过期"));
        m_refreshQrButton->setEnabled(true);
        // Ends the session's polling. Answers still under way then fail the isActive test above,
        // and a refresh is what starts the timer again.
        m_scanPollTimer->stop();
    } else if (status == kConfirmed) {
        // Stopped before the sign-in goes out, so another confirmed answer already under way is
        // dropped and cannot use the code twice.
        m_scanPollTimer->stop();
        const QString receiver = data.value(QLatin1String("receiver")).toString();
        // The same field has two meanings: while the code waits for a scan it holds the text to
        // draw, and once confirmed it holds the one-time code.
        const QString code = data.value(QLatin1String("content")).toString();
        if (receiver.isEmpty() || code.isEmpty()) {
            logError(QStringLiteral("扫码登录失败: 缺少手机号或验证码"));
            return;
        }
        performScanLogin(receiver, code);
    }
}

// Signs in with what the service handed over, so unlike the mobile tab it sends no country and no
// captcha. Both arguments must be non-empty, which the caller has checked.
void LoginDialog::performScanLogin(const QString &mobile, const QString &code)
{
    // The one-time code is never logged.
    logDebug(QStringLiteral("执行扫码登录: mobile=%1").arg(mobile));
    showScanStatus(QStringLiteral("⏳"), QStringLiteral("正在登录..."));
    const QString apiUrl = Config::instance()->getApiUrl();
    const QString mqttUrl = Config::instance()->getMqttUrl();
    const QJsonObject body{
        {QStringLiteral("mobile"), mobile},
        {QStringLiteral("code"), code},
        {QStringLiteral("platform"), QStringLiteral("qt")},
    };
    // Raised before sending; onScanPollReply tests it, so no later answer starts a second sign-in
    // while this one is out.
    m_scanSignInPending = true;
    // ScanTab tells completeSignIn whose attempt has ended. The addresses are captured by value,
    // so they match the request even if the configuration changes meanwhile.
    sendRequest(QStringLiteral("%1/auth/v1/login/mobile").arg(apiUrl), &body,
                [this, apiUrl, mqttUrl](QNetworkReply *reply) { completeSignIn(reply, ScanTab, apiUrl, mqttUrl); });
}

} // namespace Zorvanta
