/*
 * Turns texts into the current language by two routes: Qt translators serve the interface, and a
 * built-in catalogue serves messages beginning with "i18n.". A language switch replaces both
 * translators, sets the default locale, stores the language and only then emits its two signals.
 * The catalogue route depends on the stored language alone, so server messages change even where
 * no translation file loads. Translators need an existing QCoreApplication; without one, interface
 * texts come back as written in the source.
 */
#include "core/I18nManager.h"

#include "core/PeerText.h"
#include "core/ServerMessageCatalogue.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringList>
#include <QTranslator>

#include <optional>

namespace Zorvanta {

namespace {

constexpr QLatin1String kKeyPrefix("i18n.");

// Clears the caller's own pointer through the reference, so a second call finds null and does
// nothing.
void uninstall(QTranslator *&translator)
{
    if (!translator)
        return;
    // The manager can outlive the application object, and then there is no installed list to take
    // the translator from.
    if (QCoreApplication::instance())
        QCoreApplication::removeTranslator(translator);
    delete translator;
    translator = nullptr;
}

// Each "{name}" of the catalogue entry that `valueOf` knows becomes its value, in one pass over
// the entry: a value's own braces are text, so no argument can fill or double another. The result
// is bounded like any peer text.
template <typename ValueOf>
QString filled(const QString &entry, ValueOf valueOf)
{
    QString result;
    // Marks how much of the entry is already in the result. An unknown name leaves it alone, so
    // its braces are copied later as plain text. With "Hi {0}!" and "Ann", start is 3 and close is
    // 5: "Hi " and "Ann" are added, copied becomes 6, and the tail adds "!".
    qsizetype copied = 0;
    for (qsizetype open = entry.indexOf(QLatin1Char('{')); open >= 0;) {
        const qsizetype close = entry.indexOf(QLatin1Char('}'), open + 1);
        // A brace without a partner ends the scan; the rest is copied as it stands.
        if (close < 0)
            break;
        // "{{0}}" holds the placeholder "{0}": the name starts after the last "{" before the "}".
        const qsizetype start = entry.lastIndexOf(QLatin1Char('{'), close);
        const std::optional<QString> value = valueOf(QStringView(entry).sliced(start + 1, close - start - 1));
        if (value) {
            result += QStringView(entry).sliced(copied, start - copied);
            result += *value;
            copied = close + 1;
        }
        open = entry.indexOf(QLatin1Char('{'), close + 1);
    }
    result += QStringView(entry).sliced(copied);
    return PeerText::bounded(result);
}

// The argument a positional name ("0", "1", ... in plain decimal) stands for, if given.
std::optional<QString> argumentNamed(QStringView name, const QList<QStringView> &parts)
{
    // A leading zero is refused, so "{01}" stays as text and each argument has a single spelling.
    if (name.isEmpty() || (name.size() > 1 && name.front() == QLatin1Char('0')))
        return std::nullopt;
    for (QChar c : name) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    // A digit run too long for 64 bits clears ok, and its placeholder stays as text too.
    bool ok = false;
    const qsizetype index = name.toLongLong(&ok);
    // parts.at(0) is the key.
    if (!ok || index >= parts.size() - 1)
        return std::nullopt;
    // "i18n.x|Ann|5" has three parts: "{1}" gives "5", while "{2}" is turned away above because 2
    // is not below 2.
    return parts.at(index + 1).toString();
}

} // namespace

I18nManager *I18nManager::s_instance = nullptr;

// Made on first use without a lock, so the first call must not race another. A manager constructed
// directly does not become this one.
I18nManager *I18nManager::instance()
{
    if (!s_instance)
        s_instance = new I18nManager();
    return s_instance;
}

I18nManager::I18nManager(QObject *parent)
    : QObject(parent)
{
    for (Language language : {SimplifiedChinese, TraditionalChinese, English, Japanese, Korean})
        m_translationFiles.insert(language, QStringLiteral("qt_%1.qm").arg(languageEnumToCode(language)));
}

I18nManager::~I18nManager()
{
    removeTranslator();
    removeQtTranslator();
}

// On a Japanese system, SimplifiedChinese passed in gives Japanese, whereas Korean stays Korean.
// switchLanguage() has no such rule and takes SimplifiedChinese as given.
void I18nManager::initialize(Language language)
{
    const Language systemLanguage = getSystemLanguage();
    // Simplified Chinese is the default, so it yields to any other system language.
    const Language chosen =
        (language == SimplifiedChinese && systemLanguage != SimplifiedChinese) ? systemLanguage : language;
    switchLanguage(chosen);
    qDebug().noquote() << "I18nManager initialized with language:" << getCurrentLanguageCode();
}

Language I18nManager::getSystemLanguage()
{
    const QString name = QLocale::system().name();
    // The "C" locale has a one-letter name and ends here.
    if (name.size() < 2)
        return SimplifiedChinese;

    const QString language = name.left(2);
    if (language == QLatin1String("zh")) {
        // Skips "zh_", so "zh_HK" leaves "HK".
        const QString region = name.mid(3);
        if (region == QLatin1String("TW") || region == QLatin1String("HK") || region == QLatin1String("MO"))
            return TraditionalChinese;
        return SimplifiedChinese;
    }
    // "en", "ja" and "ko" are codes of their own; anything else falls back to zh_CN.
    return languageCodeToEnum(language);
}

// Returns true even when neither catalogue loads, so the result does not tell whether interface
// texts are translated.
bool I18nManager::switchLanguage(Language language)
{
    const QString code = languageEnumToCode(language);
    // The language starts as SimplifiedChinese with nothing loaded, so the pointer is tested too;
    // otherwise the first switch to it would be skipped. After a failed load, the same test lets a
    // repeated call try again.
    if (language == m_currentLanguage && m_translator) {
        qDebug().noquote() << "Language already set to:" << code;
        return true;
    }

    // Needed although loadTranslator() removes it as well: without an application, that method
    // returns before its own removal.
    removeTranslator();
    // Installed first, so that the client's own catalogue is asked before Qt's.
    loadQtTranslator(language);
    if (!loadTranslator(language)) {
        qWarning().noquote() << "UI translator not loaded for language:" << int(language)
                             << "(server i18n catalog still switches)";
    }

    // Qt's own dates and type names (in the file dialog, for one) follow the language too.
    QLocale::setDefault(QLocale(code));
    // Stored before the signals, so a slot that asks for the language or a server message gets the
    // new one. A slot connected to both signals runs twice per switch.
    m_currentLanguage = language;
    emit languageChanged(language);
    emit languageChanged(code);
    qDebug().noquote() << "Language switched to:" << code;
    return true;
}

// An unknown code such as "fr" is no failure: it switches to Simplified Chinese.
bool I18nManager::switchLanguage(const QString &languageCode)
{
    return switchLanguage(languageCodeToEnum(languageCode));
}

QString I18nManager::getCurrentLanguageCode() const
{
    return languageEnumToCode(m_currentLanguage);
}

// The two Chinese names pass through the installed translators and may follow the interface
// language; the others are fixed.
QString I18nManager::getCurrentLanguageName() const
{
    switch (m_currentLanguage) {
    case TraditionalChinese: return QCoreApplication::translate("QObject", "繁體中文");
    case English: return QStringLiteral("English");
    case Japanese: return QStringLiteral("日本語");
    case Korean: return QStringLiteral("한국어");
    default: return QCoreApplication::translate("QObject", "简体中文");
    }
}

// Matching is exact and case-sensitive: "EN" and "en_US" both give SimplifiedChinese. Chinese
// codes are taken with an underscore or a hyphen, but languageEnumToCode() writes only the
// underscore.
Language I18nManager::languageCodeToEnum(const QString &code)
{
    if (code == QLatin1String("zh_CN") || code == QLatin1String("zh-CN"))
        return SimplifiedChinese;
    if (code == QLatin1String("zh_TW") || code == QLatin1String("zh-TW"))
        return TraditionalChinese;
    if (code == QLatin1String("en"))
        return English;
    if (code == QLatin1String("ja"))
        return Japanese;
    if (code == QLatin1String("ko"))
        return Korean;
    return SimplifiedChinese;
}

QString I18nManager::languageEnumToCode(Language language)
{
    switch (language) {
    case TraditionalChinese: return QStringLiteral("zh_TW");
    case English: return QStringLiteral("en");
    case Japanese: return QStringLiteral("ja");
    case Korean: return QStringLiteral("ko");
    default: return QStringLiteral("zh_CN");
    }
}

// QMap sorts by key, so iteration gives en, ja, ko, zh_CN, zh_TW, not the order written here.
QMap<QString, QString> I18nManager::getSupportedLanguages() const
{
    return {
        {QStringLiteral("zh_CN"), QStringLiteral("简体中文")},
        {QStringLiteral("zh_TW"), QStringLiteral("繁體中文")},
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("ja"), QStringLiteral("日本語")},
        {QStringLiteral("ko"), QStringLiteral("한국어")},
    };
}

