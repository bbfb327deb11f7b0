// The helper every timed comparison of the suite goes through: a fault in it would let the faults
// those comparisons guard pass, or fail them on a busy machine.
#include "support/CostComparison.h"

#include <QList>
#include <QStringList>
#include <QThread>
#include <QtTest>

namespace {

// A side whose runs took the given times in turn, noting each run as `name`.
std::function<qint64()> scripted(const QList<qint64> &times, const char *name, QStringList &runs)
{
    auto next = std::make_shared<qsizetype>(0);
    return [times, name, &runs, next] {
        runs << QLatin1String(name);
        return times.value((*next)++, times.constLast());
    };
}

} // namespace

class CostComparisonTest : public QObject
{
    Q_OBJECT

private slots:
    void eachSideKeepsItsLeastRun_data();
    void eachSideKeepsItsLeastRun();
    void aBoundedComparisonRunsUntilItHolds_data();
    void aBoundedComparisonRunsUntilItHolds();
    void aSideThatTimesNothingIsTimedWhole();
};

void CostComparisonTest::eachSideKeepsItsLeastRun_data()
{
    QTest::addColumn<QList<qint64>>("baseline");
    QTest::addColumn<QList<qint64>>("measured");
    QTest::addColumn<qint64>("leastBaseline");
    QTest::addColumn<qint64>("leastMeasured");
    QTest::newRow("the machine busy at first") << QList<qint64>{90, 40, 10} << QList<qint64>{300, 80, 30} << 10ll << 30ll;
    QTest::newRow("the machine busy at last") << QList<qint64>{10, 40, 90} << QList<qint64>{30, 80, 300} << 10ll << 30ll;
    QTest::newRow("busy in between") << QList<qint64>{50, 12, 60} << QList<qint64>{70, 700, 20} << 12ll << 20ll;
}

// Runs the sides in turn, baseline first, and keeps each side's least run: the one the machine
// disturbed least.
void CostComparisonTest::eachSideKeepsItsLeastRun()
{
    QFETCH(QList<qint64>, baseline);
    QFETCH(QList<qint64>, measured);
    QFETCH(qint64, leastBaseline);
    QFETCH(qint64, leastMeasured);
    QStringList runs;
    const ZvTest::Costs costs =
        ZvTest::compareInterleaved(3, scripted(baseline, "B", runs), scripted(measured, "M", runs));
    QCOMPARE(runs, (QStringList{"B", "M", "B", "M", "B", "M"}));
    QCOMPARE(costs.rounds, 3);
    QCOMPARE(costs.baseline, leastBaseline);
    QCOMPARE(costs.measured, leastMeasured);
}

void CostComparisonTest::aBoundedComparisonRunsUntilItHolds_data()
{
    QTest::addColumn<QList<qint64>>("baseline");
    QTest::addColumn<QList<qint64>>("measured");
    QTest::addColumn<int>("rounds");
    QTest::addColumn<bool>("held");
    // Against measured <= 2 x baseline + 5.
    QTest::newRow("held from the first round") << QList<qint64>{10, 10, 10, 10} << QList<qint64>{20, 20, 20, 20} << 2
                                               << true;
    QTest::newRow("the measured side disturbed twice") << QList<qint64>{10, 10, 10, 10} << QList<qint64>{90, 80, 25, 90}
                                                       << 3 << true;
    // A baseline run the machine slowed cannot make a fault pass: its least run is kept.
    QTest::newRow("a fault beside a disturbed baseline") << QList<qint64>{200, 10, 10, 10}
                                                          << QList<qint64>{100, 100, 100, 100} << 4 << false;
    QTest::newRow("a fault") << QList<qint64>{10, 10, 10, 10} << QList<qint64>{40, 40, 40, 40} << 4 << false;
}

// A bounded comparison stops after the second round once its bound holds, and a fault, which
// fails every round, runs them all and fails.
void CostComparisonTest::aBoundedComparisonRunsUntilItHolds()
{
    QFETCH(QList<qint64>, baseline);
    QFETCH(QList<qint64>, measured);
    QFETCH(int, rounds);
    QFETCH(bool, held);
    QStringList runs;
    const ZvTest::Costs costs =
        ZvTest::compareInterleaved(4, 2, 5, scripted(baseline, "B", runs), scripted(measured, "M", runs));
    QCOMPARE(costs.rounds, rounds);
    QCOMPARE(runs.size(), 2 * rounds);
    QCOMPARE(costs.held(), held);
    QCOMPARE(costs.baseline, *std::min_element(baseline.cbegin(), baseline.cbegin() + rounds));
    QCOMPARE(costs.measured, *std::min_element(measured.cbegin(), measured.cbegin() + rounds));
}

// A side that returns -1 is timed by the helper, from its call to its return.
void CostComparisonTest::aSideThatTimesNothingIsTimedWhole()
{
    const ZvTest::Costs costs = ZvTest::compareInterleaved(
        2, [] { return qint64(4); },
        [] {
            QThread::msleep(30);
            return qint64(-1);
        });
    QCOMPARE(costs.baseline, 4);
    QVERIFY2(costs.measured >= 30, qPrintable(costs.describe()));
}

QTEST_GUILESS_MAIN(CostComparisonTest)
#include "tst_cost_comparison.moc"
