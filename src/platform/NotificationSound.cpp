/*
 * Keeps one process-wide player, created by the first sound that finds none and reused until
 * useSoundPlayer replaces it.
 */
#include "platform/NotificationSound.h"

#include "core/LogWindow.h"

namespace Zorvanta::Platform {

namespace {

std::shared_ptr<SoundPlayer> &chosenPlayer()
{
    static std::shared_ptr<SoundPlayer> player;
    return player;
}

} // namespace

void useSoundPlayer(std::shared_ptr<SoundPlayer> player)
{
    chosenPlayer() = std::move(player);
}

void playNotificationSound(const QString &name)
{
    std::shared_ptr<SoundPlayer> &player = chosenPlayer();
    if (!player)
        player = createSystemSoundPlayer();
    const bool useDefault = name.isEmpty() || name == QLatin1String("default");
    // The warning gives the name as it was asked for, so a failed default shows as empty or
    // "default", not "Tink".
    if (!player->play(useDefault ? QStringLiteral("Tink") : name))
        LogWindow::warning(QStringLiteral("Notification"), QStringLiteral("无法播放提示音：%1").arg(name));
}

} // namespace Zorvanta::Platform
