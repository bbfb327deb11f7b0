/*
 * Answers the start-up's questions purely from the values passed in, reading and writing no
 * settings itself. The two language functions share one word that stands for following the system.
 */
#include "app/StartupDecisions.h"

namespace Zorvanta::StartupDecisions {

namespace {

const QString FollowSystem = QStringLiteral("system");

} // namespace

std::optional<ThemeType> themeForWord(const QString &word)
{
    if (word == QLatin1String("dark"))
        return Dark;
    if (word == QLatin1String("light"))
        return Light;
    return std::nullopt;
}

bool shouldMigrateLegacy(const QString &accessToken, const QString &userUid, const LegacyCredentials &legacy)
{
    // A single leftover token or uid in the settings is enough to block the move.
    return accessToken.isEmpty() && userUid.isEmpty() && legacy.remember && !legacy.accessToken.isEmpty()
           && !legacy.uid.isEmpty();
}

QString languageToRestore(const QString &configLanguage, const QString &legacyLanguage)
{
    // Tested before the fallback: "system" must win over a legacy language, while an empty setting
    // gives way to it.
    if (configLanguage == FollowSystem)
        return QString();
    return configLanguage.isEmpty() ? legacyLanguage : configLanguage;
}

QString languageToSave(const QString &configLanguage, const QString &currentLanguageCode)
{
    return configLanguage == FollowSystem ? configLanguage : currentLanguageCode;
}

bool autoLoginConfigured(bool autoLogin, const QString &accessToken, const QString &userUid)
{
    return autoLogin && !accessToken.isEmpty() && !userUid.isEmpty();
}

} // namespace Zorvanta::StartupDecisions
