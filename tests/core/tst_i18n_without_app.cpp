/*
 * Checks that I18nManager still changes language when no application object exists: loading a
 * translator fails, yet the switch succeeds and translate() gives back the source text.
 */
#include "core/I18nManager.h"

#include <QtTest>

using namespace Zorvanta;

// Runs without any application object: the manager must still switch, only without a translator.
class I18nWithoutAppTest : public QObject
{
    Q_OBJECT

private slots:
    void switchesWithoutATranslator()
    {
        QVERIFY(!QCoreApplication::instance());
        I18nManager manager;

        QTest::ignoreMessage(QtWarningMsg, "No QApplication instance");
        QVERIFY(!manager.loadTranslator(SimplifiedChinese));

        // Both warnings have to arrive, since QtTest fails a test whose expected message never
        // comes.
        QTest::ignoreMessage(QtWarningMsg, "No QApplication instance");
        QTest::ignoreMessage(QtWarningMsg, "UI translator not loaded for language: 3 (server i18n catalog still switches)");
        QVERIFY(manager.switchLanguage(Japanese));
        QCOMPARE(manager.getCurrentLanguageCode(), QStringLiteral("ja"));
        QCOMPARE(manager.translate("Zorvanta", "Initialization Failed"), QStringLiteral("Initialization Failed"));
        manager.removeTranslator();
    }
};

// This macro creates no application object, which the first check relies on.
QTEST_APPLESS_MAIN(I18nWithoutAppTest)
#include "tst_i18n_without_app.moc"
