// A seeded soak: a chat page with its thread list, the local HTTP peer and a real mosquitto,
// driven for about a minute through random interleavings of what peers and the user do, while
// menus, choosers, boxes and previews stay open (SoakDriver.h). It fails on a crash, a sanitizer
// report, a request or publication carrying one user's text under another, a copy of a message
// its writer took back, a recall that acts where it must not, or a window of a user left open
// after the next one signed in. ZV_SOAK_SEED replays a run's choices, ZV_SOAK_STEPS ends it after
// so many steps (a failure names both); ZV_SOAK_SECONDS sets its length.
#include "ChatFlowFixture.h"
#include "SoakDriver.h"

#include "mqtt/MqttClient.h"
#include "mqtt/MqttMessageHandler.h"
#include "support/SettingsSandbox.h"

#include <QLoggingCategory>
#include <QtTest>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <random>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

using namespace Zorvanta;

#if defined(__SANITIZE_ADDRESS__)
// Freed memory is filled: Qt's own code, which the sanitizer does not watch, then crashes on a
// deleted widget instead of reading what it held.
extern "C" const char *__asan_default_options()
{
    return "max_free_fill_size=4096:free_fill_byte=190";
}
#endif

namespace {

constexpr int DefaultSeconds = 60;
// A replay told its steps runs them, however long they take.
constexpr int ReplaySeconds = 3600;
// Past its length: winding down a loaded run, then the witness's last word.
constexpr int WindDownSeconds = 240;
constexpr int SettleMs = 15000;

extern "C" void writeSoakLog()
{
    Soak::Driver::writeCrashReport();
}

extern "C" void onFatalSignal(int signal)
{
    writeSoakLog();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

QtMessageHandler testsHandler = nullptr;

// The offscreen platform says for every menu and dialog that it cannot raise or grab.
void withoutPlatformNoise(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("This plugin does not support")))
        return;
    testsHandler(type, context, message);
}

quint32 soakSeed()
{
    bool ok = false;
    const quint32 given = qEnvironmentVariable("ZV_SOAK_SEED").toUInt(&ok);
    if (ok)
        return given;
    return quint32(std::chrono::steady_clock::now().time_since_epoch().count() ^ std::random_device()());
}

// The same in every process: qHash mixes in a seed of its own, drawn at each start.
quint32 stableHash(const QString &text, quint32 seed)
{
    quint32 hash = 2166136261u ^ seed;
    for (const QChar c : text) {
        hash ^= c.unicode();
        hash *= 16777619u;
    }
    return hash;
}

int soakSteps()
{
    bool ok = false;
    const int given = qEnvironmentVariableIntValue("ZV_SOAK_STEPS", &ok);
    return ok && given > 0 ? given : 0;
}

int soakSeconds()
{
    bool ok = false;
    const int given = qEnvironmentVariableIntValue("ZV_SOAK_SECONDS", &ok);
    if (ok && given > 0)
        return given;
    return soakSteps() > 0 ? ReplaySeconds : DefaultSeconds;
}

} // namespace

class ChatSoakTest : public QObject
{
    Q_OBJECT

public:
    static void initMain();

private slots:
    void initTestCase();
    void soak();
};

void ChatSoakTest::initMain()
{
    // QtTest reads its watchdog's bound once, as qExec starts, and stops a function at five
    // minutes by default: a longer soak would end there. A minute more starts and stops the rig.
    const qint64 needed = (qint64(soakSeconds()) + WindDownSeconds + 60) * 1000 + SettleMs;
    bool ok = false;
    const qint64 given = qEnvironmentVariable("QTEST_FUNCTION_TIMEOUT").toLongLong(&ok);
    if (!ok || given < needed)
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(needed));
}

void ChatSoakTest::initTestCase()
{
    QVERIFY2(ZvTest::Broker::isAvailable(), "mosquitto not installed");
    // The page and the handler log every message: a burst would be thousands of lines.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    testsHandler = qInstallMessageHandler(withoutPlatformNoise);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(writeSoakLog);
#else
    std::signal(SIGSEGV, onFatalSignal);
#endif
    std::signal(SIGABRT, onFatalSignal);
}

void ChatSoakTest::soak()
{
    const quint32 seed = soakSeed();
    const int seconds = soakSeconds();
    const int steps = soakSteps();
    std::printf("soak seed %u (ZV_SOAK_SEED=%u replays its choices), %d s%s\n", seed, seed, seconds,
                steps > 0 ? qPrintable(QStringLiteral(" or %1 steps").arg(steps)) : "");
    std::fflush(stdout);

    ZvTest::SettingsSandbox sandbox;
    ChatFlow::prepare();
    ZvTest::Broker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));

    Soak::Ledger ledger;
    Soak::Service service(ledger, [seed](const QString &request, int percent) {
        return int(stableHash(request, seed) % 100) < percent;
    });
    QVERIFY(service.listen());
    QVERIFY2(service.joinBroker(broker), "the broker's peers did not join");

    HttpClient http;
    http.setBaseUrl(service.baseUrl());
    ThreadApi threadApi(&http);
    MessageApi messageApi(&http);
    MqttClient mqtt;
    auto *handler = new MqttMessageHandler(&mqtt, &mqtt);

    // Declared after what it uses, so it goes first.
    ChatPage page;
    ChatPageAccess in(page);
    page.setHttpClient(&http);
    page.setThreadApi(&threadApi);
    page.setMessageApi(&messageApi);
    page.setMqttClient(&mqtt);

    Soak::Driver driver({&page, &in, &http, &mqtt, handler, &broker, &service, &ledger}, seed, seconds, steps);
    page.setMessageHandler(handler);
    page.setPrompts(driver.pagePrompts());
    MessageBubble::setPrompts(driver.bubblePrompts());
    page.resize(1000, 700);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    driver.start();
    // Bounded well past its length: winding down a loaded run takes a while.
    const bool finished =
        QTest::qWaitFor([&driver] { return driver.finished(); }, (seconds + WindDownSeconds) * 1000);
    // What the client published last reaches the witness before the verdict.
    service.settle(SettleMs);
    driver.checkPage();
    MessageBubble::setPrompts({});
    std::printf("soak: %d steps, %d messages sent by the client checked\n", driver.steps(), ledger.messagesChecked());
    if (!service.unanswered().isEmpty())
        std::printf("soak: the service had no answer for %s\n", qPrintable(service.unanswered().join(", ")));
    // The whole report here: QtTest cuts a long failure message.
    if (!finished || !driver.failure().isEmpty())
        std::printf("%s\n", qPrintable(driver.report()));
    std::fflush(stdout);
    QVERIFY2(finished, "the soak did not wind down");
    QVERIFY2(driver.failure().isEmpty(), qPrintable(driver.replay() + QStringLiteral(": ") + driver.failure()));
    mqtt.disconnectFromHost();
}

QTEST_MAIN(ChatSoakTest)
#include "tst_chat_soak.moc"
