// The application's own start-up, watched from outside: a function run when the application
// object is made installs a message handler that notes the time of the start-up's own log
// lines (and passes every line on unchanged) and an event filter that, at the first Show of
// the sign-in dialog, prints the checkpoints and rejects the dialog, the cancelled path that
// ends the process with 0. Nothing of the start-up itself is changed. Used by bench_startup.
#include "app/Startup.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMetaObject>
#include <QString>

#include <cstdio>
#include <ctime>
#include <vector>

namespace {

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct Checkpoint
{
    const char *name;
    qint64 ns;
};

std::vector<Checkpoint> &checkpoints()
{
    static std::vector<Checkpoint> list;
    return list;
}

QtMessageHandler previousHandler = nullptr;

// The start-up's own lines that close a step, and the step each one closes.
const struct
{
    const char *line;
    const char *checkpoint;
} Lines[] = {
    {"[1/6] ", "initialiser_start"},      {"[2/6] ", "folders"},       {"[3/6] ", "logging"},
    {"[4/6] ", "configuration"},          {"[5/6] ", "language"},      {"[6/6] ", "database"},
    {"Initialization completed successfully", "old_logs"},             {"Theme initialized:", "banner_theme"},
    {"NOTE: FileManager temporarily disabled", "services"},           {"Showing login dialog...", "main_window"},
};

void noteLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    for (const auto &known : Lines) {
        if (message.startsWith(QLatin1String(known.line)))
            checkpoints().push_back({known.checkpoint, monotonicNs()});
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

class DialogWatch : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Show && watched->inherits("Zorvanta::LoginDialog")) {
            m_seen = true;
            checkpoints().push_back({"dialog", monotonicNs()});
            for (const Checkpoint &c : checkpoints())
                std::printf("checkpoint %s %lld\n", c.name, static_cast<long long>(c.ns));
            std::fflush(stdout);
            QMetaObject::invokeMethod(watched, "reject", Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_seen = false;
};

void installProbe()
{
    checkpoints().push_back({"application", monotonicNs()});
    previousHandler = qInstallMessageHandler(noteLine);
    qApp->installEventFilter(new DialogWatch(qApp));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)

int main(int argc, char *argv[])
{
    return Zorvanta::runApplication(argc, argv);
}
