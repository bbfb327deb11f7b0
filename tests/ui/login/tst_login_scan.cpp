/*
 * Checks the QR picture on its own, then the scan tab of LoginDialog against a scripted server. A
 * test opens a LoginFixture, sets its script through scanScript() and selects the scan tab; that
 * switch sends a forced query, so script and poll interval must be set before it. The forced reply
 * draws the code or shows an error and may start the poll timer, and later polls move the dialog
 * between states: 0 no code, 1 code waiting, 2 scanned, 3 expired, 4 signed in. Replies marked
 * held() wait for release(), which lets a test choose the order of answers.
 */
#include "core/Config.h"
#include "ui/login/LoginDialog.h"
#include "ui/login/LoginFixture.h"
#include "ui/login/QrCodeImage.h"

#include <QTextDocument>
#include <QtTest>

using namespace Zorvanta;
using ZvTest::HttpReply;
using ZvTest::HttpRequestRecord;
using ZvTest::LoginFixture;

namespace {

// Index of the scan tab in the dialog's tab widget.
constexpr int Scan = 2;
// A poll interval no test outlives: polls go out only when the test fires the timer, so a busy
// machine cannot slip an extra poll in.
constexpr int ByHand = 3600 * 1000;
// Start of the log line for a scan sign-in. Counting these lines shows at once whether a second
// sign-in was begun, without waiting for a request to reach the server.
const QString ScanSignInLine = QStringLiteral("执行扫码登录: ");
const QString Loading = QStringLiteral("加载中...");
const QString ScannedText = QStringLiteral("已扫描，请在手机上确认登录");
const QString ExpiredText = QStringLiteral("二维码已过期，请刷新");

// An absent parameter reads as an empty string and so counts as a poll; the value has to be
// exactly "true".
bool isForced(const HttpRequestRecord &r)
{
    return r.query.queryItemValue("forceRefresh") == QLatin1String("true");
}

// Scan queries: forced ones and polls answered by their own functions; everything else falls
// through to the fixture.
LoginFixture::Script scanScript(std::function<HttpReply(int)> forced, std::function<HttpReply(int)> poll,
                                std::function<std::optional<HttpReply>(const HttpRequestRecord &)> other = {})
{
    // The script is a copyable std::function, so the counters sit behind a shared pointer and its
    // copies go on counting together. Forced queries and polls are numbered apart, both from 1:
    // the sequence forced, poll, poll, forced is passed on as 1, 1, 2, 2.
    auto counts = std::make_shared<QPair<int, int>>(0, 0);
    return [=](const HttpRequestRecord &r) -> std::optional<HttpReply> {
        if (r.path == ZvTest::ScanQueryPath)
            return isForced(r) ? forced(++counts->first) : poll(++counts->second);
        // Calling an empty std::function throws, so other is tested before it is used.
        return other ? other(r) : std::nullopt;
    };
}

HttpReply refused(int) { return HttpReply::envelope(500, QJsonValue(), "busy"); }

// The size of one module and the quiet zone's width in pixels on each side of a drawn code,
// read from the picture: the first dark run is the top-left finder pattern, 7 modules wide.
struct Geometry
{
    // A negative value is the length of a dark run that is no multiple of 7, kept as a marker for
    // a failed measurement.
    int module = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
    int width = 0;
};

// Finds the bounding box of the dark pixels, then follows the top row of that box from its left
// edge. The finder patterns in three corners touch all four edges of a QR code, so the box is the
// code without its quiet zone.
Geometry measure(const QImage &image)
{
    Geometry g;
    // The start values are inside out, so the first dark pixel sets all four. In a picture without
    // dark pixels they stay as they are, the run below is 0 and module becomes 0.
    int x0 = image.width(), y0 = image.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 128) {
                x0 = qMin(x0, x);
                y0 = qMin(y0, y);
                x1 = qMax(x1, x);
                y1 = qMax(y1, y);
            }
        }
    }
    int run = 0;
    while (x0 + run < image.width() && qGray(image.pixel(x0 + run, y0)) < 128)
        ++run;
    // A run of 28 pixels gives a module of 4. A run of 30 gives -30, which the test for module >=
    // 1 rejects before module is used as a divisor.
    g.module = run % 7 == 0 ? run / 7 : -run;
    g.left = x0;
    g.top = y0;
    // x1 and y1 are the last dark column and row, not one past them. In a picture 176 wide with x0
    // = 14 and x1 = 161, left and right are both 14 and width is 148.
    g.right = image.width() - 1 - x1;
    g.bottom = image.height() - 1 - y1;
    g.width = x1 - x0 + 1;
    return g;
}

} // namespace