QString I18nManager::getTranslationFile(Language language) const
{
    return m_translationFiles.value(language, QStringLiteral("qt_zh_CN.qm"));
}

// Changes only the interface translator: called on its own, it leaves the current language and
// server messages as they were and emits nothing.
bool I18nManager::loadTranslator(Language language)
{
    if (!QCoreApplication::instance()) {
        qWarning() << "No QApplication instance";
        return false;
    }

    // A translator left installed here could never be removed again.
    removeTranslator();
    m_translator = new QTranslator(this);

    const QString fileName = getTranslationFile(language);
    // The first folder that yields a file wins, so the embedded resource goes before files on
    // disk.
    const QStringList folders = {
        QStringLiteral(":/i18n"),
        QCoreApplication::applicationDirPath() + QStringLiteral("/i18n"),
        QDir::currentPath() + QStringLiteral("/i18n"),
    };
    for (const QString &folder : folders) {
        const QString path = QDir(folder).absoluteFilePath(fileName);
        qDebug().noquote() << "Trying to load translation file:" << path;
        // QTranslator::load also tries shortened forms of the name, so the file taken may differ
        // from the logged path.
        if (m_translator->load(fileName, folder)) {
            // installTranslator reports false for an empty catalogue, yet installs it.
            QCoreApplication::installTranslator(m_translator);
            qDebug().noquote() << "Loaded translation file:" << path;
            return true;
        }
    }

    qWarning().noquote() << "Failed to load translation file:" << fileName;
    // Never installed, so deleting is enough. The null makes translate() fall back to the source
    // text.
    delete m_translator;
    m_translator = nullptr;
    return false;
}

