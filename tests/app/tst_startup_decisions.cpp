/*
 * Checks the small rules applied at start-up as tables of inputs and answers: the theme word,
 * taking over older credentials, the language to restore and to save, automatic login and the MQTT
 * user name. Each test is a pair of slots, where the _data() slot fills the table and the slot of
 * the same name runs once for each row. No application object is created, so the functions under
 * test have to manage with their arguments alone.
 */
#include "app/StartupDecisions.h"
#include "session/MqttSignIn.h"

#include <QtTest>

using namespace Zorvanta;

// QVariant carries the values from a data row to QFETCH, so both types are made known to the
// meta-type system. The macro has to stand at global scope, outside any namespace, which is why
// the names are written in full.
Q_DECLARE_METATYPE(std::optional<Zorvanta::ThemeType>)
Q_DECLARE_METATYPE(Zorvanta::LegacyCredentials)

namespace {

// The refresh token comes last and may be left out, because the migration does not depend on it.
LegacyCredentials legacy(const QString &token, const QString &uid, bool remember, const QString &refresh = QString())
{
    LegacyCredentials l;
    l.accessToken = token;
    l.refreshToken = refresh;
    l.uid = uid;
    l.remember = remember;
    return l;
}

} // namespace

class StartupDecisionsTest : public QObject
{
    Q_OBJECT

private slots:
    void themeWord_data();
    void themeWord();
    void migration_data();
    void migration();
    void languageRestored_data();
    void languageRestored();
    void languageSaved_data();
    void languageSaved();
    void autoLogin_data();
    void autoLogin();
    void mqttUserName_data();
    void mqttUserName();
};

// The match is exact: another letter case or a leading space already gives no theme.
void StartupDecisionsTest::themeWord_data()
{
    QTest::addColumn<QString>("word");
    // An empty optional says that the word names no theme, which is not the same as choosing the
    // light one.
    QTest::addColumn<std::optional<ThemeType>>("theme");
    QTest::newRow("dark") << "dark" << std::optional<ThemeType>(Dark);
    QTest::newRow("light") << "light" << std::optional<ThemeType>(Light);
    QTest::newRow("Dark is not dark") << "Dark" << std::optional<ThemeType>();
    QTest::newRow("LIGHT is not light") << "LIGHT" << std::optional<ThemeType>();
    QTest::newRow("padded") << " dark" << std::optional<ThemeType>();
    QTest::newRow("system") << "system" << std::optional<ThemeType>();
    QTest::newRow("empty") << "" << std::optional<ThemeType>();
}

void StartupDecisionsTest::themeWord()
{
    QFETCH(QString, word);
    QFETCH(std::optional<ThemeType>, theme);
    QCOMPARE(StartupDecisions::themeForWord(word), theme);
}

// Five conditions must hold: no token and no uid in the config, a token and a uid in the old
// credentials, and the remember flag. Each row that expects false breaks exactly one of them, so a
// dropped condition fails in its own row.
void StartupDecisionsTest::migration_data()
{
    QTest::addColumn<QString>("configToken");
    QTest::addColumn<QString>("configUid");
    QTest::addColumn<LegacyCredentials>("old");
    QTest::addColumn<bool>("migrate");
    QTest::newRow("all five hold, no refresh token") << "" << "" << legacy("T", "u1", true) << true;
    QTest::newRow("with refresh token") << "" << "" << legacy("T", "u1", true, "R") << true;
    QTest::newRow("config has a token") << "T2" << "" << legacy("T", "u1", true) << false;
    QTest::newRow("config has a uid") << "" << "u2" << legacy("T", "u1", true) << false;
    QTest::newRow("not remembered") << "" << "" << legacy("T", "u1", false) << false;
    QTest::newRow("no legacy token") << "" << "" << legacy("", "u1", true) << false;
    QTest::newRow("no legacy uid") << "" << "" << legacy("T", "", true) << false;
}

void StartupDecisionsTest::migration()
{
    QFETCH(QString, configToken);
    QFETCH(QString, configUid);
    QFETCH(LegacyCredentials, old);
    QFETCH(bool, migrate);
    QCOMPARE(StartupDecisions::shouldMigrateLegacy(configToken, configUid, old), migrate);
}

// An empty answer means that there is no language to restore. Only an empty setting lets the
// legacy language in; "system" is a choice already made, so the legacy "en" must not show through.
void StartupDecisionsTest::languageRestored_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("legacyLanguage");
    QTest::addColumn<QString>("restored");
    QTest::newRow("config wins") << "ja" << "en" << "ja";
    QTest::newRow("empty config takes legacy") << "" << "en" << "en";
    QTest::newRow("both empty: none") << "" << "" << "";
    QTest::newRow("system: none") << "system" << "en" << "";
    QTest::newRow("default zh_CN") << "zh_CN" << "" << "zh_CN";
}

void StartupDecisionsTest::languageRestored()
{
    QFETCH(QString, config);
    QFETCH(QString, legacyLanguage);
    QFETCH(QString, restored);
    QCOMPARE(StartupDecisions::languageToRestore(config, legacyLanguage), restored);
}

// The language in use replaces the stored one, except for "system". If that were overwritten with
// "en", the client would stop following the system language.
void StartupDecisionsTest::languageSaved_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("saved");
    QTest::newRow("current language") << "zh_CN" << "en" << "en";
    QTest::newRow("empty setting") << "" << "ko" << "ko";
    QTest::newRow("system stays") << "system" << "en" << "system";
}

void StartupDecisionsTest::languageSaved()
{
    QFETCH(QString, config);
    QFETCH(QString, current);
    QFETCH(QString, saved);
    QCOMPARE(StartupDecisions::languageToSave(config, current), saved);
}

// The flag, the token and the uid are needed together; any one of them missing is enough for
// false.
void StartupDecisionsTest::autoLogin_data()
{
    QTest::addColumn<bool>("flag");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<bool>("attempt");
    QTest::newRow("all set") << true << "T" << "u1" << true;
    QTest::newRow("flag off") << false << "T" << "u1" << false;
    QTest::newRow("token without uid") << true << "T" << "" << false;
    QTest::newRow("uid without token") << true << "" << "u1" << false;
}

void StartupDecisionsTest::autoLogin()
{
    QFETCH(bool, flag);
    QFETCH(QString, token);
    QFETCH(QString, uid);
    QFETCH(bool, attempt);
    QCOMPARE(StartupDecisions::autoLoginConfigured(flag, token, uid), attempt);
}

void StartupDecisionsTest::mqttUserName_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("name");
    QTest::newRow("user name") << "agent-7" << "u-7" << "agent-7";
    QTest::newRow("empty user name: uid") << "" << "u-7" << "u-7";
}

void StartupDecisionsTest::mqttUserName()
{
    QFETCH(QString, username);
    QFETCH(QString, uid);
    QFETCH(QString, name);
    // Built from the uid alone; the user name is set afterwards, and leaving it empty is what
    // makes the uid take its place.
    User user(uid);
    user.username = username;
    QCOMPARE(MqttSignIn::userName(user), name);
}

QTEST_APPLESS_MAIN(StartupDecisionsTest)
#include "tst_startup_decisions.moc"