// Qt Test finds the private slots by name: a slot ending in _data fills the table for the test it
// is named after, and initTestCase() and init() are run as set-up, not as tests. A renamed test
// needs its _data slot renamed with it.
class LoginScanTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void qrCodeImage_data();
    void qrCodeImage();
    void qrCodeImageRefuses_data();
    void qrCodeImageRefuses();

    void forcedQuery_data();
    void forcedQuery();
    void pollTransitions();
    void pollsOnlyWhileTheTabIsCurrent();
    void confirmationWithoutReceiverOrCode_data();
    void confirmationWithoutReceiverOrCode();
    void latePollAfterConfirmationSendsNoSecondSignIn();
    void pendingScanSignInIgnoresANewConfirmation();
    void pollAnsweredAfterExpiryChangesNothing();
    void olderForcedReplyLeavesTheNewerCode();
    void unencodableContentShownAsText();
};

void LoginScanTest::initTestCase()
{
    LoginFixture::initSettings("zorvanta-login-scan-test");
}

// Runs before each test and each data row, so no row sees settings left by the one before it.
void LoginScanTest::init()
{
    QSettings().clear();
    Config::instance()->setEnv(QStringLiteral("prod"));
}

void LoginScanTest::qrCodeImage_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<int>("side");

    QTest::newRow("device uid") << "deviceUid=2f1d6c9e-3b7a-4c1e-9f00-5a6b7c8d9e0f" << 176;
    QTest::newRow("address with query") << "https://scan.example.test/q?code=AB12&next=%2Fhome#x" << 176;
    QTest::newRow("UTF-8") << "扫码登录：确认 ✓" << 176;
    // 600 letters need far more modules than the short rows in the same 176 pixels, so the modules
    // are drawn smaller here.
    QTest::newRow("long") << QString(600, QLatin1Char('z')) << 176;
    // An odd side tries the centring with the other parity: a code 42 pixels wide would leave 59,
    // split into 29 and 30, while one of 63 would leave 19 on each side.
    QTest::newRow("odd side") << "deviceUid=1" << 101;
}

void LoginScanTest::qrCodeImage()
{
    QFETCH(QString, content);
    QFETCH(int, side);

    QString error;
    const QImage image = QrCodeImage::render(content, side, &error);
    QVERIFY2(!image.isNull(), qPrintable(error));
    QCOMPARE(image.size(), QSize(side, side));
    QCOMPARE(ZvTest::readQrCode(image), content);

    const Geometry g = measure(image);
    QVERIFY2(g.module >= 1, "the finder pattern is 7 whole modules");
    // A whole number of modules across the width shows that no column was stretched. The check
    // above has already ruled out a zero divisor.
    QCOMPARE(g.width % g.module, 0);
    for (int margin : {g.left, g.top, g.right, g.bottom})
        QVERIFY2(margin >= QrCodeImage::QuietZoneModules * g.module, qPrintable(QString::number(margin)));
    // Centred: the margins differ by less than one pixel per side pair beyond rounding.
    QVERIFY(qAbs(g.left - g.right) <= 1 && qAbs(g.top - g.bottom) <= 1);
}

void LoginScanTest::qrCodeImageRefuses_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<int>("side");
    QTest::addColumn<QString>("reason");

    // The largest QR version holds 2953 bytes, and lower-case letters need byte mode, so 3000 of
    // them fit nowhere.
    QTest::newRow("too long for any version") << QString(3000, QLatin1Char('q')) << 176 << "3000 bytes";
    QTest::newRow("side too small") << "deviceUid=2f1d6c9e-3b7a-4c1e-9f00-5a6b7c8d9e0f" << 30 << "does not fit 30";
    QTest::newRow("nothing") << "" << 176 << "nothing";
}

