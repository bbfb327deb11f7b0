/*
 * Checks the account tab and the mobile tab of LoginDialog through their widgets: input checks,
 * the requests sent, the handling of failures, and focus. A test opens a LoginFixture, gives
 * answer() the replies for one path, fills the fields and presses a button or key, then compares
 * the message label with the requests the server recorded. Opening the dialog fetches two
 * captchas, one for each tab, so a uid of "cap-3" means that one was reloaded. Held replies keep a
 * request pending while the test tries to send another.
 */
#include "core/Config.h"
#include "core/TintedSvgIcon.h"
#include "session/AesEncryptor.h"
#include "ui/login/LoginDialog.h"
#include "ui/login/LoginFixture.h"

#include <QApplication>
#include <QJsonDocument>
#include <QtTest>

using namespace Zorvanta;
using ZvTest::HttpReply;
using ZvTest::HttpRequestRecord;
using ZvTest::LoginFixture;

namespace {

// The characters allowed in a password salt; a salt is checked one character at a time against
// this list.
const QString SaltAlphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");

// Sorted, so the keys can be compared with a literal in alphabetical order. As the whole list is
// compared, an extra key fails a test just as a missing one does.
QStringList keysOf(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

// Every member is a JSON string.
bool allStrings(const QJsonObject &object)
{
    // An empty object passes, so the callers compare the keys as well.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return false;
    }
    return true;
}

// Replies to the sign-in and SMS paths from the given replies, in order; held when asked.
LoginFixture::Script answer(const QString &path, QList<HttpReply> replies)
{
    // Replies are used up as requests arrive, and the shared pointer lets copies of the script
    // draw from one queue. With two replies the third request to the path falls through to the
    // fixture, as do requests to other paths.
    auto queue = std::make_shared<QList<HttpReply>>(std::move(replies));
    return [path, queue](const HttpRequestRecord &r) -> std::optional<HttpReply> {
        if (r.path != path || queue->isEmpty())
            return std::nullopt;
        return queue->takeFirst();
    };
}

// QIcon has no comparison of its own, so icons are drawn at one fixed size and compared pixel by
// pixel.
QImage iconImage(const QIcon &icon)
{
    return icon.pixmap(18, 18).toImage();
}

} // namespace

class LoginTabsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    // account
    void accountChecksInOrder_data();
    void accountChecksInOrder();
    void accountValidationWhileTyping_data();
    void accountValidationWhileTyping();
    void accountRequestAndRetry();
    void oneAccountSignInAtATime();
    void developmentPrefill_data();
    void developmentPrefill();
    void passwordVisibility();
    void enterInAnyFieldSignsInWithThePasswordHidden_data();
    void enterInAnyFieldSignsInWithThePasswordHidden();
    void showButtonTakesNoKeyboardFocus();

    // mobile
    void sendCodeByNumberLength_data();
    void sendCodeByNumberLength();
    void sendCodeChecksInOrder_data();
    void sendCodeChecksInOrder();
    void sentCodeLocksTheButtonForTheCountdown();
    void sentCodeMovesTheFocusToTheSmsCode();
    void sendCodeFailures_data();
    void sendCodeFailures();
    void mobileChecksInOrder_data();
    void mobileChecksInOrder();
    void mobileRequestAndOneAtATime();
};

void LoginTabsTest::initTestCase()
{
    LoginFixture::initSettings("zorvanta-login-tabs-test");
}

// Qt Test calls this before each data row too. The "prod" environment keeps the development
// prefill out of the fields, which the other tests expect to find empty.
void LoginTabsTest::init()
{
    QSettings().clear();
    Config::instance()->setEnv(QStringLiteral("prod"));
}

// --- account ---

void LoginTabsTest::accountChecksInOrder_data()
{
    // Each row breaks the rule whose prompt it expects. "all blank" breaks every rule at once and
    // so shows that the user name is checked first; the rows with spaces show that blank input
    // counts as empty.
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("captcha");
    QTest::addColumn<bool>("agreed");
    QTest::addColumn<QString>("prompt");

    QTest::newRow("all blank") << "" << "" << "" << false << "请输入用户名";
    QTest::newRow("user name of spaces") << "   " << "pw" << "c" << true << "请输入用户名";
    QTest::newRow("password of spaces") << "alice" << "   " << "c" << true << "请输入密码";
    QTest::newRow("captcha blank") << "alice" << "pw" << " " << true << "请输入验证码";
    QTest::newRow("not agreed") << "alice" << "pw" << "c" << false << "请先同意用户协议";
}

