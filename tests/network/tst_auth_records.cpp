/*
 * Checks the JSON side of signing in and registering without any network: which keys the request
 * records write, and how LoginResult reads a reply. The data functions build the rows, with the
 * made body beside the expected one or the raw reply beside the expected fields, and the slot of
 * the same name compares them. The last test sends a LoginResult through QVariant and back.
 */
#include "network/LoginRequest.h"
#include "network/LoginResult.h"
#include "network/RegisterRequest.h"

#include <QJsonDocument>
#include <QtTest>

using namespace Zorvanta;

namespace {

// Text that is not valid JSON gives an empty object, so a typing error in an expected body shows
// up as a mismatch with the filled one.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

class AuthRecordsTest : public QObject
{
    Q_OBJECT

private slots:
    void requestBodies_data();
    void requestBodies();
    void loginResultFromReply_data();
    void loginResultFromReply();
    void loginResultTravelsThroughQVariant();
};

// Each row holds the body a request record made and the body it should have made.
void AuthRecordsTest::requestBodies_data()
{
    QTest::addColumn<QJsonObject>("made");
    QTest::addColumn<QJsonObject>("body");

    // The base for most sign-in rows, which copy it and change a few fields, so each difference in
    // the body comes from those fields. Channel and platform are not set here; toJson() adds them.
    LoginRequest plain;
    plain.username = "alice";
    plain.password = "pw";
    QTest::newRow("sign-in, name and password only") << plain.toJson() << parse(
        R"({"password":"pw","username":"alice","channel":"qt","platform":"ZORVANTA"})");

    LoginRequest empty;
    QTest::newRow("sign-in, empty password is still sent") << empty.toJson() << parse(
        R"({"password":"","username":"","channel":"qt","platform":"ZORVANTA"})");

    // The password is still set in the copy, yet its key must be gone as soon as there is a hash.
    // The salt key stays even when empty.
    LoginRequest hashed = plain;
    hashed.passwordHash = "h4sh";
    QTest::newRow("sign-in, hash replaces password, empty salt kept") << hashed.toJson() << parse(
        R"({"passwordHash":"h4sh","passwordSalt":"","username":"alice","channel":"qt","platform":"ZORVANTA"})");

    LoginRequest full = plain;
    full.captchaUid = "cap1";
    full.captchaCode = "x7y8";
    full.deviceUid = "dev1";
    QTest::newRow("sign-in, captcha and device when set") << full.toJson() << parse(
        R"({"password":"pw","username":"alice","channel":"qt","platform":"ZORVANTA",
            "captchaUid":"cap1","captchaCode":"x7y8","deviceUid":"dev1"})");

    // The three fields are filled but the flag is left off, and the flag decides: the body equals
    // the one for plain.
    LoginRequest secondOff = plain;
    secondOff.mobile = "13800000000";
    secondOff.country = "86";
    secondOff.code = "123456";
    QTest::newRow("sign-in, second factor off sends none of its keys") << secondOff.toJson() << parse(
        R"({"password":"pw","username":"alice","channel":"qt","platform":"ZORVANTA"})");

    // With the flag on, mobile and country are still left out because they are empty.
    LoginRequest codeOnly = plain;
    codeOnly.twoFactorEnabled = true;
    codeOnly.code = "123456";
    QTest::newRow("sign-in, second factor on with code only") << codeOnly.toJson() << parse(
        R"({"password":"pw","username":"alice","channel":"qt","platform":"ZORVANTA",
            "twoFactorEnabled":true,"code":"123456"})");

    // Differs from secondOff in the flag alone, which brings in all four keys at once.
    LoginRequest secondOn = secondOff;
    secondOn.twoFactorEnabled = true;
    QTest::newRow("sign-in, second factor on with all fields") << secondOn.toJson() << parse(
        R"({"password":"pw","username":"alice","channel":"qt","platform":"ZORVANTA",
            "twoFactorEnabled":true,"mobile":"13800000000","country":"86","code":"123456"})");

    // Unset email, nickname and phone must be absent, not sent as empty strings.
    RegisterRequest registration;
    registration.username = "bob";
    registration.password = "pw";
    QTest::newRow("registration, optional fields left out") << registration.toJson() << parse(R"({"username":"bob","password":"pw"})");

    RegisterRequest fullRegistration = registration;
    fullRegistration.email = "bob@example.invalid";
    fullRegistration.nickname = "鲍勃";
    fullRegistration.phone = "13900000000";
    QTest::newRow("registration, all fields") << fullRegistration.toJson() << parse(
        R"({"username":"bob","password":"pw","email":"bob@example.invalid","nickname":"鲍勃","phone":"13900000000"})");
}