void LoginScanTest::qrCodeImageRefuses()
{
    QFETCH(QString, content);
    QFETCH(int, side);
    QFETCH(QString, reason);

    QString error;
    QVERIFY(QrCodeImage::render(content, side, &error).isNull());
    QVERIFY2(error.contains(reason), qPrintable(error));
    // The error text must not repeat the content. Empty content is excepted because every string
    // contains the empty one.
    QVERIFY(content.isEmpty() || !error.contains(content));
}

void LoginScanTest::forcedQuery_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("status");   // "…" ends a prefix
    QTest::addColumn<QString>("field");    // "QR " + what the drawn code reads; otherwise the field's text
    QTest::addColumn<bool>("refresh");
    QTest::addColumn<bool>("polling");

    // The markup tests the escaping in the label and the tooltip. The content must not contain %1,
    // since forcedQuery() takes that as the sign of the fallback to the device uid.
    const QString content = QStringLiteral("https://scan.example.test/q?c=<b>1</b>&d=2");
    const QString loading = QStringLiteral("正在生成二维码...");
    QTest::newRow("PENDING with content") << ZvTest::scanReply("PENDING", content) << 1 << "" << "" << "QR " + content
                                          << true << true;
    // Without content in the reply the dialog encodes its own device uid. That uid is not known
    // until a dialog is open, so %1 stands here and forcedQuery() fills it in.
    QTest::newRow("PENDING without content")
        << ZvTest::scanReply("PENDING") << 1 << "" << "" << "QR deviceUid=%1" << true << true;
    // No code is drawn although content came along, yet polling starts.
    QTest::newRow("SCANNED first") << ZvTest::scanReply("SCANNED", content) << 2 << "✅" << ScannedText << Loading
                                   << true << true;
    QTest::newRow("EXPIRED") << ZvTest::scanReply("EXPIRED") << 3 << "⌛" << ExpiredText << "已过期" << true << false;
    // A confirmation as the first answer leaves the dialog as the tab switch set it: state 0,
    // still loading, refresh disabled and no polling.
    QTest::newRow("CONFIRMED is not for the forced query")
        << ZvTest::scanReply("CONFIRMED", "otc", "13800138000") << 0 << "⏳" << loading << Loading << false << false;
    // Status names are matched with their case, so "pending" is an unknown status and not PENDING.
    QTest::newRow("unknown status") << ZvTest::scanReply("pending", content) << 0 << "⏳" << loading << Loading << false
                                    << false;
    // The number after the bar goes into the translated text: "|5" is shown as 还可尝试5次.
    QTest::newRow("refused") << HttpReply::envelope(403, QJsonValue(), "i18n.auth.password.attempts.remaining|5") << 0
                             << "❌" << "加载失败: 用户名或密码错误，还可尝试5次" << "加载失败" << true << false;
    QTest::newRow("server markup") << HttpReply::envelope(400, QJsonValue(), "<b>x</b>") << 0 << "❌"
                                   << "加载失败: <b>x</b>" << "加载失败" << true << false;
    // The HTTP status decides before the body does: code 200 inside a 500 reply is still a network
    // error. A refusal by the service comes in an envelope instead and gets other wording.
    QTest::newRow("transport error") << HttpReply::json(500, QJsonObject{{"code", 200}}) << 0 << "❌" << "网络错误: …"
                                     << "网络错误" << true << false;
}

