// Start-up: the wall time from spawning a process to the first Show of its dialog, for the
// application's own start-up (startup_probe, which stops at the sign-in dialog) and for a
// bare Qt Widgets program showing a dialog of a few fields (startup_baseline). Cold runs get
// fresh folders, so the start-up makes its folders and database; warm runs reuse one set.
// The folders lie in the build tree and hold settings whose addresses point at a closed port.
// The probe's checkpoints give the time of each start-up step, shown as counters in ms.
#include "BenchRatios.h"
#include "UiBench.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <ctime>
#include <memory>

namespace {

constexpr int ExitWaitMs = 60000;

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A home for one run or for all warm runs: settings only, as a user's first start would find.
std::unique_ptr<QTemporaryDir> newHome()
{
    auto home = std::make_unique<QTemporaryDir>(QCoreApplication::applicationDirPath()
                                                + QStringLiteral("/startup-XXXXXX"));
    QDir().mkpath(home->path() + QStringLiteral("/home"));
    ZvBench::writeSettings(home->path() + QStringLiteral("/config"));
    return home;
}

struct Run
{
    bool ok = false;
    qint64 spawnNs = 0;
    QMap<QString, qint64> checkpoints;
    QString failure;
};

Run runOnce(const char *program, const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardErrorFile(QProcess::nullDevice());
    Run run;
    run.spawnNs = monotonicNs();
    process.start(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(program), {});
    if (!process.waitForFinished(ExitWaitMs)) {
        process.kill();
        process.waitForFinished(5000);
        run.failure = QStringLiteral("%1 did not end").arg(QLatin1String(program));
        return run;
    }
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 3 && parts[0] == "checkpoint")
            run.checkpoints.insert(QString::fromLatin1(parts[1]), parts[2].toLongLong());
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        run.failure = QStringLiteral("%1 ended with %2").arg(QLatin1String(program)).arg(process.exitCode());
    else if (!run.checkpoints.contains(QStringLiteral("dialog")))
        run.failure = QStringLiteral("%1 showed no dialog").arg(QLatin1String(program));
    run.ok = run.failure.isEmpty();
    return run;
}

// The probe's steps: each ends at its checkpoint and starts at the one before.
const char *const Steps[][2] = {
    {"application", "app"},         {"initialiser_start", "identity"},
    {"folders", "folders"},         {"logging", "logging"},
    {"configuration", "config"},    {"language", "language"}, {"database", "database"},
    {"old_logs", "old_logs"},       {"banner_theme", "theme"}, {"services", "services"},
    {"main_window", "window"},      {"dialog", "dialog"},
};

void measure(benchmark::State &state, const char *program, bool cold)
{
    static QMap<QString, std::shared_ptr<QTemporaryDir>> warmHomes;
    std::shared_ptr<QTemporaryDir> home;
    if (!cold) {
        home = warmHomes.value(QLatin1String(program));
        if (!home) {
            // The first start makes the folders and the database that the warm ones find.
            home = newHome();
            runOnce(program, home->path());
            warmHomes.insert(QLatin1String(program), home);
        }
    }
    const bool probe = QLatin1String(program) == QLatin1String("startup_probe");
    QMap<QString, double> stepMs;
    for (auto _ : state) {
        if (cold)
            home = newHome();
        const Run run = runOnce(program, home->path());
        if (!run.ok) {
            state.SkipWithError(run.failure.toUtf8().constData());
            return;
        }
        state.SetIterationTime(double(run.checkpoints.value(QStringLiteral("dialog")) - run.spawnNs) / 1e9);
        if (probe) {
            qint64 previous = run.spawnNs;
            for (const auto &step : Steps) {
                const qint64 at = run.checkpoints.value(QLatin1String(step[0]), previous);
                stepMs[QLatin1String(step[1])] += double(at - previous) / 1e6;
                previous = at;
            }
        }
        if (cold)
            home.reset();
    }
    for (auto it = stepMs.cbegin(); it != stepMs.cend(); ++it)
        state.counters[it.key().toStdString()] = benchmark::Counter(it.value(), benchmark::Counter::kAvgIterations);
}

void BM_Startup_Probe_Warm(benchmark::State &state) { measure(state, "startup_probe", false); }
void BM_Startup_Baseline_Warm(benchmark::State &state) { measure(state, "startup_baseline", false); }
void BM_Startup_Probe_Cold(benchmark::State &state) { measure(state, "startup_probe", true); }
void BM_Startup_Baseline_Cold(benchmark::State &state) { measure(state, "startup_baseline", true); }
BENCHMARK(BM_Startup_Probe_Warm)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Startup_Baseline_Warm)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Startup_Probe_Cold)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Startup_Baseline_Cold)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return ZvBench::runWithRatios(
        argc, argv,
        {
            {"start-up to the sign-in dialog, warm", "BM_Startup_Probe_Warm/manual_time",
             "BM_Startup_Baseline_Warm/manual_time", true},
            {"start-up to the sign-in dialog, cold", "BM_Startup_Probe_Cold/manual_time",
             "BM_Startup_Baseline_Cold/manual_time", true},
        });
}
