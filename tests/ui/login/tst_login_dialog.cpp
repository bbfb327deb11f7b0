/*
 * Drives the sign-in dialog against a local HTTP server and checks its captchas, its three sign-in
 * tabs, its failure paths, its server settings and its look. A test builds a LoginFixture, whose
 * open() shows the dialog and returns once two captcha requests have finished; it then sets a
 * script that decides the server's answers and acts on the widgets through the access object.
 * startSignIn fills a tab and sets the script itself, replacing one set before. Results are read
 * from labels, from the fixture's list of events and from Config, which init() puts back to known
 * values before each row.
 */
#include "core/Config.h"
#include "core/Theme.h"
#include "mqtt/MqttClient.h"
#include "network/AuthApi.h"
#include "network/HttpClient.h"
#include "session/AuthManager.h"
#include "ui/login/LoginDialog.h"
#include "ui/login/LoginFixture.h"
#include "ui/login/SettingsDialog.h"
#include "support/Broker.h"
#include "support/TextContrast.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QtTest>

using namespace Zorvanta;
using ZvTest::HttpReply;
using ZvTest::HttpRequestRecord;
using ZvTest::LoginFixture;

namespace {

// The style an error report leaves on the message line. The style at opening also holds a font
// size, so a match with this one shows that an error was written, not that the first style stayed.
const QString Red = QStringLiteral("color: #FF4D4F;");
// The organisation uid saved before each test. A refused sign-in must leave it in place, while an
// accepted one replaces it, even with an empty text.
const QString OrgBefore = QStringLiteral("org-before");

// The values are the tab widget's page indexes and go straight to setCurrentIndex. Account is 0,
// the page shown at opening.
enum Tab { Account = 0, Mobile = 1, Scan = 2 };

// The requests a silent server can leave without an answer.
enum Request { AccountSignIn, MobileSignIn, SmsCode, AccountCaptcha, QrCode };

// Fills the tab's fields and starts its sign-in, whose reply is `reply`. On the scan tab the
// forced query shows a QR code and the first poll confirms it.
void startSignIn(LoginFixture &f, int tab, const HttpReply &reply)
{
    LoginDialogAccess &in = *f.in;
    // Captures by value, because the server calls the script from the event loop after this
    // function has returned.
    f.script = [tab, reply](const HttpRequestRecord &r) -> std::optional<HttpReply> {
        if (r.path == ZvTest::ScanQueryPath) {
            // The forced query brings the QR code and every other scan query confirms it, so the
            // scan tab goes from PENDING to CONFIRMED with its first poll.
            return r.query.queryItemValue("forceRefresh") == "true"
                       ? ZvTest::scanReply("PENDING", "qr-content")
                       : ZvTest::scanReply("CONFIRMED", "otc-secret", "13800138000");
        }
        // A confirmed scan signs in through the mobile path too: with tab 2 the comparison with
        // Account fails and MobileLoginPath is the one answered with `reply`.
        if (r.path == (tab == Account ? ZvTest::LoginPath : ZvTest::MobileLoginPath))
            return reply;
        // No answer here passes the request on to the fixture's handler, which goes on serving
        // numbered captchas.
        return std::nullopt;
    };
    // Fields and agreement are filled before the click, so that the dialog's own validation lets
    // the request out.
    switch (tab) {
    case Account:
        in.usernameEdit()->setText("alice");
        in.passwordEdit()->setText("pw-secret");
        in.accountCaptchaEdit()->setText("abcd");
        in.privacyCheckBox()->setChecked(true);
        in.accountLoginButton()->click();
        break;
    case Mobile:
        in.tabWidget()->setCurrentIndex(Mobile);
        in.phoneEdit()->setText("13800138000");
        in.smsCodeEdit()->setText("123456");
        in.mobileCaptchaEdit()->setText("abcd");
        in.privacyCheckBox()->setChecked(true);
        in.mobileLoginButton()->click();
        break;
    default:
        // The short interval is set before the switch, since entering the scan tab is what starts
        // the query and the polling.
        f.dialog->setScanPollInterval(20);
        in.tabWidget()->setCurrentIndex(Scan);
        break;
    }
}

// Each label, check box and group box shown in root (a grab of it is picture), and the page given
// (when one is), that paints no ground of its own: the colour behind it and the colour just left of it are
// root's ground, as its corner shows it. One line for each that stands on another colour.
QStringList offTheGround(const QWidget *root, const QImage &picture, const QWidget *page)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    // Widget positions are in logical pixels and the picture is in device pixels. At a ratio of 2,
    // the logical point (17, 50) is read at (34, 100).
    const qreal scale = picture.devicePixelRatio();
    // The sample near the corner stands for the whole ground, so a widget laid over that corner
    // would change what all others are compared with.
    const QColor ground = image.pixelColor(3, 3);
    QList<const QWidget *> widgets;
    // The page is added by hand: a plain QWidget is none of the three kinds the search below
    // accepts.
    if (page)
        widgets << page;
    for (const QWidget *w : root->findChildren<QWidget *>()) {
        // A label with a ground of its own is a box (a captcha, the QR code), not a text.
        const auto *label = qobject_cast<const QLabel *>(w);
        const bool text = (label && !label->styleSheet().contains(QLatin1String("background")))
                          || qobject_cast<const QCheckBox *>(w) || qobject_cast<const QGroupBox *>(w);
        // Asks for visibility relative to root, which leaves out the texts on tab pages that are
        // not the current one.
        if (text && w->isVisibleTo(root))
            widgets << w;
    }
    QStringList found;
    for (const QWidget *w : std::as_const(widgets)) {
        const QColor behind = ZvTest::colourBehind(w, root, picture);
        // Three logical pixels left of the widget at half its height: a label at x 20, y 40 and 16
        // high is compared with the point (17, 48).
        const QPoint left = w->mapTo(root, QPoint(-3, w->height() / 2)) * scale;
        // A point outside the picture gives an invalid colour, which equals no ground, so a widget
        // flush with the left edge is reported rather than passed over.
        const QColor beside = image.rect().contains(left) ? image.pixelColor(left) : QColor();
        if (behind != ground || beside != ground) {
            const auto *label = qobject_cast<const QLabel *>(w);
            const auto *button = qobject_cast<const QAbstractButton *>(w);
            const auto *group = qobject_cast<const QGroupBox *>(w);
            // The page has none of these texts and shows up in the report with an empty name.
            const QString text = label ? label->text() : button ? button->text() : group ? group->title() : QString();
            // One arg call with all the values replaces the places together, so a label text that
            // itself holds "%3" is printed as it is.
            found << QStringLiteral("%1 \"%2\": %3 behind, %4 beside, on %5")
                         .arg(w->metaObject()->className(), text,
                              behind.name(), beside.name(), ground.name());
        }
    }
    // An empty list means that no widget stood on another colour.
    return found;
}

// Joins the user's fields in a fixed order, so that one string comparison covers them all and a
// failure prints them side by side. An empty field still has its place: no phone gives
// "a.png||USER".
QString describe(const UserPtr &u)
{
    return QStringList{u->uid, u->username, u->nickname, u->avatar, u->phone, u->getTypeString(),
                       u->accessToken, u->refreshToken}
        .join(QLatin1Char('|'));
}

} // namespace

