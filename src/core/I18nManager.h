#pragma once

#include <QMap>
#include <QObject>
#include <QString>

class QTranslator;

namespace Zorvanta {

// A fixed underlying type keeps out-of-range values (treated as zh_CN) well-defined.
enum Language : int {
    SimplifiedChinese = 0,
    TraditionalChinese = 1,
    English = 2,
    Japanese = 3,
    Korean = 4
};

// The manager's own tr() asks only its translator under "Zorvanta"; Q_OBJECT's static tr()
// would make every one-argument call ambiguous, so it is left out of this class.
#pragma push_macro("QT_TR_FUNCTIONS")
#undef QT_TR_FUNCTIONS
#define QT_TR_FUNCTIONS

// Process-wide localisation: the current language, the Qt translator of the user-interface
// texts and the built-in catalogue of server messages ("i18n." keys).
class I18nManager : public QObject
{
    Q_OBJECT

public:
    static I18nManager *instance();

    explicit I18nManager(QObject *parent = nullptr);
    ~I18nManager() override;

    void initialize(Language language);
    static Language getSystemLanguage();

    bool switchLanguage(Language language);
    bool switchLanguage(const QString &languageCode);

    QString getCurrentLanguageCode() const;
    QString getCurrentLanguageName() const;

    static Language languageCodeToEnum(const QString &code);
    static QString languageEnumToCode(Language language);

    QMap<QString, QString> getSupportedLanguages() const;
    QString getTranslationFile(Language language) const;

    bool loadTranslator(Language language);
    void removeTranslator();
    // Qt's own texts (standard buttons, file dialog) from Qt's translations folder.
    bool loadQtTranslator(Language language);
    void removeQtTranslator();

    QString translate(const char *context, const char *sourceText) const;
    QString tr(const char *sourceText) const;

    // A text beginning with "i18n." is a catalogue key, optionally followed by "|"-separated
    // arguments that fill "{0}", "{1}", ...; any other text comes back unchanged.
    QString translateServerMessage(const QString &text) const;
    // The whole text is the key; each parameter fills its "{name}" placeholder.
    QString translateServerMessage(const QString &key, const QMap<QString, QString> &params) const;
    // "robot" and "agent" (any case) become the default nicknames; other names are trimmed and
    // translated when they are keys.
    static QString translateDisplayName(const QString &name);

signals:
    void languageChanged(Zorvanta::Language language);
    void languageChanged(const QString &languageCode);

private:
    static I18nManager *s_instance;

    QTranslator *m_translator = nullptr;
    QTranslator *m_qtTranslator = nullptr;
    Language m_currentLanguage = SimplifiedChinese;
    QMap<Language, QString> m_translationFiles;
};

#pragma pop_macro("QT_TR_FUNCTIONS")

} // namespace Zorvanta
