/*
 * Drives the manager through code conversion, language switches and catalogue lookups, and judges
 * it by return values, signals, translated text and log messages. Before a test runs, init
 * redirects Qt messages into a shared log and makes a temporary folder the working folder; cleanup
 * undoes both and deletes the catalogues that the manager could find. Tests that need a
 * translation first write a small catalogue file and then load it through the manager. Several
 * expected texts depend on which folder wins the search: compiled-in resources, then the
 * application folder, then the working folder.
 */
#include "core/I18nManager.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtEndian>
#include <QtTest>

using namespace Zorvanta;

namespace {

// Writes a compiled translation catalogue holding one message, so that the tests can load
// real files from disk without a translation compiler on the machine.
bool writeCatalogue(const QString &path, const QByteArray &context, const QByteArray &source,
                    const QString &translation)
{
    // The format stores its numbers big-endian on every platform. The explicit length in append
    // keeps zero bytes, which would otherwise end the string.
    auto be32 = [](QByteArray &out, quint32 v) {
        char b[4];
        qToBigEndian(v, b);
        out.append(b, 4);
    };
    // Each block is a tag byte, a 32-bit length and the data. The 21 bytes of "Initialization
    // Failed" under tag 6 start with 06 00 00 00 15.
    auto block = [&](QByteArray &out, quint8 tag, const QByteArray &data) {
        out.append(char(tag));
        be32(out, quint32(data.size()));
        out.append(data);
    };

    // Translations are stored as UTF-16 with the high byte first, so "É" (U+00C9) becomes 00 C9. A
    // character outside the basic plane goes out as its two surrogates.
    QByteArray utf16;
    for (QChar c : translation) {
        utf16.append(char(c.unicode() >> 8));
        utf16.append(char(c.unicode() & 0xff));
    }
    QByteArray message;
    block(message, 3, utf16);   // translation
    block(message, 6, source);  // source text
    block(message, 7, context); // context
    message.append(char(1));    // end

    // Lookup key: the ELF hash of source text + (empty) comment.
    quint32 h = 0;
    // Each byte shifts the hash left by four bits; whatever reaches the top four bits is folded
    // back in and then cleared, so the result fits in 28 bits. "ab" gives 0x61, then 0x610 + 0x62
    // = 0x672. The loader computes the same hash, so any deviation makes the message impossible to
    // find.
    for (uchar k : source) {
        h = (h << 4) + k;
        const quint32 g = h & 0xf0000000;
        if (g)
            h ^= g >> 24;
        h &= ~g;
    }
    // Qt's lookup also replaces a zero hash with 1; an empty source text ends up here.
    if (!h)
        h = 1;
    QByteArray hashes;
    be32(hashes, h);
    // Offset of the message within the message block, zero because it is the first and only one.
    be32(hashes, 0);

    static const uchar magic[16] = {0x3c, 0xb8, 0x64, 0x18, 0xca, 0xef, 0x9c, 0x95,
                                    0xcd, 0x21, 0x1c, 0xbf, 0x60, 0xa1, 0xbd, 0xdd};
    // The signature goes in raw, without tag or length, ahead of the two tagged blocks.
    QByteArray file(reinterpret_cast<const char *>(magic), 16);
    block(file, 0x42, hashes);
    block(file, 0x69, message);

    QFile out(path);
    // The folder must already exist, since QFile does not create it. A failed open or a short
    // write gives false. The file is closed when out goes out of scope, so the caller can load it
    // at once.
    return out.open(QIODevice::WriteOnly) && out.write(file) == file.size();
}

} // namespace

class I18nManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void languageCodeToEnum_data();
    void languageCodeToEnum();
    void languageEnumToCodeAndFile_data();
    void languageEnumToCodeAndFile();
    void supportedLanguagesInCodeOrder();
    void currentLanguageName_data();
    void currentLanguageName();

    void compiledInCatalogueIsInstalledOnceForSimplifiedChinese();
    void missingFileSwitchesInFullEveryTime();
    void codeOverloadConvertsTheCode_data();
    void codeOverloadConvertsTheCode();
    void signalsFollowTheNewLanguageInOrder();

    void translateFallsBackToTheSourceText();
    void catalogueOnDiskIsFoundInTheWorkingFolder();
    void compiledInCatalogueWinsOverTheWorkingFolder();
    void applicationFolderWinsOverTheWorkingFolder();
    void onlyTheManagersTranslatorIsAsked();
    void destructorUninstallsItsTranslator();
    void loadTranslatorReplacesAnInstalledTranslator();