// Holds the tests of the sign-in dialog. Qt Test runs the private slots in the order they are
// declared, with init() before each data row, so a test that leaves application-wide state behind
// has to be declared after those it would disturb. Functions ending in _data fill the table for
// the test of the same name.
class LoginDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void openingAsksForBothCaptchasAndValidatesNothing();
    void captchaReplies_data();
    void captchaReplies();
    void captchaRefreshesOnLeftPressOnly();
    void messageLineColours();
    void tabSwitching();
    void completion_data();
    void completion();
    void execEndsAcceptedAfterTheSignal();
    void sessionStaysWithTheServersThatSignedIn();
    void signInFollowsNoRedirectToAnotherServer_data();
    void signInFollowsNoRedirectToAnotherServer();
    void unansweredRequestsEndAsNetworkErrors_data();
    void unansweredRequestsEndAsNetworkErrors();
    void oversizedSignInRepliesAreRefused_data();
    void oversizedSignInRepliesAreRefused();
    void settingsOpenTheServerDialog();
    void savedServerAddressesApplyAtOnce();
    void loginFailedSlot();
    // Last: it leaves an application style sheet behind.
    void keepsTheLightLookInEitherTheme_data();
    void keepsTheLightLookInEitherTheme();
    void textsStandOnTheDialogsGround_data();
    void textsStandOnTheDialogsGround();
};

// Runs before the first init(), whose QSettings() relies on the organisation and application names
// set here.
void LoginDialogTest::initTestCase()
{
    LoginFixture::initSettings("zorvanta-login-dialog-test");
}

// Gives each row the same start, whatever the row before it saved.
void LoginDialogTest::init()
{
    // Clears before the values below are set, so that the clearing cannot take them away again.
    QSettings().clear();
    Config::instance()->setEnv(QStringLiteral("prod"));
    Config::instance()->setOrgUid(OrgBefore);
}

// Checks the dialog as it stands after opening, before any input: two captcha requests, no other
// traffic, no prompt and no scan.
void LoginDialogTest::openingAsksForBothCaptchasAndValidatesNothing()
{
    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;

    const QList<HttpRequestRecord> captchas = f.requestsTo(ZvTest::CaptchaPath);
    QCOMPARE(captchas.size(), 2);
    for (const HttpRequestRecord &r : captchas) {
        QCOMPARE(r.method, QByteArray("GET"));
        // A captcha is asked for before anyone is signed in, so the request carries neither a
        // query nor an Authorization header.
        QVERIFY(r.rawQuery.isEmpty());
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(!r.hasHeader("Authorization"));
    }
    // Counts requests to every path, so a scan query or a sign-in sent at opening would fail here.
    QCOMPARE(f.server.requestCount(), 2);
    // The fixture counts a request as fetched when the access manager reports it finished; the
    // uids are waited for separately, as the dialog sets them in its own handling of the reply.
    QTRY_VERIFY(!in.accountCaptchaUid().isEmpty() && !in.mobileCaptchaUid().isEmpty());
    // Compared as a set, because either captcha may be the first to be served and get "cap-1".
    QCOMPARE(QSet<QString>({in.accountCaptchaUid(), in.mobileCaptchaUid()}), QSet<QString>({"cap-1", "cap-2"}));
    QVERIFY(!in.accountCaptchaLabel()->pixmap().isNull());
    QVERIFY(!in.mobileCaptchaLabel()->pixmap().isNull());

    // Nothing ran a validation: empty fields, yet every button enabled and no prompt.
    QVERIFY(in.accountLoginButton()->isEnabled());
    QVERIFY(in.mobileLoginButton()->isEnabled());
    QVERIFY(in.sendSmsButton()->isEnabled());
    // The line is empty yet already styled. Later tests compare with this very style to tell
    // whether anyone has written a new one.
    QCOMPARE(in.messageLabel()->text(), QString());
    QCOMPARE(in.messageLabel()->styleSheet(), QStringLiteral("color: #FF4D4F; font-size: 12px;"));
    QVERIFY(!in.privacyCheckBox()->isChecked());

    QCOMPARE(f.dialog->windowTitle(), QStringLiteral("澜雀 - 登录"));
    QVERIFY(f.dialog->isModal());
    QCOMPARE(f.dialog->minimumSize(), QSize(460, 560));
    QCOMPARE(in.tabWidget()->currentIndex(), 0);
    QStringList titles;
    for (int i = 0; i < in.tabWidget()->count(); ++i)
        titles << in.tabWidget()->tabText(i);
    QCOMPARE(titles, QStringList({"账户密码登录", "手机号登录", "扫码登录"}));
    // The device uid is made on the first visit to the scan tab, so none exists yet and nothing is
    // polled.
    QVERIFY(in.deviceUid().isEmpty());
    QVERIFY(!in.scanPollTimer()->isActive());
    QVERIFY(f.log.contains(QtDebugMsg, QStringLiteral("新登录对话框已创建")));
}

// Each row is one captcha reply with what the label, the uid, the message line and the log must
// show for it. Picture and uid are judged apart, since a reply can bring one without the other.
void LoginDialogTest::captchaReplies_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<QString>("labelText");
    QTest::addColumn<QString>("uid");       // "old": the uid shown before stays
    QTest::addColumn<QString>("message");   // the message line afterwards
    QTest::addColumn<QString>("logLine");   // "%1": 账户 or 手机

    const QString png = QString::fromLatin1(ZvTest::imageBytes("PNG").toBase64());
    // Wraps the given object as the data of a reply whose code is 200.
    const auto data = [](const QJsonObject &d) { return HttpReply::envelope(200, d); };
    QTest::newRow("prefixed JPEG") << ZvTest::captchaReply("new") << true << "" << "new" << "" << "%1验证码加载成功";
    QTest::newRow("plain Base64 PNG")
        << data({{"captchaUid", "new"}, {"captchaImage", png}}) << true << "" << "new" << "" << "%1验证码加载成功";
    // The reply's code is 500, but its data holds a uid and a picture, and that is enough for both
    // to be taken.
    QTest::newRow("code is not consulted")
        << HttpReply::envelope(500, QJsonObject{{"captchaUid", "new"}, {"captchaImage", png}}) << true << ""
        << "new" << "" << "%1验证码加载成功";
    QTest::newRow("no captchaUid keeps the old one")
        << data({{"captchaImage", png}}) << true << "" << "old" << "" << "%1验证码加载成功";
    QTest::newRow("no data") << HttpReply::json(200, QJsonObject{{"code", 200}}) << false << "数据格式错误" << "old"
                             << "" << "JSON响应中未找到data字段";
    // The uid is taken although the picture is missing, so the label reports no picture while the
    // uid is already "new".
    QTest::newRow("no captchaImage") << data({{"captchaUid", "new"}}) << false << "无图片数据" << "new" << ""
                                     << "JSON响应中未找到captchaImage字段";
    // The same holds for a picture that cannot be decoded: the uid changes, the label tells of the
    // failure.
    QTest::newRow("Base64 of no image")
        << data({{"captchaUid", "new"}, {"captchaImage", "bm90IGFuIGltYWdl"}}) << false << "加载失败" << "new" << ""
        << "%1验证码图片加载失败";
    // The body is the picture itself and not JSON. It is shown, but there is no uid in it, so the
    // old one stays.
    QTest::newRow("bare PNG") << HttpReply::raw(200, ZvTest::imageBytes("PNG"), "image/png") << true << "" << "old"
                              << "" << "%1验证码响应是直接图片数据";
    QTest::newRow("bare text") << HttpReply::raw(200, "not an image") << false << "图片无效" << "old" << ""
                               << "%1验证码图片数据无效";
    // The one row that expects text on the message line; the other failures show on the captcha
    // label and in the log.
    QTest::newRow("transport error") << HttpReply::json(503, QJsonObject{}) << false << "加载失败" << "old"
                                     << "验证码加载失败，请点击刷新重试" << "%1验证码加载失败: ";
}

