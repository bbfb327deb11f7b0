/*
 * Tests the LogSink functions that format a log line, keep it in a bounded buffer, print it as a
 * Qt debug message and hand it to a registered view. The buffer and the view are shared by the
 * whole process, so the buffer is cleared before each test and a test that registers a view takes
 * it out again. RecordingView plays the viewer and notes what it is handed, while QtMessageCapture
 * holds the printed text, so the outputs can be compared with one another. Calls from several
 * threads and work that outlives its era are covered as well.
 */
#include "core/LogSink.h"
#include "core/PeerText.h"
#include "support/QtMessageCapture.h"
#include "support/SinkMessages.h"

#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <vector>

using namespace Zorvanta;

namespace {

// Logged during static initialisation, before the application object exists.
const int s_linesAfterStaticLog = [] {
    // The count is taken here and not in a test, because init() empties the buffer before the
    // first test runs.
    LogSink::info(QStringLiteral("Static"), QStringLiteral("before main"));
    return int(LogSink::lines().size());
}();

// Records what the sink hands over; the sink calls it under its lock.
class RecordingView : public LogView
{
public:
    // The lists have no lock of their own. They rely on the sink making these calls one at a time,
    // and the threaded test reads them after its threads have ended.
    void deliverLogEntry(const LogEntry &entry) override
    {
        levels.append(entry.level);
        lines.append(entry.html());
        plainLines.append(entry.plainText());
        serials.append(entry.serial);
    }
    bool isAcceptingLogLines() const override { return accepting; }

    // Turned off to play a hidden window: the sink must then hand over nothing while it goes on
    // buffering.
    bool accepting = true;
    QList<LogLevel> levels;
    QStringList lines;
    QStringList plainLines;
    QList<quint64> serials;
};

} // namespace

class LogSinkTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { LogSink::clear(); }

    void formatsOneHtmlLine_data();
    void formatsOneHtmlLine();
    void bufferKeepsTheNewestLines();
    void keptLinesAreBoundedWhateverTheMessage();
    void aPeerTextCutForShowingIsKeptAsItCame();
    void forwardsTheLineToQtDebugOutput_data();
    void forwardsTheLineToQtDebugOutput();
    void hasNoViewBeforeOneRegisters();
    void logsDuringStaticInitialisation();
    void handsLinesOnlyToAnAcceptingView();
    void lastRegisteredViewWins();
    void concurrentCallsStaySerialised();
    void workOfAnEndedEraWritesNothing();
};