void LoginScanTest::forcedQuery()
{
    QFETCH(HttpReply, reply);
    QFETCH(int, state);
    QFETCH(QString, icon);
    QFETCH(QString, status);
    QFETCH(QString, field);
    QFETCH(bool, refresh);
    QFETCH(bool, polling);

    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    f.dialog->setScanPollInterval(40);
    f.script = scanScript([reply](int) { return reply; }, refused);
    in.tabWidget()->setCurrentIndex(Scan);
    // The event loop has not run since the switch, so these checks show what the switch does by
    // itself, before an answer can arrive.
    QCOMPARE(in.scanState(), 0);
    QVERIFY(!in.refreshQrButton()->isEnabled());
    QCOMPARE(in.qrCodeLabel()->text(), Loading);
    // Opening the dialog fetches two captcha pictures, so the third reply is the one to the forced
    // query.
    QVERIFY(f.waitForFetched(3));

    const HttpRequestRecord forced = f.requestsTo(ZvTest::ScanQueryPath).first();
    QCOMPARE(forced.method, QByteArray("GET"));
    QCOMPARE(forced.rawQuery, QByteArray("deviceUid=" + in.deviceUid().toLatin1() + "&forceRefresh=true"));
    QCOMPARE(forced.header("Content-Type"), QByteArray("application/json"));
    QVERIFY(!forced.hasHeader("Authorization"));

    if (polling) {
        // Refused polls change nothing and polling goes on.
        QTRY_VERIFY(f.count(ZvTest::ScanQueryPath) >= 3);
        // Two captchas, the forced reply and two refused polls make five. The checks below
        // therefore run after refused polls were read and show that these altered nothing.
        QVERIFY(f.waitForFetched(5));
        QCOMPARE(in.scanPollTimer()->interval(), 40);
    } else {
        // Five intervals of 40 ms give a timer that should not be running time to betray itself
        // with a second query.
        QTest::qWait(200);
        QCOMPARE(f.count(ZvTest::ScanQueryPath), 1);
    }
    QCOMPARE(in.scanPollTimer()->isActive(), polling);
    QCOMPARE(in.scanState(), state);
    QCOMPARE(in.scanStatusIcon()->text(), icon);
    // The wording after the prefix is not fixed by the test: "网络错误: …" loses its last character
    // and the label has to start with "网络错误: ".
    const bool prefix = status.endsWith(QStringLiteral("…"));
    const QString text = in.scanStatusLabel()->text();
    QVERIFY2(prefix ? text.startsWith(status.chopped(1)) : text == status, qPrintable(text));
    QCOMPARE(in.refreshQrButton()->isEnabled(), refresh);
    QCOMPARE(f.count(ZvTest::MobileLoginPath), 0);
    for (QLabel *label : {in.qrCodeLabel(), in.scanStatusLabel(), in.scanStatusIcon()})
        QCOMPARE(label->textFormat(), Qt::PlainText);

    if (!field.startsWith(QStringLiteral("QR "))) {
        QCOMPARE(in.qrCodeLabel()->text(), field);
        QVERIFY(in.qrCodeLabel()->pixmap().isNull());
        return;
    }
    const bool fromService = !field.contains(QStringLiteral("%1"));
    // mid(3) drops the "QR " mark; in the fallback row %1 then becomes the uid of the open dialog.
    const QString expected = fromService ? field.mid(3) : field.mid(3).arg(in.deviceUid());
    const QPixmap picture = in.qrCodeLabel()->pixmap();
    QVERIFY(!picture.isNull());
    // With equal sizes the label has no need to scale the picture, which would blur the module
    // edges.
    QCOMPARE(picture.size(), in.qrCodeLabel()->contentsRect().size());
    QCOMPARE(ZvTest::readQrCode(picture.toImage()), expected);
    // The tooltip is read as rich text, so it is compared after parsing. Unescaped, "<b>1</b>"
    // would come back as "1" and the texts would differ.
    QTextDocument tip;
    tip.setHtml(in.qrCodeLabel()->toolTip());
    QCOMPARE(tip.toPlainText(), expected);
    QVERIFY(f.log.contains(QtDebugMsg, QStringLiteral("二维码内容长度: %1").arg(expected.size())));
    // The log may give the length of content from the service but not the content, neither plain
    // nor escaped. The device uid of the fallback row is not held to this.
    if (fromService)
        QCOMPARE(f.logLineWithAnyOf({expected, expected.toHtmlEscaped()}), QString());
    QVERIFY(f.onlyThePeerWasAsked());
}

