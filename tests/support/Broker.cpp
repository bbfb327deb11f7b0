#include "support/Broker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include <pwd.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace ZvTest {

namespace {

const QString MosquittoBinary = QStringLiteral("/usr/sbin/mosquitto");

// Listening on port 0 lets the system pick an unused port. The probe closes on return, so the
// number is free but not reserved. 0 means that no port could be had.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// A full TCP connect, given 200 ms, shows that something listens on the port but not who; launch()
// pairs it with the broker's own log for that reason.
bool acceptsConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    const bool ok = socket.waitForConnected(200);
    socket.abort();
    return ok;
}

} // namespace

Broker::Broker(Mode mode)
    : m_mode(mode)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

Broker::~Broker()
{
    // Runs before the members are destroyed, so the process has been told to end while its folder
    // still exists.
    stop();
}

bool Broker::isAvailable()
{
    // Covers the broker binary alone. The openssl and mosquitto client tools are looked up through
    // PATH when they are used, and a missing one makes that step fail.
    return QFileInfo(MosquittoBinary).isExecutable();
}

// Does its work once: after a success later calls return at once, so files and port survive
// restarts. After a failure m_prepared stays false and the next call tries again, keeping a port
// already chosen.
bool Broker::prepare()
{
    if (m_prepared)
        return true;
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // A port set through tryPortFirst() is not 0 and is therefore kept.
    if (m_port == 0)
        m_port = freeLoopbackPort();
    if (m_port == 0) {
        m_error = QStringLiteral("no free port");
        return false;
    }
    // -c creates the file and -b takes the password from the arguments instead of prompting. The
    // pair is fixed in the file here; changing the credentials afterwards would alter what
    // clientArguments() sends but not what the broker accepts.
    if (m_mode == Mode::PasswordFile
        && !runTool(QStringLiteral("mosquitto_passwd"),
                    {QStringLiteral("-c"), QStringLiteral("-b"), m_dir.filePath(QStringLiteral("passwd")),
                     m_username, m_password}))
        return false;
    if (m_mode == Mode::Tls && !makeCertificates())
        return false;
    if (!writeConfig())
        return false;
    m_prepared = true;
    return true;
}

