#pragma once

#include "core/Message.h"
#include "core/Thread.h"
#include "core/User.h"

#include <QApplication>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class ChatPage;
class QScrollArea;
class QTemporaryDir;
class QVBoxLayout;

namespace benchmark {
class State;
}

// What the widget benchmarks share: a sandboxed environment, the sample records and the way a
// window is settled before it is measured.
namespace ZvBench {

// Before the application object: HOME and the XDG folders in a temporary folder, the offscreen
// platform when no other is asked for, and settings whose API and MQTT addresses point at a
// closed port on 127.0.0.1, so nothing leaves the machine. Keep the result for the whole run.
std::unique_ptr<QTemporaryDir> prepareEnvironment();

// After the application object: the application's identity, an in-memory credential store,
// the light theme.
void prepareApplication(QApplication &app);

// Settings in `configHome` as the application reads them, with the API and MQTT addresses on a
// port of 127.0.0.1 on which nothing listens.
void writeSettings(const QString &configHome);

constexpr int WindowWidth = 1080;
constexpr int WindowHeight = 720;

// A top-level window of the measured size around `content`, shown.
QWidget *showInWindow(QWidget *content);
// The same around a new chat page with the sample user signed in.
QWidget *showChatPage(ChatPage **page);

// Lets posted events, zero timers and layout requests run until the window is quiet, then
// scrolls nothing and paints nothing: what the callers measure comes next.
void settle();
// The same, and then until the shared picture loader has delivered every picture asked for.
void settleWithPictures();
// Runs deferred deletes, outside the measured part.
void collectGarbage();

// One timed iteration: `make` builds and shows a window (not timed), `work` runs on it (timed),
// and the window is deleted with its deferred deletes run (not timed). Once either has reported
// an error, the rest is left out; the caller leaves its loop.
void timeOnFreshWindow(benchmark::State &state, const std::function<QWidget *()> &make,
                       const std::function<void(QWidget *window)> &work);

// The shown window of type T, whichever widget owns it; null when none is. Found among the
// windows rather than under the widget that opened it, so a change of owner does not lose it.
template <class T>
T *shownWindow()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *shown = dynamic_cast<T *>(window); shown && shown->isVisible())
            return shown;
    }
    return nullptr;
}

// The baseline chat view: word-wrapped labels in a column of a scroll area.
struct LabelColumn
{
    QScrollArea *area = nullptr;
    QWidget *column = nullptr;
    QVBoxLayout *layout = nullptr;

    LabelColumn();
    void add(const QString &text);
};

// The baseline thread row: a plain widget of three labels.
QWidget *bareRow(const Zorvanta::ThreadPtr &thread);

// A small PNG as a data: address; `index` picks one of a few colours.
QString avatarDataUrl(int index);

// The signed-in user, and the peer of the sample thread.
Zorvanta::UserPtr sampleUser();
Zorvanta::ThreadPtr sampleThread();

// Chinese and English texts of varied length, own and others', unique uids, ten seconds apart
// and every tenth six minutes after the one before.
QList<Zorvanta::MessagePtr> sampleMessages(int count);
// The texts the messages show.
QStringList sampleTexts(int count);

// Threads of which every other one has "VIP" in its title, so one keystroke matches half.
QList<Zorvanta::ThreadPtr> sampleThreads(int count);

} // namespace ZvBench
