/*
 * Synthesises short tones and plays them through a Qt audio sink. play() builds the mono wave at
 * the device's preferred rate, encodes it in the device's sample format and lets the sink pull the
 * bytes from a buffer. The sink deletes itself when the tone ends, and the guarded pointer then
 * turns null, which tells the next call that there is nothing to stop.
 */
#include "platform/TonePlayer.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QtEndian>

#include <cmath>
#include <iterator>

namespace Zorvanta::Platform {

namespace {

struct Tone
{
    const char *name;
    double firstHz;
    double secondHz; // 0: one note; otherwise the second half of the tone is this note
    int milliseconds;
};

// The macOS system sound names, so a chosen sound has the same name on every platform.
constexpr Tone Tones[] = {
    {"Tink", 2093.0, 0.0, 80},
    {"Glass", 1760.0, 0.0, 450},
    {"Submarine", 294.0, 0.0, 500},
    {"Hero", 523.3, 784.0, 320},
    {"Funk", 196.0, 0.0, 250},
    {"Pop", 660.0, 0.0, 60},
    {"Ping", 1568.0, 0.0, 350},
};

const Tone *findTone(const QString &name)
{
    for (const Tone &tone : Tones)
        if (name == QLatin1String(tone.name))
            return &tone;
    return nullptr;
}

void appendSample(QByteArray &out, float value, QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8:
        // Unsigned samples rest at the middle: -1 becomes 0, 0 becomes 128 and 1 becomes 255.
        out.append(char(quint8(std::lround((value + 1.0f) * 127.5f))));
        break;
    case QAudioFormat::Int16: {
        const qint16 sample = qToLittleEndian(qint16(std::lround(value * 32767.0f)));
        out.append(reinterpret_cast<const char *>(&sample), sizeof sample);
        break;
    }
    case QAudioFormat::Int32: {
        // Scaled in double: a float would round 2147483647 up to 2147483648, which a qint32 cannot
        // hold.
        const qint32 sample = qToLittleEndian(qint32(std::lround(double(value) * 2147483647.0)));
        out.append(reinterpret_cast<const char *>(&sample), sizeof sample);
        break;
    }
    case QAudioFormat::Float:
        out.append(reinterpret_cast<const char *>(&value), sizeof value);
        break;
    // An unknown format adds no bytes, so encode() returns an empty array and play() returns
    // false.
    default:
        break;
    }
}

QByteArray encode(const QVector<float> &wave, const QAudioFormat &format)
{
    QByteArray out;
    out.reserve(wave.size() * format.bytesPerFrame());
    for (float value : wave)
        for (int channel = 0; channel < format.channelCount(); ++channel)
            appendSample(out, value, format.sampleFormat());
    return out;
}

} // namespace

TonePlayer::~TonePlayer()
{
    if (m_sink)
        m_sink->deleteLater();
}

QVector<float> TonePlayer::toneWave(const QString &name, int sampleRate)
{
    const Tone *tone = findTone(name);
    if (!tone || sampleRate <= 0)
        return {};
    // Tink at 48000 Hz gives 48000 * 80 / 1000 = 3840 samples, with an attack of 240.
    const int count = int(qint64(sampleRate) * tone->milliseconds / 1000);
    const double attack = 0.005 * sampleRate;
    QVector<float> wave(count);
    double phase = 0.0;
    for (int i = 0; i < count; ++i) {
        const bool second = tone->secondHz > 0.0 && i >= count / 2;
        // The phase is summed step by step, so Hero passes from 523.3 to 784 Hz at half way
        // without a jump in the wave, which would be heard as a click.
        phase += 2.0 * M_PI * (second ? tone->secondHz : tone->firstHz) / sampleRate;
        const double t = double(i) / count;
        // A short rise against clicks, then a fall to silence by the end.
        const double envelope = std::min(1.0, i / attack) * std::exp(-4.0 * t) * (1.0 - t);
        wave[i] = float(0.4 * envelope * std::sin(phase));
    }
    return wave;
}

bool TonePlayer::play(const QString &name)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || !findTone(name))
        return false;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return false;
    const QAudioFormat format = device.preferredFormat();
    const QByteArray samples = encode(toneWave(name, format.sampleRate()), format);
    if (samples.isEmpty())
        return false;

    // One tone at a time: a new one cuts off the one still playing.
    if (m_sink) {
        m_sink->stop();
        m_sink->deleteLater();
    }
    auto *sink = new QAudioSink(device, format, app);
    // The sink reads from the buffer during playback, so the buffer is its child and goes with it.
    auto *buffer = new QBuffer(sink);
    buffer->setData(samples);
    buffer->open(QIODevice::ReadOnly);
    // The sink turns idle when the buffer runs out. It is emitting its own signal here, so it must
    // be deleted later, not at once.
    QObject::connect(sink, &QAudioSink::stateChanged, sink, [sink](QAudio::State state) {
        if (state == QAudio::IdleState || state == QAudio::StoppedState)
            sink->deleteLater();
    });
    sink->start(buffer);
    if (sink->error() != QAudio::NoError) {
        sink->deleteLater();
        return false;
    }
    m_sink = sink;
    return true;
}

} // namespace Zorvanta::Platform