void LoginScanTest::pollTransitions()
{
    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    f.dialog->setScanPollInterval(30);
    const QList<HttpReply> polls{ZvTest::scanReply("PENDING"),
                                 ZvTest::scanReply("SCANNED"),
                                 ZvTest::scanReply("SCANNED"),
                                 ZvTest::scanReply("PENDING", "other"),
                                 HttpReply::envelope(500, QJsonValue(), "busy"),
                                 HttpReply::json(502, QJsonObject{{"code", 200}}),
                                 ZvTest::scanReply("NOT-A-STATUS"),
                                 ZvTest::scanReply("EXPIRED")};
    f.script = scanScript([](int) { return ZvTest::scanReply("PENDING", "qr-1"); },
                          [polls](int n) {
                              // Poll numbers start at 1 and list indexes at 0. Polls after the
                              // eighth would answer SCANNED, so reading one after the expiry would
                              // show up as a change of state.
                              HttpReply reply = n <= polls.size() ? polls[n - 1] : ZvTest::scanReply("SCANNED");
                              // Every poll is held because the timer goes on sending while earlier
                              // polls are unanswered; without this, several answers could be read
                              // between two checks.
                              return reply.held();
                          });
    in.tabWidget()->setCurrentIndex(Scan);
    QTRY_VERIFY(in.scanPollTimer()->isActive());
    // A null pixmap has the cache key 0, so any other value means that a picture is set.
    const qint64 qr = in.qrCodeLabel()->pixmap().cacheKey();
    QVERIFY(qr != 0);

    // Answers one held poll at a time, oldest first, and waits until the dialog has read it.
    const auto answerNextPoll = [&] {
        if (!f.server.waitForHeld(1))
            return false;
        // Counted before the release, since the reply to wait for is the one after those already
        // read.
        const int before = int(f.fetched.size());
        f.server.release(0);
        return f.waitForFetched(before + 1);
    };
    const auto view = [&] {
        // The three texts go through one arg() call, which fills %2 to %4 in a single pass, so a
        // percent sign in a label is not taken for a place marker. Empty icon and status give
        // "1|||on".
        return QStringLiteral("%1|%2|%3|%4").arg(in.scanState()).arg(in.scanStatusIcon()->text(),
                                                                       in.scanStatusLabel()->text(),
                                                                       in.refreshQrButton()->isEnabled() ? "on" : "off");
    };

    QVERIFY(answerNextPoll());
    QCOMPARE(view(), QStringLiteral("1|||on"));
    QVERIFY(answerNextPoll());
    QCOMPARE(view(), "2|✅|" + ScannedText + "|on");
    // A repeated status writes nothing.
    in.scanStatusLabel()->setText("marker");
    QVERIFY(answerNextPoll());
    QCOMPARE(in.scanStatusLabel()->text(), QStringLiteral("marker"));
    // The fourth answer goes back from scanned to waiting. Its content "other" is not drawn, as
    // the count of drawings at the end confirms.
    QVERIFY(answerNextPoll());
    QCOMPARE(view(), QStringLiteral("1|||on"));
    // Answers five to seven are a refusal, a transport error and an unknown status; none of them
    // moves the dialog from state 1.
    for (int i = 0; i < 3; ++i)
        QVERIFY(answerNextPoll());
    QCOMPARE(view(), QStringLiteral("1|||on"));
    QVERIFY(in.scanPollTimer()->isActive());
    QVERIFY(f.log.contains(QtDebugMsg, QStringLiteral("扫码状态查询失败: ")));
    QVERIFY(answerNextPoll());
    QCOMPARE(view(), "3|⌛|" + ExpiredText + "|on");
    QCOMPARE(in.qrCodeLabel()->text(), QStringLiteral("已过期"));
    QVERIFY(!in.scanPollTimer()->isActive());

    // Through all of it the QR image was drawn once; every poll asked for the same device.
    QCOMPARE(f.log.count(QtDebugMsg, QStringLiteral("二维码内容长度: ")), 1);
    for (const HttpRequestRecord &r : f.requestsTo(ZvTest::ScanQueryPath))
        QCOMPARE(r.query.queryItemValue("deviceUid"), in.deviceUid());
}

