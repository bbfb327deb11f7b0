/*
 * Checks how a User converts between its fields, its enum names and its JSON form, with special
 * attention to the sign-in tokens. Tokens travel one way: fromJson accepts them, but toJson never
 * writes them. Reading them depends on the "accessToken" key, which opens the group of three token
 * fields. Names and values outside the known sets fall back to USER and OFFLINE, as there is no
 * separate unknown value in the results.
 */
#include "RecordFixtures.h"

#include "core/User.h"

#include <QtTest>

#include <climits>

using namespace Zorvanta;
using ZvTest::compactJson;
using ZvTest::parseObject;

namespace {

// Supplies verify() with both static conversions, the public field, and the setter and getter that
// work with names, so one call can exercise them together.
const ZvTest::EnumNames<User, UserType> kTypeNames{&User::stringToType, &User::typeToString, &User::type,
                                                   &User::setType, &User::getTypeString};
const ZvTest::EnumNames<User, UserStatus> kStatusNames{&User::stringToStatus, &User::statusToString,
                                                       &User::status, &User::setStatus, &User::getStatusString};

} // namespace

class UserTest : public QObject
{
    Q_OBJECT

private slots:
    void typeNames_data();
    void typeNames();
    void statusNames_data();
    void statusNames();
    void valuesOutsideTheListWriteTheDefaults();

    void newUserHasTheDefaults();
    void readsEveryField();
    void tokensAreReadOnlyBesideAnAccessToken_data();
    void tokensAreReadOnlyBesideAnAccessToken();
    void wrongJsonTypesGiveDefaults();
    void jsonFormNeverCarriesTokens();
    void roundTripKeepsTheFields();
};

// Each row holds the input name, the expected enum value, its number and the name written back. An
// unrecognised name does not survive the trip: "robot" parses to USER (1) and is written as
// "USER".
void UserTest::typeNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<UserType>("type");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("written");

    QTest::newRow("AGENT") << "AGENT" << UserType::AGENT << 0 << "AGENT";
    QTest::newRow("USER") << "USER" << UserType::USER << 1 << "USER";
    QTest::newRow("MEMBER") << "MEMBER" << UserType::MEMBER << 2 << "MEMBER";
    QTest::newRow("ROBOT") << "ROBOT" << UserType::ROBOT << 3 << "ROBOT";
    QTest::newRow("SYSTEM") << "SYSTEM" << UserType::SYSTEM << 4 << "SYSTEM";
    QTest::newRow("lower case robot") << "robot" << UserType::USER << 1 << "USER";
    QTest::newRow("empty") << QString() << UserType::USER << 1 << "USER";
    // UNKNOWN is an ordinary unrecognised word for a user and gives USER, whereas a thread has a
    // value of that name.
    QTest::newRow("UNKNOWN") << "UNKNOWN" << UserType::USER << 1 << "USER";
    // The blank is not trimmed, so "AGENT " does not match AGENT.
    QTest::newRow("trailing blank") << "AGENT " << UserType::USER << 1 << "USER";
}

void UserTest::typeNames()
{
    QFETCH(QString, name);
    QFETCH(UserType, type);
    QFETCH(int, value);
    QFETCH(QString, written);

    // Fixes the numbers as well as the names, so reordering UserType fails here even though the
    // names would still convert correctly.
    QCOMPARE(int(type), value);
    kTypeNames.verify(name, type, written);
}

// The fallback is OFFLINE, which is also a real status with the number 1. A user read as OFFLINE
// may therefore have had an unrecognised status in the JSON.
void UserTest::statusNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<UserStatus>("status");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("written");

    QTest::newRow("ONLINE") << "ONLINE" << UserStatus::ONLINE << 0 << "ONLINE";
    QTest::newRow("OFFLINE") << "OFFLINE" << UserStatus::OFFLINE << 1 << "OFFLINE";
    QTest::newRow("BUSY") << "BUSY" << UserStatus::BUSY << 2 << "BUSY";
    QTest::newRow("AWAY") << "AWAY" << UserStatus::AWAY << 3 << "AWAY";
    QTest::newRow("INVISIBLE") << "INVISIBLE" << UserStatus::INVISIBLE << 4 << "INVISIBLE";
    QTest::newRow("lower case online") << "online" << UserStatus::OFFLINE << 1 << "OFFLINE";
    QTest::newRow("empty") << QString() << UserStatus::OFFLINE << 1 << "OFFLINE";
}

void UserTest::statusNames()
{
    QFETCH(QString, name);
    QFETCH(UserStatus, status);
    QFETCH(int, value);
    QFETCH(QString, written);

    QCOMPARE(int(status), value);
    kStatusNames.verify(name, status, written);
}

