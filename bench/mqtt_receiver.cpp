// Subscribes our MQTT client to one topic and counts publications until the expected number
// has arrived, for bench/mqtt-receive.sh. Usage: mqtt_receiver PORT TOPIC COUNT TIMEOUT_S
#include "mqtt/MqttClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

using Zorvanta::MqttClient;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stdout, "usage: %s PORT TOPIC COUNT TIMEOUT_S\n", argv[0]);
        return 2;
    }
    const int port = QString::fromLocal8Bit(argv[1]).toInt();
    const QString topic = QString::fromLocal8Bit(argv[2]);
    const int expected = QString::fromLocal8Bit(argv[3]).toInt();
    const int timeoutSeconds = QString::fromLocal8Bit(argv[4]).toInt();

    MqttClient client;
    int received = 0;
    qint64 bytes = 0;
    QElapsedTimer sinceFirst;
    int exitCode = 1;

    QObject::connect(&client, &MqttClient::connected, &app, [&] {
        client.subscribe(topic, 0);
        std::fprintf(stdout, "subscribed\n");
        std::fflush(stdout);
    });
    QObject::connect(&client, &MqttClient::errorOccurred, &app, [&](const QString &error) {
        std::fprintf(stdout, "error: %s\n", qPrintable(error));
        std::fflush(stdout);
        app.exit(1);
    });
    QObject::connect(&client, &MqttClient::messageReceived, &app,
                     [&](const QString &, const QByteArray &payload) {
                         if (received == 0)
                             sinceFirst.start();
                         ++received;
                         bytes += payload.size();
                         if (received == expected) {
                             const double seconds = sinceFirst.nsecsElapsed() / 1e9;
                             std::fprintf(stdout, "received %d messages, %lld payload bytes, %.3f s first to last\n",
                                          received, static_cast<long long>(bytes), seconds);
                             exitCode = 0;
                             app.quit();
                         }
                     });
    // Bounded: a lost message must not leave the script waiting forever.
    QTimer::singleShot(timeoutSeconds * 1000, &app, [&] {
        std::fprintf(stdout, "timeout: received %d of %d messages\n", received, expected);
        app.exit(1);
    });

    client.connectToHost(QStringLiteral("127.0.0.1"), port, QString(), QString(),
                         QStringLiteral("zv-bench-receiver"));
    const int loopCode = app.exec();
    return loopCode != 0 ? loopCode : exitCode;
}