void LoginTabsTest::accountChecksInOrder()
{
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(QString, captcha);
    QFETCH(bool, agreed);
    QFETCH(QString, prompt);

    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    in.usernameEdit()->setText(username);
    in.passwordEdit()->setText(password);
    in.accountCaptchaEdit()->setText(captcha);
    in.privacyCheckBox()->setChecked(agreed);

    // A click (the button may be disabled by the validation) and Return in each field.
    for (QWidget *where : {static_cast<QWidget *>(in.usernameEdit()), static_cast<QWidget *>(in.passwordEdit()),
                           static_cast<QWidget *>(in.accountCaptchaEdit())}) {
        // Cleared each time, so the prompt must come from this key press and not from the one
        // before.
        in.messageLabel()->clear();
        QTest::keyClick(where, Qt::Key_Return);
        QCOMPARE(in.messageLabel()->text(), prompt);
    }
    in.messageLabel()->clear();
    // The slot is called by its name, because a click on a disabled button does nothing. The name
    // is looked up at run time: after renaming the slot this still compiles, but the label stays
    // empty and the next comparison fails.
    QMetaObject::invokeMethod(f.dialog.get(), "onAccountLoginClicked");
    QCOMPARE(in.messageLabel()->text(), prompt);

    QCOMPARE(in.messageLabel()->styleSheet(), QStringLiteral("color: #FF4D4F; font-size: 12px;"));
    // Gives a request sent by mistake time to reach the server before the count is read.
    QTest::qWait(50);
    QCOMPARE(f.count(ZvTest::LoginPath), 0);
}

void LoginTabsTest::accountValidationWhileTyping_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("prompt");

    // While typing, the user name is checked before the password, and the captcha is not looked
    // at: the third row enables the button with the captcha still empty.
    QTest::newRow("user name only") << "alice" << "" << false << "请输入密码";
    QTest::newRow("password only") << "" << "pw" << false << "请输入用户名";
    QTest::newRow("both, captcha empty") << " alice " << " pw " << true << "";
    QTest::newRow("spaces") << " " << " " << false << "请输入用户名";
}

void LoginTabsTest::accountValidationWhileTyping()
{
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(bool, enabled);
    QFETCH(QString, prompt);

    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    // The marker shows that validation has written to the label even where the expected prompt is
    // empty.
    in.messageLabel()->setText("before");
    QTest::keyClicks(in.usernameEdit(), username);
    QTest::keyClicks(in.passwordEdit(), password);
    QCOMPARE(in.accountLoginButton()->isEnabled(), enabled);
    QCOMPARE(in.messageLabel()->text(), prompt);
    // Toggling the agreement validates again, and only that.
    in.messageLabel()->setText("before");
    // Agreeing changes neither prompt nor button, so a missing agreement is reported on sign-in
    // and not while typing.
    in.privacyCheckBox()->setChecked(true);
    QCOMPARE(in.messageLabel()->text(), prompt);
    QCOMPARE(in.accountLoginButton()->isEnabled(), enabled);
}