// Opens with good captchas, then switches the server to the row's reply and presses the account
// label and the mobile label in turn. Both sides must behave alike.
void LoginDialogTest::captchaReplies()
{
    QFETCH(HttpReply, reply);
    QFETCH(bool, picture);
    QFETCH(QString, labelText);
    QFETCH(QString, uid);
    QFETCH(QString, message);
    QFETCH(QString, logLine);

    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    // Set after open(), so that both sides have a uid from a good captcha for "old" to refer to.
    f.script = [reply](const HttpRequestRecord &r) -> std::optional<HttpReply> {
        return r.path == ZvTest::CaptchaPath ? std::optional<HttpReply>(reply) : std::nullopt;
    };
    struct Side
    {
        QLabel *label;
        // A function and not a value, so that the uid can be read before the press and again after
        // the reply.
        std::function<QString()> uid;
        QString word;
    };
    const QList<Side> sides{{in.accountCaptchaLabel(), [&] { return in.accountCaptchaUid(); }, "账户"},
                            {in.mobileCaptchaLabel(), [&] { return in.mobileCaptchaUid(); }, "手机"}};
    // Opening has fetched two; the first press makes it 3 and the second 4. Waiting for the exact
    // total keeps one side's reply from being taken for the other's.
    int fetched = 2;
    for (const Side &side : sides) {
        const QString before = side.uid();
        LoginFixture::pressOn(side.label, Qt::LeftButton);
        QVERIFY(f.waitForFetched(++fetched));
        QCOMPARE(side.label->pixmap().isNull(), !picture);
        QCOMPARE(side.label->text(), labelText);
        // "old" is resolved against the uid read just before this side's press.
        QCOMPARE(side.uid(), uid == "old" ? before : uid);
        QCOMPARE(in.messageLabel()->text(), message);
        // A failure writes the text only: the first style stays.
        QCOMPARE(in.messageLabel()->styleSheet(), QStringLiteral("color: #FF4D4F; font-size: 12px;"));
        // For the rows whose log text has no "%1", arg gives the text back unchanged.
        QVERIFY2(f.log.contains(QtDebugMsg, logLine.arg(side.word)), qPrintable(logLine.arg(side.word)));
    }
}

// Right presses must do nothing, a left press must refresh its own side alone, and Return in an
// answer field must not refresh.
void LoginDialogTest::captchaRefreshesOnLeftPressOnly()
{
    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    in.accountCaptchaEdit()->setText("typed");
    in.mobileCaptchaEdit()->setText("typed");

    LoginFixture::pressOn(in.accountCaptchaLabel(), Qt::RightButton);
    LoginFixture::pressOn(in.mobileCaptchaLabel(), Qt::RightButton);
    // Nothing signals a request that is not sent, so the test gives a wrong one 100 ms to arrive
    // and then counts.
    QTest::qWait(100);
    QCOMPARE(f.server.requestCount(), 2);
    QCOMPARE(in.accountCaptchaEdit()->text(), QStringLiteral("typed"));

    // The fixture sends the same picture with every captcha, so pixels could not show a refresh;
    // the cache key changes when another pixmap is set.
    const qint64 before = in.mobileCaptchaLabel()->pixmap().cacheKey();
    const QString accountCaptcha = in.accountCaptchaUid();
    LoginFixture::pressOn(in.mobileCaptchaLabel(), Qt::LeftButton);
    // Checked without waiting: the press itself clears the typed answer, before the new captcha
    // has come.
    QCOMPARE(in.mobileCaptchaEdit()->text(), QString());
    QCOMPARE(in.accountCaptchaEdit()->text(), QStringLiteral("typed"));
    // Opening used up "cap-1" and "cap-2", so the first refresh gets "cap-3".
    QTRY_COMPARE(in.mobileCaptchaUid(), QStringLiteral("cap-3"));
    QCOMPARE(in.accountCaptchaUid(), accountCaptcha);
    QVERIFY(in.mobileCaptchaLabel()->pixmap().cacheKey() != before);
    QVERIFY(f.log.contains(QtDebugMsg, QStringLiteral("点击刷新手机验证码")));
    // Return in an answer field asks for no new captcha.
    QTest::keyClick(in.accountCaptchaEdit(), Qt::Key_Return);
    QTest::qWait(100);
    // Two captchas from opening and one from the left press; Return has added none.
    QCOMPARE(f.server.requestCount(), 3);
}

// Follows the message line through a prompt, a running sign-in, another prompt and a refusal.
// Prompts change the text only, while progress and errors set a colour that stays until the next
// of them.
void LoginDialogTest::messageLineColours()
{
    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    QLabel *line = in.messageLabel();
    QCOMPARE(line->textFormat(), Qt::PlainText);
    // The refusal is held back on the server, so that the line can be read while the sign-in is
    // still running.
    f.script = [](const HttpRequestRecord &r) -> std::optional<HttpReply> {
        if (r.path == ZvTest::LoginPath)
            return HttpReply::envelope(401, QJsonValue(), "i18n.auth.password.attempts.remaining|3").held();
        return std::nullopt;
    };

    // A prompt writes the text only.
    in.usernameEdit()->setText("alice");
    QCOMPARE(line->text(), QStringLiteral("请输入密码"));
    QCOMPARE(line->styleSheet(), QStringLiteral("color: #FF4D4F; font-size: 12px;"));

    in.passwordEdit()->setText("pw");
    in.accountCaptchaEdit()->setText("abcd");
    in.privacyCheckBox()->setChecked(true);
    in.accountLoginButton()->click();
    QCOMPARE(line->text(), QStringLiteral("正在登录..."));
    QCOMPARE(line->styleSheet(), QStringLiteral("color: #07C160;"));

    // A prompt now keeps the green of the last writer.
    in.passwordEdit()->clear();
    QCOMPARE(line->text(), QStringLiteral("请输入密码"));
    QCOMPARE(line->styleSheet(), QStringLiteral("color: #07C160;"));

    // Waits until the request has reached the server; releasing earlier would find nothing to
    // release.
    QVERIFY(f.server.waitForHeld(1));
    f.server.releaseAll();
    // The number after the bar goes into the translated text: "|3" becomes 还可尝试3次.
    QTRY_COMPARE(line->text(), QStringLiteral("登录失败: 用户名或密码错误，还可尝试3次"));
    QCOMPARE(line->styleSheet(), Red);
}

// Walks from account to mobile, scan, account and scan again, checking what each arrival validates
// or starts and what leaving the scan tab stops.
void LoginDialogTest::tabSwitching()
{
    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    f.dialog->setScanPollInterval(20);
    int polls = 0;
    f.script = [&polls](const HttpRequestRecord &r) -> std::optional<HttpReply> {
        if (r.path != ZvTest::ScanQueryPath)
            return std::nullopt;
        // Counts the timer's polls alone; the forced queries are then the total less this number.
        if (r.query.queryItemValue("forceRefresh") == "false")
            ++polls;
        // PENDING keeps the scan open, so the polling goes on until the tab is left.
        return ZvTest::scanReply("PENDING");
    };

    // Planted so that the switch has something to clear.
    in.messageLabel()->setText("left over");
    in.tabWidget()->setCurrentIndex(Mobile);
    // The mobile validation ran, the account prompts did not; the line was cleared.
    QCOMPARE(in.messageLabel()->text(), QString());
    QVERIFY(!in.mobileLoginButton()->isEnabled());
    QVERIFY(in.accountLoginButton()->isEnabled());
    QVERIFY(in.deviceUid().isEmpty());
    QCOMPARE(f.count(ZvTest::ScanQueryPath), 0);

    in.tabWidget()->setCurrentIndex(Scan);
    const QString uid = in.deviceUid();
    // The device uid is a random UUID in lower case without braces: 32 hex digits and 4 hyphens
    // make the 36 characters.
    QVERIFY(QUuid::fromString(uid).version() == QUuid::Random);
    QCOMPARE(uid.size(), 36);
    QCOMPARE(uid, uid.toLower());
    QTRY_VERIFY(in.scanPollTimer()->isActive());
    QTRY_VERIFY(polls >= 1);

    in.tabWidget()->setCurrentIndex(Account);
    // Leaving the scan tab stops the timer at once, and the account page validates its empty
    // fields on arrival.
    QVERIFY(!in.scanPollTimer()->isActive());
    QCOMPARE(in.messageLabel()->text(), QStringLiteral("请输入用户名"));
    QVERIFY(!in.accountLoginButton()->isEnabled());

    in.tabWidget()->setCurrentIndex(Scan);
    // A second visit keeps the uid of the first, so the server goes on seeing the same device.
    QCOMPARE(in.deviceUid(), uid);
    // One forced query per visit. With 7 scan queries of which 5 are polls, the difference is 2,
    // however many polls the timing allowed.
    QTRY_COMPARE(f.count(ZvTest::ScanQueryPath) - polls, 2);
    QStringList forced;
    for (const HttpRequestRecord &r : f.requestsTo(ZvTest::ScanQueryPath)) {
        if (r.query.queryItemValue("forceRefresh") == "true")
            forced << r.query.queryItemValue("deviceUid");
    }
    QCOMPARE(forced, QStringList({uid, uid}));
    // The uid was generated once for both visits, as the log confirms.
    QCOMPARE(f.log.count(QtDebugMsg, QStringLiteral("生成设备UID: ")), 1);
}

