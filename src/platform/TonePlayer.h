#pragma once

#include "platform/NotificationSound.h"

#include <QPointer>
#include <QVector>

class QAudioSink;

namespace Zorvanta::Platform {

// Stands in for the system sounds where there are none: each known name is a short tone of its
// own, played on the default audio output. Without an output, play() returns false at once.
class TonePlayer : public SoundPlayer
{
public:
    TonePlayer() = default;
    ~TonePlayer() override;
    TonePlayer(const TonePlayer &) = delete;
    TonePlayer &operator=(const TonePlayer &) = delete;

    bool play(const QString &name) override;

    // The named tone as mono samples in [-1, 1]; empty for a name that has no tone.
    static QVector<float> toneWave(const QString &name, int sampleRate);

private:
    // Owned by the application object, so a player that outlives it never touches audio.
    QPointer<QAudioSink> m_sink;
};

} // namespace Zorvanta::Platform