void LoginScanTest::pollsOnlyWhileTheTabIsCurrent()
{
    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    f.dialog->setScanPollInterval(20);
    f.script = scanScript([](int) { return ZvTest::scanReply("PENDING", "qr").held(); },
                          [](int) { return ZvTest::scanReply("PENDING"); });
    in.tabWidget()->setCurrentIndex(Scan);
    QVERIFY(f.server.waitForHeld(1));
    in.tabWidget()->setCurrentIndex(0);
    // The answer to the query of the tab just left still starts the timer, whose timeouts send
    // nothing while another tab is shown.
    f.server.release(0);
    QTRY_VERIFY(in.scanPollTimer()->isActive());
    QTest::qWait(200);
    // Ten intervals of 20 ms have passed, and the forced query is still the only one sent.
    QCOMPARE(f.count(ZvTest::ScanQueryPath), 1);
    QCOMPARE(in.scanState(), 1);

    // Coming back starts afresh: the timer stops, the state returns to 0 and a second forced query
    // goes out.
    in.tabWidget()->setCurrentIndex(Scan);
    QVERIFY(!in.scanPollTimer()->isActive());
    QCOMPARE(in.scanState(), 0);
    QVERIFY(f.server.waitForHeld(1));
    f.server.release(0);
    // Four queries are the two forced ones and at least two polls, which proves that polling
    // resumed after the second answer.
    QTRY_VERIFY(f.count(ZvTest::ScanQueryPath) >= 4);
    int forced = 0;
    for (const HttpRequestRecord &r : f.requestsTo(ZvTest::ScanQueryPath))
        forced += isForced(r) ? 1 : 0;
    QCOMPARE(forced, 2);
}

void LoginScanTest::confirmationWithoutReceiverOrCode_data()
{
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QString>("code");
    // A null and an empty receiver are separate rows, and the dialog has to treat both as missing.
    QTest::newRow("no receiver") << QString() << "otc";
    QTest::newRow("empty receiver") << "" << "otc";
    QTest::newRow("no code") << "13800138000" << "";
}

void LoginScanTest::confirmationWithoutReceiverOrCode()
{
    QFETCH(QString, receiver);
    QFETCH(QString, code);

    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    f.dialog->setScanPollInterval(ByHand);
    f.script = scanScript([](int) { return ZvTest::scanReply("PENDING", "qr"); },
                          [=](int) { return ZvTest::scanReply("CONFIRMED", code, receiver); });
    in.tabWidget()->setCurrentIndex(Scan);
    QTRY_VERIFY(in.scanPollTimer()->isActive());
    in.firePollTimer();
    QTRY_VERIFY(f.log.contains(QtDebugMsg, QStringLiteral("扫码登录失败: 缺少手机号或验证码")));
    // Polling stopped, and the reply's handler started no sign-in.
    QVERIFY(!in.scanPollTimer()->isActive());
    QCOMPARE(f.log.count(QtDebugMsg, ScanSignInLine), 0);
    QCOMPARE(f.count(ZvTest::MobileLoginPath), 0);
    // The forced query and the one poll fired by hand.
    QCOMPARE(f.count(ZvTest::ScanQueryPath), 2);
    QCOMPARE(in.scanState(), 1);
    QVERIFY(in.refreshQrButton()->isEnabled());
}