// Crosses each kind of sign-in reply with all three tabs. A row with a user expects success; a row
// without one expects the text in `shown` and an unchanged organisation uid.
void LoginDialogTest::completion_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("user");    // the signed-in user, or empty for a refusal
    QTest::addColumn<QString>("shown");   // refusal: the message line (tabs 0, 1) or scan status; "…" ends a prefix
    QTest::addColumn<QString>("orgUid");  // saved organisation uid afterwards

    const QString agent = QStringLiteral("u-1|alice|Alice|a.png|13800138000|AGENT|at-secret|rt-secret");
    // The account tab gets the same reply as the others but yields an empty phone and the type
    // USER: it does not take the reply's mobile and type over.
    const QString plain = QStringLiteral("u-1|alice|Alice|a.png||USER|at-secret|rt-secret");
    QJsonObject withOrg = ZvTest::signedInUser();
    withOrg.insert("orgUid", "org-user");
    // An orgUid that is a number and not a text, to show that it is passed over for the one in
    // data.
    QJsonObject numericOrg = ZvTest::signedInUser();
    numericOrg.insert("orgUid", 7);
    // Builds an accepted reply and adds the extra keys beside the tokens; a key already there
    // would be replaced.
    const auto tokensAnd = [](const QJsonObject &user, const QJsonObject &extra) {
        QJsonObject data{{"accessToken", "at-secret"}, {"refreshToken", "rt-secret"}, {"user", user}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            data.insert(it.key(), it.value());
        return HttpReply::envelope(200, data);
    };
    const QJsonObject dataOrg{{"orgUid", "org-data"}};

    for (int tab : {Account, Mobile, Scan}) {
        const QByteArray t = QByteArray::number(tab);
        const QString user = tab == Account ? plain : agent;
        // Success without an organisation empties the saved uid: it goes from "org-before" to "".
        QTest::newRow(t + " accepted, naming no organisation") << tab << ZvTest::acceptedSignIn() << user << "" << "";
        QTest::newRow(t + " orgUid of the user wins") << tab << tokensAnd(withOrg, dataOrg) << user << "" << "org-user";
        QTest::newRow(t + " orgUid of data when the user's is no text")
            << tab << tokensAnd(numericOrg, dataOrg) << user << "" << "org-data";
        // The code must be the number 200. As the text "200" it counts as a refusal, even with an
        // access token in the data.
        QTest::newRow(t + " code as text")
            << tab << HttpReply::json(200, QJsonObject{{"code", "200"}, {"message", "no"}, {"data", QJsonObject{{"accessToken", "x"}}}})
            << "" << "登录失败: no" << OrgBefore;
        QTest::newRow(t + " no code") << tab << HttpReply::json(200, QJsonObject{{"message", "m"}}) << "" << "登录失败: m"
                                      << OrgBefore;
        QTest::newRow(t + " refused, translated")
            << tab << HttpReply::envelope(401, QJsonValue(), "i18n.auth.password.attempts.remaining|2") << ""
            << "登录失败: 用户名或密码错误，还可尝试2次" << OrgBefore;
        // The markup has to appear as typed, tags included, and the test also checks that the
        // label is set to plain text.
        QTest::newRow(t + " server markup shown literally")
            << tab << HttpReply::envelope(400, QJsonValue(), "<b>x</b>") << "" << "登录失败: <b>x</b>" << OrgBefore;
        // A code of 200 without data signs nobody in, as there is no access token to use.
        QTest::newRow(t + " accepted without data")
            << tab << HttpReply::envelope(200, QJsonValue()) << "" << "登录失败: " + AuthApi::MissingAccessToken
            << OrgBefore;
        // Both the user and the data name an organisation here, and neither may be saved, because
        // the empty token makes the reply a refusal.
        QTest::newRow(t + " accepted with an empty token")
            << tab
            << HttpReply::envelope(200, QJsonObject{{"accessToken", ""}, {"orgUid", "org-data"}, {"user", withOrg}})
            << "" << "登录失败: " + AuthApi::MissingAccessToken << OrgBefore;
        // The HTTP status 502 outweighs the body's code of 200. The "…" marks a prefix, since the
        // error text that follows it is not fixed here.
        QTest::newRow(t + " transport error") << tab << HttpReply::json(502, QJsonObject{{"code", 200}}) << ""
                                              << "网络错误: …" << OrgBefore;
    }
}

