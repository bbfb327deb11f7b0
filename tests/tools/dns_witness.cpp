// Not part of the application: a name server for the offline test run. It answers every query
// with "no such name" at once and appends the name asked to a file, so a test that looks up a
// host beyond the machine fails fast and is listed.
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTextStream>
#include <QUdpSocket>

#include <cstdio>

namespace {

// The question's name, and the byte just past the question (type and class included);
// 0 when the packet is too short to hold one.
qsizetype readQuestion(const QByteArray &packet, QString &name)
{
    constexpr qsizetype HeaderSize = 12;
    qsizetype at = HeaderSize;
    QStringList labels;
    while (at < packet.size() && packet.at(at) != 0) {
        const int length = quint8(packet.at(at));
        // Compressed names never occur in a question; a label past the end is garbage.
        if (length > 63 || at + 1 + length > packet.size())
            return 0;
        labels << QString::fromLatin1(packet.mid(at + 1, length));
        at += 1 + length;
    }
    at += 1 + 4;
    if (at > packet.size())
        return 0;
    name = labels.join(QLatin1Char('.'));
    return at;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: zv_dns_witness ADDRESS LOG-FILE\n");
        return 2;
    }
    QFile log(args.at(2));
    if (!log.open(QIODevice::Append | QIODevice::Text)) {
        std::fprintf(stderr, "zv_dns_witness: cannot write %s\n", qPrintable(args.at(2)));
        return 1;
    }
    QUdpSocket socket;
    if (!socket.bind(QHostAddress(args.at(1)), 53)) {
        std::fprintf(stderr, "zv_dns_witness: cannot listen on %s: %s\n", qPrintable(args.at(1)),
                     qPrintable(socket.errorString()));
        return 1;
    }
    QObject::connect(&socket, &QUdpSocket::readyRead, &app, [&socket, &log] {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram query = socket.receiveDatagram();
            const QByteArray packet = query.data();
            QString name;
            const qsizetype end = readQuestion(packet, name);
            if (end == 0)
                continue;
            QTextStream(&log) << name << '\n';
            log.flush();
            // Same id and question; a response, recursion available, "no such name", nothing else.
            QByteArray answer = packet.left(end);
            answer[2] = char(0x80 | (packet.at(2) & 0x01));
            answer[3] = char(0x83);
            for (int i = 6; i < 12; ++i)
                answer[i] = 0;
            socket.writeDatagram(query.makeReply(answer));
        }
    });
    // Ready once bound: the caller waits for this line before starting the tests.
    std::printf("listening\n");
    std::fflush(stdout);
    return app.exec();
}