void LoginScanTest::latePollAfterConfirmationSendsNoSecondSignIn()
{
    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    f.dialog->setScanPollInterval(ByHand);
    f.script = scanScript(
        [](int) { return ZvTest::scanReply("PENDING", "qr"); },
        [](int n) {
            HttpReply r = ZvTest::scanReply("CONFIRMED", "otc-secret", "13800138000");
            return n == 1 ? r.held() : r;
        },
        [](const HttpRequestRecord &r) -> std::optional<HttpReply> {
            if (r.path == ZvTest::MobileLoginPath)
                return ZvTest::acceptedSignIn().held();
            return std::nullopt;
        });
    in.tabWidget()->setCurrentIndex(Scan);
    QTRY_VERIFY(in.scanPollTimer()->isActive());
    // The first poll is held; the second confirms and signs in (held as well).
    in.firePollTimer();
    // Waiting here fixes the order of the held requests: the first poll gets index 0 and the
    // sign-in that follows gets index 1.
    QVERIFY(f.server.waitForHeld(1));
    in.firePollTimer();
    QVERIFY(f.server.waitForHeld(2));
    QCOMPARE(f.server.heldRequest(1).path, ZvTest::MobileLoginPath);
    QCOMPARE(in.scanStatusLabel()->text(), QStringLiteral("正在登录..."));
    QCOMPARE(in.scanStatusIcon()->text(), QStringLiteral("⏳"));
    QCOMPARE(f.server.heldRequest(1).jsonBody(),
             QJsonObject({{"mobile", "13800138000"}, {"code", "otc-secret"}, {"platform", "qt"}}));
    QVERIFY(f.server.heldRequest(1).body.contains("\n    \""));
    QVERIFY(!f.server.heldRequest(1).hasHeader("Authorization"));

    // The late confirmation is the only reply still out: once it is read, its handler has run.
    const int before = int(f.fetched.size());
    // Index 0 is the late poll. Once it is released the sign-in moves up to index 0, which is why
    // the next release uses the same number.
    f.server.release(0);
    QVERIFY(f.waitForFetched(before + 1));
    QCOMPARE(f.log.count(QtDebugMsg, ScanSignInLine), 1);

    f.server.release(0);
    QTRY_COMPARE(f.events, QStringList({"accepted", "loginSuccess"}));
    QCOMPARE(f.count(ZvTest::MobileLoginPath), 1);
    QCOMPARE(in.scanState(), 4);
    QCOMPARE(f.user->phone, QStringLiteral("13800138000"));
    // The code from the confirmation was sent to the service but must not reach the log; the phone
    // number may, as the next check shows.
    QCOMPARE(f.logLineWithAnyOf({"otc-secret", "at-secret", "rt-secret"}), QString());
    QVERIFY(f.log.contains(QtDebugMsg, QStringLiteral("执行扫码登录: mobile=13800138000")));
}

void LoginScanTest::pendingScanSignInIgnoresANewConfirmation()
{
    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    f.dialog->setScanPollInterval(ByHand);
    f.script = scanScript([](int) { return ZvTest::scanReply("PENDING", "qr"); },
                          [](int) { return ZvTest::scanReply("CONFIRMED", "otc", "13800138000"); },
                          [](const HttpRequestRecord &r) -> std::optional<HttpReply> {
                              if (r.path == ZvTest::MobileLoginPath)
                                  return HttpReply::envelope(401, QJsonValue(), "used").held();
                              return std::nullopt;
                          });
    in.tabWidget()->setCurrentIndex(Scan);
    QTRY_VERIFY(in.scanPollTimer()->isActive());
    in.firePollTimer();
    QVERIFY(f.server.waitForHeld(1));
    QVERIFY(!in.scanPollTimer()->isActive());
    // A refresh while the sign-in is out: the new code polls again (the timer runs once its
    // forced query is read), and a confirmation signs in no second time.
    in.refreshQrButton()->click();
    QTRY_VERIFY(in.scanPollTimer()->isActive());
    const int before = int(f.fetched.size());
    in.firePollTimer();
    QVERIFY(f.waitForFetched(before + 1));
    // Two forced queries, from the tab switch and the refresh, and one poll after each.
    QCOMPARE(f.count(ZvTest::ScanQueryPath), 4);
    QCOMPARE(f.log.count(QtDebugMsg, ScanSignInLine), 1);
    QCOMPARE(f.count(ZvTest::MobileLoginPath), 1);

    // Leaving the tab stops the polls; the sign-in's answer is still shown.
    in.tabWidget()->setCurrentIndex(0);
    f.server.release(0);
    QTRY_COMPARE(in.scanStatusLabel()->text(), QStringLiteral("登录失败: used"));
    QCOMPARE(in.scanStatusIcon()->text(), QStringLiteral("❌"));
    QVERIFY(in.refreshQrButton()->isEnabled());
    QCOMPARE(f.events, QStringList());
}