// Follows one refused and one accepted sign-in, then compares both recorded requests. What the
// user typed stays the same, while captcha uid, salt and password hash have to differ between the
// two.
void LoginTabsTest::accountRequestAndRetry()
{
    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    f.script = answer(ZvTest::LoginPath, {HttpReply::envelope(401, QJsonValue(), "wrong"), ZvTest::acceptedSignIn()});
    // Read before the sign-in, since the refusal replaces it and the first request must carry this
    // one.
    const QString firstCaptcha = in.accountCaptchaUid();
    in.usernameEdit()->setText("  alice  ");
    in.passwordEdit()->setText("  pässwörd 1  ");
    in.accountCaptchaEdit()->setText(" ab12 ");
    in.privacyCheckBox()->setChecked(true);
    in.accountLoginButton()->click();
    QVERIFY(!in.accountLoginButton()->isEnabled());
    QCOMPARE(in.messageLabel()->text(), QStringLiteral("正在登录..."));

    // Refused: a new captcha comes, and the answer to the old one goes.
    QTRY_COMPARE(in.messageLabel()->text(), QStringLiteral("登录失败: wrong"));
    QTRY_COMPARE(in.accountCaptchaUid(), QStringLiteral("cap-3"));
    QCOMPARE(in.accountCaptchaEdit()->text(), QString());
    QVERIFY(in.accountLoginButton()->isEnabled());

    // Only the captcha is typed again; user name, password and agreement have survived the
    // refusal.
    in.accountCaptchaEdit()->setText(" ab12 ");
    QTest::keyClick(in.passwordEdit(), Qt::Key_Return);
    QTRY_COMPARE(f.events, QStringList({"accepted", "loginSuccess"}));

    const QList<HttpRequestRecord> posts = f.requestsTo(ZvTest::LoginPath);
    QCOMPARE(posts.size(), 2);
    QStringList salts;
    QStringList hashes;
    for (int i = 0; i < posts.size(); ++i) {
        const HttpRequestRecord &r = posts[i];
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(!r.hasHeader("Authorization"));
        QVERIFY2(r.body.contains("\n    \""), "indented JSON");
        const QJsonObject body = r.jsonBody();
        QCOMPARE(keysOf(body), QStringList({"captchaCode", "captchaUid", "channel", "deviceUid", "passwordHash",
                                            "passwordSalt", "platform", "username"}));
        QVERIFY(allStrings(body));
        QCOMPARE(body["username"].toString(), QStringLiteral("alice"));
        QCOMPARE(body["captchaCode"].toString(), QStringLiteral("ab12"));
        QCOMPARE(body["captchaUid"].toString(), i == 0 ? firstCaptcha : QStringLiteral("cap-3"));
        QCOMPARE(body["platform"].toString(), QStringLiteral("ZORVANTA"));
        QCOMPARE(body["channel"].toString(), QStringLiteral("qt"));
        QCOMPARE(body["deviceUid"].toString(), in.deviceUid());
        const QString salt = body["passwordSalt"].toString();
        QCOMPARE(salt.size(), 16);
        for (const QChar c : salt)
            QVERIFY(SaltAlphabet.contains(c));
        // Decrypting with the salt from the same request gives the password back without its outer
        // spaces, while the inner space and the umlauts survive.
        QCOMPARE(AesEncryptor::decryptPassword(body["passwordHash"].toString(), salt), QStringLiteral("pässwörd 1"));
        salts << salt;
        hashes << body["passwordHash"].toString();
    }
    // The password is the same in both requests, so different hashes come from a new salt for each
    // attempt.
    QVERIFY(salts[0] != salts[1]);
    QVERIFY(hashes[0] != hashes[1]);
    // The length of a UUID with hyphens and without braces: 32 digits and 4 hyphens.
    QCOMPARE(in.deviceUid().size(), 36);
    QVERIFY(f.onlyThePeerWasAsked());
    // The list covers the password, its salts and hashes, and the marker words of the accepted
    // reply.
    QCOMPARE(f.logLineWithAnyOf({"pässwörd", salts[0], salts[1], hashes[0], hashes[1], "at-secret", "rt-secret"}),
             QString());
    QVERIFY(f.log.contains(QtDebugMsg, QStringLiteral("登录成功 - 用户UID: u-1")));
}

// Holds the first reply and tries the ways to send again or to enable the button: Return, typing,
// the agreement, changing tabs and the slot itself. The refusal then has to free the dialog for
// exactly one more attempt.
void LoginTabsTest::oneAccountSignInAtATime()
{
    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    f.script = answer(ZvTest::LoginPath, {HttpReply::envelope(500, QJsonValue(), "busy").held(),
                                          ZvTest::acceptedSignIn().held()});
    in.usernameEdit()->setText("alice");
    in.passwordEdit()->setText("pw");
    in.accountCaptchaEdit()->setText("abcd");
    in.privacyCheckBox()->setChecked(true);
    QTest::keyClick(in.passwordEdit(), Qt::Key_Return);
    QVERIFY(f.server.waitForHeld(1));

    // Meanwhile: Return, a click on the (re-enabled by hand) button, typing, the agreement.
    QTest::keyClick(in.usernameEdit(), Qt::Key_Return);
    // Typing runs the validation, and both fields are filled, so the pending request is what must
    // keep the button disabled.
    QTest::keyClicks(in.usernameEdit(), "x");
    QVERIFY(!in.accountLoginButton()->isEnabled());
    in.privacyCheckBox()->setChecked(false);
    // Ticked again because the second sign-in below needs the agreement.
    in.privacyCheckBox()->setChecked(true);
    QVERIFY(!in.accountLoginButton()->isEnabled());
    in.tabWidget()->setCurrentIndex(1);
    in.tabWidget()->setCurrentIndex(0);
    QVERIFY(!in.accountLoginButton()->isEnabled());
    QMetaObject::invokeMethod(f.dialog.get(), "onAccountLoginClicked");
    QTest::qWait(100);
    QCOMPARE(f.count(ZvTest::LoginPath), 1);

    f.server.release(0);
    QTRY_COMPARE(in.messageLabel()->text(), QStringLiteral("登录失败: busy"));
    QVERIFY(in.accountLoginButton()->isEnabled());
    // The failure brings a new captcha picture, which takes the old answer with it.
    QTRY_VERIFY(in.accountCaptchaEdit()->text().isEmpty());
    // Typed after the field was seen empty; typed earlier, it would be wiped when the new captcha
    // arrives.
    in.accountCaptchaEdit()->setText("efgh");
    QTest::keyClick(in.passwordEdit(), Qt::Key_Return);
    // One request is held again, not two, since the first was released above.
    QVERIFY(f.server.waitForHeld(1));
    QCOMPARE(f.count(ZvTest::LoginPath), 2);
    f.server.release(0);
    QTRY_COMPARE(f.events, QStringList({"accepted", "loginSuccess"}));
}