void I18nManager::removeTranslator()
{
    uninstall(m_translator);
}

// True with no translator held is the normal outcome for English; the previous language's
// catalogue has been removed by then.
bool I18nManager::loadQtTranslator(Language language)
{
    removeQtTranslator();
    if (!QCoreApplication::instance())
        return false;
    // English is the language Qt is written in: no catalogue needed.
    if (language == English)
        return true;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QString fileName = QStringLiteral("qtbase_") + languageEnumToCode(language);
    m_qtTranslator = new QTranslator(this);
    if (!m_qtTranslator->load(fileName, folder)) {
        qWarning().noquote() << "Qt's own translation not found:" << QDir(folder).filePath(fileName + ".qm");
        delete m_qtTranslator;
        m_qtTranslator = nullptr;
        return false;
    }
    QCoreApplication::installTranslator(m_qtTranslator);
    return true;
}

void I18nManager::removeQtTranslator()
{
    uninstall(m_qtTranslator);
}

// Asks this manager's own translator directly, so Qt's catalogue never answers here. An empty
// translation counts as missing.
QString I18nManager::translate(const char *context, const char *sourceText) const
{
    if (!sourceText)
        return QString();
    if (m_translator) {
        const QString translated = m_translator->translate(context, sourceText);
        if (!translated.isEmpty())
            return translated;
    }
    return QString::fromUtf8(sourceText);
}

QString I18nManager::tr(const char *sourceText) const
{
    return translate("Zorvanta", sourceText);
}

QString I18nManager::translateServerMessage(const QString &text) const
{
    if (!text.startsWith(kKeyPrefix))
        return text;

    // Empty parts keep later arguments in place: in "i18n.x||b", "{0}" becomes nothing and "{1}"
    // becomes "b". The parts are views into the text, which must outlive them.
    const QList<QStringView> parts = QStringView(text).split(QLatin1Char('|'), Qt::KeepEmptyParts);
    const QString entry = ServerMessageCatalogue::lookup(m_currentLanguage, parts.first().toString());
    // An unknown key brings back the whole text, arguments included.
    if (entry.isEmpty())
        return text;
    return filled(entry, [&parts](QStringView name) { return argumentNamed(name, parts); });
}

QString I18nManager::translateServerMessage(const QString &key, const QMap<QString, QString> &params) const
{
    if (!key.startsWith(kKeyPrefix))
        return key;

    const QString entry = ServerMessageCatalogue::lookup(m_currentLanguage, key);
    if (entry.isEmpty())
        return key;
    return filled(entry, [&params](QStringView name) -> std::optional<QString> {
        const auto it = params.constFind(name.toString());
        // A missing parameter leaves "{name}" visible, whereas one present but empty removes it.
        if (it == params.constEnd())
            return std::nullopt;
        return it.value();
    });
}

// Trimming comes before the comparison, so " Robot " matches too.
QString I18nManager::translateDisplayName(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return trimmed;

    I18nManager *manager = instance();
    if (trimmed.compare(QLatin1String("robot"), Qt::CaseInsensitive) == 0)
        return manager->translateServerMessage(QStringLiteral("i18n.robot.nickname"));
    if (trimmed.compare(QLatin1String("agent"), Qt::CaseInsensitive) == 0)
        return manager->translateServerMessage(QStringLiteral("i18n.agent.nickname"));
    return manager->translateServerMessage(trimmed);
}

} // namespace Zorvanta
