// The sign-in dialog on each tab: the account tab refused after Enter in its captcha answer,
// the mobile tab counting down with the focus in the SMS code field, the scan tab with its QR
// code (read back by zbarimg) and scanned.
#include "tests/tools/gallery/Gallery.h"

#include "support/HttpTestServer.h"
#include "support/ImageBytes.h"
#include "ui/login/LoginDialog.h"
#include "ui/login/LoginDialogAccess.h"

#include <QCoreApplication>
#include <QFont>
#include <QImage>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QTest>
#include <QTextStream>

namespace {

using ZvTest::HttpReply;
using ZvTest::HttpRequestRecord;

// Upper bound in milliseconds for the waits on the dialog; a wait ends as soon as its condition
// holds.
const int WaitMs = 10000;

// A captcha picture in the service's form: JPEG behind a data-URL prefix.
HttpReply captcha()
{
    QImage image(120, 36, QImage::Format_RGB32);
    image.fill(QColor(0xEE, 0xF3, 0xF8));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x9A, 0xB4, 0xCC), 1));
    // The left ends step down from 0 to 30 while the right ends climb from 36 to 11, so the lines
    // cross behind the text.
    for (int i = 0; i < 6; ++i)
        painter.drawLine(0, 6 * i, 120, 36 - 5 * i);
    QFont font = painter.font();
    font.setPixelSize(24);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(0x2B, 0x4C, 0x7E));
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("7K3D"));
    painter.end();
    const QByteArray jpeg = ZvTest::encoded(image, "JPG");
    return HttpReply::envelope(200, QJsonObject{{"captchaUid", "gallery"},
                                                {"captchaImage", "data:image/jpeg;base64," + QString::fromLatin1(jpeg.toBase64())}});
}

// The peer's answers while one dialog is drawn; the scan query answers forced and polling
// queries apart.
void serve(ZvTest::HttpTestServer *server, const QString &scanPoll)
{
    // The handler outlives this call, so it keeps its own copy of scanPoll. Paths are matched by
    // their ending, which leaves the API prefix out of it.
    server->setHandler([scanPoll](const HttpRequestRecord &r) -> std::optional<HttpReply> {
        if (r.path.endsWith(QLatin1String("/kaptcha/api/v1/get")))
            return captcha();
        // Every sign-in is refused, whatever was typed; renderAccount() waits for the message this
        // brings up.
        if (r.path.endsWith(QLatin1String("/auth/v1/login")))
            return HttpReply::envelope(401, QJsonValue(), QStringLiteral("i18n.auth.password.attempts.remaining|2"));
        if (r.path.endsWith(QLatin1String("/auth/v1/send/mobile")))
            return HttpReply::envelope(200, QJsonValue());
        if (r.path.endsWith(QLatin1String("/auth/v1/scan/query"))) {
            // A forced query is told PENDING even in the SCANNED run, and only the later polls get
            // scanPoll. The dialog thus goes through the pending state before the scanned one.
            const bool forced = r.query.queryItemValue(QStringLiteral("forceRefresh")) == QLatin1String("true");
            return HttpReply::envelope(200, QJsonObject{{"status", forced ? QStringLiteral("PENDING") : scanPoll}});
        }
        return std::nullopt;
    });
}

bool opened(Zorvanta::LoginDialog &dialog, const LoginDialogAccess &in)
{
    dialog.show();
    // Waits for the captchas of both tabs, although one tab shows at a time. Callers type their
    // answers after this, and a captcha that loaded later could clear them.
    return QTest::qWaitForWindowExposed(&dialog)
        && QTest::qWaitFor([&] { return !in.accountCaptchaLabel()->pixmap().isNull()
                                        && !in.mobileCaptchaLabel()->pixmap().isNull(); },
                           WaitMs);
}

