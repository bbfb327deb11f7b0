#pragma once

#include "core/Theme.h"

#include <QString>

#include <optional>

namespace Zorvanta {

// The credentials of the legacy "User" group of the application's default settings store.
struct LegacyCredentials
{
    QString accessToken;
    QString refreshToken;
    QString uid;
    bool remember = false;
    QString language;
};

// The choices of the start-up that depend only on values, apart from the code that reads and
// writes them.
namespace StartupDecisions {

// Exactly "dark" or "light"; any other word, in any letter case, leaves it to the system.
std::optional<ThemeType> themeForWord(const QString &word);

// The legacy group is moved only into empty settings, and only when it was meant to be kept.
bool shouldMigrateLegacy(const QString &accessToken, const QString &userUid, const LegacyCredentials &legacy);

// The language the start-up switches to; empty when it switches to none. "system" follows the
// operating system, which the initialiser has already done.
QString languageToRestore(const QString &configLanguage, const QString &legacyLanguage);

// The language a sign-in through the dialog saves: the one in use, unless the user chose to
// follow the system.
QString languageToSave(const QString &configLanguage, const QString &currentLanguageCode);

// Whether the saved settings ask for an automatic sign-in.
bool autoLoginConfigured(bool autoLogin, const QString &accessToken, const QString &userUid);

} // namespace StartupDecisions

} // namespace Zorvanta