void LoginTabsTest::developmentPrefill_data()
{
    QTest::addColumn<QString>("env");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("shownUser");
    QTest::addColumn<QString>("shownPassword");

    // The fields are filled for the environment "dev" alone, compared with its case, and a user
    // name without a password is filled in by itself.
    QTest::newRow("dev") << "dev" << "dev-user" << "dev-pass-secret" << "dev-user" << "dev-pass-secret";
    QTest::newRow("dev, nothing set") << "dev" << "" << "" << "" << "";
    QTest::newRow("dev, user name only") << "dev" << "dev-user" << "" << "dev-user" << "";
    QTest::newRow("prod") << "prod" << "dev-user" << "dev-pass-secret" << "" << "";
    QTest::newRow("Dev is not dev") << "Dev" << "dev-user" << "dev-pass-secret" << "" << "";
}

void LoginTabsTest::developmentPrefill()
{
    QFETCH(QString, env);
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(QString, shownUser);
    QFETCH(QString, shownPassword);

    // Opens the same file that Config uses. sync() writes the values out before the dialog is
    // opened below.
    QSettings settings(Config::instance()->fileName(), QSettings::IniFormat);
    settings.setValue("app/env", env);
    settings.setValue("dev/loginUsername", username);
    settings.sync();
    // The password goes into the store and not into the settings file that holds the user name. A
    // row without one removes the entry, so a password from another row cannot show up.
    if (password.isEmpty())
        LoginFixture::store()->remove("dev/loginPassword");
    else
        LoginFixture::store()->write("dev/loginPassword", password);

    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    QCOMPARE(in.usernameEdit()->text(), shownUser);
    QCOMPARE(in.passwordEdit()->text(), shownPassword);
    // The prefill ran no validation.
    QCOMPARE(in.messageLabel()->text(), QString());
    // In the rows with empty fields a validation would have disabled the button and set a prompt.
    QVERIFY(in.accountLoginButton()->isEnabled());
    QCOMPARE(f.logLineWithAnyOf({password}), QString());
    // init() does not touch the store, so the entry is taken out here for the tests that follow.
    LoginFixture::store()->remove("dev/loginPassword");
}

void LoginTabsTest::passwordVisibility()
{
    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    const QColor grey(0x9C, 0x9C, 0x9C);
    const QImage eye = iconImage(createTintedSvgIcon("eye.svg", grey, 18));
    const QImage eyeOff = iconImage(createTintedSvgIcon("eye-off.svg", grey, 18));
    // Without this, two icons that failed to load would look alike and the comparisons below would
    // prove nothing.
    QVERIFY(eye != eyeOff);
    QCOMPARE(in.passwordEdit()->echoMode(), QLineEdit::Password);
    QCOMPARE(iconImage(in.passwordVisibilityButton()->icon()), eye);

    // The focus starts in another field, so finding it in the password field later shows that the
    // click moved it there.
    in.usernameEdit()->setFocus();
    in.passwordVisibilityButton()->click();
    QCOMPARE(in.passwordEdit()->echoMode(), QLineEdit::Normal);
    QCOMPARE(iconImage(in.passwordVisibilityButton()->icon()), eyeOff);
    QTRY_VERIFY(in.passwordEdit()->hasFocus());

    in.passwordVisibilityButton()->click();
    QCOMPARE(in.passwordEdit()->echoMode(), QLineEdit::Password);
    QCOMPARE(iconImage(in.passwordVisibilityButton()->icon()), eye);
}

void LoginTabsTest::enterInAnyFieldSignsInWithThePasswordHidden_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("key");

    const int ret = Qt::Key_Return;
    // Fields are named by text because the widgets do not exist while the table is built; the
    // names must match the keys of the table in the test below.
    QTest::newRow("user name") << 0 << "user name" << ret;
    QTest::newRow("password") << 0 << "password" << ret;
    QTest::newRow("captcha answer") << 0 << "account captcha" << ret;
    // Qt reports the Enter key of the keypad as a key of its own, apart from Return.
    QTest::newRow("keypad Enter in the captcha answer") << 0 << "account captcha" << int(Qt::Key_Enter);
    QTest::newRow("phone") << 1 << "phone" << ret;
    QTest::newRow("calling code") << 1 << "calling code" << ret;
    QTest::newRow("SMS code") << 1 << "sms" << ret;
    QTest::newRow("mobile captcha answer") << 1 << "mobile captcha" << ret;
}