// Signs in on the row's tab with the row's reply, then checks either the accepted path, which
// returns early, or the refusal.
void LoginDialogTest::completion()
{
    QFETCH(int, tab);
    QFETCH(HttpReply, reply);
    QFETCH(QString, user);
    QFETCH(QString, shown);
    QFETCH(QString, orgUid);

    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    // Kept from before the sign-in, to tell afterwards whether a captcha was loaded again.
    const QString accountCaptcha = in.accountCaptchaUid();
    const QString mobileCaptcha = in.mobileCaptchaUid();
    startSignIn(f, tab, reply);
    // The scan tab's sign-in is expected on the mobile path, just as startSignIn answers it.
    const QString path = tab == Account ? ZvTest::LoginPath : ZvTest::MobileLoginPath;
    QTRY_COMPARE(f.count(path), 1);
    QVERIFY(!f.requestsTo(path).first().hasHeader("Authorization"));

    if (!user.isEmpty()) {
        // The order matters: the dialog is accepted first and hands the user over second.
        QTRY_COMPARE(f.events, QStringList({"accepted", "loginSuccess"}));
        QCOMPARE(f.dialog->result(), int(QDialog::Accepted));
        QVERIFY(!f.dialog->isVisible());
        QCOMPARE(describe(f.user), user);
        QCOMPARE(Config::instance()->getOrgUid(), orgUid);
        if (tab == Scan) {
            QCOMPARE(in.scanState(), 4);
            QCOMPARE(in.scanStatusLabel()->text(), QStringLiteral("登录成功！"));
        }
        // None of the tokens, the password or the scan contents may turn up in the log. An empty
        // result means no line held one of them.
        QCOMPARE(f.logLineWithAnyOf({"at-secret", "rt-secret", "pw-secret", "otc-secret", "qr-content"}), QString());
        return;
    }

    // The scan tab reports on its own status label, the other two on the shared message line.
    QLabel *where = tab == Scan ? in.scanStatusLabel() : in.messageLabel();
    const bool prefix = shown.endsWith(QStringLiteral("…"));
    // Drops the marker: "网络错误: …" is compared as the prefix "网络错误: ".
    const QString expected = prefix ? shown.chopped(1) : shown;
    QTRY_VERIFY2(prefix ? where->text().startsWith(expected) : where->text() == expected, qPrintable(where->text()));
    QCOMPARE(where->textFormat(), Qt::PlainText);
    // The refusal and any signal come from the same reply handler.
    QCOMPARE(f.events, QStringList());
    QVERIFY(f.dialog->isVisible());
    QCOMPARE(Config::instance()->getOrgUid(), orgUid);
    // Only the transport error row is given as a prefix, so a full text stands for a refusal by
    // the server.
    const bool refused = !prefix;
    if (tab == Scan) {
        // A failed scan stops polling and offers a new code. It used no captcha, so neither is
        // loaded again.
        QCOMPARE(in.scanStatusIcon()->text(), QStringLiteral("❌"));
        QVERIFY(in.refreshQrButton()->isEnabled());
        QVERIFY(!in.scanPollTimer()->isActive());
        QCOMPARE(in.accountCaptchaUid(), accountCaptcha);
        QCOMPARE(in.mobileCaptchaUid(), mobileCaptcha);
    } else {
        QCOMPARE(in.messageLabel()->styleSheet(), Red);
        QVERIFY((tab == Account ? in.accountLoginButton() : in.mobileLoginButton())->isEnabled());
        // A refusal loads the tab's captcha again, which clears the old answer; a transport
        // error keeps both.
        const QString expectAccount = refused && tab == Account ? QStringLiteral("cap-3") : accountCaptcha;
        const QString expectMobile = refused && tab == Mobile ? QStringLiteral("cap-3") : mobileCaptcha;
        // Waited for, since the new captcha is a request of its own. The fixture served two at
        // opening, so the reload brings "cap-3"; the other tab's uid must not move.
        QTRY_COMPARE(in.accountCaptchaUid(), expectAccount);
        QTRY_COMPARE(in.mobileCaptchaUid(), expectMobile);
        QCOMPARE((tab == Account ? in.accountCaptchaEdit() : in.mobileCaptchaEdit())->text(),
                 refused ? QString() : QStringLiteral("abcd"));
    }
    // Covers every URL the dialog's access manager has finished, by host and port.
    QVERIFY(f.onlyThePeerWasAsked());
}

// Uses exec() as a caller would and checks that the result is already set when loginSuccess is
// emitted, then that cancelling emits nothing.
void LoginDialogTest::execEndsAcceptedAfterTheSignal()
{
    {
        LoginFixture f;
        QVERIFY(f.open());
        // Neither Accepted nor Rejected, so a signal that never came would be noticed.
        int resultAtSignal = -1;
        QObject::connect(f.dialog.get(), &LoginDialog::loginSuccess, &f.context,
                         [&] { resultAtSignal = f.dialog->result(); });
        // Posted before exec(), as exec() does not return until the dialog ends; the sign-in
        // starts once its loop is running.
        QTimer::singleShot(0, &f.context, [&] { startSignIn(f, Account, ZvTest::acceptedSignIn()); });
        // Bounded: the dialog is given up after 20 s whatever happens.
        QTimer::singleShot(20000, f.dialog.get(), &QDialog::reject);
        QCOMPARE(f.dialog->exec(), int(QDialog::Accepted));
        QCOMPARE(f.events, QStringList({"accepted", "loginSuccess"}));
        QCOMPARE(resultAtSignal, int(QDialog::Accepted));
    }
    // Cancel ends it as rejected, without a signal.
    LoginFixture f;
    QVERIFY(f.open());
    // The click is queued for the same reason. The timer after it ends the dialog as rejected too,
    // so the test cannot hang.
    QTimer::singleShot(0, f.in->cancelButton(), &QPushButton::click);
    QTimer::singleShot(20000, f.dialog.get(), &QDialog::reject);
    QCOMPARE(f.dialog->exec(), int(QDialog::Rejected));
    QCOMPARE(f.events, QStringList());
}

// The settings name another server and broker while the request is out: the token still belongs
// to the first server, and signs in to the broker named beside it, as the main window and the
// start-up hand the session over.
void LoginDialogTest::sessionStaysWithTheServersThatSignedIn()
{
    // Without the broker program the test fails instead of being skipped.
    QVERIFY2(ZvTest::Broker::isAvailable(), "mosquitto not installed");
    // Each admits the signed-in user with the issued token; a CONNECT shows in its log.
    ZvTest::Broker first(ZvTest::Broker::Mode::PasswordFile);
    ZvTest::Broker second(ZvTest::Broker::Mode::PasswordFile);
    for (ZvTest::Broker *broker : {&first, &second}) {
        broker->setCredentials(QStringLiteral("alice"), QStringLiteral("at-secret"));
        QVERIFY2(broker->start(), qPrintable(broker->errorString()));
    }
    // Counts the sign-ins that a broker's log shows for the user alice.
    const auto signInsAt = [](const ZvTest::Broker &broker) { return broker.logText().count("u'alice'"); };
    // The first broker is named before the dialog opens; the second takes its place while the
    // request is out.
    Config::instance()->setMqttUrl(QStringLiteral("mqtt://127.0.0.1:%1").arg(first.port()));

    LoginFixture f;
    QVERIFY(f.open());
    ZvTest::HttpTestServer other;
    QVERIFY(other.listen());
    HttpClient http;
    // The client starts on the other server, so that its move to the signing server after success
    // can be seen.
    http.setBaseUrl(other.baseUrl());
    f.dialog->setHttpClient(&http);
    // Holding the reply leaves time to change both addresses between the request and its answer.
    startSignIn(f, Account, ZvTest::acceptedSignIn().held());
    QVERIFY(f.server.waitForHeld(1));
    Config::instance()->setApiUrl(other.baseUrl().chopped(1));
    Config::instance()->setMqttUrl(QStringLiteral("mqtt://127.0.0.1:%1").arg(second.port()));
    // Changing the settings has not moved the client by itself.
    QCOMPARE(http.baseUrl(), other.baseUrl());
    f.server.releaseAll();
    QTRY_COMPARE(f.events, QStringList({"accepted", "loginSuccess"}));
    // Success points the client at the server that issued the token, not at the one the settings
    // name by now.
    QCOMPARE(http.baseUrl(), f.server.baseUrl());
    QCOMPARE(other.requestCount(), 0);
    QVERIFY(f.onlyThePeerWasAsked());

    AuthApi authApi(&http);
    MqttClient mqtt;
    AuthManager manager(&authApi, &mqtt);
    // Takes the session over as the application would after loginSuccess. The MQTT sign-in it
    // starts must reach the first broker, with exactly one sign-in there and none at the second.
    manager.adoptSession(*f.user);
    QTRY_VERIFY_WITH_TIMEOUT(mqtt.isConnected(), 10000);
    QCOMPARE(signInsAt(first), 1);
    QCOMPARE(signInsAt(second), 0);
    mqtt.disconnectFromHost();
}

void LoginDialogTest::signInFollowsNoRedirectToAnotherServer_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<bool>("sameServer");
    for (int tab : {int(Account), int(Mobile)}) {
        const QString t = tab == Account ? QStringLiteral("account") : QStringLiteral("mobile");
        QTest::newRow(qPrintable(t + ", same server")) << tab << true;
        QTest::newRow(qPrintable(t + ", another server")) << tab << false;
    }
}