private:
    // Static because a Qt message handler is a plain function and has no test object to write to.
    static QStringList s_log;
    static void capture(QtMsgType type, const QMessageLogContext &, const QString &msg)
    {
        // Anything that is not a warning gets the "D " prefix, not just debug output. Nothing is
        // passed on to the previous handler, so checks on the log print it themselves when they
        // fail.
        s_log << (type == QtWarningMsg ? QStringLiteral("W ") : QStringLiteral("D ")) + msg;
    }
    // Counts entries equal to the whole line, prefix included; a partial text counts as zero.
    static int countLog(const QString &line) { return s_log.count(line); }
    // A catalogue translating "Initialization Failed" under "Zorvanta", in <working folder>/i18n.
    bool putInWorkingFolder(const QString &fileName, const QString &translation) const
    {
        // An existing folder also counts as success for mkpath, so a test may write several
        // catalogues.
        return QDir(m_dir.path()).mkpath("i18n")
            && writeCatalogue(m_dir.path() + "/i18n/" + fileName, "Zorvanta", "Initialization Failed", translation);
    }

    QtMessageHandler m_previousHandler = nullptr;
    QString m_savedCwd;
    // One folder serves all tests of the run and is deleted together with the test object.
    QTemporaryDir m_dir;
    // Set when a test writes outside the temporary folder, so that cleanup can find the file;
    // otherwise empty.
    QString m_appFolderFile;
};

QStringList I18nManagerTest::s_log;

void I18nManagerTest::init()
{
    // Runs before every test function and every data row, so no test sees messages of an earlier
    // one.
    s_log.clear();
    m_previousHandler = qInstallMessageHandler(capture);
    // Must be read before setCurrent below changes it.
    m_savedCwd = QDir::currentPath();
    // An empty working folder: no stray "i18n" catalogues next to the test run.
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir::setCurrent(m_dir.path()));
}

void I18nManagerTest::cleanup()
{
    // This also runs after a failed test, so later tests start from the normal handler and folder.
    qInstallMessageHandler(m_previousHandler);
    QDir::setCurrent(m_savedCwd);
    // Clears just the subfolder that the manager searches; other content stays until the temporary
    // folder itself goes.
    QDir(m_dir.path() + QStringLiteral("/i18n")).removeRecursively();
    if (!m_appFolderFile.isEmpty())
        QFile::remove(m_appFolderFile);
    // Without this, every later cleanup would try to delete the same file again.
    m_appFolderFile.clear();
}

void I18nManagerTest::languageCodeToEnum_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("language");

    // Both separators are accepted for the Chinese codes.
    QTest::newRow("zh_CN") << "zh_CN" << int(SimplifiedChinese);
    QTest::newRow("zh-CN") << "zh-CN" << int(SimplifiedChinese);
    QTest::newRow("zh_TW") << "zh_TW" << int(TraditionalChinese);
    QTest::newRow("zh-TW") << "zh-TW" << int(TraditionalChinese);
    QTest::newRow("en") << "en" << int(English);
    QTest::newRow("ja") << "ja" << int(Japanese);
    QTest::newRow("ko") << "ko" << int(Korean);
    // Matching is case-sensitive, and whatever is not recognised becomes Simplified Chinese,
    // including the empty string.
    QTest::newRow("upper case is unknown") << "EN" << int(SimplifiedChinese);
    QTest::newRow("language without region") << "zh" << int(SimplifiedChinese);
    QTest::newRow("zh_HK is no code") << "zh_HK" << int(SimplifiedChinese);
    QTest::newRow("empty") << "" << int(SimplifiedChinese);
    QTest::newRow("system") << "system" << int(SimplifiedChinese);
}

void I18nManagerTest::languageCodeToEnum()
{
    QFETCH(QString, code);
    QFETCH(int, language);
    QCOMPARE(int(I18nManager::languageCodeToEnum(code)), language);
}

void I18nManagerTest::languageEnumToCodeAndFile_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("file");

    // Plain numbers instead of enum names pin the numeric values too, so reordering the enum fails
    // here.
    QTest::newRow("0") << 0 << "zh_CN" << "qt_zh_CN.qm";
    QTest::newRow("1") << 1 << "zh_TW" << "qt_zh_TW.qm";
    QTest::newRow("2") << 2 << "en" << "qt_en.qm";
    QTest::newRow("3") << 3 << "ja" << "qt_ja.qm";
    QTest::newRow("4") << 4 << "ko" << "qt_ko.qm";
    // Values outside the enum fall back to the Simplified Chinese code and file.
    QTest::newRow("out of range") << 7 << "zh_CN" << "qt_zh_CN.qm";
    QTest::newRow("negative") << -1 << "zh_CN" << "qt_zh_CN.qm";
}

