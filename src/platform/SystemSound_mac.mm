#include "platform/NotificationSound.h"

#import <AppKit/AppKit.h>

namespace Zorvanta::Platform {

namespace {

class SystemSoundPlayer : public SoundPlayer
{
public:
    bool play(const QString &name) override
    {
        NSSound *sound = [NSSound soundNamed:name.toNSString()];
        return sound && [sound play];
    }
};

} // namespace

std::shared_ptr<SoundPlayer> createSystemSoundPlayer()
{
    return std::make_shared<SystemSoundPlayer>();
}

} // namespace Zorvanta::Platform
