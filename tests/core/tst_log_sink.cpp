#include "core/LogSink.h"

#include <QRegularExpression>
#include <QtTest>

using namespace Zorvanta;

class LogSinkTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { LogSink::clear(); }

    void formatsOneHtmlLine_data();
    void formatsOneHtmlLine();
    void bufferKeepsTheNewestLines();
    void forwardsTheLineToQtDebugOutput();
    void hasNoViewBeforeOneRegisters();

private:
    static QStringList s_captured;
    static void capture(QtMsgType, const QMessageLogContext &, const QString &msg) { s_captured << msg; }
};

QStringList LogSinkTest::s_captured;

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
    QTest::newRow("level out of range") << 7 << "X" << "e"
        << "<span style='color: #000000; font-weight: bold;'>[UNKNOWN]</span> <span style='color: #1890ff;'>[X]</span> <span style='color: #262626;'>e</span></div>";
    QTest::newRow("message is escaped, quote kept") << int(Info) << "X" << "<b>a & \"b\" 'c'\nd"
        << "<span style='color: #52c41a; font-weight: bold;'>[INFO]</span> <span style='color: #1890ff;'>[X]</span> <span style='color: #262626;'>&lt;b&gt;a &amp; &quot;b&quot; 'c'\nd</span></div>";
    QTest::newRow("category is markup") << int(Info) << "<i>C</i>" << "m"
        << "<span style='color: #52c41a; font-weight: bold;'>[INFO]</span> <span style='color: #1890ff;'>[<i>C</i>]</span> <span style='color: #262626;'>m</span></div>";
    QTest::newRow("placeholders in message stay text") << int(Info) << "X" << "%1 %2 %5"
        << "<span style='color: #52c41a; font-weight: bold;'>[INFO]</span> <span style='color: #1890ff;'>[X]</span> <span style='color: #262626;'>%1 %2 %5</span></div>";
    QTest::newRow("empty category and message") << int(Info) << "" << ""
        << "<span style='color: #52c41a; font-weight: bold;'>[INFO]</span> <span style='color: #1890ff;'>[]</span> <span style='color: #262626;'></span></div>";
}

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
    for (int i = 0; i <= LogSink::MaxLines; ++i)
        LogSink::debug(QStringLiteral("T"), QString::number(i));
    const QStringList lines = LogSink::lines();
    QCOMPARE(lines.size(), LogSink::MaxLines);
    QVERIFY(lines.first().contains(QStringLiteral(">1</span>")));
    QVERIFY(lines.last().contains(QStringLiteral(">10000</span>")));
}

void LogSinkTest::forwardsTheLineToQtDebugOutput()
{
    s_captured.clear();
    const auto previous = qInstallMessageHandler(capture);
    LogSink::warning(QStringLiteral("Cat"), QStringLiteral("a<b"));
    qInstallMessageHandler(previous);
    QCOMPARE(s_captured.size(), 1);
    QCOMPARE(s_captured.first(), LogSink::lines().last());
    QVERIFY(s_captured.first().contains(QStringLiteral("a&lt;b")));
}

void LogSinkTest::hasNoViewBeforeOneRegisters()
{
    QCOMPARE(LogSink::view(), nullptr);
    LogSink::info(QStringLiteral("System"), QStringLiteral("before any window"));
    QCOMPARE(LogSink::lines().size(), 1);
}

QTEST_GUILESS_MAIN(LogSinkTest)
#include "tst_log_sink.moc"