void LoginScanTest::pollAnsweredAfterExpiryChangesNothing()
{
    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    f.dialog->setScanPollInterval(ByHand);
    f.script = scanScript([](int) { return ZvTest::scanReply("PENDING", "qr"); },
                          [](int n) { return n == 1 ? ZvTest::scanReply("SCANNED").held() : ZvTest::scanReply("EXPIRED"); });
    in.tabWidget()->setCurrentIndex(Scan);
    QTRY_VERIFY(in.scanPollTimer()->isActive());
    // The first poll gets SCANNED and stays held while the second one brings EXPIRED. Released
    // afterwards, the older answer must not turn state 3 back into 2.
    in.firePollTimer();
    QVERIFY(f.server.waitForHeld(1));
    in.firePollTimer();
    QTRY_COMPARE(in.scanState(), 3);
    QVERIFY(!in.scanPollTimer()->isActive());
    const int before = int(f.fetched.size());
    f.server.release(0);
    QVERIFY(f.waitForFetched(before + 1));
    QCOMPARE(in.scanState(), 3);
    QCOMPARE(in.scanStatusLabel()->text(), ExpiredText);
    QVERIFY(!in.scanPollTimer()->isActive());
}

void LoginScanTest::olderForcedReplyLeavesTheNewerCode()
{
    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    f.dialog->setScanPollInterval(60000);
    f.script = scanScript(
        [](int n) {
            return n == 1 ? ZvTest::scanReply("PENDING", "old-qr").held() : ZvTest::scanReply("PENDING", "new-qr");
        },
        refused);
    in.tabWidget()->setCurrentIndex(Scan);
    QVERIFY(f.server.waitForHeld(1));
    // Leaving and coming back sends a second forced query while the first is unanswered, so the
    // newer reply is read before the older one.
    in.tabWidget()->setCurrentIndex(0);
    in.tabWidget()->setCurrentIndex(Scan);
    QTRY_COMPARE(in.scanState(), 1);
    // The cache key identifies this very picture. It would change even if the same content were
    // drawn again, so it shows more than reading the code does.
    const qint64 shown = in.qrCodeLabel()->pixmap().cacheKey();
    QCOMPARE(ZvTest::readQrCode(in.qrCodeLabel()->pixmap().toImage()), QStringLiteral("new-qr"));

    const int before = int(f.fetched.size());
    f.server.release(0);
    QVERIFY(f.waitForFetched(before + 1));
    QCOMPARE(in.qrCodeLabel()->pixmap().cacheKey(), shown);
    QCOMPARE(ZvTest::readQrCode(in.qrCodeLabel()->pixmap().toImage()), QStringLiteral("new-qr"));
    QCOMPARE(f.log.count(QtDebugMsg, QStringLiteral("二维码内容长度: ")), 1);
}

void LoginScanTest::unencodableContentShownAsText()
{
    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    f.dialog->setScanPollInterval(20);
    // 3007 bytes, more than a QR code can hold, so drawing fails and the content itself is shown
    // as text.
    const QString content = QStringLiteral("secret-") + QString(3000, QLatin1Char('k'));
    f.script = scanScript([content](int) { return ZvTest::scanReply("PENDING", content); },
                          [](int) { return ZvTest::scanReply("PENDING"); });
    in.tabWidget()->setCurrentIndex(Scan);
    QTRY_COMPARE(in.scanStatusLabel()->text(), QStringLiteral("二维码生成失败，请刷新重试"));
    QCOMPARE(in.scanStatusIcon()->text(), QStringLiteral("⚠️"));
    QCOMPARE(in.qrCodeLabel()->text(), content);
    QVERIFY(in.qrCodeLabel()->pixmap().isNull());
    QVERIFY(f.log.contains(QtDebugMsg, QStringLiteral("二维码生成失败: ")));
    // The first 40 characters are searched for, so a log line with a shortened copy of the content
    // is found too.
    QCOMPARE(f.logLineWithAnyOf({content.left(40)}), QString());
    // Polling goes on.
    QVERIFY(in.scanPollTimer()->isActive());
    QTRY_VERIFY(f.count(ZvTest::ScanQueryPath) >= 2);
    QCOMPARE(in.scanState(), 1);
}

// Q_OBJECT stands in a source file here, so the .moc include has to follow the class.
QTEST_MAIN(LoginScanTest)
#include "tst_login_scan.moc"
