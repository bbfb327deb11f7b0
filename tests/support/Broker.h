#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

namespace ZvTest {

// A real mosquitto broker for one test: its own temporary folder and generated config, a free
// 127.0.0.1 port kept across restarts, stopped by its own process id.
class Broker
{
public:
    enum class Mode {
        Anonymous,    // anyone may connect
        PasswordFile, // only username()/password() may connect
        Tls,          // TLS listener, certificate signed by a CA made for this broker; anonymous
    };

    explicit Broker(Mode mode = Mode::Anonymous);
    ~Broker();
    Broker(const Broker &) = delete;
    Broker &operator=(const Broker &) = delete;

    static bool isAvailable();

    // Writes the config (and the certificates for Tls) without starting; start() calls it.
    bool prepare();

    // Starts the broker and waits until it accepts TCP connections. The port is chosen on the
    // first start and reused by later ones.
    bool start(int timeoutMs = 10000);
    // Stops the broker (SIGTERM to its process, SIGKILL if it lingers).
    void stop();
    bool isRunning() const;
    qint64 processId() const { return m_process.processId(); }

    // The port to try on the first start, as a test's neighbour might have chosen it; given up
    // for another when it is taken.
    void tryPortFirst(quint16 port) { m_port = port; }

    Mode mode() const { return m_mode; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    QString username() const { return m_username; }
    QString password() const { return m_password; }
    // The one pair a PasswordFile broker admits; only before the first start.
    void setCredentials(const QString &username, const QString &password)
    {
        m_username = username;
        m_password = password;
    }
    // For Tls: the CA that signed the broker's certificate (PEM file and parsed).
    QString caCertificatePath() const;
    QList<QSslCertificate> caCertificates() const;

    QString errorString() const { return m_error; }
    QString logText() const;

    // Host, port, credentials and CA options for mosquitto_pub / mosquitto_sub.
    QStringList clientArguments() const;
    // Publishes with mosquitto_pub; true when it exited cleanly. A retained empty payload clears
    // the topic's retained publication.
    bool publish(const QString &topic, const QByteArray &payload, int timeoutMs = 5000, int qos = 0,
                 bool retain = false) const;

    // For Tls: the broker's own certificate and key, signed by caCertificates().
    QString serverCertificatePath() const;
    QString serverKeyPath() const;

private:
    enum class Launch { Running, PortTaken, Failed };
    Launch launch(const QDeadlineTimer &deadline);
    bool makeCertificates();
    bool writeConfig();
    bool runTool(const QString &program, const QStringList &args, int timeoutMs = 15000) const;

    Mode m_mode;
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    bool m_prepared = false;
    bool m_started = false; // the port has been handed out
    QString m_username = QStringLiteral("agent-7");
    QString m_password = QStringLiteral("token-Zq81x");
    mutable QString m_error;
};

// mosquitto_sub as an independent witness of what reaches the broker.
class BrokerSubscriber
{
public:
    BrokerSubscriber(const Broker &broker, const QString &topic);
    // A broker this process did not start, reached with these mosquitto_sub options.
    BrokerSubscriber(const QStringList &clientArguments, const QString &topic);
    ~BrokerSubscriber();

    // Called with each message as it arrives, besides keeping it.
    void setMessageHandler(std::function<void(const QString &topic, const QByteArray &payload)> handler)
    {
        m_handler = std::move(handler);
    }

    // Starts mosquitto_sub and waits for its SUBACK.
    bool start(int timeoutMs = 5000);
    bool waitForMessages(int count, int timeoutMs = 5000);
    QList<QPair<QString, QByteArray>> messages() const { return m_messages; }
    QString output() const { return QString::fromUtf8(m_output); }

private:
    void readOutput();

    const Broker *m_broker = nullptr;
    QStringList m_clientArguments;
    QString m_topic;
    QProcess m_process;
    QByteArray m_output;
    QByteArray m_pending;
    bool m_subscribed = false;
    QList<QPair<QString, QByteArray>> m_messages;
    std::function<void(const QString &, const QByteArray &)> m_handler;
};

} // namespace ZvTest