// Three openssl runs, each needing the files of the one before: a self-signed CA, then a server
// key with its signing request, then the server certificate signed by that CA. The && chain stops
// at the first failure.
bool Broker::makeCertificates()
{
    const QString ext = m_dir.filePath(QStringLiteral("server.ext"));
    QFile extFile(ext);
    if (!extFile.open(QIODevice::WriteOnly))
        return false;
    extFile.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                  "basicConstraints=CA:FALSE\n"
                  "extendedKeyUsage=serverAuth\n");
    // Closing flushes the text to disk, where the separate openssl process reads it.
    extFile.close();

    // -nodes leaves the private keys without a passphrase, so neither the signing run nor the
    // broker has to ask for one.
    const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    return runTool(QStringLiteral("openssl"),
                   QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                       + QStringList{QStringLiteral("-keyout"), m_dir.filePath(QStringLiteral("ca.key")),
                                     QStringLiteral("-out"), m_dir.filePath(QStringLiteral("ca.crt")),
                                     QStringLiteral("-days"), QStringLiteral("2"),
                                     QStringLiteral("-subj"), QStringLiteral("/CN=ZvTest broker CA"),
                                     QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                     QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")})
        && runTool(QStringLiteral("openssl"),
                   QStringList{QStringLiteral("req")} + ec
                       + QStringList{QStringLiteral("-keyout"), m_dir.filePath(QStringLiteral("server.key")),
                                     QStringLiteral("-out"), m_dir.filePath(QStringLiteral("server.csr")),
                                     QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")})
        && runTool(QStringLiteral("openssl"),
                   {QStringLiteral("x509"), QStringLiteral("-req"),
                    QStringLiteral("-in"), m_dir.filePath(QStringLiteral("server.csr")),
                    QStringLiteral("-CA"), m_dir.filePath(QStringLiteral("ca.crt")),
                    QStringLiteral("-CAkey"), m_dir.filePath(QStringLiteral("ca.key")),
                    QStringLiteral("-CAcreateserial"),
                    QStringLiteral("-out"), m_dir.filePath(QStringLiteral("server.crt")),
                    QStringLiteral("-days"), QStringLiteral("2"),
                    QStringLiteral("-extfile"), ext});
}

// Writes the whole config anew from the current port and mode. start() calls it again after
// changing the port; the password file and certificates don't contain the port and stay as they
// are.
bool Broker::writeConfig()
{
    QByteArray config;
    config += "listener " + QByteArray::number(m_port) + " 127.0.0.1\n";
    config += "persistence false\n";
    config += "log_dest file " + m_dir.filePath(QStringLiteral("broker.log")).toUtf8() + "\n";
    // launch() searches this log for the running notice and for the bind error, so dropping log
    // types here can break start-up detection.
    config += "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
    config += "connection_messages true\n";
    if (geteuid() == 0) {
        // Root would otherwise switch to the "mosquitto" user, which cannot read our folder.
        if (const passwd *pw = getpwuid(geteuid()))
            config += QByteArray("user ") + pw->pw_name + "\n";
    }
    if (m_mode == Mode::PasswordFile) {
        config += "allow_anonymous false\n";
        config += "password_file " + m_dir.filePath(QStringLiteral("passwd")).toUtf8() + "\n";
    } else {
        config += "allow_anonymous true\n";
    }
    if (m_mode == Mode::Tls) {
        config += "cafile " + m_dir.filePath(QStringLiteral("ca.crt")).toUtf8() + "\n";
        config += "certfile " + m_dir.filePath(QStringLiteral("server.crt")).toUtf8() + "\n";
        config += "keyfile " + m_dir.filePath(QStringLiteral("server.key")).toUtf8() + "\n";
    }
    QFile file(m_dir.filePath(QStringLiteral("mosquitto.conf")));
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the broker config");
        return false;
    }
    file.write(config);
    return true;
}

// The deadline is shared by all attempts rather than renewed for each. The checks and prepare()
// come before it and don't count against it.
bool Broker::start(int timeoutMs)
{
    if (isRunning())
        return true;
    if (!isAvailable()) {
        m_error = MosquittoBinary + QStringLiteral(" is not installed");
        return false;
    }
    if (!prepare())
        return false;

    const QDeadlineTimer deadline(timeoutMs);
    // The port was free when chosen, not held: a broker of a test running beside this one may
    // take it first. Until a client has been told the port, losing that race picks another.
    for (int attempt = 1;; ++attempt) {
        const Launch launched = launch(deadline);
        if (launched == Launch::Running) {
            // From here on clients may hold the port, so a later start that finds it taken fails
            // instead of moving elsewhere.
            m_started = true;
            return true;
        }
        // Eight launches at most, so up to seven replacement ports are tried.
        if (launched != Launch::PortTaken || m_started || attempt == 8)
            return false;
        // The broker learns its port from the config, so a new port has no effect until the file
        // is rewritten.
        m_port = freeLoopbackPort();
        if (m_port == 0 || !writeConfig())
            return false;
    }
}

Broker::Launch Broker::launch(const QDeadlineTimer &deadline)
{
    // Only this start's lines of the log count; a restart appends to it.
    const qsizetype logStart = logText().size();
#ifdef Q_OS_LINUX
    // A broker whose test aborts must not outlive it.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    m_process.setWorkingDirectory(m_dir.path());
    m_process.start(MosquittoBinary, {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
    if (!m_process.waitForStarted(5000)) {
        m_error = QStringLiteral("mosquitto did not start: ") + m_process.errorString();
        return Launch::Failed;
    }
    while (!deadline.hasExpired()) {
        // logStart counts characters of the decoded text, as mid() does, so the two agree even if
        // the log holds multi-byte characters.
        const QString log = logText().mid(logStart);
        // The wait at the end of the previous pass is what updates the state, so the log read just
        // above already includes the last lines of a broker that exited.
        if (m_process.state() != QProcess::Running) {
            m_error = QStringLiteral("mosquitto exited: ") + QString::fromUtf8(m_process.readAll()) + log;
            return log.contains(QLatin1String("Address already in use")) ? Launch::PortTaken : Launch::Failed;
        }
        // Another broker may answer on the port while ours is still failing to bind it: the
        // port is ours once our own log says so.
        if (log.contains(QLatin1String(" running")) && acceptsConnections(m_port))
            return Launch::Running;
        m_process.waitForFinished(20); // also how an exit is noticed without an event loop
    }
    m_error = QStringLiteral("mosquitto is not listening on port %1").arg(m_port);
    // Without this the process would stay up, and the next start() would see isRunning() and
    // report success at once.
    stop();
    return Launch::Failed;
}

// Does nothing when no process exists. Otherwise it blocks for up to about 7 seconds: 5 for an
// orderly exit, then 2 after the kill.
void Broker::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

bool Broker::isRunning() const
{
    // QProcess notices an exit while events are processed or during one of its wait calls, so the
    // answer can lag behind a crash.
    return m_process.state() == QProcess::Running;
}

QString Broker::caCertificatePath() const
{
    return m_mode == Mode::Tls ? m_dir.filePath(QStringLiteral("ca.crt")) : QString();
}

QString Broker::serverCertificatePath() const
{
    return m_mode == Mode::Tls ? m_dir.filePath(QStringLiteral("server.crt")) : QString();
}

QString Broker::serverKeyPath() const
{
    return m_mode == Mode::Tls ? m_dir.filePath(QStringLiteral("server.key")) : QString();
}

QList<QSslCertificate> Broker::caCertificates() const
{
    // Read from disk on each call, so prepare() must have run first. Modes other than Tls give an
    // empty list.
    const QString path = caCertificatePath();
    return path.isEmpty() ? QList<QSslCertificate>() : QSslCertificate::fromPath(path);
}

// A log that does not exist yet reads as empty text, which gives launch() a start offset of 0 on
// the first run.
QString Broker::logText() const
{
    QFile file(m_dir.filePath(QStringLiteral("broker.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QStringList Broker::clientArguments() const
{
    QStringList args = {QStringLiteral("-h"), host(), QStringLiteral("-p"), QString::number(m_port)};
    if (m_mode == Mode::PasswordFile)
        args << QStringLiteral("-u") << m_username << QStringLiteral("-P") << m_password;
    if (m_mode == Mode::Tls)
        args << QStringLiteral("--cafile") << caCertificatePath();
    return args;
}

bool Broker::publish(const QString &topic, const QByteArray &payload, int timeoutMs, int qos, bool retain) const
{
    QProcess pub;
    pub.setProcessChannelMode(QProcess::MergedChannels);
    // -s reads the payload from stdin, so any bytes pass unchanged; it refuses an empty one.
    QStringList arguments = clientArguments()
        + QStringList{QStringLiteral("-t"), topic, QStringLiteral("-q"), QString::number(qos),
                      payload.isEmpty() ? QStringLiteral("-n") : QStringLiteral("-s")};
    if (retain)
        arguments << QStringLiteral("-r");
    pub.start(QStringLiteral("mosquitto_pub"), arguments);
    if (!pub.waitForStarted(timeoutMs))
        return false;
    pub.write(payload);
    // End of input is how mosquitto_pub -s knows that the payload is complete; with the channel
    // left open it would keep waiting.
    pub.closeWriteChannel();
    if (!pub.waitForFinished(timeoutMs)) {
        pub.kill();
        pub.waitForFinished(1000);
        m_error = QStringLiteral("mosquitto_pub timed out");
        return false;
    }
    // The exit code means something only after a normal exit, so a crash is tested for first.
    if (pub.exitStatus() != QProcess::NormalExit || pub.exitCode() != 0) {
        m_error = QStringLiteral("mosquitto_pub failed: ") + QString::fromUtf8(pub.readAll());
        return false;
    }
    return true;
}

bool Broker::runTool(const QString &program, const QStringList &args, int timeoutMs) const
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, args);
    // The wait also returns false when the program could not be started, so a missing tool takes
    // the same path as a timeout or a bad exit code.
    if (!tool.waitForFinished(timeoutMs) || tool.exitStatus() != QProcess::NormalExit
        || tool.exitCode() != 0) {
        m_error = program + QStringLiteral(" failed: ") + QString::fromUtf8(tool.readAll());
        tool.kill();
        tool.waitForFinished(1000);
        return false;
    }
    return true;
}

BrokerSubscriber::BrokerSubscriber(const Broker &broker, const QString &topic)
    : BrokerSubscriber(QStringList(), topic)
{
    // Keeps a pointer, so the broker must still exist when start() runs. Its arguments are read
    // there and not here, so a port chosen after this constructor is still picked up.
    m_broker = &broker;
}

BrokerSubscriber::BrokerSubscriber(const QStringList &clientArguments, const QString &topic)
    : m_clientArguments(clientArguments)
    , m_topic(topic)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&m_process, &QProcess::readyRead, &m_process, [this] { readOutput(); });
}

BrokerSubscriber::~BrokerSubscriber()
{
    // Waiting can still deliver output, and with it calls to the message handler, so whatever the
    // handler refers to must outlive this object.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(1000);
        }
    }
}

bool BrokerSubscriber::start(int timeoutMs)
{
#ifdef Q_OS_LINUX
    // A witness whose owner is killed must not outlive it.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    // -d prints the SUBACK; each message is one line: marker, topic, payload in hex.
    // Line-buffered, or the SUBACK line sits in stdio's pipe buffer.
    m_process.start(QStringLiteral("stdbuf"),
                    QStringList{QStringLiteral("-oL"), QStringLiteral("mosquitto_sub")}
                        + (m_broker ? m_broker->clientArguments() : m_clientArguments)
                        + QStringList{QStringLiteral("-d"), QStringLiteral("-t"), m_topic,
                                      QStringLiteral("-F"), QStringLiteral("ZVMSG %t %x")});
    // Fails when stdbuf itself is missing. A missing mosquitto_sub shows up as an early exit,
    // which ends the loop below with m_subscribed still false.
    if (!m_process.waitForStarted(timeoutMs))
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    // processEvents() lets other objects on this thread make progress, and waitForReadyRead()
    // pulls in the client's output, which reaches readOutput() through the signal. Each pass takes
    // short steps so that the deadline and an exit are noticed soon.
    while (!m_subscribed && !deadline.hasExpired() && m_process.state() == QProcess::Running)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20), m_process.waitForReadyRead(20);
    return m_subscribed;
}

// count is the total since construction, not the number of new messages: with 2 already kept,
// waiting for 3 returns after one more. It gives up early if the client exits.
bool BrokerSubscriber::waitForMessages(int count, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (m_messages.size() < count && !deadline.hasExpired() && m_process.state() == QProcess::Running)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20), m_process.waitForReadyRead(20);
    return m_messages.size() >= count;
}