// Answers the sign-in with a redirect. Within the same server it is followed and completes;
// towards another server it must end as a network error without a request going there.
void LoginDialogTest::signInFollowsNoRedirectToAnotherServer()
{
    QFETCH(int, tab);
    QFETCH(bool, sameServer);

    LoginFixture f;
    QVERIFY(f.open());
    ZvTest::HttpTestServer other;
    QVERIFY(other.listen());
    (sameServer ? f.server : other).route("POST", "/moved", ZvTest::acceptedSignIn());
    // The base URL ends in "/", so adding "moved" gives the path "/moved" that the route above
    // serves.
    const QString target = (sameServer ? f.server.baseUrl() : other.baseUrl()) + QStringLiteral("moved");
    // A 307 repeats the POST with its body, so following it would carry the sign-in data to the
    // target.
    startSignIn(f, tab, HttpReply::raw(307, "", "").withHeader("Location", target.toUtf8()));
    if (sameServer) {
        QTRY_COMPARE(f.events, QStringList({"accepted", "loginSuccess"}));
        QCOMPARE(f.count(QStringLiteral("/moved")), 1);
        return;
    }
    QTRY_VERIFY2(f.in->messageLabel()->text().startsWith(QStringLiteral("网络错误: ")),
                 qPrintable(f.in->messageLabel()->text()));
    // The error text alone would not prove that nothing was sent; the other server's request count
    // does.
    QCOMPARE(other.requestCount(), 0);
    QCOMPARE(f.events, QStringList());
    QVERIFY((tab == Account ? f.in->accountLoginButton() : f.in->mobileLoginButton())->isEnabled());
}

// Each late reply is a successful one, so that it would visibly change the dialog if it were still
// applied.
void LoginDialogTest::unansweredRequestsEndAsNetworkErrors_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<QString>("path");
    QTest::addColumn<HttpReply>("lateReply");   // what the server says once it is too late

    QTest::newRow("account sign-in") << int(AccountSignIn) << ZvTest::LoginPath << ZvTest::acceptedSignIn();
    QTest::newRow("mobile sign-in") << int(MobileSignIn) << ZvTest::MobileLoginPath << ZvTest::acceptedSignIn();
    QTest::newRow("SMS code") << int(SmsCode) << ZvTest::SmsPath << HttpReply::envelope(200, QJsonValue());
    QTest::newRow("captcha") << int(AccountCaptcha) << ZvTest::CaptchaPath << ZvTest::captchaReply("late");
    QTest::newRow("QR code") << int(QrCode) << ZvTest::ScanQueryPath << ZvTest::scanReply("PENDING", "late-qr");
}

// Lets one request run into the transfer timeout, checks how the failure shows, then releases the
// answer and checks that nothing changes any more.
void LoginDialogTest::unansweredRequestsEndAsNetworkErrors()
{
    QFETCH(int, request);
    QFETCH(QString, path);
    QFETCH(HttpReply, lateReply);

    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    // The normal limit is 30 seconds; it is checked here before the test shortens it to 300 ms.
    QCOMPARE(f.dialog->findChild<QNetworkAccessManager *>()->transferTimeout(), 30000);
    f.dialog->setTransferTimeout(300);
    // Only the first request to the path is held; the captcha that follows is answered.
    auto held = std::make_shared<bool>(false);
    // The flag is shared through a pointer, so copies of this script agree on whether the one
    // reply has been held.
    f.script = [path, lateReply, held](const HttpRequestRecord &r) -> std::optional<HttpReply> {
        if (r.path != path || *held)
            return std::nullopt;
        *held = true;
        return HttpReply(lateReply).held();
    };
    const QString accountCaptcha = in.accountCaptchaUid();
    switch (request) {
    case AccountSignIn:
    case MobileSignIn:
        // startSignIn puts its own script in place of the one above, so the reply it is given has
        // to be held already.
        startSignIn(f, request == AccountSignIn ? Account : Mobile, HttpReply(lateReply).held());
        break;
    case SmsCode:
        in.tabWidget()->setCurrentIndex(Mobile);
        in.phoneEdit()->setText("13800138000");
        in.mobileCaptchaEdit()->setText("abcd");
        in.sendSmsButton()->click();
        break;
    case AccountCaptcha:
        LoginFixture::pressOn(in.accountCaptchaLabel(), Qt::LeftButton);
        break;
    case QrCode:
        in.tabWidget()->setCurrentIndex(Scan);
        break;
    }
    QVERIFY(f.server.waitForHeld(1));
    // Makes sure that the held request is the one under test and not some other.
    QCOMPARE(f.server.heldRequest(0).path, path);

    // No data for the timeout: the request ends the way a failed connection does.
    const QString error = QStringLiteral("网络错误: ");
    switch (request) {
    case AccountSignIn:
    case MobileSignIn: {
        QPushButton *button = request == AccountSignIn ? in.accountLoginButton() : in.mobileLoginButton();
        // Waits for the button to be enabled; the message and its colour must already stand by
        // then.
        QTRY_VERIFY(button->isEnabled());
        QVERIFY2(in.messageLabel()->text().startsWith(error), qPrintable(in.messageLabel()->text()));
        QCOMPARE(in.messageLabel()->styleSheet(), Red);
        break;
    }
    case SmsCode:
        QTRY_VERIFY2(in.messageLabel()->text().startsWith(error), qPrintable(in.messageLabel()->text()));
        QCOMPARE(in.messageLabel()->styleSheet(), Red);
        QVERIFY(in.sendSmsButton()->isEnabled());
        break;
    case AccountCaptcha:
        QTRY_COMPARE(in.accountCaptchaLabel()->text(), QStringLiteral("加载失败"));
        QCOMPARE(in.messageLabel()->text(), QStringLiteral("验证码加载失败，请点击刷新重试"));
        break;
    case QrCode:
        QTRY_COMPARE(in.qrCodeLabel()->text(), QStringLiteral("网络错误"));
        QVERIFY2(in.scanStatusLabel()->text().startsWith(error), qPrintable(in.scanStatusLabel()->text()));
        QCOMPARE(in.scanStatusIcon()->text(), QStringLiteral("❌"));
        QVERIFY(in.refreshQrButton()->isEnabled());
        break;
    }
    // Collects what a late answer could alter into one list, so that a single comparison covers
    // it. The mobile captcha is left out, because the check below reloads it on purpose.
    const auto view = [&] {
        return QStringList{in.messageLabel()->text(),
                           in.accountLoginButton()->isEnabled() ? "account on" : "account off",
                           in.mobileLoginButton()->isEnabled() ? "mobile on" : "mobile off",
                           in.sendSmsButton()->text(),
                           in.smsCountdownTimer()->isActive() ? "counting" : "",
                           in.accountCaptchaUid(),
                           in.accountCaptchaLabel()->text(),
                           in.qrCodeLabel()->text(),
                           in.scanStatusLabel()->text(),
                           in.scanPollTimer()->isActive() ? "polling" : ""};
    };
    const QStringList afterExpiry = view();
    // No path may have taken a new account captcha: a network error keeps the old uid.
    QCOMPARE(in.accountCaptchaUid(), accountCaptcha);

    // The answer that comes too late changes nothing. Another request's round trip, long allowed,
    // gives it time to arrive.
    f.dialog->setTransferTimeout(30000);
    f.server.release(0);
    // The count so far differs from row to row, so the next request is waited for relative to it.
    const int before = int(f.fetched.size());
    LoginFixture::pressOn(in.mobileCaptchaLabel(), Qt::LeftButton);
    QVERIFY(f.waitForFetched(before + 1));
    QCOMPARE(view(), afterExpiry);
    QCOMPARE(f.events, QStringList());
    QVERIFY(f.dialog->isVisible());
}

// The same large reply comes with a length, without one and in chunks, so a check of the announced
// length alone would not pass. The last row shows that a normal reply fits within the same bound.
void LoginDialogTest::oversizedSignInRepliesAreRefused_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<bool>("refused");

    QJsonObject padded = ZvTest::signedInUser();
    // The 6000 characters alone exceed the bound of 4096 bytes the test sets.
    padded.insert("signature", QString(6000, QLatin1Char('x')));
    const HttpReply large = ZvTest::acceptedSignIn(padded);
    QTest::newRow("account, with its length") << int(Account) << large << true;
    QTest::newRow("account, without a length") << int(Account) << HttpReply(large).withoutLength() << true;
    QTest::newRow("account, chunked") << int(Account) << HttpReply(large).chunked(1024) << true;
    QTest::newRow("mobile") << int(Mobile) << large << true;
    QTest::newRow("scan") << int(Scan) << large << true;
    QTest::newRow("account, within the bound") << int(Account) << ZvTest::acceptedSignIn() << false;
}