void AuthRecordsTest::requestBodies()
{
    QFETCH(QJsonObject, made);
    QFETCH(QJsonObject, body);
    // Compares objects and not text, so the order of keys does not matter.
    QCOMPARE(made, body);
}

void AuthRecordsTest::loginResultFromReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("accessToken");
    QTest::addColumn<QString>("refreshToken");
    QTest::addColumn<QString>("userUid");
    QTest::addColumn<QString>("nickname");

    // The access token inside "user" has another value, so taking it from the wrong level would
    // give "ignored" instead of "a1".
    QTest::newRow("tokens and user") << QByteArray(
        R"({"code":200,"message":"ok","data":{"accessToken":"a1","refreshToken":"r1",
            "user":{"uid":"u1","nickname":"Al","accessToken":"ignored"}}})")
        << "ok" << "a1" << "r1" << "u1" << "Al";
    QTest::newRow("data without user") << QByteArray(R"({"code":200,"message":"ok","data":{"accessToken":"a1","refreshToken":"r1"}})")
        << "ok" << "a1" << "r1" << "" << "";
    QTest::newRow("data not an object") << QByteArray(R"({"code":200,"message":"ok","data":"a1"})")
        << "ok" << "" << "" << "" << "";
    QTest::newRow("no data, no message") << QByteArray(R"({"code":200})") << "" << "" << "" << "" << "";
    // A number, null or string where another type belongs is read as empty and does not make the
    // reply fail.
    QTest::newRow("wrong types read as empty") << QByteArray(
        R"({"code":200,"message":5,"data":{"accessToken":1,"refreshToken":null,"user":"u1"}})")
        << "" << "" << "" << "" << "";
}

void AuthRecordsTest::loginResultFromReply()
{
    QFETCH(QByteArray, reply);
    const LoginResult result = LoginResult::fromJson(QJsonDocument::fromJson(reply).object());
    // True for all rows, even those without a token: fromJson() does not judge that. The AuthApi
    // tests expect a sign-in without a token to be turned into a failure.
    QVERIFY(result.success);
    QTEST(result.message, "message");
    QTEST(result.accessToken, "accessToken");
    QTEST(result.refreshToken, "refreshToken");
    QTEST(result.user.uid, "userUid");
    QTEST(result.user.nickname, "nickname");
}

void AuthRecordsTest::loginResultTravelsThroughQVariant()
{
    // A failure with a uid added, so the copy is checked for the flag, the message and the nested
    // user.
    LoginResult result = LoginResult::failure("nope");
    result.user.uid = "u1";
    // QSignalSpy stores signal arguments as QVariant, so reading a LoginResult from a spy depends
    // on this round trip.
    const QVariant v = QVariant::fromValue(result);
    QVERIFY(QMetaType::fromType<LoginResult>().isValid());
    const LoginResult back = v.value<LoginResult>();
    QCOMPARE(back.success, false);
    QCOMPARE(back.message, QString("nope"));
    QCOMPARE(back.user.uid, QString("u1"));
}

QTEST_GUILESS_MAIN(AuthRecordsTest)
#include "tst_auth_records.moc"
