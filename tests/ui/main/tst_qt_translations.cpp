// Qt's own texts (standard buttons, the file dialog) speak the client's language.
#include "MainWindowFixture.h"

#include "core/FileDialogs.h"
#include "core/I18nManager.h"
#include "core/LogWindow.h"
#include "support/SettingsSandbox.h"
#include "ui/main/MainWindow.h"

#include <QAbstractProxyModel>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>
#include <QtTest>

using namespace Zorvanta;

namespace {

// What Qt's installed catalogue says for the text; the text itself for English.
QString catalogueText(const QString &code, const char *context, const char *source)
{
    // The catalogue is loaded here but not installed, so looking a text up leaves the
    // application's own texts as they are. For "ja" the file asked for is qtbase_ja in Qt's
    // translations folder.
    QTranslator catalogue;
    if (code != QLatin1String("en")
        && catalogue.load(QStringLiteral("qtbase_") + code, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        const QString translated = catalogue.translate(context, source);
        // An empty result means the catalogue has no entry for the pair of context and source. The
        // English source is then returned, just as when the file cannot be loaded.
        if (!translated.isEmpty())
            return translated;
    }
    return QString::fromLatin1(source);
}

// Texts of the visible labels and buttons of a window.
QStringList shownTexts(const QWidget &window)
{
    // isVisible() holds only once the window is on the screen, so the caller shows it and waits
    // for it first. Before that the list would be empty.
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

// Each test takes its rows from the function of the same name ending in _data. The language is set
// on the one I18nManager, so it carries over from row to row and from test to test; each test
// therefore switches it before building a window.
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
    void fileDialogListingFollowsTheLanguage_data();
    void fileDialogListingFollowsTheLanguage();

private:
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
};

void QtTranslationsTest::initTestCase()
{
    // The sandbox comes before the window preparation, so that whatever this does already runs
    // with it in place. It then lasts as long as the test object.
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    prepareWindowTests();
}

void QtTranslationsTest::cleanupTestCase()
{
    // The rows end in other languages, so Simplified Chinese is set again at the end.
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
    // The expected texts are read straight from Qt's catalogue and not through I18nManager, so the
    // two sides of the comparison are found independently.
    const QString yes = catalogueText(code, "QPlatformTheme", "&Yes");
    const QString no = catalogueText(code, "QPlatformTheme", "&No");
    // Without the catalogue catalogueText() returns the English source. An untranslated box would
    // then match it and the row would pass without proving anything, so the row stops here.
    if (code != QLatin1String("en"))
        QVERIFY2(yes != QLatin1String("&Yes") && no != QLatin1String("&No"),
                 "Qt's catalogue for this language is not installed (qt6-translations-l10n)");
    QVERIFY(I18nManager::instance()->switchLanguage(code));

    MainWindow window;
    MainWindowAccess in(window);
    // Someone signed in: the question is asked only then.
    in.isLoggedIn() = true;
    QStringList buttons;
    // The call waits for exec(). If the question blocks in a loop of its own, that loop still
    // serves the two timers below.
    QTimer::singleShot(0, &window, [&in] { in.trayLogout(); });
    QTimer::singleShot(100, qApp, [&buttons] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(top); box && box->isVisible()) {
                // Yes comes before No, the order of the expected list. If no box is visible at
                // this moment the list stays empty and the last comparison fails.
                buttons << box->button(QMessageBox::Yes)->text() << box->button(QMessageBox::No)->text();
                box->button(QMessageBox::No)->click();
            }
        }
    });
    // The code 7 tells this planned end from an ordinary quit, which returns 0. exit() also ends
    // nested loops, so a question left open cannot hold the test up.
    QTimer::singleShot(1500, qApp, [] { QCoreApplication::exit(7); });
    QCOMPARE(QCoreApplication::exec(), 7);
    QCOMPARE(buttons, (QStringList{yes, no}));
}

void QtTranslationsTest::fileDialogShowsNoEnglishLabel_data()
{
    // Looking for Latin words finds untranslated texts only in languages written in another
    // script.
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
    // Qt then builds the dialog from its own widgets, whose labels and buttons can be searched. A
    // native dialog would offer none of them.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    const QStringList texts = shownTexts(dialog);
    // An empty list would pass the search for English words, so a fair number of texts must have
    // been found first.
    QVERIFY(texts.size() >= 4);
    // A lone letter is a mnemonic, as in "打开(&O)"; a word is English.
    static const QRegularExpression englishWord(QStringLiteral("[A-Za-z]{2,}"));
    QStringList english;
    for (const QString &text : texts)
        if (text.contains(englishWord))
            english << text;
    QVERIFY2(english.isEmpty(), qPrintable(english.join(QStringLiteral(" | "))));
}