// The rows give only what follows the time, as the time differs from run to run.
void LogSinkTest::formatsOneHtmlLine_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expectedTail");

    QTest::newRow("debug") << int(Debug) << "MQTT" << "hello"
        << "<span style='color: #8c8c8c; font-weight: bold;'>[DEBUG]</span> <span style='color: #1890ff;'>[MQTT]</span> <span style='color: #262626;'>hello</span></div>";
    QTest::newRow("info") << int(Info) << "HTTP" << "ok"
        << "<span style='color: #52c41a; font-weight: bold;'>[INFO]</span> <span style='color: #1890ff;'>[HTTP]</span> <span style='color: #262626;'>ok</span></div>";
    QTest::newRow("warning") << int(Warning) << "X" << "w"
        << "<span style='color: #faad14; font-weight: bold;'>[WARN]</span> <span style='color: #1890ff;'>[X]</span> <span style='color: #262626;'>w</span></div>";
    QTest::newRow("error") << int(Error) << "X" << "e"
        << "<span style='color: #ff4d4f; font-weight: bold;'>[ERROR]</span> <span style='color: #1890ff;'>[X]</span> <span style='color: #262626;'>e</span></div>";
    // 7 is none of the four levels; the line is still written, as UNKNOWN and in black.
    QTest::newRow("level out of range") << 7 << "X" << "e"
        << "<span style='color: #000000; font-weight: bold;'>[UNKNOWN]</span> <span style='color: #1890ff;'>[X]</span> <span style='color: #262626;'>e</span></div>";
    QTest::newRow("message is escaped, quote kept") << int(Info) << "X" << "<b>a & \"b\" 'c'\nd"
        << "<span style='color: #52c41a; font-weight: bold;'>[INFO]</span> <span style='color: #1890ff;'>[X]</span> <span style='color: #262626;'>&lt;b&gt;a &amp; &quot;b&quot; 'c'\nd</span></div>";
    // The category goes in unescaped, unlike the message, so markup in it takes effect.
    QTest::newRow("category is markup") << int(Info) << "<i>C</i>" << "m"
        << "<span style='color: #52c41a; font-weight: bold;'>[INFO]</span> <span style='color: #1890ff;'>[<i>C</i>]</span> <span style='color: #262626;'>m</span></div>";
    QTest::newRow("placeholders in message stay text") << int(Info) << "X" << "%1 %2 %5"
        << "<span style='color: #52c41a; font-weight: bold;'>[INFO]</span> <span style='color: #1890ff;'>[X]</span> <span style='color: #262626;'>%1 %2 %5</span></div>";
    // Filling the fields one call at a time would put the message into the category's "%1".
    QTest::newRow("placeholder in category is not filled by the message") << int(Info) << "C%1" << "m"
        << "<span style='color: #52c41a; font-weight: bold;'>[INFO]</span> <span style='color: #1890ff;'>[C%1]</span> <span style='color: #262626;'>m</span></div>";
    QTest::newRow("empty category and message") << int(Info) << "" << ""
        << "<span style='color: #52c41a; font-weight: bold;'>[INFO]</span> <span style='color: #1890ff;'>[]</span> <span style='color: #262626;'></span></div>";

    // A kept line holds a bounded part of its message, cut before it is escaped and followed by
    // the whole length.
    const QString infoHead = QStringLiteral(
        "<span style='color: #52c41a; font-weight: bold;'>[INFO]</span> <span style='color: #1890ff;'>[X]</span> <span style='color: #262626;'>");
    const QString tail = QStringLiteral("</span></div>");
    const int bound = LogSink::MaxMessageUnits;
    QTest::newRow("message at the bound is whole") << int(Info) << "X" << QString(bound, QLatin1Char('a'))
        << infoHead + QString(bound, QLatin1Char('a')) + tail;
    // The bound counts units before escaping: of bound + 5 '<' characters, bound are kept and
    // become as many "&lt;", four times the length, while the note names bound + 5.
    QTest::newRow("longer message cut before escaping, its length named") << int(Info) << "X"
        << QString(bound + 5, QLatin1Char('<'))
        << infoHead + QStringLiteral("&lt;").repeated(bound) + QStringLiteral("…（共 %1 字符）").arg(bound + 5) + tail;
    // The emoji is a surrogate pair whose first half would be the last unit within the bound.
    // Keeping that half would split the pair, so the cut falls one unit earlier. The whole length
    // is (bound - 1) + 2 + 9 = bound + 10.
    QTest::newRow("cut keeps a character whole") << int(Info) << "X"
        << QString(bound - 1, QLatin1Char('a')) + QStringLiteral("😀 and more")
        << infoHead + QString(bound - 1, QLatin1Char('a')) + QStringLiteral("…（共 %1 字符）").arg(bound + 10) + tail;
}

// The time is matched by pattern and its length taken off, so that the rest can be compared
// exactly.
void LogSinkTest::formatsOneHtmlLine()
{
    QFETCH(int, level);
    QFETCH(QString, category);
    QFETCH(QString, message);
    QFETCH(QString, expectedTail);

    const QString line = LogSink::formatLogMessage(LogLevel(level), category, message);
    static const QRegularExpression head(
        QStringLiteral("^<div style='margin: 2px 0;'><span style='color: #8c8c8c;'>\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\]</span> "));
    const auto match = head.match(line);
    QVERIFY2(match.hasMatch(), qPrintable(line));
    QCOMPARE(line.mid(match.capturedLength()), expectedTail);
}