void UserTest::valuesOutsideTheListWriteTheDefaults()
{
    // SYSTEM is 4, so 5 is the first number without a name, and -1 lies just below AGENT. INT_MAX
    // guards against using the number as an index.
    for (int value : {7, 5, -1, INT_MAX})
        QCOMPARE(User::typeToString(static_cast<UserType>(value)), QStringLiteral("USER"));
    for (int value : {-1, 5, INT_MIN})
        QCOMPARE(User::statusToString(static_cast<UserStatus>(value)), QStringLiteral("OFFLINE"));
}

// Unlike a new thread, a new user gets a creation time at once, while the token's expiry stays
// invalid until it is read or set.
void UserTest::newUserHasTheDefaults()
{
    // The two clock readings enclose both constructions, so createdAt can be checked without
    // knowing the exact moment.
    const QDateTime before = QDateTime::currentDateTime();
    const User user;
    const User withUid(QStringLiteral("u-1"));
    const QDateTime after = QDateTime::currentDateTime();

    for (const User *u : {&user, &withUid}) {
        QCOMPARE(u->getTypeString(), QStringLiteral("USER"));
        QCOMPARE(u->getStatusString(), QStringLiteral("OFFLINE"));
        QVERIFY(u->createdAt >= before && u->createdAt <= after);
        QVERIFY(!u->tokenExpiresAt.isValid());
        QVERIFY(u->accessToken.isEmpty() && u->refreshToken.isEmpty() && u->nickname.isEmpty());
    }
    QVERIFY(user.uid.isEmpty());
    QCOMPARE(withUid.uid, QStringLiteral("u-1"));
}

void UserTest::readsEveryField()
{
    // Holds a non-default value for each field that is compared, plus the key "unlisted", which
    // the reader is expected to pass over.
    const User u = User::fromJson(parseObject(R"({
        "uid": "u-1", "type": "AGENT", "status": "BUSY", "username": "agent01", "nickname": "小王",
        "avatar": "http://a/u.png", "email": "a@b.c", "phone": "13800000000", "description": "客服",
        "createdAt": "2024-03-05T10:20:30Z", "accessToken": "at", "refreshToken": "rt",
        "tokenExpiresAt": "2024-03-05T11:20:30Z", "unlisted": 1 })"));

    QCOMPARE(u.uid, QStringLiteral("u-1"));
    QCOMPARE(u.type, UserType::AGENT);
    QCOMPARE(u.status, UserStatus::BUSY);
    QCOMPARE(u.username, QStringLiteral("agent01"));
    QCOMPARE(u.nickname, QStringLiteral("小王"));
    QCOMPARE(u.avatar, QStringLiteral("http://a/u.png"));
    QCOMPARE(u.email, QStringLiteral("a@b.c"));
    QCOMPARE(u.phone, QStringLiteral("13800000000"));
    QCOMPARE(u.description, QStringLiteral("客服"));
    QCOMPARE(u.createdAt, QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30), Qt::UTC));
    QCOMPARE(u.accessToken, QStringLiteral("at"));
    QCOMPARE(u.refreshToken, QStringLiteral("rt"));
    QCOMPARE(u.tokenExpiresAt, QDateTime(QDate(2024, 3, 5), QTime(11, 20, 30), Qt::UTC));
}

// The rows show that the "accessToken" key controls the other two token fields. Without it, a
// refresh token and an expiry in the same document are ignored.
void UserTest::tokensAreReadOnlyBesideAnAccessToken_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("accessToken");
    QTest::addColumn<QString>("refreshToken");
    QTest::addColumn<QDateTime>("expiresAt");

    const QDateTime expiry(QDate(2024, 3, 5), QTime(11, 20, 30), Qt::UTC);
    QTest::newRow("all three") << QByteArray(R"({"accessToken":"a","refreshToken":"r","tokenExpiresAt":"2024-03-05T11:20:30Z"})")
                               << "a" << "r" << expiry;
    // Both values are well formed, so the empty results come only from the missing access token.
    QTest::newRow("refresh token without access token")
        << QByteArray(R"({"refreshToken":"r","tokenExpiresAt":"2024-03-05T11:20:30Z"})") << "" << "" << QDateTime();
    QTest::newRow("access token alone") << QByteArray(R"({"accessToken":"a"})") << "a" << "" << QDateTime();
    // It is the key that counts, not its value. With null the access token reads as empty, but the
    // refresh token "r" is still taken over.
    QTest::newRow("access token of another type still opens the group")
        << QByteArray(R"({"accessToken":null,"refreshToken":"r"})") << "" << "r" << QDateTime();
    QTest::newRow("empty expiry") << QByteArray(R"({"accessToken":"a","tokenExpiresAt":""})") << "a" << ""
                                  << QDateTime();
    // The slashes and the blank do not form an ISO date, so the expiry becomes invalid while the
    // access token is kept.
    QTest::newRow("expiry that is not ISO")
        << QByteArray(R"({"accessToken":"a","tokenExpiresAt":"2024/03/05 11:20:30"})") << "a" << "" << QDateTime();
}

