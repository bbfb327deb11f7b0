// The log viewer: showing it again over a session's 10000 lines against over 100 (one line was
// logged while it was hidden; the show, the settling and one grab are timed), and a theme switch
// after the viewer has shown 10000 lines and was closed again against one beside a viewer that
// never showed a line (the switch and the settling are timed). The viewer belongs to a plain
// window of the benchmark size, as it belongs to the main window.
#include "BenchRatios.h"
#include "UiBench.h"

#include "core/LogWindow.h"
#include "core/Theme.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <string>

using namespace Zorvanta;

namespace {

// The session's lines in a real run, and the short run's.
const int FewLines = ZvBench::sized(100, 10);
const int ManyLines = ZvBench::sized(10000, 100);

void logSession(int lines)
{
    LogSink::clear();
    for (int i = 0; i < lines; ++i)
        LogSink::log(LogLevel(i % 4), QStringLiteral("Bench"),
                     QStringLiteral("line %1 of the session: a request answered, a message received").arg(i));
}

struct ViewerBeside
{
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    LogWindow *viewer = new LogWindow(window.get());

    ViewerBeside()
    {
        window->resize(ZvBench::WindowWidth, ZvBench::WindowHeight);
        window->show();
        ZvBench::settle();
    }
    void showViewer()
    {
        viewer->show();
        ZvBench::settle();
    }
};

void BM_ShowAgain(benchmark::State &state)
{
    logSession(int(state.range(0)));
    ViewerBeside beside;
    beside.showViewer();
    beside.viewer->hide();
    for (auto _ : state) {
        state.PauseTiming();
        LogSink::info(QStringLiteral("Bench"), QStringLiteral("logged while the viewer was hidden"));
        state.ResumeTiming();

        beside.showViewer();
        const QPixmap picture = beside.viewer->grab();
        benchmark::DoNotOptimize(picture.cacheKey());

        state.PauseTiming();
        beside.viewer->hide();
        ZvBench::settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ShowAgain)->Arg(FewLines)->Arg(ManyLines)->Unit(benchmark::kMillisecond);

// Arg 1: the viewer showed the session's lines and was closed; 0: it never showed.
void BM_ThemeSwitch(benchmark::State &state)
{
    logSession(ManyLines);
    ViewerBeside beside;
    if (state.range(0) == 1) {
        beside.showViewer();
        beside.viewer->hide();
        ZvBench::settle();
    }
    for (auto _ : state) {
        Theme::setTheme(Dark);
        ZvBench::settle();

        state.PauseTiming();
        Theme::setTheme(Light);
        ZvBench::settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ThemeSwitch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    const auto home = ZvBench::prepareEnvironment();
    QApplication app(argc, argv);
    ZvBench::prepareApplication(app);
    return ZvBench::runWithRatios(
        argc, argv,
        {
            {"log viewer shown again, 10000 vs 100 lines", "BM_ShowAgain/" + std::to_string(ManyLines),
             "BM_ShowAgain/" + std::to_string(FewLines)},
            {"theme switch, viewer showed 10000 lines vs never shown", "BM_ThemeSwitch/1", "BM_ThemeSwitch/0"},
        });
}