void I18nManagerTest::languageEnumToCodeAndFile()
{
    QFETCH(int, language);
    QFETCH(QString, code);
    QFETCH(QString, file);
    I18nManager manager;
    QCOMPARE(I18nManager::languageEnumToCode(Language(language)), code);
    QCOMPARE(manager.getTranslationFile(Language(language)), file);
}

void I18nManagerTest::supportedLanguagesInCodeOrder()
{
    I18nManager manager;
    const QMap<QString, QString> languages = manager.getSupportedLanguages();
    // QMap sorts by key, so the order follows the codes, not the enum. Names are compared in that
    // same order, which ties each name to its code.
    QCOMPARE(languages.keys(), QStringList({"en", "ja", "ko", "zh_CN", "zh_TW"}));
    QCOMPARE(languages.values(), QStringList({"English", "日本語", "한국어", "简体中文", "繁體中文"}));
}

void I18nManagerTest::currentLanguageName_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("name");

    QTest::newRow("zh_CN") << int(SimplifiedChinese) << "简体中文";
    QTest::newRow("zh_TW") << int(TraditionalChinese) << "繁體中文";
    QTest::newRow("en") << int(English) << "English";
    QTest::newRow("ja") << int(Japanese) << "日本語";
    QTest::newRow("ko") << int(Korean) << "한국어";
    QTest::newRow("out of range") << 9 << "简体中文";
}

void I18nManagerTest::currentLanguageName()
{
    QFETCH(int, language);
    QFETCH(QString, name);
    I18nManager manager;
    manager.switchLanguage(Language(language));
    QCOMPARE(manager.getCurrentLanguageName(), name);
}

void I18nManagerTest::compiledInCatalogueIsInstalledOnceForSimplifiedChinese()
{
    I18nManager manager;
    // Two signals share one name, so qOverload has to pick the one to watch.
    QSignalSpy byLanguage(&manager, qOverload<Language>(&I18nManager::languageChanged));
    QSignalSpy byCode(&manager, qOverload<const QString &>(&I18nManager::languageChanged));

    // Starts on zh_CN without a translator, so the first switch runs in full.
    QVERIFY(manager.switchLanguage(SimplifiedChinese));
    QCOMPARE(byLanguage.count(), 1);
    QCOMPARE(byCode.count(), 1);
    QCOMPARE(byCode.at(0).at(0).toString(), QStringLiteral("zh_CN"));
    QVERIFY2(s_log.contains("D Loaded translation file: :/i18n/qt_zh_CN.qm"), qPrintable(s_log.join('\n')));
    // A hit in the resources ends the search, so there is a single attempt.
    QCOMPARE(countLog("D Trying to load translation file: :/i18n/qt_zh_CN.qm"), 1);

    // Emptied so that the exact comparison below sees just the second switch, and proves that it
    // neither searches nor reloads.
    s_log.clear();
    QVERIFY(manager.switchLanguage(SimplifiedChinese));
    QCOMPARE(byLanguage.count(), 1);
    QCOMPARE(byCode.count(), 1);
    QCOMPARE(s_log, QStringList({"D Language already set to: zh_CN"}));
}

void I18nManagerTest::missingFileSwitchesInFullEveryTime()
{
    I18nManager manager;
    QSignalSpy byLanguage(&manager, qOverload<Language>(&I18nManager::languageChanged));
    QSignalSpy byCode(&manager, qOverload<const QString &>(&I18nManager::languageChanged));

    // No folder holds qt_en.qm, yet the switch succeeds. With no translator loaded, the repeated
    // call is not cut short as "already set" and emits both signals again.
    QVERIFY(manager.switchLanguage(English));
    QVERIFY(manager.switchLanguage(English));

    QCOMPARE(byLanguage.count(), 2);
    QCOMPARE(byCode.count(), 2);
    // Index 1 is the second switch, index 0 the first.
    QCOMPARE(byLanguage.at(1).at(0).value<Language>(), English);
    QCOMPARE(byCode.at(1).at(0).toString(), QStringLiteral("en"));
    QCOMPARE(countLog("W UI translator not loaded for language: 2 (server i18n catalog still switches)"), 2);
    QCOMPARE(countLog("W Failed to load translation file: qt_en.qm"), 2);
    QCOMPARE(countLog("D Language switched to: en"), 2);
    // All three folders are tried, the compiled-in resources first.
    const QStringList tried = s_log.filter("D Trying to load translation file:");
    // Three folders for each of the two switches.
    QCOMPARE(tried.size(), 6);
    QCOMPARE(tried.at(0), QStringLiteral("D Trying to load translation file: :/i18n/qt_en.qm"));
    QCOMPARE(tried.at(1), "D Trying to load translation file: " + QCoreApplication::applicationDirPath() + "/i18n/qt_en.qm");
    QCOMPARE(tried.at(2), "D Trying to load translation file: " + QDir::currentPath() + "/i18n/qt_en.qm");
    QCOMPARE(manager.getCurrentLanguageCode(), QStringLiteral("en"));
}

