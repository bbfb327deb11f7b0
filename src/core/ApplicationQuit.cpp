#include "core/ApplicationQuit.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

namespace Zorvanta {

namespace {

bool s_inProgress = false;

// Sees the quit request before the application closes its windows for it.
class QuitWatcher : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit && !s_inProgress) {
            s_inProgress = true;
            // A quit another window refused is over once the event loop runs again.
            QMetaObject::invokeMethod(this, [] { s_inProgress = false; }, Qt::QueuedConnection);
        }
        return false;
    }
};

} // namespace

void ApplicationQuit::watch()
{
    static QPointer<QuitWatcher> watcher;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    if (!watcher)
        watcher = new QuitWatcher(app);
    // Installed again, it is the first filter to see the quit, ahead of any that would close
    // a window for it.
    app->installEventFilter(watcher);
}

bool ApplicationQuit::inProgress()
{
    return s_inProgress;
}

} // namespace Zorvanta