// Enter where the user happens to type, as a user presses it: to the field that has the focus.
void LoginTabsTest::enterInAnyFieldSignsInWithThePasswordHidden()
{
    QFETCH(int, tab);
    QFETCH(QString, field);
    QFETCH(int, key);

    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    const QString path = tab == 0 ? ZvTest::LoginPath : ZvTest::MobileLoginPath;
    // The reply is held, so the sign-in stays pending and "正在登录..." remains in the label while the
    // checks run.
    f.script = answer(path, {HttpReply::envelope(400, QJsonValue(), "no").held()});
    // Both tabs are filled in completely, so the tab shown is what decides which request goes out.
    in.usernameEdit()->setText("alice");
    in.passwordEdit()->setText("lanque2024");
    in.accountCaptchaEdit()->setText("ab12");
    in.phoneEdit()->setText("13800138001");
    in.smsCodeEdit()->setText("246810");
    in.mobileCaptchaEdit()->setText("cd34");
    in.privacyCheckBox()->setChecked(true);
    in.tabWidget()->setCurrentIndex(tab);

    const QHash<QString, QWidget *> fields{
        {"user name", in.usernameEdit()},   {"password", in.passwordEdit()},
        {"account captcha", in.accountCaptchaEdit()}, {"phone", in.phoneEdit()},
        {"calling code", in.countryCombo()}, {"sms", in.smsCodeEdit()},
        {"mobile captcha", in.mobileCaptchaEdit()}};
    QWidget *where = fields.value(field);
    // A widget gets the keyboard focus only in an active window, and the system may grant that
    // late; hence the wait below.
    f.dialog->activateWindow();
    where->setFocus();
    QTRY_VERIFY(where->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));

    QCOMPARE(in.messageLabel()->text(), QStringLiteral("正在登录..."));
    QVERIFY(f.server.waitForHeld(1));
    QTest::qWait(50);
    QCOMPARE(f.count(path), 1);
    QCOMPARE(f.count(tab == 0 ? ZvTest::MobileLoginPath : ZvTest::LoginPath), 0);
    // In a QDialog, Return in a line edit can press an auto-default button. If that were the
    // button that shows the password, the password would now be readable.
    QCOMPARE(in.passwordEdit()->echoMode(), QLineEdit::Password);
    QCOMPARE(in.tabWidget()->currentIndex(), tab);
}

void LoginTabsTest::showButtonTakesNoKeyboardFocus()
{
    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    f.dialog->activateWindow();
    in.passwordEdit()->setFocus();
    QTRY_VERIFY(in.passwordEdit()->hasFocus());
    // Tab goes from the password straight to the captcha answer and Backtab straight back, so the
    // button between them is skipped in both directions.
    QTest::keyClick(in.passwordEdit(), Qt::Key_Tab);
    QTRY_VERIFY(in.accountCaptchaEdit()->hasFocus());
    QTest::keyClick(in.accountCaptchaEdit(), Qt::Key_Backtab);
    QTRY_VERIFY(in.passwordEdit()->hasFocus());
    QVERIFY(!in.passwordVisibilityButton()->hasFocus());
}

// --- mobile ---

void LoginTabsTest::sendCodeByNumberLength_data()
{
    QTest::addColumn<int>("country");
    QTest::addColumn<QString>("code");
    // The position in this list is the index in the country box, so the order has to match: index
    // 0 is "86" and index 4 is "44".
    const char *const codes[] = {"86", "1", "81", "82", "44"};
    for (int i = 0; i < 5; ++i)
        QTest::newRow(codes[i]) << i << QString::fromLatin1(codes[i]);
}