void LogSinkTest::bufferKeepsTheNewestLines()
{
    // The loop includes its end, so it logs MaxLines + 1 lines, 0 to 10000. One has to go, and it
    // must be the oldest: 0 is missing, 1 comes first and 10000 last.
    for (int i = 0; i <= LogSink::MaxLines; ++i)
        LogSink::debug(QStringLiteral("T"), QString::number(i));
    const QStringList lines = LogSink::lines();
    QCOMPARE(lines.size(), LogSink::MaxLines);
    QVERIFY(lines.first().contains(QStringLiteral(">1</span>")));
    QVERIFY(lines.last().contains(QStringLiteral(">10000</span>")));
}

// A service's megabyte error message, logged whole by a page, is kept, handed over and printed
// as a line of bounded length.
void LogSinkTest::keptLinesAreBoundedWhateverTheMessage()
{
    RecordingView view;
    LogSink::registerView(&view);
    ZvTest::QtMessageCapture capture;
    // 23 units repeated 45000 times make 1,035,000, past the million checked below. The markup in
    // the text also makes escaping lengthen the part that is kept.
    const QString refusal = QStringLiteral("服务器拒绝了请求：<b>busy</b> & ").repeated(45000);
    QVERIFY(refusal.size() > 1000000);
    for (int i = 0; i < 20; ++i)
        LogSink::error(QStringLiteral("ContactsPage"), refusal);
    LogSink::unregisterView(&view);

    // Escaping makes a unit at most six ("&quot;"); the frame around the message is short.
    const qsizetype most = 6 * LogSink::MaxMessageUnits + 400;
    QCOMPARE(LogSink::lines().size(), 20);
    for (const QString &line : LogSink::lines()) {
        QVERIFY2(line.size() < most, qPrintable(QString::number(line.size())));
        QVERIFY(line.endsWith(QStringLiteral("…（共 %1 字符）</span></div>").arg(refusal.size())));
    }
    QCOMPARE(view.lines, LogSink::lines());
    QCOMPARE(capture.entries().size(), 20);
    QCOMPARE(capture.entries().last().text, view.plainLines.last());
    QVERIFY(view.plainLines.last().endsWith(QStringLiteral("…（共 %1 字符）").arg(refusal.size())));
}

// A page logs a service's refusal as it received it, already cut for showing with "…": the line
// keeps it so, and names no length, for the cut text's is not the message's.
void LogSinkTest::aPeerTextCutForShowingIsKeptAsItCame()
{
    // The 1,048,576 units are cut to ShownUnits, and the added "…" is the one unit more.
    const QString cut = PeerText::bounded(QStringLiteral("服务繁忙").repeated(1 << 18));
    QCOMPARE(cut.size(), PeerText::ShownUnits + 1);
    const QString message = QStringLiteral("加载会话列表失败: ") + cut;
    LogSink::error(QStringLiteral("MainWindow"), message);
    const QStringList kept = ZvTest::sinkMessages(QStringLiteral("MainWindow"));
    QCOMPARE(kept.size(), 1);
    // sinkMessages() gives the level name, a space and the message. Equality shows that the sink
    // neither cut the text again nor added a length, so the page's prefix and a shown peer text
    // together have to fit within MaxMessageUnits.
    QVERIFY2(kept.first() == QStringLiteral("ERROR ") + message, qPrintable(kept.first().right(20)));
}

void LogSinkTest::forwardsTheLineToQtDebugOutput_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("printed"); // after the time

    QTest::newRow("markup characters stay as written") << int(Warning) << "Cat" << "a<b & \"c\" 'd'"
                                                       << "[WARN] [Cat] a<b & \"c\" 'd'";
    QTest::newRow("error") << int(Error) << "HTTP" << "refused" << "[ERROR] [HTTP] refused";
    QTest::newRow("level out of range") << 9 << "X" << "m" << "[UNKNOWN] [X] m";
    QTest::newRow("long message cut as kept") << int(Info) << "X" << QString(LogSink::MaxMessageUnits + 1, 'a')
        << "[INFO] [X] " + QString(LogSink::MaxMessageUnits, 'a')
               + QStringLiteral("…（共 %1 字符）").arg(LogSink::MaxMessageUnits + 1);
}

