// Qt's own texts (standard buttons, the file dialog) speak the client's language.
#include "MainWindowFixture.h"

#include "core/I18nManager.h"
#include "core/LogWindow.h"
#include "support/SettingsSandbox.h"
#include "ui/main/MainWindow.h"

#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

using namespace Zorvanta;

namespace {

// What Qt's installed catalogue says for the text; the text itself for English.
QString catalogueText(const QString &code, const char *context, const char *source)
{
    QTranslator catalogue;
    if (code != QLatin1String("en")
        && catalogue.load(QStringLiteral("qtbase_") + code, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        const QString translated = catalogue.translate(context, source);
        if (!translated.isEmpty())
            return translated;
    }
    return QString::fromLatin1(source);
}

// Texts of the visible labels and buttons of a window.
QStringList shownTexts(const QWidget &window)
{
    QStringList texts;
    for (const QLabel *label : window.findChildren<QLabel *>())
        if (label->isVisible() && !label->text().isEmpty())
            texts << label->text();
    for (const QAbstractButton *button : window.findChildren<QAbstractButton *>())
        if (button->isVisible() && !button->text().isEmpty())
            texts << button->text();
    return texts;
}

} // namespace

class QtTranslationsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void signOutQuestionButtonsFollowTheLanguage_data();
    void signOutQuestionButtonsFollowTheLanguage();
    void fileDialogShowsNoEnglishLabel_data();
    void fileDialogShowsNoEnglishLabel();

private:
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
};

void QtTranslationsTest::initTestCase()
{
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    prepareWindowTests();
}

void QtTranslationsTest::cleanupTestCase()
{
    I18nManager::instance()->switchLanguage(SimplifiedChinese);
}

// Rows in order: English last proves that Qt's catalogue goes when the language changes.
void QtTranslationsTest::signOutQuestionButtonsFollowTheLanguage_data()
{
    QTest::addColumn<QString>("code");
    QTest::newRow("zh_CN") << "zh_CN";
    QTest::newRow("zh_TW") << "zh_TW";
    QTest::newRow("ja") << "ja";
    QTest::newRow("en after the others") << "en";
}

void QtTranslationsTest::signOutQuestionButtonsFollowTheLanguage()
{
    QFETCH(QString, code);
    const QString yes = catalogueText(code, "QPlatformTheme", "&Yes");
    const QString no = catalogueText(code, "QPlatformTheme", "&No");
    if (code != QLatin1String("en"))
        QVERIFY2(yes != QLatin1String("&Yes") && no != QLatin1String("&No"),
                 "Qt's catalogue for this language is not installed (qt6-translations-l10n)");
    QVERIFY(I18nManager::instance()->switchLanguage(code));

    MainWindow window;
    MainWindowAccess in(window);
    QStringList buttons;
    QTimer::singleShot(0, &window, [&in] { in.trayLogout(); });
    QTimer::singleShot(100, qApp, [&buttons] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(top); box && box->isVisible()) {
                buttons << box->button(QMessageBox::Yes)->text() << box->button(QMessageBox::No)->text();
                box->button(QMessageBox::No)->click();
            }
        }
    });
    QTimer::singleShot(1500, qApp, [] { QCoreApplication::exit(7); });
    QCOMPARE(QCoreApplication::exec(), 7);
    QCOMPARE(buttons, (QStringList{yes, no}));
}

void QtTranslationsTest::fileDialogShowsNoEnglishLabel_data()
{
    QTest::addColumn<QString>("code");
    QTest::newRow("zh_CN") << "zh_CN";
    QTest::newRow("zh_TW") << "zh_TW";
}

void QtTranslationsTest::fileDialogShowsNoEnglishLabel()
{
    QFETCH(QString, code);
    QVERIFY(I18nManager::instance()->switchLanguage(code));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());

    QFileDialog dialog(nullptr, QStringLiteral("选择文件"), folder.path());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    const QStringList texts = shownTexts(dialog);
    QVERIFY(texts.size() >= 4);
    // A lone letter is a mnemonic, as in "打开(&O)"; a word is English.
    static const QRegularExpression englishWord(QStringLiteral("[A-Za-z]{2,}"));
    QStringList english;
    for (const QString &text : texts)
        if (text.contains(englishWord))
            english << text;
    QVERIFY2(english.isEmpty(), qPrintable(english.join(QStringLiteral(" | "))));
}

QTEST_MAIN(QtTranslationsTest)
#include "tst_qt_translations.moc"