void I18nManagerTest::codeOverloadConvertsTheCode_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("current");

    QTest::newRow("dash form") << "zh-TW" << "zh_TW";
    QTest::newRow("ja") << "ja" << "ja";
    QTest::newRow("unknown falls back") << "EN" << "zh_CN";
}

void I18nManagerTest::codeOverloadConvertsTheCode()
{
    QFETCH(QString, code);
    QFETCH(QString, current);
    I18nManager manager;
    // Moves away from the initial zh_CN first; otherwise the "EN" row would pass even if the
    // second switch did nothing.
    manager.switchLanguage(Korean);
    QVERIFY(manager.switchLanguage(code));
    QCOMPARE(manager.getCurrentLanguageCode(), current);
}

void I18nManagerTest::signalsFollowTheNewLanguageInOrder()
{
    I18nManager manager;
    QStringList seen;
    // Runs directly inside switchLanguage, so the code it reads shows that the new language is
    // already in place when the signal goes out.
    connect(&manager, qOverload<Language>(&I18nManager::languageChanged), this, [&](Language language) {
        seen << QStringLiteral("enum %1 current %2").arg(int(language)).arg(manager.getCurrentLanguageCode());
    });
    connect(&manager, qOverload<const QString &>(&I18nManager::languageChanged), this, [&](const QString &code) {
        seen << QStringLiteral("code %1").arg(code);
    });

    manager.switchLanguage(Japanese);
    // The enum signal comes before the code signal; listeners may rely on that order.
    QCOMPARE(seen, QStringList({"enum 3 current ja", "code ja"}));
}

void I18nManagerTest::translateFallsBackToTheSourceText()
{
    I18nManager manager;
    QCOMPARE(manager.translate("Zorvanta", "Initialization Failed"), QStringLiteral("Initialization Failed"));
    // A null source text gives an empty string instead of a crash.
    QCOMPARE(manager.translate("Zorvanta", nullptr), QString());

    manager.switchLanguage(SimplifiedChinese); // the empty compiled-in catalogue
    // Proves that a catalogue is loaded, so the next comparison tests a missing entry and not a
    // missing file.
    QVERIFY(s_log.contains("D Loaded translation file: :/i18n/qt_zh_CN.qm"));
    QCOMPARE(manager.translate("Zorvanta", "Initialization Failed"), QStringLiteral("Initialization Failed"));
    // Source texts need not be ASCII; they have to survive the round trip as UTF-8.
    QCOMPARE(manager.tr("无法连接"), QStringLiteral("无法连接"));
}

void I18nManagerTest::catalogueOnDiskIsFoundInTheWorkingFolder()
{
    const QString path = m_dir.path() + "/i18n/qt_ja.qm";
    QVERIFY(putInWorkingFolder("qt_ja.qm", QStringLiteral("初期化に失敗しました")));

    I18nManager manager;
    // Loads without switching, so the translator is tested apart from the current language and its
    // signals.
    QVERIFY(manager.loadTranslator(Japanese));
    QVERIFY2(s_log.contains("D Loaded translation file: " + path), qPrintable(s_log.join('\n')));
    QCOMPARE(manager.translate("Zorvanta", "Initialization Failed"), QStringLiteral("初期化に失敗しました"));
    // Finds the message without naming a context, although it is stored under "Zorvanta"; the
    // "Other" context below misses it.
    QCOMPARE(manager.tr("Initialization Failed"), QStringLiteral("初期化に失敗しました"));
    QCOMPARE(manager.translate("Other", "Initialization Failed"), QStringLiteral("Initialization Failed"));
    QCOMPARE(manager.tr("Not in the catalogue"), QStringLiteral("Not in the catalogue"));
    QCOMPARE(manager.translate("Zorvanta", nullptr), QString());
    QCOMPARE(manager.translate(nullptr, "Initialization Failed"), QStringLiteral("Initialization Failed"));

    manager.removeTranslator();
    QCOMPARE(manager.tr("Initialization Failed"), QStringLiteral("Initialization Failed"));
    // Asking the application directly shows that the translator is gone there too, not just inside
    // the manager.
    QCOMPARE(QCoreApplication::translate("Zorvanta", "Initialization Failed"), QStringLiteral("Initialization Failed"));
}

