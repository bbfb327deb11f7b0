#include "core/LogSink.h"
#include "platform/NotificationSound.h"
#include "platform/SystemTray.h"
#include "platform/TitleBar.h"
#include "platform/TonePlayer.h"
#include "support/SinkMessages.h"

#include <QAudioDevice>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMediaDevices>
#include <QSystemTrayIcon>
#include <QtTest>

#include <algorithm>
#include <cmath>

using namespace Zorvanta;
using namespace Zorvanta::Platform;

namespace {

// Records every name it is asked to play and answers as told.
class RecordingSoundPlayer : public SoundPlayer
{
public:
    bool play(const QString &name) override
    {
        // The name is recorded before the answer is given, so a play that is told to fail still
        // shows which sound was tried.
        played << name;
        return result;
    }

    QStringList played;
    bool result = true;
};

} // namespace

class PlatformUiTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { LogSink::clear(); }
    void cleanup()
    {
        // Runs after a failed test as well, so a recording player or a fixed tray answer cannot
        // leak into the next test.
        useSoundPlayer(nullptr);
        setSystemTrayProbe({});
    }

    void notificationSoundNames_data();
    void notificationSoundNames();
    void tonePlayerWithoutAudioOutputReturnsAtOnce();
    void everySystemSoundNameHasItsOwnTone();
    void titleBarStyleLeavesOtherPlatformsAlone();
    void trayProbeReplacesTheDesktopsAnswer();
};

void PlatformUiTest::notificationSoundNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plays");
    QTest::addColumn<QString>("played");
    QTest::addColumn<QString>("warning");

    // Both the empty name and "default" become Tink. The match is case-sensitive, so "Default"
    // reaches the player unchanged.
    QTest::newRow("empty is the default") << "" << true << "Tink" << "";
    QTest::newRow("default is Tink") << "default" << true << "Tink" << "";
    QTest::newRow("Default is a name of its own") << "Default" << true << "Default" << "";
    QTest::newRow("named sound") << "Glass" << true << "Glass" << "";
    // The warning quotes the caller's argument, not the resolved name, so here nothing follows the
    // colon although Tink was tried.
    QTest::newRow("failure names the caller's empty argument") << "" << false << "Tink" << "WARN 无法播放提示音：";
    QTest::newRow("failure names default, not Tink") << "default" << false << "Tink"
                                                     << "WARN 无法播放提示音：default";
    QTest::newRow("unknown sound") << "NoSuchSound" << false << "NoSuchSound" << "WARN 无法播放提示音：NoSuchSound";
}

void PlatformUiTest::notificationSoundNames()
{
    QFETCH(QString, name);
    QFETCH(bool, plays);
    QFETCH(QString, played);
    QFETCH(QString, warning);

    auto player = std::make_shared<RecordingSoundPlayer>();
    player->result = plays;
    useSoundPlayer(player);
    playNotificationSound(name);

    // Comparing the whole list also proves there was exactly one attempt, with no second sound
    // tried after a failure.
    QCOMPARE(player->played, QStringList{played});
    QCOMPARE(ZvTest::sinkMessages("Notification"), warning.isEmpty() ? QStringList() : QStringList{warning});
}

void PlatformUiTest::tonePlayerWithoutAudioOutputReturnsAtOnce()
{
    // Only the path without a device is under test; with an output present, play could succeed.
    if (!QMediaDevices::audioOutputs().isEmpty())
        QSKIP("this machine has an audio output");

    TonePlayer player;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!player.play("Tink"));
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));

    // The system's player is the tone player here: the caller sees the warning, not a hang.
    playNotificationSound("default");
    QCOMPARE(ZvTest::sinkMessages("Notification"), QStringList{"WARN 无法播放提示音：default"});
}

void PlatformUiTest::everySystemSoundNameHasItsOwnTone()
{
    const QStringList names = {"Tink", "Glass", "Submarine", "Hero", "Funk", "Pop", "Ping"};
    QList<QVector<float>> waves;
    for (const QString &name : names) {
        const QVector<float> wave = TonePlayer::toneWave(name, 48000);
        // At 48000 samples a second, 48000 / 50 is 960 samples, so each tone must last longer than
        // 20 ms and less than one second.
        QVERIFY2(wave.size() > 48000 / 50, qPrintable(name));
        QVERIFY2(wave.size() < 48000, qPrintable(name)); // a notification, not a tune
        float peak = 0;
        for (float v : wave)
            peak = std::max(peak, std::abs(v));
        QVERIFY2(peak > 0.1f && peak <= 1.0f, qPrintable(name));
        QVERIFY2(std::abs(wave.last()) < 0.01f, qPrintable(name)); // ends in silence, no click
        // Compares sample by sample with the tones gathered so far, so two names sharing one wave
        // fail at the later name.
        QVERIFY2(!waves.contains(wave), qPrintable(name));
        waves << wave;
    }
    // Names are case-sensitive, and an unknown name or a zero sample rate gives an empty wave
    // instead of a fallback tone.
    QVERIFY(TonePlayer::toneWave("tink", 48000).isEmpty());
    QVERIFY(TonePlayer::toneWave("Basso", 48000).isEmpty());
    QVERIFY(TonePlayer::toneWave("Tink", 0).isEmpty());
}

void PlatformUiTest::titleBarStyleLeavesOtherPlatformsAlone()
{
    QCOMPARE(macTitleBarSafeTopMargin(), 28);
    applyMacTitleBarStyle(nullptr);

    QMainWindow window;
    window.setWindowTitle("澜雀");
    window.resize(400, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Qt::WindowFlags flags = window.windowFlags();
    // Counted after the window is exposed, so children created by showing it are not blamed on the
    // styling call.
    const auto children = window.children().size();
    // Called twice because a repeated call must leave flags, title and children alone too.
    applyMacTitleBarStyle(&window);
    applyMacTitleBarStyle(&window);
    QCOMPARE(window.windowFlags(), flags);
    QCOMPARE(window.windowTitle(), QString("澜雀"));
    QCOMPARE(window.children().size(), children);
}

void PlatformUiTest::trayProbeReplacesTheDesktopsAnswer()
{
    // The answer depends on the desktop running the test, so it is read first and used as the
    // expected value with no probe set.
    const bool desktop = QSystemTrayIcon::isSystemTrayAvailable();
    QCOMPARE(isSystemTrayAvailable(), desktop);
    setSystemTrayProbe([] { return true; });
    QVERIFY(isSystemTrayAvailable());
    setSystemTrayProbe([] { return false; });
    QVERIFY(!isSystemTrayAvailable());
    setSystemTrayProbe({});
    QCOMPARE(isSystemTrayAvailable(), desktop);
}

QTEST_MAIN(PlatformUiTest)
#include "tst_platform_ui.moc"