void LoginTabsTest::sendCodeByNumberLength()
{
    QFETCH(int, country);
    QFETCH(QString, code);

    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    f.script = answer(ZvTest::SmsPath, {HttpReply::envelope(200, QJsonValue())});
    in.tabWidget()->setCurrentIndex(1);
    in.countryCombo()->setCurrentIndex(country);
    in.mobileCaptchaEdit()->setText(" cc ");

    // Ten digits once the spaces are trimmed, one short of the eleven that enable the button. The
    // same length is demanded for each of the five calling codes.
    QTest::keyClicks(in.phoneEdit(), " 1380013800 ");
    QVERIFY(!in.sendSmsButton()->isEnabled());
    // The button is disabled, so the slot is called directly to show that it checks the length
    // itself.
    QMetaObject::invokeMethod(f.dialog.get(), "onSendSmsCodeClicked");
    QCOMPARE(in.messageLabel()->text(), QStringLiteral("请输入正确的手机号"));

    in.phoneEdit()->setText(" 13800138000 ");
    QVERIFY(in.sendSmsButton()->isEnabled());
    in.sendSmsButton()->click();
    QCOMPARE(in.messageLabel()->text(), QStringLiteral("正在发送验证码..."));
    QCOMPARE(in.messageLabel()->styleSheet(), QStringLiteral("color: #07C160;"));
    QTRY_COMPARE(in.messageLabel()->text(), QStringLiteral("验证码已发送"));

    const QList<HttpRequestRecord> sent = f.requestsTo(ZvTest::SmsPath);
    QCOMPARE(sent.size(), 1);
    const QJsonObject body = sent.first().jsonBody();
    // Compared as a whole object, so any further member fails. Phone and captcha are sent trimmed,
    // and the country as its bare calling code. The captcha uid can still be read now because a
    // successful send does not replace it.
    QCOMPARE(body, QJsonObject({{"mobile", "13800138000"}, {"country", code}, {"captchaUid", in.mobileCaptchaUid()},
                                {"captchaCode", "cc"}}));
    QCOMPARE(sent.first().header("Content-Type"), QByteArray("application/json"));
    QVERIFY(!sent.first().hasHeader("Authorization"));
    QVERIFY(sent.first().body.contains("\n    \""));
}

void LoginTabsTest::sendCodeChecksInOrder_data()
{
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("captcha");
    QTest::addColumn<QString>("prompt");

    // The first two rows leave the captcha empty as well, which shows that the phone number is
    // checked before it, first for being blank and then for its length.
    QTest::newRow("phone blank") << "  " << "" << "请输入手机号";
    QTest::newRow("phone short") << "123" << "" << "请输入正确的手机号";
    QTest::newRow("captcha blank") << "13800138000" << "  " << "请输入验证码";
}

void LoginTabsTest::sendCodeChecksInOrder()
{
    QFETCH(QString, phone);
    QFETCH(QString, captcha);
    QFETCH(QString, prompt);

    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    in.tabWidget()->setCurrentIndex(1);
    in.phoneEdit()->setText(phone);
    in.mobileCaptchaEdit()->setText(captcha);
    QMetaObject::invokeMethod(f.dialog.get(), "onSendSmsCodeClicked");
    QCOMPARE(in.messageLabel()->text(), prompt);
    QCOMPARE(in.messageLabel()->styleSheet(), QStringLiteral("color: #FF4D4F; font-size: 12px;"));
    QTest::qWait(50);
    QCOMPARE(f.count(ZvTest::SmsPath), 0);
}

void LoginTabsTest::sentCodeLocksTheButtonForTheCountdown()
{
    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    f.dialog->setSmsCountdownSeconds(2);
    f.script = answer(ZvTest::SmsPath, {HttpReply::envelope(200, QJsonValue())});
    QStringList texts;
    // Qt calls slots in the order they were connected. The dialog was set up before this
    // connection is made, so the lambda reads the button as the dialog has left it after the tick.
    QObject::connect(in.smsCountdownTimer(), &QTimer::timeout, &f.context, [&] {
        texts << in.sendSmsButton()->text() + (in.sendSmsButton()->isEnabled() ? " on" : " off");
    });
    in.tabWidget()->setCurrentIndex(1);
    in.phoneEdit()->setText("13800138000");
    in.mobileCaptchaEdit()->setText("cc");
    in.sendSmsButton()->click();
    QTRY_VERIFY(in.smsCountdownTimer()->isActive());
    QCOMPARE(in.smsCountdownTimer()->interval(), 1000);
    QCOMPARE(in.messageLabel()->styleSheet(), QStringLiteral("color: #44A216;"));
    // Until the first tick the button keeps its usual text and is merely disabled.
    QCOMPARE(in.sendSmsButton()->text(), QStringLiteral("获取验证码"));
    QVERIFY(!in.sendSmsButton()->isEnabled());

    // Nothing the user does enables it meanwhile; a prompt keeps the green of "验证码已发送".
    in.phoneEdit()->setText("138001380001");
    in.smsCodeEdit()->setText("1");
    in.smsCodeEdit()->clear();
    in.tabWidget()->setCurrentIndex(0);
    in.tabWidget()->setCurrentIndex(1);
    QVERIFY(!in.sendSmsButton()->isEnabled());
    in.phoneEdit()->clear();
    QMetaObject::invokeMethod(f.dialog.get(), "onSendSmsCodeClicked");
    QCOMPARE(in.messageLabel()->text(), QStringLiteral("请输入手机号"));
    QCOMPARE(in.messageLabel()->styleSheet(), QStringLiteral("color: #44A216;"));

    // The countdown itself takes two seconds, so the wait gets a generous limit.
    QTRY_VERIFY_WITH_TIMEOUT(!in.smsCountdownTimer()->isActive(), 10000);
    // From 2, the first tick leaves 1 and shows the remaining second; the second tick reaches 0,
    // restores the text and enables the button.
    QCOMPARE(texts, QStringList({"1秒后重试 off", "获取验证码 on"}));
    // A successful send reloads no captcha.
    QCOMPARE(f.captchasServed, 2);
}

