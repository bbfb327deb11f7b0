#pragma once

#include <QString>

#include <memory>

namespace Zorvanta::Platform {

// Plays a named notification sound ("Tink", "Glass", "Submarine", "Hero", "Funk", "Pop", "Ping").
class SoundPlayer
{
public:
    virtual ~SoundPlayer() = default;
    // Starts the sound and returns at once; false when it does not exist or cannot start.
    virtual bool play(const QString &name) = 0;
};

// The platform's own player: system sounds on macOS, short tones of our own elsewhere.
std::shared_ptr<SoundPlayer> createSystemSoundPlayer();

// Replaces the player used by playNotificationSound (tests); a null pointer restores the system's.
void useSoundPlayer(std::shared_ptr<SoundPlayer> player);

// Plays the named sound, "Tink" for an empty name or "default"; a sound that cannot be played
// leaves one warning under "Notification" and nothing else.
void playNotificationSound(const QString &name);

} // namespace Zorvanta::Platform