// Output arrives in arbitrary pieces, so m_pending holds the unfinished last line until its
// newline comes. "ZVMSG a/b 68" followed by "69\n" gives one message, topic a/b with payload "hi".
void BrokerSubscriber::readOutput()
{
    const QByteArray chunk = m_process.readAll();
    m_output += chunk;
    m_pending += chunk;
    qsizetype newline;
    while ((newline = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(newline).trimmed();
        // Taken out before the line is handled, so the handler below runs with m_pending already
        // past it.
        m_pending.remove(0, newline + 1);
        if (line.contains("received SUBACK"))
            m_subscribed = true;
        if (line.startsWith("ZVMSG ")) {
            const QByteArray rest = line.mid(6);
            // Hex contains no spaces, so the last space separates topic and payload even if the
            // topic has spaces: "my topic 6869" splits into "my topic" and "hi".
            const qsizetype space = rest.lastIndexOf(' ');
            // An empty payload prints no hex, and trimmed() has removed the space after the topic,
            // so a one-word topic arrives here with no space left.
            if (space < 0)
                m_messages.append({QString::fromUtf8(rest), QByteArray()});
            else
                m_messages.append({QString::fromUtf8(rest.left(space)), QByteArray::fromHex(rest.mid(space + 1))});
            // Called after the append, so messages() already contains this message when the
            // handler looks.
            if (m_handler)
                m_handler(m_messages.constLast().first, m_messages.constLast().second);
        }
    }
}

} // namespace ZvTest
