#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTest>
#include <QtGlobal>

#include <algorithm>
#include <ctime>
#include <functional>
#include <limits>

namespace ZvTest {

// Two sides of a cost comparison, each the least time of its repetitions. The repetitions are
// interleaved (A B A B ...) so that a machine busy for a while slows both sides alike, and the
// minimum is the run the machine disturbed least: a fault that costs more shows in every run,
// load shows in some.
struct Costs {
    qint64 baseline = std::numeric_limits<qint64>::max();
    qint64 measured = std::numeric_limits<qint64>::max();
    int rounds = 0;
    // The bound a bounded comparison was run against.
    double factor = 0;
    qint64 slackMs = 0;

    // measured <= factor * baseline + slackMs
    bool within(double factor, qint64 slackMs) const
    {
        return double(measured) <= factor * double(baseline) + double(slackMs);
    }
    bool held() const { return within(factor, slackMs); }
    QString describe(const char *baselineName = "baseline", const char *measuredName = "measured") const
    {
        QString text = QStringLiteral("%1 %2 ms, %3 %4 ms (least of %5 interleaved runs each)")
                           .arg(QLatin1String(baselineName)).arg(baseline).arg(QLatin1String(measuredName)).arg(measured)
                           .arg(rounds);
        if (factor > 0)
            text += QStringLiteral(", against %1 x + %2 ms").arg(factor).arg(slackMs);
        return text;
    }
};

// The CPU time this thread has had, in microseconds: a side whose work runs on its own thread alone
// may time itself by it, as waiting for a core, which is what a busy machine costs, is not in it.
inline qint64 threadCpuMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

namespace CostDetail {

inline qint64 once(const std::function<qint64()> &side)
{
    QElapsedTimer timer;
    timer.start();
    const qint64 own = side();
    return own >= 0 ? own : timer.elapsed();
}

inline Costs run(int rounds, const std::function<qint64()> &baseline, const std::function<qint64()> &measured,
                 const std::function<bool(const Costs &)> &enough)
{
    Costs costs;
    for (int round = 0; round < rounds && !QTest::currentTestFailed(); ++round) {
        costs.baseline = std::min(costs.baseline, once(baseline));
        if (QTest::currentTestFailed())
            break;
        costs.measured = std::min(costs.measured, once(measured));
        costs.rounds = round + 1;
        if (enough && enough(costs))
            break;
    }
    return costs;
}

} // namespace CostDetail

// Runs baseline and measured in turn `rounds` times and keeps each side's least time in ms. A side
// returns the time it measured itself (so it can leave set-up and checks out), or -1 to have the
// whole call timed. A side may check what it shows with QVERIFY in a function of its own: the
// rounds end once the test has failed, and the caller returns on QTest::currentTestFailed().
inline Costs compareInterleaved(int rounds, const std::function<qint64()> &baseline,
                                const std::function<qint64()> &measured)
{
    return CostDetail::run(rounds, baseline, measured, {});
}

// As above, against measured <= factor * baseline + slackMs (Costs::held): the rounds end after
// the second once the bound holds, so a quiet machine pays two rounds and a busy one up to
// `rounds` until each side has had a run the machine left alone. A fault that costs more fails
// every round and runs them all.
inline Costs compareInterleaved(int rounds, double factor, qint64 slackMs, const std::function<qint64()> &baseline,
                                const std::function<qint64()> &measured)
{
    Costs costs = CostDetail::run(rounds, baseline, measured,
                                  [&](const Costs &sofar) { return sofar.rounds >= 2 && sofar.within(factor, slackMs); });
    costs.factor = factor;
    costs.slackMs = slackMs;
    return costs;
}

} // namespace ZvTest