// Standard error is read as text: each line goes there once, as one debug-type message,
// without the viewer's markup or entities.
void LogSinkTest::forwardsTheLineToQtDebugOutput()
{
    QFETCH(int, level);
    QFETCH(QString, category);
    QFETCH(QString, message);
    QFETCH(QString, printed);

    ZvTest::QtMessageCapture capture;
    LogSink::log(LogLevel(level), category, message);
    const auto entries = capture.entries();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().type, QtDebugMsg);
    static const QRegularExpression time(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] "));
    const QString text = entries.first().text;
    QVERIFY2(time.match(text).hasMatch(), qPrintable(text));
    // "[hh:mm:ss.zzz] " is 15 characters with its space; the first 14, the bracketed time, are
    // looked for in the kept line below.
    QCOMPARE(text.mid(15), printed);
    QVERIFY(!text.contains(QLatin1String("<span")));
    // The same time as the kept line.
    QVERIFY(LogSink::lines().constLast().contains(text.left(14)));
}

void LogSinkTest::hasNoViewBeforeOneRegisters()
{
    // Holds only if the tests that ran before have unregistered their views.
    QCOMPARE(LogSink::view(), nullptr);
    LogSink::info(QStringLiteral("System"), QStringLiteral("before any window"));
    QCOMPARE(LogSink::lines().size(), 1);
}

void LogSinkTest::logsDuringStaticInitialisation()
{
    QCOMPARE(s_linesAfterStaticLog, 1);
}

// Logs one line while the view accepts, one while it refuses and one after it has left. The
// refused line is not delivered later, when the view accepts again.
void LogSinkTest::handsLinesOnlyToAnAcceptingView()
{
    RecordingView view;
    LogSink::registerView(&view);
    LogSink::warning(QStringLiteral("C"), QStringLiteral("shown"));
    view.accepting = false;
    LogSink::info(QStringLiteral("C"), QStringLiteral("while hidden"));
    view.accepting = true;
    LogSink::unregisterView(&view);
    LogSink::error(QStringLiteral("C"), QStringLiteral("after close"));

    QCOMPARE(view.lines.size(), 1);
    QCOMPARE(view.levels.first(), Warning);
    QCOMPARE(view.lines.first(), LogSink::lines().first());
    // Hidden or gone, the buffer still gets every line.
    QCOMPARE(LogSink::lines().size(), 3);
}

// There is one place for a view: a second registration replaces the first, and unregistering
// empties the place only for the view that holds it.
void LogSinkTest::lastRegisteredViewWins()
{
    RecordingView first;
    RecordingView second;
    LogSink::registerView(&first);
    LogSink::registerView(&second);
    QCOMPARE(LogSink::view(), &second);
    // An older view going away must not unhook the current one.
    LogSink::unregisterView(&first);
    QCOMPARE(LogSink::view(), &second);
    LogSink::info(QStringLiteral("C"), QStringLiteral("m"));
    QCOMPARE(first.lines.size(), 0);
    QCOMPARE(second.lines.size(), 1);
    LogSink::unregisterView(&second);
    QCOMPARE(LogSink::view(), nullptr);
}

