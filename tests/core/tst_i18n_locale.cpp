/*
 * Checks which language the manager starts in when a saved choice meets the locale of the process.
 * The value of LC_ALL is looked up once in a table, and the result serves both the direct query
 * and the start-up test. One process covers one locale, so checking the whole table takes a run
 * per row.
 */
#include "core/I18nManager.h"

#include <QtTest>

using namespace Zorvanta;

// Run once per LC_ALL value (see the CMake registration); each run checks the row of its own locale.
class I18nLocaleTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void systemLanguageFollowsTheLocale();
    void initializeYieldsTheDefaultToTheSystem_data();
    void initializeYieldsTheDefaultToTheSystem();

private:
    Language m_expectedSystem = SimplifiedChinese;
};

void I18nLocaleTest::initTestCase()
{
    static const QMap<QString, Language> table = {
        {"zh_CN.UTF-8", SimplifiedChinese},
        {"zh_TW.UTF-8", TraditionalChinese},
        {"zh_HK.UTF-8", TraditionalChinese},
        {"zh_MO.UTF-8", TraditionalChinese},
        {"zh_SG.UTF-8", SimplifiedChinese},
        {"zh", SimplifiedChinese},
        {"en_US.UTF-8", English},
        {"en_GB.UTF-8", English},
        {"ja_JP.UTF-8", Japanese},
        {"ko_KR.UTF-8", Korean},
        {"fr_FR.UTF-8", SimplifiedChinese},
        {"C", SimplifiedChinese},
    };
    const QString locale = qEnvironmentVariable("LC_ALL");
    // A failure here stops the run before the tests, so the Simplified Chinese default of the
    // member never passes for a looked-up value.
    QVERIFY2(table.contains(locale), qPrintable("no row for LC_ALL=" + locale));
    m_expectedSystem = table.value(locale);
}

void I18nLocaleTest::systemLanguageFollowsTheLocale()
{
    QCOMPARE(I18nManager::getSystemLanguage(), m_expectedSystem);
}

void I18nLocaleTest::initializeYieldsTheDefaultToTheSystem_data()
{
    QTest::addColumn<int>("saved");
    QTest::addColumn<bool>("followsSystem");

    QTest::newRow("zh_CN follows the system") << int(SimplifiedChinese) << true;
    QTest::newRow("zh_TW stays") << int(TraditionalChinese) << false;
    QTest::newRow("en stays") << int(English) << false;
    QTest::newRow("ja stays") << int(Japanese) << false;
    QTest::newRow("ko stays") << int(Korean) << false;
}

void I18nLocaleTest::initializeYieldsTheDefaultToTheSystem()
{
    QFETCH(int, saved);
    QFETCH(bool, followsSystem);

    // Under ja_JP.UTF-8 a saved Simplified Chinese expects Japanese, while a saved English stays
    // English.
    const Language expected = followsSystem ? m_expectedSystem : Language(saved);
    const QString code = I18nManager::languageEnumToCode(expected);
    I18nManager manager;
    QSignalSpy changed(&manager, qOverload<const QString &>(&I18nManager::languageChanged));
    // Has to come before initialize, and fails the test if this exact message never arrives.
    QTest::ignoreMessage(QtDebugMsg, qPrintable("I18nManager initialized with language: " + code));
    manager.initialize(Language(saved));

    QCOMPARE(manager.getCurrentLanguageCode(), code);
    // One signal is due even when the result is zh_CN.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), code);
}

QTEST_GUILESS_MAIN(I18nLocaleTest)
#include "tst_i18n_locale.moc"