// A sign-in reply is read whole: one larger than the bound is refused as a network error and
// signs nobody in.
void LoginDialogTest::oversizedSignInRepliesAreRefused()
{
    QFETCH(int, tab);
    QFETCH(HttpReply, reply);
    QFETCH(bool, refused);

    LoginFixture f;
    QVERIFY(f.open());
    // Set after opening, so both captchas were loaded under the dialog's own limit.
    f.dialog->setMaxReplySize(4096);
    startSignIn(f, tab, reply);
    if (!refused) {
        QTRY_COMPARE(f.events, QStringList({"accepted", "loginSuccess"}));
        return;
    }
    QLabel *where = tab == Scan ? f.in->scanStatusLabel() : f.in->messageLabel();
    QTRY_COMPARE(where->text(), QStringLiteral("网络错误: Reply too large: more than 4096 bytes"));
    // One request and no more: the refused reply is not asked for again.
    QCOMPARE(f.count(tab == Account ? ZvTest::LoginPath : ZvTest::MobileLoginPath), 1);
    QCOMPARE(f.events, QStringList());
    QVERIFY(f.dialog->isVisible());
    // The scan tab has no sign-in button to check.
    if (tab != Scan)
        QVERIFY((tab == Account ? f.in->accountLoginButton() : f.in->mobileLoginButton())->isEnabled());
}

// Checks first that a prompt set from outside is given a settings dialog whose parent is the
// sign-in dialog, then that the built-in prompt does the same and cleans up after itself.
void LoginDialogTest::settingsOpenTheServerDialog()
{
    {
        LoginFixture f;
        QVERIFY(f.open());
        QWidget *parentSeen = nullptr;
        // Stands in for the built-in prompt and returns at once, so the click does not block.
        f.dialog->setPrompts({[&](SettingsDialog &settings) { parentSeen = settings.parentWidget(); }});
        f.in->settingsButton()->click();
        QCOMPARE(parentSeen, static_cast<QWidget *>(f.dialog.get()));
    }
    // The built-in prompt runs the server settings dialog modally over the sign-in dialog.
    LoginFixture f;
    QVERIFY(f.open());
    QString seen;
    QTimer closer;
    // The click below does not return while the settings are open, so a repeating timer looks for
    // the modal dialog from inside its loop, notes its title and parent, and rejects it.
    QObject::connect(&closer, &QTimer::timeout, &f.context, [&] {
        if (auto *settings = qobject_cast<SettingsDialog *>(QApplication::activeModalWidget())) {
            seen = settings->windowTitle() + (settings->parentWidget() == f.dialog.get() ? " over login" : "");
            settings->reject();
        }
    });
    closer.start(20);
    // Ends whatever modal window is still open after 20 seconds, should the closer not recognise
    // it.
    QTimer::singleShot(20000, &f.context, [] {
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    f.in->settingsButton()->click();
    QCOMPARE(seen, QStringLiteral("澜雀 - 设置 over login"));
    QVERIFY(f.dialog->isVisible());
    // The settings dialog must not stay behind as a child after it was closed.
    QVERIFY(f.dialog->findChildren<SettingsDialog *>().isEmpty());
}

// Saved in the server dialog, an address applies at once, as its confirmation says: the
// captchas come again from the new server, and the sign-in and the REST client after it go there.
// The session saved from the old server ends with it.
void LoginDialogTest::savedServerAddressesApplyAtOnce()
{
    LoginFixture f;
    QVERIFY(f.open());
    ZvTest::HttpTestServer other;
    QVERIFY(other.listen());
    int captchas = 0;
    // The new server answers by itself, with uids that start with "other-", so a captcha's origin
    // can be read from its uid.
    other.setHandler([&captchas](const HttpRequestRecord &r) -> std::optional<HttpReply> {
        if (r.path == ZvTest::CaptchaPath)
            return ZvTest::captchaReply(QStringLiteral("other-%1").arg(++captchas));
        if (r.path == ZvTest::LoginPath)
            return ZvTest::acceptedSignIn();
        return std::nullopt;
    });
    HttpClient http;
    http.setBaseUrl(f.server.baseUrl());
    f.dialog->setHttpClient(&http);
    Config *config = Config::instance();
    // Saves a session belonging to the first server, including the automatic sign-in, for the
    // change of address to end.
    config->setSessionApiUrl(f.server.baseUrl());
    config->setUserUid(QStringLiteral("u-0"));
    config->setAccessToken(QStringLiteral("access-0"));
    config->setAutoLogin(true);
    AuthApi authApi(&http);
    AuthManager manager(&authApi, nullptr);
    f.dialog->setAuthManager(&manager);
    QString told;
    // Plays the user's part: takes the confirmation text instead of showing it, enters the new
    // address without its final "/" and presses the button labelled 保存.
    f.dialog->setPrompts({[&](SettingsDialog &settings) {
        settings.setPrompts({[&told](QWidget *, const QString &, const QString &text) { told = text; }});
        settings.findChild<QLineEdit *>(QStringLiteral("apiUrlEdit"))->setText(other.baseUrl().chopped(1));
        for (QPushButton *button : settings.findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("保存"))
                button->click();
        }
    }});
    // Noted before the change, to show later that the old server has served no further captcha.
    const int served = f.captchasServed;
    f.in->settingsButton()->click();
    // Prompt, saving and sign-out all run within the click, so these checks need no waiting.
    QCOMPARE(told, QStringLiteral("服务器设置已保存，立即生效。\n已退出原服务器上保存的登录，请重新登录。"));
    QCOMPARE(config->getUserUid(), QString());
    QCOMPARE(config->getAccessToken(), QString());
    QVERIFY(!config->getAutoLogin());
    // Both tabs load their captcha again, now from the new server.
    QTRY_COMPARE(captchas, 2);
    QTRY_VERIFY2(f.in->accountCaptchaUid().startsWith(QStringLiteral("other-")), qPrintable(f.in->accountCaptchaUid()));

    // The script set here belongs to the old server and must go unused; the new server's handler
    // gives the answer.
    startSignIn(f, Account, ZvTest::acceptedSignIn());
    QTRY_COMPARE(f.events, QStringList({"accepted", "loginSuccess"}));
    QCOMPARE(f.captchasServed, served);
    QCOMPARE(f.count(ZvTest::LoginPath), 0);
    QList<HttpRequestRecord> signIns;
    for (const HttpRequestRecord &r : other.requests()) {
        if (r.path == ZvTest::LoginPath)
            signIns << r;
    }
    QCOMPARE(signIns.size(), 1);
    // The sign-in must send the uid of the captcha on display, which the new server issued.
    QCOMPARE(signIns.first().jsonBody().value("captchaUid").toString(), f.in->accountCaptchaUid());
    QCOMPARE(http.baseUrl(), other.baseUrl());
}

// Calls the slot by its name through Qt's meta-object system and checks the signal, the message,
// both buttons and the captchas.
void LoginDialogTest::loginFailedSlot()
{
    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    // Switched off beforehand, so that being enabled afterwards is the slot's doing.
    in.accountLoginButton()->setEnabled(false);
    in.mobileLoginButton()->setEnabled(false);
    QSignalSpy failed(f.dialog.get(), &LoginDialog::loginFailed);
    QVERIFY(QMetaObject::invokeMethod(f.dialog.get(), "onLoginFailed",
                                      Q_ARG(QString, "i18n.auth.password.attempts.remaining|1")));
    QCOMPARE(failed.size(), 1);
    // The signal passes the text on untranslated, while the message line shows the translation.
    QCOMPARE(failed.first().first().toString(), QStringLiteral("i18n.auth.password.attempts.remaining|1"));
    QCOMPARE(in.messageLabel()->text(), QStringLiteral("登录失败: 用户名或密码错误，还可尝试1次"));
    QCOMPARE(in.messageLabel()->styleSheet(), Red);
    QVERIFY(in.accountLoginButton()->isEnabled());
    QVERIFY(in.mobileLoginButton()->isEnabled());
    // Two captchas from opening and two more, as this failure reloads both sides.
    QTRY_COMPARE(f.captchasServed, 4);
}


void LoginDialogTest::keepsTheLightLookInEitherTheme_data()
{
    QTest::addColumn<ThemeType>("theme");
    QTest::addColumn<int>("tab");
    QTest::newRow("light, account") << Light << int(Account);
    QTest::newRow("dark, account") << Dark << int(Account);
    QTest::newRow("light, SMS") << Light << int(Mobile);
    QTest::newRow("dark, SMS") << Dark << int(Mobile);
}

// Its fixed colours were chosen for the light look, so the dialog keeps it under the dark theme
// too: field labels, typed text and the agreement read at 4.5:1 on what the picture shows behind
// them, and the whole dialog (tabs, check box and ground) is drawn as under the light theme.
void LoginDialogTest::keepsTheLightLookInEitherTheme()
{
    QFETCH(ThemeType, theme);
    QFETCH(int, tab);
    // Set before the dialog is made, so that the dialog is built under the row's theme.
    Theme::setTheme(theme);
    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    in.tabWidget()->setCurrentIndex(tab);
    // Fills the fields of both tabs; the checks below pick those of the current page.
    in.usernameEdit()->setText("alice@example.test");
    in.passwordEdit()->setText("pw");
    in.accountCaptchaEdit()->setText("7K3D");
    in.phoneEdit()->setText("13800138000");
    in.smsCodeEdit()->setText("123456");
    in.mobileCaptchaEdit()->setText("7K3D");
    // No blinking cursor: two pictures of the same dialog are the same.
    if (QWidget *focused = f.dialog->focusWidget())
        focused->clearFocus();
    const QImage picture = f.dialog->grab().toImage();

    QWidget *page = in.tabWidget()->currentWidget();
    QList<QPair<const QWidget *, QColor>> texts;
    // Empty labels are left out, such as a captcha that shows a picture and no text.
    for (const QLabel *label : page->findChildren<QLabel *>()) {
        if (label->isVisibleTo(f.dialog.get()) && !label->text().isEmpty())
            texts.append({label, label->palette().color(label->foregroundRole())});
    }
    // Guards against an empty search, with which the loop below would pass without checking
    // anything.
    QVERIFY(texts.size() >= 2);
    for (const QLineEdit *edit : page->findChildren<QLineEdit *>()) {
        // A password field is skipped, because it draws its echo characters instead of the text.
        if (edit->isVisibleTo(f.dialog.get()) && edit->echoMode() == QLineEdit::Normal && !edit->text().isEmpty())
            texts.append({edit, edit->palette().color(QPalette::Text)});
    }
    QCheckBox *agreement = in.privacyCheckBox();
    texts.append({agreement, agreement->palette().color(agreement->foregroundRole())});
    for (const auto &[widget, colour] : std::as_const(texts)) {
        const QColor behind = ZvTest::colourBehind(widget, f.dialog.get(), picture);
        const double ratio = ZvTest::contrastRatio(colour, behind);
        const QString name = widget->metaObject()->className() + QStringLiteral(" ")
            + (qobject_cast<const QLabel *>(widget) ? qobject_cast<const QLabel *>(widget)->text() : widget->objectName());
        // For example, #767676 on white comes to about 4.54 and passes, while #777777 comes to
        // about 4.48 and fails.
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1: %2 on %3 is %4:1")
                                              .arg(name, colour.name(), behind.name()).arg(ratio, 0, 'f', 2)));
    }

    // The same dialog under the other theme is drawn the same, pixel for pixel.
    Theme::setTheme(theme == Dark ? Light : Dark);
    const QImage other = f.dialog->grab().toImage();
    // The sizes come first, because the loop reads both pictures at the same coordinates.
    QCOMPARE(other.size(), picture.size());
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // Stops at the first differing pixel and names its place and both colours.
            if (picture.pixel(x, y) != other.pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("(%1,%2): %3 under one theme, %4 under the other")
                                     .arg(x).arg(y).arg(QColor(picture.pixel(x, y)).name(), QColor(other.pixel(x, y)).name())));
        }
    }

    // The server settings opened from it stand in its look, and read.
    Theme::setTheme(theme);
    // Made after the row's own theme is back, as the comparison above had switched to the other
    // one.
    SettingsDialog settings(f.dialog.get());
    settings.show();
    QVERIFY(QTest::qWaitForWindowExposed(&settings));
    const QStringList faint = ZvTest::faintTexts(&settings, settings.grab().toImage());
    QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QLatin1Char('\n'))));
}