// Six threads log 2,500 lines each, 15,000 in all against a buffer of 10,000, so 5,000 are trimmed
// while other threads write. The view and the captured output get all of them and are read once
// the threads are done.
void LogSinkTest::concurrentCallsStaySerialised()
{
    constexpr int Threads = 6;
    constexpr int PerThread = 2500; // more than the bound in total, so trimming races too
    RecordingView view;
    LogSink::registerView(&view);
    // Held by pointer so that capturing can end before the comparisons; the texts are copied out
    // first.
    auto capture = std::make_unique<ZvTest::QtMessageCapture>();

    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back(QThread::create([t] {
            for (int i = 0; i < PerThread; ++i) {
                const QString message = QStringLiteral("t%1-%2").arg(t).arg(i);
                LogSink::log(LogLevel(i % 4), QStringLiteral("W%1").arg(t), message);
                // Five reads in each thread, at 0, 500 and so on up to 2000, make lines() compete
                // with the writers too.
                if (i % 500 == 0)
                    (void)LogSink::lines();
            }
        }));
        threads.back()->start();
    }
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));
    const QStringList captured = capture->texts(QtDebugMsg);
    capture.reset();
    LogSink::unregisterView(&view);

    constexpr int Total = Threads * PerThread;
    QCOMPARE(view.lines.size(), Total);
    QCOMPARE(captured.size(), Total);
    // Hand-over, buffering and debug output happen under one lock, so all three agree on order,
    // and the entries are numbered in that order without a gap.
    QCOMPARE(view.plainLines, captured);
    // Only the steps are compared, so the test does not depend on the number its first line gets.
    for (int i = 1; i < view.serials.size(); ++i)
        QCOMPARE(view.serials.at(i), view.serials.at(i - 1) + 1);
    const QStringList buffer = LogSink::lines();
    QCOMPARE(buffer.size(), LogSink::MaxLines);
    // mid(5000) gives the newest 10,000 of the 15,000 lines.
    QCOMPARE(buffer, view.lines.mid(Total - LogSink::MaxLines));

    // Every line is whole, and each thread's lines keep their order.
    static const QRegularExpression body(QStringLiteral("\\[W(\\d)\\]</span> <span style='color: #262626;'>t(\\d)-(\\d+)</span></div>$"));
    // next[t] is the index expected from thread t, raised with each of its lines, so a lost,
    // doubled or swapped line fails. The pattern above reads a single digit for the thread, so
    // Threads may not go beyond 10.
    QList<int> next(Threads, 0);
    for (const QString &line : view.lines) {
        const auto match = body.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        const int t = match.captured(1).toInt();
        QCOMPARE(match.captured(2).toInt(), t);
        QCOMPARE(match.captured(3).toInt(), next[t]);
        ++next[t];
    }
}

// A reply to a request sent before the log started afresh writes nothing into it; what it starts
// in a loop of its own (a box), another thread, and the work that begins the new era are kept.
void LogSinkTest::workOfAnEndedEraWritesNothing()
{
    const QString work = QStringLiteral("Work");
    const quint64 earlier = LogSink::era();
    {
        // WorkOf ties the lines this thread logs in its scope to the given era. That era is still
        // the current one here, so the line is let through; startAfresh() then drops it, and the
        // comparison below does not list it.
        const LogSink::WorkOf late(earlier);
        LogSink::info(work, QStringLiteral("its era goes on"));
    }
    LogSink::startAfresh();
    QVERIFY(LogSink::era() != earlier);
    {
        // Now the era is over. "late" and "late again" are logged straight in this scope and are
        // dropped, the second even though an inner loop has run in between: once the loop is left,
        // the mark counts again.
        const LogSink::WorkOf late(earlier);
        LogSink::info(work, QStringLiteral("late"));
        QEventLoop box;
        QTimer::singleShot(0, &box, [&] {
            LogSink::info(work, QStringLiteral("in the box"));
            box.quit();
        });
        box.exec();
        QThread *other = QThread::create([&] { LogSink::info(work, QStringLiteral("another thread")); });
        other->start();
        // The thread has to end before the object is deleted, and create() leaves deleting it to
        // the caller.
        QVERIFY(other->wait(10000));
        delete other;
        LogSink::warning(work, QStringLiteral("late again"));
    }
    QCOMPARE(ZvTest::sinkMessages(work), (QStringList{"INFO in the box", "INFO another thread"}));
    {
        // The mark names an ended era, but startAfresh() inside the scope makes this work the
        // beginning of the new one, so its line is kept. The new start also drops the two lines
        // compared above.
        const LogSink::WorkOf late(earlier);
        LogSink::startAfresh();
        LogSink::info(work, QStringLiteral("begun the era"));
    }
    LogSink::info(work, QStringLiteral("now"));
    QCOMPARE(ZvTest::sinkMessages(work), (QStringList{"INFO begun the era", "INFO now"}));
}

// An application object without a GUI is enough: the inner event loop and its timer need one, and
// no widget is built.
QTEST_GUILESS_MAIN(LogSinkTest)
#include "tst_log_sink.moc"