void QtTranslationsTest::fileDialogListingFollowsTheLanguage_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("textType"); // what shared-mime-info calls a .txt file
    QTest::addColumn<QString>("date");     // the short date and time of the language
    // One or two digits are allowed for month and day here, while the ja row insists on two for
    // both.
    QTest::newRow("zh_CN") << "zh_CN" << "纯文本文档" << "^\\d{4}/\\d{1,2}/\\d{1,2} \\d{1,2}:\\d{2}$";
    QTest::newRow("zh_TW") << "zh_TW" << "純文字文件" << "^\\d{4}/\\d{1,2}/\\d{1,2} (上午|下午)\\d{1,2}:\\d{2}$";
    QTest::newRow("ja") << "ja" << "平文テキストドキュメント" << "^\\d{4}/\\d{2}/\\d{2} \\d{1,2}:\\d{2}$";
    QTest::newRow("ko") << "ko" << "일반 텍스트 문서" << "^\\d{2}\\. \\d{1,2}\\. \\d{1,2}\\. (오전|오후) \\d{1,2}:\\d{2}$";
    QTest::newRow("en after the others") << "en" << "plain text document"
                                         << "^\\d{1,2}/\\d{1,2}/\\d{2} \\d{1,2}:\\d{2}\\s(AM|PM)$";
}

// The type and date columns of Qt's own file dialog, as the client opens it.
void QtTranslationsTest::fileDialogListingFollowsTheLanguage()
{
    QFETCH(QString, code);
    QFETCH(QString, textType);
    QFETCH(QString, date);
    QVERIFY(I18nManager::instance()->switchLanguage(code));
    // The default locale must have followed the language. Both names come from QLocale because it
    // completes a bare code: "ja" becomes "ja_JP".
    QCOMPARE(QLocale().name(), QLocale(code).name());
    QTemporaryDir folder;
    // One folder and one text file give the two kinds of type text that are compared below.
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("sub")));
    QFile text(folder.filePath(QStringLiteral("a.txt")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("hi\n");
    text.close();

    QFileDialog dialog(nullptr, QStringLiteral("选择文件"), folder.path());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    // This comes before show(), so the first listing on the screen is already the localised one.
    FileDialogs::localise(dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // What the detail view shows, through whatever model it is given.
    auto *view = dialog.findChild<QTreeView *>();
    auto *files = dialog.findChild<QFileSystemModel *>();
    QVERIFY(view && files);
    // The cast gives null when the view sits directly on the file system model. The loops below
    // then use the source index as it is.
    auto *proxy = qobject_cast<QAbstractProxyModel *>(view->model());
    const QModelIndex root = files->index(folder.path());
    // QFileSystemModel reads a folder in the background, so its rows arrive some time after the
    // dialog is shown.
    QTRY_COMPARE(files->rowCount(root), 2);

    const QRegularExpression dateForm(date);
    QStringList shown;
    QStringList expected;
    // The order of the rows does not matter, because both lists are built from the same source
    // index in each pass.
    for (int row = 0; row < 2; ++row) {
        const QModelIndex source = files->index(row, 0, root);
        const QModelIndex name = proxy ? proxy->mapFromSource(source) : source;
        const QString shownDate = name.siblingAtColumn(3).data().toString();
        // A date in the right form is replaced by the word "date", as its digits differ from run
        // to run; one in a wrong form stays and shows up in the failure. A good English row reads
        // "a.txt|plain text document|date".
        shown << QStringList{name.data().toString(), name.siblingAtColumn(2).data().toString(),
                             dateForm.match(shownDate).hasMatch() ? QStringLiteral("date") : shownDate}
                     .join(QLatin1Char('|'));
        expected << QStringList{source.data().toString(),
                                files->isDir(source) ? catalogueText(code, "QFileDialog", "Folder") : textType,
                                QStringLiteral("date")}
                        .join(QLatin1Char('|'));
    }
    QCOMPARE(shown, expected);

    // Neither is cut: each column is wider than its texts (and the item's margins).
    const QFontMetrics metrics(view->font());
    for (int row = 0; row < 2; ++row) {
        const QModelIndex source = files->index(row, 0, root);
        const QModelIndex name = proxy ? proxy->mapFromSource(source) : source;
        for (int column : {2, 3}) {
            const QString text = name.siblingAtColumn(column).data().toString();
            // 12 px are added for the margins: a text 100 px wide needs a column of at least 112
            // px.
            QVERIFY2(metrics.horizontalAdvance(text) + 12 <= view->header()->sectionSize(column), qPrintable(text));
        }
    }
}

// The macro supplies main() with an application object. The moc output is included after it
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(QtTranslationsTest)
#include "tst_qt_translations.moc"