void LoginDialogTest::textsStandOnTheDialogsGround_data()
{
    QTest::addColumn<ThemeType>("theme");
    QTest::addColumn<int>("tab");
    for (const ThemeType theme : {Light, Dark}) {
        const char *name = theme == Light ? "light" : "dark";
        QTest::addRow("%s, account", name) << theme << int(Account);
        QTest::addRow("%s, SMS", name) << theme << int(Mobile);
        QTest::addRow("%s, scan", name) << theme << int(Scan);
    }
}

// The dialog reads as one surface: its title, subtitle, agreement and message line, and the tab's
// field labels and status, stand on the ground beside them, the tab pane's white inside included,
// and so do the texts of the server settings opened from it. No strip of another grey.
void LoginDialogTest::textsStandOnTheDialogsGround()
{
    QFETCH(ThemeType, theme);
    QFETCH(int, tab);
    Theme::setTheme(theme);
    LoginFixture f;
    // Set before opening, so that the scan tab finds its answer ready. PENDING keeps the QR code
    // and its status on display.
    f.script = [](const HttpRequestRecord &r) -> std::optional<HttpReply> {
        if (r.path == ZvTest::ScanQueryPath)
            return ZvTest::scanReply("PENDING", "qr-content");
        return std::nullopt;
    };
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    in.tabWidget()->setCurrentIndex(tab);
    // Two captchas and the QR query make three; only then does the scan page show its final texts.
    if (tab == Scan)
        QVERIFY(f.waitForFetched(3));
    // Gives the message line a text, so that it is checked as it looks in use.
    in.messageLabel()->setText(QStringLiteral("验证码已发送"));
    const QStringList off = offTheGround(f.dialog.get(), f.dialog->grab().toImage(), in.tabWidget()->currentWidget());
    QVERIFY2(off.isEmpty(), qPrintable(off.join(QLatin1Char('\n'))));

    SettingsDialog settings(f.dialog.get());
    settings.show();
    QVERIFY(QTest::qWaitForWindowExposed(&settings));
    // The settings have no tab page to add, so only their labels, check boxes and group boxes are
    // compared.
    const QStringList settingsOff = offTheGround(&settings, settings.grab().toImage(), nullptr);
    QVERIFY2(settingsOff.isEmpty(), qPrintable(settingsOff.join(QLatin1Char('\n'))));
}

// Supplies main() with the application object that widgets need. The include after it brings in
// the meta-object code for the class, which is declared in a source file and not in a header.
QTEST_MAIN(LoginDialogTest)
#include "tst_login_dialog.moc"