void LoginTabsTest::sentCodeMovesTheFocusToTheSmsCode()
{
    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    f.script = answer(ZvTest::SmsPath, {HttpReply::envelope(200, QJsonValue())});
    in.tabWidget()->setCurrentIndex(1);
    in.phoneEdit()->setText("13800138001");
    in.mobileCaptchaEdit()->setText("cd34");
    f.dialog->activateWindow();
    // The button holds the focus when the send disables it, and Qt then passes the focus on. The
    // test pins down where it ends up.
    in.sendSmsButton()->setFocus();
    QTRY_VERIFY(in.sendSmsButton()->hasFocus());
    QTest::mouseClick(in.sendSmsButton(), Qt::LeftButton);
    QTRY_COMPARE(in.messageLabel()->text(), QStringLiteral("验证码已发送"));
    QVERIFY(!in.sendSmsButton()->isEnabled());
    QTRY_VERIFY(in.smsCodeEdit()->hasFocus());
    // A line edit selects its text when the focus comes to it by tabbing, so a selection would
    // mean that the focus went through the captcha field.
    QCOMPARE(in.mobileCaptchaEdit()->selectedText(), QString());
    QCOMPARE(in.mobileCaptchaEdit()->text(), QStringLiteral("cd34"));
}

void LoginTabsTest::sendCodeFailures_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("shown");      // "…" ends a prefix
    QTest::addColumn<bool>("newCaptcha");

    QTest::newRow("refused") << HttpReply::envelope(429, QJsonValue(), "i18n.auth.password.attempts.remaining|4")
                             << "发送失败: 用户名或密码错误，还可尝试4次" << true;
    QTest::newRow("markup") << HttpReply::envelope(400, QJsonValue(), "<i>no</i>") << "发送失败: <i>no</i>" << true;
    // The code has to be a JSON number: "200" as text counts as a refusal even though the HTTP
    // status is 200.
    QTest::newRow("code as text") << HttpReply::json(200, QJsonObject{{"code", "200"}, {"message", "m"}})
                                  << "发送失败: m" << true;
    // A transport error is the one failure here that keeps the captcha and the answer typed for
    // it.
    QTest::newRow("transport error") << HttpReply::json(503, QJsonObject{{"code", 200}}) << "网络错误: …" << false;
}

void LoginTabsTest::sendCodeFailures()
{
    QFETCH(HttpReply, reply);
    QFETCH(QString, shown);
    QFETCH(bool, newCaptcha);

    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    f.script = answer(ZvTest::SmsPath, {reply});
    // Both uids are kept to show that a failed send renews the captcha of its own tab and leaves
    // the account tab's alone.
    const QString accountCaptcha = in.accountCaptchaUid();
    const QString mobileCaptcha = in.mobileCaptchaUid();
    in.tabWidget()->setCurrentIndex(1);
    in.phoneEdit()->setText("13800138000");
    in.mobileCaptchaEdit()->setText("typed");
    in.sendSmsButton()->click();
    const bool prefix = shown.endsWith(QStringLiteral("…"));
    // For the row that ends in "…" just the start of the message is compared, as the rest depends
    // on the network error.
    const QString expected = prefix ? shown.chopped(1) : shown;
    QTRY_VERIFY2(prefix ? in.messageLabel()->text().startsWith(expected) : in.messageLabel()->text() == expected,
                 qPrintable(in.messageLabel()->text()));
    QCOMPARE(in.messageLabel()->styleSheet(), QStringLiteral("color: #FF4D4F;"));
    QTRY_COMPARE(in.mobileCaptchaUid(), newCaptcha ? QStringLiteral("cap-3") : mobileCaptcha);
    QCOMPARE(in.accountCaptchaUid(), accountCaptcha);
    // A new picture takes the answer to the old one with it.
    QCOMPARE(in.mobileCaptchaEdit()->text(), newCaptcha ? QString() : QStringLiteral("typed"));
    // A failed send starts no countdown, so the user can try again at once.
    QVERIFY(!in.smsCountdownTimer()->isActive());
    QVERIFY(in.sendSmsButton()->isEnabled());
}