// Returns the text of the code in the picture, or an empty string when zbarimg cannot be started
// or takes longer than 15 seconds. The caller compares the result with the expected text, so each
// of these cases fails the section.
QString readQrCode(const QString &path)
{
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    if (!zbar.waitForFinished(15000)) {
        zbar.kill();
        // Gives the killed process a moment to end, since a QProcess should not be destroyed while
        // its child still runs.
        zbar.waitForFinished(1000);
        return QString();
    }
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

bool renderAccount(const Gallery::Context &context)
{
    serve(context.server, QString());
    Zorvanta::LoginDialog dialog;
    LoginDialogAccess in(dialog);
    if (!opened(dialog, in))
        return false;
    in.usernameEdit()->setText(QStringLiteral("alice@example.test"));
    in.passwordEdit()->setText(QStringLiteral("password"));
    in.accountCaptchaEdit()->setText(QStringLiteral("7K3D"));
    in.privacyCheckBox()->setChecked(true);
    // Enter in the captcha answer signs in; the password stays hidden.
    dialog.activateWindow();
    // The key press below stands for a user's Enter in this field, so the field takes the focus
    // first, in an activated window.
    in.accountCaptchaEdit()->setFocus();
    QTest::keyClick(in.accountCaptchaEdit(), Qt::Key_Return);
    // The message is matched by its beginning only, so the rest of its wording may vary.
    if (!QTest::qWaitFor([&] { return in.messageLabel()->text().startsWith(QStringLiteral("登录失败")); }, WaitMs))
        return false;
    // The refusal loads a new captcha, which clears the old answer.
    if (!QTest::qWaitFor([&] { return in.accountCaptchaEdit()->text().isEmpty(); }, WaitMs))
        return false;
    return context.save(&dialog, QStringLiteral("login_dialog_account_refused"));
}

bool renderMobile(const Gallery::Context &context)
{
    serve(context.server, QString());
    Zorvanta::LoginDialog dialog;
    LoginDialogAccess in(dialog);
    if (!opened(dialog, in))
        return false;
    // Tab 1 is the mobile tab; renderScan() uses 2 for the scan tab.
    in.tabWidget()->setCurrentIndex(1);
    in.phoneEdit()->setText(QStringLiteral("13800138000"));
    in.mobileCaptchaEdit()->setText(QStringLiteral("7K3D"));
    // Clicked, the button has the focus; once the code is sent the SMS code field takes it.
    dialog.activateWindow();
    in.sendSmsButton()->setFocus();
    in.sendSmsButton()->click();
    // Only the ending is compared, because the number of seconds before it changes as the
    // countdown runs.
    if (!QTest::qWaitFor([&] { return in.sendSmsButton()->text().endsWith(QStringLiteral("秒后重试")); }, WaitMs))
        return false;
    return context.save(&dialog, QStringLiteral("login_dialog_mobile_countdown"));
}

bool renderScan(const Gallery::Context &context)
{
    bool ok = true;
    // Each state gets a dialog of its own, and the peer is told its answers before that dialog
    // exists.
    for (const QString &poll : {QStringLiteral("PENDING"), QStringLiteral("SCANNED")}) {
        serve(context.server, poll);
        Zorvanta::LoginDialog dialog;
        // Polling every 50 ms brings the SCANNED answer quickly. It is set before the dialog is
        // shown, so it holds from the first poll.
        dialog.setScanPollInterval(50);
        LoginDialogAccess in(dialog);
        if (!opened(dialog, in))
            return false;
        in.tabWidget()->setCurrentIndex(2);
        if (!QTest::qWaitFor([&] { return !in.qrCodeLabel()->pixmap().isNull(); }, WaitMs))
            return false;
        // The pending picture needs nothing beyond the QR code. The scanned one also waits for
        // state 2, as the code is on screen before the poll that reports the scan.
        if (poll == QLatin1String("SCANNED") && !QTest::qWaitFor([&] { return in.scanState() == 2; }, WaitMs))
            return false;
        const QString name = poll == QLatin1String("PENDING") ? QStringLiteral("login_dialog_scan_qr")
                                                              : QStringLiteral("login_dialog_scan_scanned");
        ok &= context.save(&dialog, name);
        // The picture must stay a readable code.
        const QString path = QStringLiteral("%1/%2_%3.png").arg(context.folder, name, context.themeName());
        // Reads back the file that save() has just written, so the path has to follow the naming
        // in Context::savePixmap(), for example "login_dialog_scan_qr_light.png" in the output
        // folder.
        const QString read = readQrCode(path);
        // The code carries the device uid of this very dialog, so the comparison belongs inside
        // the loop while the dialog lives.
        const QString expected = QStringLiteral("deviceUid=") + in.deviceUid();
        if (read != expected) {
            QTextStream(stdout) << "zbarimg read \"" << read << "\" from " << path << ", expected " << expected << "\n";
            // A mismatch fails the section at its end, but the remaining pictures are still drawn.
            ok = false;
        }
    }

    // The box's own text on its white ground, whatever the theme.
    context.server->setHandler([](const HttpRequestRecord &r) -> std::optional<HttpReply> {
        // The captchas still get their answer here, because opened() waits for them; only the scan
        // query has its connection closed, which leads to the network error text.
        if (r.path.endsWith(QLatin1String("/kaptcha/api/v1/get")))
            return captcha();
        if (r.path.endsWith(QLatin1String("/auth/v1/scan/query")))
            return HttpReply::closeWithoutAnswer();
        return std::nullopt;
    });
    Zorvanta::LoginDialog dialog;
    LoginDialogAccess in(dialog);
    if (!opened(dialog, in))
        return false;
    in.tabWidget()->setCurrentIndex(2);
    if (!QTest::qWaitFor([&] { return in.qrCodeLabel()->text() == QStringLiteral("网络错误"); }, WaitMs))
        return false;
    // save() stands before ok, so this picture is written even when an earlier one failed.
    return context.save(&dialog, QStringLiteral("login_dialog_scan_network_error")) && ok;
}

} // namespace

// The macro builds the registrar's variable name from the function name, so the functions
// registered in one file must differ. The quoted name is the one to give on the command line.
ZV_GALLERY_SECTION("login_account", renderAccount);
ZV_GALLERY_SECTION("login_mobile", renderMobile);
ZV_GALLERY_SECTION("login_scan", renderScan);