void I18nManagerTest::compiledInCatalogueWinsOverTheWorkingFolder()
{
    // The compiled-in catalogue has no entry for this text. If the file on disk won, its
    // translation would appear instead of the source text.
    QVERIFY(putInWorkingFolder("qt_zh_CN.qm", QStringLiteral("初始化失败")));

    I18nManager manager;
    QVERIFY(manager.loadTranslator(SimplifiedChinese));
    QCOMPARE(manager.tr("Initialization Failed"), QStringLiteral("Initialization Failed"));
    QCOMPARE(s_log.filter("Trying to load").size(), 1);
}

void I18nManagerTest::applicationFolderWinsOverTheWorkingFolder()
{
    const QString appFolder = QCoreApplication::applicationDirPath() + "/i18n";
    QVERIFY(QDir().mkpath(appFolder));
    // Remembered before the file is written, so cleanup removes it even if a later check ends the
    // test early.
    m_appFolderFile = appFolder + "/qt_ja.qm";
    QVERIFY(writeCatalogue(m_appFolderFile, "Zorvanta", "Initialization Failed", QStringLiteral("アプリ側")));
    QVERIFY(putInWorkingFolder("qt_ja.qm", QStringLiteral("作業フォルダー側")));

    I18nManager manager;
    QVERIFY(manager.loadTranslator(Japanese));
    QCOMPARE(manager.tr("Initialization Failed"), QStringLiteral("アプリ側"));
    QVERIFY2(s_log.contains("D Loaded translation file: " + m_appFolderFile), qPrintable(s_log.join('\n')));
    // The resources miss and the application folder hits, so the working folder is not tried.
    QCOMPARE(s_log.filter("Trying to load").size(), 2);
}

void I18nManagerTest::onlyTheManagersTranslatorIsAsked()
{
    // Kept out of "i18n", where the manager's own search would look.
    QVERIFY(QDir(m_dir.path()).mkpath("other"));
    const QString otherPath = m_dir.path() + "/other/other.qm";
    QVERIFY(writeCatalogue(otherPath, "Zorvanta", "Initialization Failed", QStringLiteral("Échec")));
    QTranslator other;
    QVERIFY(other.load(otherPath));
    // Installed for the whole application, as another component might do.
    QCoreApplication::installTranslator(&other);

    I18nManager manager;
    manager.switchLanguage(SimplifiedChinese);
    // The application passes over the manager's catalogue, which lacks the text, and gets the
    // answer from the other translator. The manager asks just its own and returns the source text.
    QCOMPARE(QCoreApplication::translate("Zorvanta", "Initialization Failed"), QStringLiteral("Échec"));
    QCOMPARE(manager.tr("Initialization Failed"), QStringLiteral("Initialization Failed"));

    // Taken out again so that later tests do not get "Échec" from the application.
    QCoreApplication::removeTranslator(&other);
}

void I18nManagerTest::destructorUninstallsItsTranslator()
{
    QVERIFY(putInWorkingFolder("qt_ko.qm", QStringLiteral("초기화 실패")));

    // Created on the heap so that it can be destroyed before the last comparison.
    auto *manager = new I18nManager;
    manager->switchLanguage(Korean);
    // Shows that the translator was really installed; without this the check after the delete
    // could pass for nothing.
    QCOMPARE(QCoreApplication::translate("Zorvanta", "Initialization Failed"), QStringLiteral("초기화 실패"));
    delete manager;
    QCOMPARE(QCoreApplication::translate("Zorvanta", "Initialization Failed"), QStringLiteral("Initialization Failed"));
}

void I18nManagerTest::loadTranslatorReplacesAnInstalledTranslator()
{
    // The translation differs from the English source text, so a translator left behind would be
    // noticed.
    QVERIFY(putInWorkingFolder("qt_en.qm", QStringLiteral("Start-up failed")));

    I18nManager manager;
    QVERIFY(manager.loadTranslator(English));
    QCOMPARE(QCoreApplication::translate("Zorvanta", "Initialization Failed"), QStringLiteral("Start-up failed"));

    // A second load must not leave the first translator behind in the application.
    QVERIFY(manager.loadTranslator(SimplifiedChinese));
    // Removes the second translator. If the first were still installed, the application would
    // answer "Start-up failed" below.
    manager.removeTranslator();
    QCOMPARE(QCoreApplication::translate("Zorvanta", "Initialization Failed"), QStringLiteral("Initialization Failed"));
}

// Creates a QCoreApplication without a GUI, which the application folder path and the installed
// translators depend on.
QTEST_GUILESS_MAIN(I18nManagerTest)
#include "tst_i18n_manager.moc"