void LoginTabsTest::mobileChecksInOrder_data()
{
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("sms");
    QTest::addColumn<QString>("captcha");
    QTest::addColumn<bool>("agreed");
    QTest::addColumn<QString>("prompt");

    QTest::newRow("phone blank") << " " << "1" << "c" << true << "请输入手机号";
    // "138" would be too short for sending a code, but signing in asks only for a number that is
    // not blank, as the last row confirms.
    QTest::newRow("sms blank") << "138" << " " << "c" << true << "请输入短信验证码";
    QTest::newRow("captcha blank") << "138" << "1" << "" << true << "请输入验证码";
    QTest::newRow("not agreed") << "138" << "1" << "c" << false << "请先同意用户协议";
    QTest::newRow("short number signs in") << "138" << "1" << "c" << true << "正在登录...";
}

void LoginTabsTest::mobileChecksInOrder()
{
    QFETCH(QString, phone);
    QFETCH(QString, sms);
    QFETCH(QString, captcha);
    QFETCH(bool, agreed);
    QFETCH(QString, prompt);

    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    // Held, so in the row that does sign in the refusal cannot replace the prompt before it is
    // compared.
    f.script = answer(ZvTest::MobileLoginPath, {HttpReply::envelope(400, QJsonValue(), "no").held()});
    in.tabWidget()->setCurrentIndex(1);
    in.phoneEdit()->setText(phone);
    in.smsCodeEdit()->setText(sms);
    in.mobileCaptchaEdit()->setText(captcha);
    in.privacyCheckBox()->setChecked(agreed);
    QTest::keyClick(in.smsCodeEdit(), Qt::Key_Return);
    QCOMPARE(in.messageLabel()->text(), prompt);
    // The expected prompt also tells whether a request is due: the test then waits for it, and
    // otherwise waits 50 ms to see that none comes.
    const bool sent = prompt == QStringLiteral("正在登录...");
    if (sent)
        QVERIFY(f.server.waitForHeld(1));
    else
        QTest::qWait(50);
    QCOMPARE(f.count(ZvTest::MobileLoginPath), sent ? 1 : 0);
}

void LoginTabsTest::mobileRequestAndOneAtATime()
{
    LoginFixture f;
    QVERIFY(f.open());
    LoginDialogAccess &in = *f.in;
    f.script = answer(ZvTest::MobileLoginPath, {ZvTest::acceptedSignIn().held()});
    in.tabWidget()->setCurrentIndex(1);
    // Index 4 is the calling code 44, which the request has to carry in place of the index.
    in.countryCombo()->setCurrentIndex(4);
    in.phoneEdit()->setText(" 7700900123 ");
    in.smsCodeEdit()->setText(" 654321 ");
    in.mobileCaptchaEdit()->setText(" xy ");
    in.privacyCheckBox()->setChecked(true);
    in.mobileLoginButton()->click();
    QVERIFY(!in.mobileLoginButton()->isEnabled());
    QCOMPARE(in.messageLabel()->styleSheet(), QStringLiteral("color: #07C160;"));
    QVERIFY(f.server.waitForHeld(1));

    QTest::keyClick(in.phoneEdit(), Qt::Key_Return);
    QTest::keyClick(in.smsCodeEdit(), Qt::Key_Return);
    // Changes the field after the request has gone out. The body checked below still has the code
    // as it was when the button was clicked.
    QTest::keyClicks(in.smsCodeEdit(), "7");
    QVERIFY(!in.mobileLoginButton()->isEnabled());
    QTest::qWait(100);
    QCOMPARE(f.count(ZvTest::MobileLoginPath), 1);

    const HttpRequestRecord r = f.server.heldRequest(0);
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
    QVERIFY(!r.hasHeader("Authorization"));
    QVERIFY(r.body.contains("\n    \""));
    // This sign-in names the calling code and the captcha, which the scan sign-in to the same path
    // leaves out.
    QCOMPARE(r.jsonBody(), QJsonObject({{"mobile", "7700900123"}, {"country", "44"}, {"code", "654321"},
                                        {"captchaUid", in.mobileCaptchaUid()}, {"captchaCode", "xy"}, {"platform", "qt"}}));
    f.server.release(0);
    QTRY_COMPARE(f.events, QStringList({"accepted", "loginSuccess"}));
    // The phone number comes from the accepted reply and not from the field, where 7700900123 was
    // typed.
    QCOMPARE(f.user->phone, QStringLiteral("13800138000"));
    QCOMPARE(f.logLineWithAnyOf({"654321", "at-secret", "rt-secret"}), QString());
    QVERIFY(f.onlyThePeerWasAsked());
}

// Supplies main() with the application object the widgets need. The .moc include has to stay below
// the class, because Q_OBJECT is used in a source file.
QTEST_MAIN(LoginTabsTest)
#include "tst_login_tabs.moc"
