// zv_standin: the stand-in service as a program of its own, for `make run`.
#include "StandInService.h"

#include <QGuiApplication>
#include <QStringList>
#include <QTextStream>

int main(int argc, char *argv[])
{
    // Its pictures are drawn without a screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ZvTest::StandInService service;
    QTextStream out(stdout);
    if (!service.listen()) {
        QTextStream(stderr) << "zv_standin: cannot listen: " << service.server().errorString() << Qt::endl;
        return 1;
    }
    // What the launcher reads: the address, and the account with its token for the broker.
    out << "api " << service.apiUrl() << '\n'
        << "user " << service.username() << '\n'
        << "password " << service.password() << '\n'
        << "mobile " << service.mobile() << '\n'
        << "sms " << service.smsCode() << '\n'
        << "token " << service.accessToken() << Qt::endl;
    // The launcher answers with the broker it started for that account: "mqtt <host> <port>".
    const QStringList broker = QTextStream(stdin).readLine().split(QLatin1Char(' '));
    if (broker.size() == 3 && broker.at(0) == QLatin1String("mqtt"))
        service.witnessBroker(broker.at(1), quint16(broker.at(2).toUInt()));
    return app.exec();
}