void UserTest::tokensAreReadOnlyBesideAnAccessToken()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, accessToken);
    QFETCH(QString, refreshToken);
    QFETCH(QDateTime, expiresAt);

    const User user = User::fromJson(parseObject(json));
    QCOMPARE(user.accessToken, accessToken);
    QCOMPARE(user.refreshToken, refreshToken);
    // Validity is compared first, so a row that expects no expiry is decided here and the moments
    // are compared only where there is one.
    QCOMPARE(user.tokenExpiresAt.isValid(), expiresAt.isValid());
    if (expiresAt.isValid())
        QCOMPARE(user.tokenExpiresAt, expiresAt);
}

void UserTest::wrongJsonTypesGiveDefaults()
{
    // No value has the type its field expects. The phone number given as a JSON number is not
    // turned into text, so it reads as empty and does not become "13800000000".
    const User u = User::fromJson(parseObject(R"({
        "uid": 1, "type": 0, "status": 0, "username": [], "nickname": {}, "avatar": null,
        "email": true, "phone": 13800000000, "description": 2, "accessToken": 5, "refreshToken": [] })"));
    QVERIFY(u.uid.isEmpty() && u.username.isEmpty() && u.nickname.isEmpty() && u.avatar.isEmpty());
    QVERIFY(u.email.isEmpty() && u.phone.isEmpty() && u.description.isEmpty());
    QCOMPARE(u.type, UserType::USER);
    QCOMPARE(u.status, UserStatus::OFFLINE);
    QVERIFY(u.accessToken.isEmpty() && u.refreshToken.isEmpty());
    // "createdAt" is missing from the document, yet the user must still end up with a valid time.
    QVERIFY(u.createdAt.isValid());
}

// Keeps tokens out of anything that is built from toJson, such as stored or logged user data. A
// change that writes them must fail here.
void UserTest::jsonFormNeverCarriesTokens()
{
    User u(QStringLiteral("u-1"));
    u.type = UserType::MEMBER;
    u.status = UserStatus::INVISIBLE;
    u.username = QStringLiteral("m01");
    u.nickname = QStringLiteral("n");
    u.createdAt = QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30), Qt::UTC);
    // Both tokens contain the word "secret" and the expiry lies in 2030, neither of which occurs
    // in the other fields. The searches at the end would thus find a token or its expiry under
    // whatever key it was written.
    u.accessToken = QStringLiteral("secret-access-token");
    u.refreshToken = QStringLiteral("secret-refresh-token");
    u.tokenExpiresAt = QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC);

    const QJsonObject expected = parseObject(R"({
        "uid": "u-1", "type": "MEMBER", "status": "INVISIBLE", "username": "m01", "nickname": "n",
        "avatar": "", "email": "", "phone": "", "description": "", "createdAt": "2024-03-05T10:20:30Z" })");
    const QString written = compactJson(u.toJson());
    QCOMPARE(written, compactJson(expected));
    QVERIFY(!written.contains(QStringLiteral("secret")));
    QVERIFY(!written.contains(QStringLiteral("2030")));
}

// A round trip keeps the profile but not the sign-in: the user that comes back has no access
// token.
void UserTest::roundTripKeepsTheFields()
{
    User u(QStringLiteral("u-2"));
    u.setType(QStringLiteral("ROBOT"));
    u.setStatus(QStringLiteral("AWAY"));
    u.nickname = QStringLiteral("机器人");
    u.email = QStringLiteral("r@b.c");
    // Whole seconds are used so that createdAt can be compared exactly after passing through text.
    u.createdAt = QDateTime(QDate(2023, 6, 7), QTime(8, 9, 10), Qt::UTC);
    u.accessToken = QStringLiteral("at");

    const User back = User::fromJson(u.toJson());
    // The texts match although the token was lost, because neither side writes it; the loss shows
    // only in the last check.
    QCOMPARE(compactJson(back.toJson()), compactJson(u.toJson()));
    QCOMPARE(back.type, UserType::ROBOT);
    QCOMPARE(back.status, UserStatus::AWAY);
    QCOMPARE(back.createdAt, u.createdAt);
    QVERIFY(back.accessToken.isEmpty());
}

// A QCoreApplication is enough here, as users are plain data. The .moc include must follow because
// the test class is declared in this source file.
QTEST_GUILESS_MAIN(UserTest)
#include "tst_user.moc"
