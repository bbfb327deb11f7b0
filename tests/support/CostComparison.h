#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTest>
#include <QtGlobal>

#include <algorithm>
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

    // measured <= factor * baseline + slackMs
    bool within(double factor, qint64 slackMs) const
    {
        return double(measured) <= factor * double(baseline) + double(slackMs);
    }
    QString describe(const char *baselineName = "baseline", const char *measuredName = "measured") const
    {
        return QStringLiteral("%1 %2 ms, %3 %4 ms (least of interleaved runs)")
            .arg(QLatin1String(baselineName)).arg(baseline).arg(QLatin1String(measuredName)).arg(measured);
    }
};

// Runs baseline and measured in turn `rounds` times and keeps each side's least time in ms. A side
// returns the time it measured itself (so it can leave set-up and checks out), or -1 to have the
// whole call timed. A side may check what it shows with QVERIFY in a function of its own: the
// rounds end once the test has failed, and the caller returns on QTest::currentTestFailed().
inline Costs compareInterleaved(int rounds, const std::function<qint64()> &baseline,
                                const std::function<qint64()> &measured)
{
    Costs costs;
    const auto once = [](const std::function<qint64()> &side) {
        QElapsedTimer timer;
        timer.start();
        const qint64 own = side();
        return own >= 0 ? own : timer.elapsed();
    };
    for (int round = 0; round < rounds && !QTest::currentTestFailed(); ++round) {
        costs.baseline = std::min(costs.baseline, once(baseline));
        if (!QTest::currentTestFailed())
            costs.measured = std::min(costs.measured, once(measured));
    }
    return costs;
}

} // namespace ZvTest
