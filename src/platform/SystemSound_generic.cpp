/*
 * Makes the tone player the system player, a new one per call.
 */
#include "platform/NotificationSound.h"
#include "platform/TonePlayer.h"

namespace Zorvanta::Platform {

std::shared_ptr<SoundPlayer> createSystemSoundPlayer()
{
    return std::make_shared<TonePlayer>();
}

} // namespace Zorvanta::Platform
