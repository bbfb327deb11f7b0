/*
 * Tests the log viewer by driving a real LogWindow through its child widgets and comparing what it
 * shows with LogSink's buffer. A logged line is in the buffer at once, while a visible window gets
 * it through a queued call, so tests run the events before they look for it in the view. A hidden
 * window is handed nothing and catches up from the buffer when it is shown. Viewer bundles the
 * window with ScriptedPrompts, which answers its questions without a dialog. Buffer, current
 * window and theme are shared by the process. Some tests compare the running times of two cases.
 */
#include "core/LogWindow.h"
#include "core/Theme.h"
#include "support/CostComparison.h"
#include "support/TextContrast.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace Zorvanta;

namespace {

// Stands in for the user at the window's modal questions and records what was asked.
struct ScriptedPrompts
{
    // Starts as no, so a test that wants the log cleared has to say so.
    bool confirmAnswer = false;
    QString saveAnswer;
    // Entries read "kind|title|..." in the order asked, so a test can check the wording and also
    // that nothing else was asked.
    QStringList asked;

    // The callbacks capture this and read the answers when they are called, so a test may set an
    // answer after the window is built. For the same reason the object must stay at its address
    // once prompts() has been called.
    LogWindow::Prompts prompts()
    {
        LogWindow::Prompts p;
        p.confirm = [this](QWidget *, const QString &title, const QString &text) {
            asked << QStringLiteral("confirm|%1|%2").arg(title, text);
            return confirmAnswer;
        };
        p.saveFileName = [this](QWidget *, const QString &title, const QString &proposed, const QString &filter) {
            asked << QStringLiteral("save|%1|%2|%3").arg(title, proposed, filter);
            return saveAnswer;
        };
        p.warn = [this](QWidget *, const QString &title, const QString &text) {
            asked << QStringLiteral("warn|%1|%2").arg(title, text);
        };
        p.inform = [this](QWidget *, const QString &title, const QString &text) {
            asked << QStringLiteral("inform|%1|%2").arg(title, text);
        };
        return p;
    }
};

// A window as the main window builds it, with its parts at hand.
struct Viewer
{
    std::unique_ptr<LogWindow> window = std::make_unique<LogWindow>();
    ScriptedPrompts user;

    Viewer() { window->setPrompts(user.prompts()); }

    // findChild() takes the first match, so these accessors count on the window having no other
    // widget of the same type ahead of the one meant.
    QTextEdit *view() const { return window->findChild<QTextEdit *>(); }
    QComboBox *filter() const { return window->findChild<QComboBox *>(); }
    QCheckBox *autoScroll() const { return window->findChild<QCheckBox *>(); }
    // The status label is told from the others by the colour in its style sheet. If the window
    // gives it another colour, this returns nullptr.
    QLabel *status() const
    {
        for (QLabel *label : window->findChildren<QLabel *>())
            if (label->styleSheet().contains(QLatin1String("#8c8c8c")))
                return label;
        return nullptr;
    }
    QPushButton *button(const QString &text) const
    {
        for (QPushButton *b : window->findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // The messages of the shown lines, dropping the time, level and category.
    QStringList shownMessages() const
    {
        QStringList result;
        const QString text = view()->toPlainText();
        // Splitting an empty text would give one empty string, which would pass for a shown line.
        if (text.isEmpty())
            return result;
        // Takes off the three bracketed parts: "[time] [INFO] [MQTT] connected" becomes
        // "connected".
        static const QRegularExpression prefix(QStringLiteral("^\\[[^\\]]*\\] \\[[^\\]]*\\] \\[[^\\]]*\\] "));
        for (QString line : text.split(QLatin1Char('\n')))
            result << line.remove(prefix);
        return result;
    }
    // Running the events once the window is exposed lets queued hand-overs finish, so the view is
    // up to date on return. A failed check leaves only this function; the caller goes on.
    void showAndSettle()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCoreApplication::processEvents();
    }
};

// Reads the messages out of the kept HTML, so they come back escaped, with "&lt;" for '<'. A line
// the pattern does not match gives an empty entry, which keeps the count equal to the buffer's.
QStringList bufferedMessages()
{
    QStringList result;
    static const QRegularExpression message(QStringLiteral("<span style='color: #262626;'>(.*)</span></div>$"));
    for (const QString &line : LogSink::lines())
        result << message.match(line).captured(1);
    return result;
}

// The levels come mixed, so a filter has to pick lines from between others and keep their order:
// from Warning up, w1, e1 and w2 remain.
void logMixed()
{
    LogWindow::debug(QStringLiteral("T"), QStringLiteral("d1"));
    LogWindow::info(QStringLiteral("T"), QStringLiteral("i1"));
    LogWindow::warning(QStringLiteral("T"), QStringLiteral("w1"));
    LogWindow::error(QStringLiteral("T"), QStringLiteral("e1"));
    LogWindow::debug(QStringLiteral("T"), QStringLiteral("d2"));
    LogWindow::warning(QStringLiteral("T"), QStringLiteral("w2"));
}

// The viewer's own start line, then the twenty; a long message cut, saying how long it was.
void checkShown(const QStringList &shown, const QString &message)
{
    QCOMPARE(shown.size(), 21);
    // Only a message over the bound carries the note of its length; for a short one the count is
    // enough.
    if (message.size() > LogSink::MaxMessageUnits) {
        QVERIFY(shown.last().startsWith(message.left(100)));
        QVERIFY(shown.last().endsWith(QStringLiteral("…（共 %1 字符）").arg(message.size())));
    }
}

// A viewer shown again over that many lines (its own start line before them while the buffer
// has room) and the line logged while it was hidden, which its count includes.
void checkShownAgain(const Viewer &v, int lines)
{
    // For 100 lines this is min(101, 10000) + 1 = 102. For 10000 the start line has pushed the
    // buffer to its bound, and the line logged while hidden makes 10001: the view may run a little
    // over what the buffer keeps.
    const int held = std::min(lines + 1, LogSink::MaxLines) + 1;
    const QTextDocument *document = v.view()->document();
    QCOMPARE(document->blockCount(), held);
    QVERIFY(document->lastBlock().text().endsWith(QLatin1String("[INFO] [T] while hidden")));
    QCOMPARE(v.status()->text(), QStringLiteral("日志行数: %1").arg(held));
}

} // namespace

class LogWindowTest : public QObject
{
    Q_OBJECT

private slots:
    // The buffer outlives each window, so without this the lines of one test would show up in the
    // next one's viewer.
    void init() { LogSink::clear(); }

    void buildsHiddenAndLogsItsStartToTheBufferOnly();
    void lastBuiltWindowIsTheTarget();
    void staticFunctionsAreTheSinks();
    void visibleWindowShowsNewLinesLater();
    void linesLoggedBeforeTheFirstShowAppear_data();
    void linesLoggedBeforeTheFirstShowAppear();
    void linesLoggedWhileHiddenAppearAtTheNextShow();
    void lineHandedOverBeforeARebuildShowsOnce_data();
    void lineHandedOverBeforeARebuildShowsOnce();
    void filterDropsLowerLevelsButBuffersThem();
    void filterInForceWhenTheCallRunsDecides();
    void filterRebuildsFromTheBuffer_data();
    void filterRebuildsFromTheBuffer();
    void autoScrollFollowsOnlyWhenChecked_data();
    void autoScrollFollowsOnlyWhenChecked();
    void clearAnsweredNoChangesNothing();
    void clearAnsweredYesKeepsOnlyItsOwnLine();
    void startingAfreshKeepsNothingOfWhatCameBefore_data();
    void startingAfreshKeepsNothingOfWhatCameBefore();
    void exportCancelledWritesAndLogsNothing();
    void exportWritesHeaderAndShownText_data();
    void exportWritesHeaderAndShownText();
    void exportToUnopenableFileWarns();
    void exportWriteFailureIsNotReportedAsSuccess();
    void closingHidesAndKeepsTheView();
    void destroyedWindowDropsPendingLines();
    void levelFilterFollowsTheTheme_data();
    void levelFilterFollowsTheTheme();
    void hugeLinesOpenTheViewerAsShortOnes();
    void textAreaFollowsTheTheme_data();
    void textAreaFollowsTheTheme();
    void showingAgainCostsWhatIsNewNotWhatIsKept();
    void anOpenViewerHoldsItsBoundThroughALongDay_data();
    void anOpenViewerHoldsItsBoundThroughALongDay();
    void aThemeSwitchCostsTheSameWhateverTheViewerHasShown_data();
    void aThemeSwitchCostsTheSameWhateverTheViewerHasShown();
};

void LogWindowTest::buildsHiddenAndLogsItsStartToTheBufferOnly()
{
    Viewer v;
    QVERIFY(!v.window->isVisible());
    QVERIFY(!v.window->isModal());
    QCOMPARE(v.window->windowTitle(), QStringLiteral("澜雀 - 日志查看器"));
    QCOMPARE(v.window->size(), QSize(800, 600));
    QCOMPARE(bufferedMessages(), QStringList{QStringLiteral("日志窗口已启动")});
    QVERIFY(LogSink::lines().constFirst().contains(QLatin1String("[INFO]</span> <span style='color: #1890ff;'>[System]")));

    // Even after the events have run, nothing is in the text area: the window is not visible, and
    // its start line waits in the buffer for the first show.
    QCoreApplication::processEvents();
    QVERIFY(v.view()->toPlainText().isEmpty());
    QVERIFY(v.view()->isReadOnly());
    QCOMPARE(v.status()->text(), QStringLiteral("就绪"));
    QVERIFY(v.autoScroll()->isChecked());

    QComboBox *filter = v.filter();
    const QStringList texts{"全部", "调试 (Debug)", "信息 (Info)", "警告 (Warning)", "错误 (Error)"};
    QCOMPARE(filter->count(), texts.size());
    for (int i = 0; i < texts.size(); ++i) {
        QCOMPARE(filter->itemText(i), texts.at(i));
        // "全部" and Debug both carry level 0, and from there index i carries i - 1. So a test that
        // sets index 3 means Warning (2), and index 4 means Error (3).
        QCOMPARE(filter->itemData(i).toInt(), qMax(0, i - 1));
    }
    QCOMPARE(filter->currentIndex(), 0);
    for (const QString &text : QStringList{"清空日志", "导出日志", "关闭"})
        QVERIFY2(v.button(text), qPrintable(text));
}

// Destroying the older window leaves the newer one as the target, and destroying the target leaves
// none. The first check also needs the tests before it to have destroyed their windows.
void LogWindowTest::lastBuiltWindowIsTheTarget()
{
    QCOMPARE(LogWindow::instance(), nullptr);
    auto first = std::make_unique<LogWindow>();
    QCOMPARE(LogWindow::instance(), first.get());
    auto second = std::make_unique<LogWindow>();
    QCOMPARE(LogWindow::instance(), second.get());

    first.reset();
    QCOMPARE(LogWindow::instance(), second.get());
    second.reset();
    QCOMPARE(LogWindow::instance(), nullptr);
}

void LogWindowTest::staticFunctionsAreTheSinks()
{
    LogWindow::log(Error, QStringLiteral("HTTP"), QStringLiteral("<x>"));
    QCOMPARE(LogSink::lines().size(), 1);
    QVERIFY(LogSink::lines().constFirst().endsWith(QLatin1String(
        "<span style='color: #ff4d4f; font-weight: bold;'>[ERROR]</span> <span style='color: #1890ff;'>[HTTP]</span> "
        "<span style='color: #262626;'>&lt;x&gt;</span></div>")));
    QCOMPARE(LogWindow::getLevelString(Warning), QStringLiteral("WARN"));
    QCOMPARE(LogWindow::getLevelColor(Info), QColor("#52c41a"));
    // Each call stamps its own time, and the two may differ by a millisecond, so the text up to
    // the first ']' is left out of the comparison.
    QCOMPARE(LogWindow::formatLogMessage(Debug, "a", "b").section(QLatin1Char(']'), 1),
             LogSink::formatLogMessage(Debug, "a", "b").section(QLatin1Char(']'), 1));
}

void LogWindowTest::visibleWindowShowsNewLinesLater()
{
    Viewer v;
    v.showAndSettle();
    const QString started = QStringLiteral("日志窗口已启动");
    QCOMPARE(v.shownMessages(), QStringList{started});
    LogWindow::info(QStringLiteral("MQTT"), QStringLiteral("connected"));
    // The hand-over is queued: nothing new shows until the event loop runs.
    QCOMPARE(v.shownMessages(), QStringList{started});

    QCoreApplication::processEvents();
    QCOMPARE(v.shownMessages(), (QStringList{started, "connected"}));
    QVERIFY(v.view()->toPlainText().contains(QLatin1String("[INFO] [MQTT] connected")));
    QCOMPARE(v.status()->text(), QStringLiteral("日志行数: 2"));

    // The message is escaped on its way into the HTML view, so the plain text read back is what
    // was logged.
    LogWindow::warning(QStringLiteral("MQTT"), QStringLiteral("<b>&</b>"));
    QCoreApplication::processEvents();
    QCOMPARE(v.shownMessages(), (QStringList{started, "connected", "<b>&</b>"}));
    QCOMPARE(v.status()->text(), QStringLiteral("日志行数: 3"));
}

void LogWindowTest::linesLoggedBeforeTheFirstShowAppear_data()
{
    QTest::addColumn<int>("filterIndex");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("filter untouched") << 0 << QStringList{"日志窗口已启动", "d1", "i1", "w1", "e1", "d2", "w2"};
    // The window's start line is Info, so this filter drops it too.
    QTest::newRow("warning chosen before the lines") << 3 << QStringList{"w1", "e1", "w2"};
}

void LogWindowTest::linesLoggedBeforeTheFirstShowAppear()
{
    QFETCH(int, filterIndex);
    QFETCH(QStringList, shown);

    Viewer v;
    v.filter()->setCurrentIndex(filterIndex);
    // The window has not been shown yet, so these lines go to the buffer alone, and the first show
    // has to bring them in under the filter chosen before.
    logMixed();
    QCoreApplication::processEvents();
    v.showAndSettle();
    QCOMPARE(v.shownMessages(), shown);

    // A line logged after the show comes through the queued call and must be added once, behind
    // those taken from the buffer.
    LogWindow::error(QStringLiteral("T"), QStringLiteral("after the show"));
    QCoreApplication::processEvents();
    QCOMPARE(v.shownMessages(), shown + QStringList{QStringLiteral("after the show")});
}

void LogWindowTest::linesLoggedWhileHiddenAppearAtTheNextShow()
{
    Viewer v;
    v.showAndSettle();
    LogWindow::info(QStringLiteral("T"), QStringLiteral("before"));
    QCoreApplication::processEvents();

    v.window->hide();
    LogWindow::info(QStringLiteral("T"), QStringLiteral("while hidden"));
    QCoreApplication::processEvents();
    // A hidden window is handed nothing; the buffer keeps the line.
    QVERIFY(!v.view()->toPlainText().contains(QLatin1String("while hidden")));
    QVERIFY(bufferedMessages().contains(QStringLiteral("while hidden")));

    v.showAndSettle();
    QCOMPARE(v.shownMessages(), (QStringList{"日志窗口已启动", "before", "while hidden"}));
}

// A line handed over before a rebuild is already in the rebuilt view: it must not show twice.
void LogWindowTest::lineHandedOverBeforeARebuildShowsOnce_data()
{
    QTest::addColumn<bool>("reshow");
    QTest::newRow("hidden and shown again") << true;
    QTest::newRow("filter changed") << false;
}

// No events run between the log call and the hide or the filter change, so the hand-over is still
// queued at that point. The line then has two ways into the view, from the buffer and by the
// queued call. A count of 1 rules out both a double and a loss.
void LogWindowTest::lineHandedOverBeforeARebuildShowsOnce()
{
    QFETCH(bool, reshow);
    Viewer v;
    v.showAndSettle();
    // A warning, so that the change of filter to Warning lets it through.
    LogWindow::warning(QStringLiteral("T"), QStringLiteral("once"));
    if (reshow) {
        v.window->hide();
        v.showAndSettle();
    } else {
        v.filter()->setCurrentIndex(3);
    }
    QCoreApplication::processEvents();
    QCOMPARE(v.shownMessages().count(QStringLiteral("once")), 1);
}

void LogWindowTest::filterDropsLowerLevelsButBuffersThem()
{
    Viewer v;
    v.showAndSettle();
    v.filter()->setCurrentIndex(3);
    LogWindow::info(QStringLiteral("T"), QStringLiteral("info"));
    LogWindow::error(QStringLiteral("T"), QStringLiteral("error"));
    QCoreApplication::processEvents();

    QCOMPARE(v.shownMessages(), QStringList{QStringLiteral("error")});
    // The buffer is filled without regard to the filter; mid(1) skips the window's start line.
    QCOMPARE(bufferedMessages().mid(1), (QStringList{"info", "error"}));
}

void LogWindowTest::filterInForceWhenTheCallRunsDecides()
{
    Viewer v;
    v.showAndSettle();
    LogWindow::info(QStringLiteral("T"), QStringLiteral("logged under Debug"));
    // Raised before the queued hand-over runs: the new level judges the line.
    v.filter()->setCurrentIndex(4);
    QCoreApplication::processEvents();
    QVERIFY(v.view()->toPlainText().isEmpty());
    // The status keeps the filter's text, as a line that is dropped does not bring the line count
    // back.
    QCOMPARE(v.status()->text(), QStringLiteral("已应用过滤器: 错误 (Error)"));
}

void LogWindowTest::filterRebuildsFromTheBuffer_data()
{
    QTest::addColumn<QList<int>>("indexes");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("status");

    const QStringList all{"日志窗口已启动", "d1", "i1", "w1", "e1", "d2", "w2"};
    QTest::newRow("warning") << QList<int>{3} << QStringList{"w1", "e1", "w2"}
                             << "已应用过滤器: 警告 (Warning)";
    QTest::newRow("info") << QList<int>{2} << QStringList{"日志窗口已启动", "i1", "w1", "e1", "w2"}
                          << "已应用过滤器: 信息 (Info)";
    QTest::newRow("error") << QList<int>{4} << QStringList{"e1"} << "已应用过滤器: 错误 (Error)";
    // The lines the first choice removed from the view have to come back, which only the buffer
    // makes possible.
    QTest::newRow("warning then all again") << QList<int>{3, 0} << all << "已应用过滤器: 全部";
    // Both entries have level 0, so the shown lines are the same and only the status tells which
    // one was chosen.
    QTest::newRow("debug shows as much as all") << QList<int>{1} << all << "已应用过滤器: 调试 (Debug)";
    QTest::newRow("debug then all") << QList<int>{1, 0} << all << "已应用过滤器: 全部";
}

void LogWindowTest::filterRebuildsFromTheBuffer()
{
    QFETCH(QList<int>, indexes);
    QFETCH(QStringList, shown);
    QFETCH(QString, status);

    Viewer v;
    logMixed(); // while hidden: buffered only
    v.showAndSettle();
    for (int index : indexes)
        v.filter()->setCurrentIndex(index);
    // No events run after the last choice, so the rebuild has to be finished when
    // setCurrentIndex() returns.
    QCOMPARE(v.shownMessages(), shown);
    QCOMPARE(v.status()->text(), status);
}

void LogWindowTest::autoScrollFollowsOnlyWhenChecked_data()
{
    QTest::addColumn<bool>("follow");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
}

void LogWindowTest::autoScrollFollowsOnlyWhenChecked()
{
    QFETCH(bool, follow);
    Viewer v;
    v.showAndSettle();
    for (int i = 0; i < 5; ++i)
        LogWindow::info(QStringLiteral("T"), QStringLiteral("line %1").arg(i));
    QCoreApplication::processEvents();

    v.autoScroll()->setChecked(follow);
    // The cursor is put at the start so that following can be seen: with the box checked it jumps
    // to the end, without it it stays at 0.
    QTextCursor start = v.view()->textCursor();
    start.movePosition(QTextCursor::Start);
    v.view()->setTextCursor(start);

    LogWindow::info(QStringLiteral("T"), QStringLiteral("newest"));
    QCoreApplication::processEvents();

    const int position = v.view()->textCursor().position();
    // characterCount() includes the closing paragraph separator, so the last cursor position is
    // one less.
    if (follow)
        QCOMPARE(position, v.view()->document()->characterCount() - 1);
    else
        QCOMPARE(position, 0);
    QCOMPARE(v.shownMessages().constLast(), QStringLiteral("newest"));
}

void LogWindowTest::clearAnsweredNoChangesNothing()
{
    Viewer v;
    v.showAndSettle();
    LogWindow::info(QStringLiteral("T"), QStringLiteral("keep me"));
    QCoreApplication::processEvents();
    const QStringList buffered = LogSink::lines();

    v.user.confirmAnswer = false;
    v.button(QStringLiteral("清空日志"))->click();
    QCoreApplication::processEvents();

    QCOMPARE(v.user.asked, QStringList{QStringLiteral("confirm|清空日志|确定要清空所有日志吗？")});
    QCOMPARE(v.shownMessages(), (QStringList{"日志窗口已启动", "keep me"}));
    // The buffer is compared whole, times included, so neither a removed nor an added line would
    // pass.
    QCOMPARE(LogSink::lines(), buffered);
    QCOMPARE(v.status()->text(), QStringLiteral("日志行数: 2"));
}

void LogWindowTest::clearAnsweredYesKeepsOnlyItsOwnLine()
{
    Viewer v;
    v.showAndSettle();
    logMixed();
    QCoreApplication::processEvents();

    v.user.confirmAnswer = true;
    v.window->clearLog();
    // clearLog() leaves its own notice in the emptied buffer. The notice reaches the view by the
    // queued call, so the view is still empty here and shows it after the events have run.
    QVERIFY(v.view()->toPlainText().isEmpty());
    QCOMPARE(v.status()->text(), QStringLiteral("日志已清空"));
    QCOMPARE(bufferedMessages(), QStringList{QStringLiteral("日志已清空")});

    QCoreApplication::processEvents();
    QCOMPARE(v.shownMessages(), QStringList{QStringLiteral("日志已清空")});
    QVERIFY(v.view()->toPlainText().contains(QLatin1String("[INFO] [System]")));
}

void LogWindowTest::startingAfreshKeepsNothingOfWhatCameBefore_data()
{
    QTest::addColumn<bool>("shown"); // the viewer open while the lines came, else hidden
    QTest::newRow("viewer open, a line still on its way to it") << true;
    QTest::newRow("viewer hidden, shown again after") << false;
}

// Asked by nobody (a change of user): the buffer, the view, a line handed to the view and not
// shown yet, and so an export, hold none of the earlier lines; the notice is the first line.
void LogWindowTest::startingAfreshKeepsNothingOfWhatCameBefore()
{
    QFETCH(bool, shown);
    Viewer v;
    v.showAndSettle();
    LogWindow::info(QStringLiteral("ChatPage"), QStringLiteral("显示消息 1: content=早先的话"));
    QCoreApplication::processEvents();
    if (!shown)
        v.window->hide();
    // With the viewer open, this line's hand-over is still queued when the log starts afresh and
    // has to be discarded when it arrives. With the viewer hidden, the line is in the buffer
    // alone, while the earlier one still stands in the view that was kept.
    LogWindow::info(QStringLiteral("ChatPage"), QStringLiteral("通过MQTT发送消息: content=还在路上"));

    LogWindow::startAfresh(QStringLiteral("用户已变更，之前的日志已清空"));
    QCOMPARE(bufferedMessages(), QStringList{QStringLiteral("用户已变更，之前的日志已清空")});
    if (!shown)
        v.window->show();
    QCoreApplication::processEvents();
    QCOMPARE(v.shownMessages(), QStringList{QStringLiteral("用户已变更，之前的日志已清空")});
    // Unlike clearLog(), startAfresh() puts no question to the user.
    QCOMPARE(v.user.asked, QStringList());

    QTemporaryDir dir;
    v.user.saveAnswer = dir.filePath(QStringLiteral("log.txt"));
    v.window->exportLog();
    QFile file(v.user.saveAnswer);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY(text.contains(QStringLiteral("用户已变更，之前的日志已清空")));
    QVERIFY(!text.contains(QStringLiteral("早先的话")));
    QVERIFY(!text.contains(QStringLiteral("还在路上")));
}

void LogWindowTest::exportCancelledWritesAndLogsNothing()
{
    Viewer v;
    const QStringList buffered = LogSink::lines();
    // The window takes an empty file name as a cancelled dialog.
    v.user.saveAnswer.clear();
    v.button(QStringLiteral("导出日志"))->click();

    QCOMPARE(v.user.asked.size(), 1);
    // The entry reads "save|title|proposed name|filter". Everything from the fourth part on is
    // joined again, so a '|' inside the filter would not cut it short.
    const QStringList parts = v.user.asked.constFirst().split(QLatin1Char('|'));
    QCOMPARE(parts.at(0), QStringLiteral("save"));
    QCOMPARE(parts.at(1), QStringLiteral("导出日志"));
    QVERIFY2(QRegularExpression(QStringLiteral("^zorvanta_log_\\d{8}_\\d{6}\\.txt$")).match(parts.at(2)).hasMatch(),
             qPrintable(parts.at(2)));
    QCOMPARE(parts.mid(3).join(QLatin1Char('|')), QStringLiteral("文本文件 (*.txt);;所有文件 (*)"));
    QCOMPARE(LogSink::lines(), buffered);
}

void LogWindowTest::exportWritesHeaderAndShownText_data()
{
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("empty view gives the header alone") << QStringList{};
    QTest::newRow("shown lines as plain text") << QStringList{"first", "<second> & \"third\"", "中文"};
}

void LogWindowTest::exportWritesHeaderAndShownText()
{
    QFETCH(QStringList, messages);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.txt"));
    {
        // A longer file already lies at the path. Unless the export cuts it to length on opening,
        // some of the 5000 'x' would remain behind the new text and break the comparison.
        QFile stale(path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write(QByteArray(5000, 'x'));
    }

    Viewer v;
    v.showAndSettle();
    for (const QString &m : messages)
        LogWindow::info(QStringLiteral("T"), m);
    QCoreApplication::processEvents();
    const QString shown = v.view()->toPlainText();
    // Its hand-over is still queued when the export runs. The file has to match the view and leave
    // this line out, although the buffer already has it.
    LogWindow::info(QStringLiteral("T"), QStringLiteral("logged after the view was read"));

    v.user.saveAnswer = path;
    v.window->exportLog();

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString content = QString::fromUtf8(file.readAll());
    const QStringList lines = content.split(QLatin1Char('\n'));
    QCOMPARE(lines.at(0), QStringLiteral("# ZorVanta Qt Client Log"));
    QVERIFY2(QRegularExpression(QStringLiteral("^# Exported at: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                 .match(lines.at(1)).hasMatch(), qPrintable(lines.at(1)));
    QCOMPARE(lines.at(2), QStringLiteral("# ") + QString(40, QLatin1Char('=')));
    QCOMPARE(lines.at(3), QString());
    // Entries 0 to 2 are the header and 3 is the empty line, so the view's text starts at 4.
    QCOMPARE(lines.mid(4).join(QLatin1Char('\n')), shown);
    // Without messages the view still holds the window's start line, and that single line is the
    // fifth entry.
    if (messages.isEmpty())
        QCOMPARE(lines.size(), 5); // three header lines, the empty one, nothing after it
    else
        QVERIFY(content.contains(QStringLiteral("<second> & \"third\"")));

    QCOMPARE(v.user.asked.constLast(), QStringLiteral("inform|成功|日志已成功导出到:\n") + path);
    QCOMPARE(bufferedMessages().constLast(), QStringLiteral("日志已导出到: ") + path);
}

void LogWindowTest::exportToUnopenableFileWarns()
{
    QTemporaryDir dir;
    Viewer v;
    // Opening a file for writing creates no folders, so the open fails. The two prompts counted
    // below are the question for the name and the warning.
    v.user.saveAnswer = dir.filePath(QStringLiteral("missing-folder/out.txt"));
    const int before = LogSink::lines().size();

    v.window->exportLog();

    QCOMPARE(v.user.asked.constLast(), QStringLiteral("warn|错误|无法打开文件进行写入"));
    QCOMPARE(v.user.asked.size(), 2);
    QCOMPARE(LogSink::lines().size(), before);
}

void LogWindowTest::exportWriteFailureIsNotReportedAsSuccess()
{
    // /dev/full can be opened, but writing to it fails for lack of space. With buffered output the
    // failure may appear only when the buffer is flushed, so a successful open does not prove that
    // the text was stored.
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("needs /dev/full");
    Viewer v;
    v.showAndSettle();
    LogWindow::info(QStringLiteral("T"), QStringLiteral("some text"));
    QCoreApplication::processEvents();
    v.user.saveAnswer = QStringLiteral("/dev/full");
    const int before = LogSink::lines().size();

    v.window->exportLog();

    QCOMPARE(v.user.asked.size(), 2);
    QVERIFY2(v.user.asked.constLast().startsWith(QStringLiteral("warn|错误|")), qPrintable(v.user.asked.constLast()));
    QCOMPARE(LogSink::lines().size(), before);
}

void LogWindowTest::closingHidesAndKeepsTheView()
{
    Viewer v;
    v.showAndSettle();
    LogWindow::warning(QStringLiteral("T"), QStringLiteral("remember me"));
    QCoreApplication::processEvents();

    // close() returns false because the window turns the close down and hides instead. It stays
    // the log's target and keeps its text for the next show.
    QVERIFY(!v.window->close());
    QVERIFY(!v.window->isVisible());
    QCOMPARE(LogWindow::instance(), v.window.get());

    v.showAndSettle();
    v.button(QStringLiteral("关闭"))->click();
    QVERIFY(!v.window->isVisible());

    v.showAndSettle();
    QCOMPARE(v.shownMessages(), (QStringList{"日志窗口已启动", "remember me"}));
}

// The hand-over is queued when the window dies. Running the events must not call into the deleted
// object, and the line is still in the buffer.
void LogWindowTest::destroyedWindowDropsPendingLines()
{
    auto v = std::make_unique<Viewer>();
    v->showAndSettle();
    LogWindow::info(QStringLiteral("T"), QStringLiteral("pending"));
    v.reset();
    QCoreApplication::processEvents();
    QCOMPARE(LogWindow::instance(), nullptr);
    QCOMPARE(bufferedMessages().constLast(), QStringLiteral("pending"));
}

void LogWindowTest::levelFilterFollowsTheTheme_data()
{
    QTest::addColumn<int>("theme");
    QTest::newRow("light") << int(Light);
    QTest::newRow("dark") << int(Dark);
}

// The field and its list take the theme's ground, and their text reads on it; switched while
// the viewer is open, it follows.
void LogWindowTest::levelFilterFollowsTheTheme()
{
    QFETCH(int, theme);
    const bool dark = theme == int(Dark);
    // Starts from the other theme, so that the change under test happens while the window is open.
    Theme::setTheme(dark ? Light : Dark);
    Viewer v;
    v.showAndSettle();
    Theme::setTheme(static_cast<ThemeType>(theme));
    QCoreApplication::processEvents();

    const QImage image = v.filter()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Darkest and brightest gray in the left half of the field. The text shows as at least one
    // pixel clearly apart from the ground: over 180 on dark, under 100 on light.
    int darkest = 255;
    int brightest = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width() / 2; ++x) {
            darkest = qMin(darkest, qGray(image.pixel(x, y)));
            brightest = qMax(brightest, qGray(image.pixel(x, y)));
        }
    }
    // One sample near the top edge is taken as the field's ground: pure white in the light theme,
    // under 60 in the dark one.
    const int field = qGray(image.pixel(image.width() / 4, 3));
    QVERIFY2(dark ? field < 60 : field == 255, qPrintable(QString::number(field)));
    QVERIFY2(dark ? brightest > 180 : darkest < 100, qPrintable(QStringLiteral("%1 %2").arg(darkest).arg(brightest)));

    v.filter()->showPopup();
    // The list sits in a top-level window of its own, which has to be exposed before it can be
    // grabbed.
    QWidget *popup = v.filter()->view()->window();
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    QTest::qWait(50);
    const QImage list = popup->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY(ZvTest::readable(popup, list, QStringLiteral("level list")));
    // Runs down the column three pixels in from the right edge, so a row or a strip left in the
    // other theme's colour fails with its position.
    for (int y = 0; y < list.height(); ++y) {
        const int gray = qGray(list.pixel(list.width() - 3, y));
        QVERIFY2(dark ? gray < 160 : gray > 100, qPrintable(QStringLiteral("row %1: %2").arg(y).arg(gray)));
    }
    v.filter()->hidePopup();
    // The theme is shared by the process, and later tests would otherwise start from the one set
    // here.
    Theme::setTheme(Light);
}

// Twenty refusals whose messages are a mebibyte each (a page logs the service's message whole)
// open the viewer in about the time twenty short ones do: each kept line is bounded.
void LogWindowTest::hugeLinesOpenTheViewerAsShortOnes()
{
    // 47 ASCII characters repeated 22,400 times are 1,052,800 bytes, just over the mebibyte
    // (1,048,576) checked below.
    const QString huge = QStringLiteral("refused: the service is busy, try again later. ").repeated(22400);
    QVERIFY(huge.toUtf8().size() >= 1024 * 1024);

    // The viewer opened over twenty lines of that message, the time until it is drawn.
    const auto open = [&](const QString &message) -> qint64 {
        LogSink::clear();
        Viewer viewer;
        for (int i = 0; i < 20; ++i)
            LogWindow::error(QStringLiteral("ContactsPage"), message);
        // Checked before any view lays the lines out: an unbounded line freezes it rather than failing.
        for (const QString &line : LogSink::lines()) {
            // qFail() with a separate return takes the place of QVERIFY, whose plain return does
            // not compile in a lambda that returns a value.
            if (line.size() >= 6 * LogSink::MaxMessageUnits + 400)
                QTest::qFail(qPrintable(QStringLiteral("a line of %1 units kept").arg(line.size())), __FILE__, __LINE__);
        }
        if (QTest::currentTestFailed())
            return 0;
        // Logging is over by now, so the time covers only showing and drawing. grab() makes the
        // window lay out and paint, which a show may put off.
        QElapsedTimer timer;
        timer.start();
        viewer.showAndSettle();
        viewer.window->grab();
        const qint64 took = timer.elapsed();
        checkShown(viewer.shownMessages(), message);
        return took;
    };
    const ZvTest::Costs costs = ZvTest::compareInterleaved(
        5, 8, 500, [&] { return open(QStringLiteral("refused: the service is busy")); }, [&] { return open(huge); });
    // A failure inside a lambda does not stop this function, and the times of a failed run mean
    // nothing.
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(costs.held(), qPrintable(costs.describe("short", "huge")));
}

void LogWindowTest::textAreaFollowsTheTheme_data()
{
    QTest::addColumn<int>("built");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QColor>("ground");
    QTest::newRow("light") << int(Light) << int(Light) << QColor("#fafafa");
    QTest::newRow("dark") << int(Dark) << int(Dark) << QColor("#1E1E1E");
    QTest::newRow("light, then dark") << int(Light) << int(Dark) << QColor("#1E1E1E");
    QTest::newRow("dark, then light") << int(Dark) << int(Light) << QColor("#fafafa");
}

// The text area takes the theme's ground, and every line's message reads on it (4.5:1): lines
// shown before a switch, lines that arrive after it and lines a filter change shows again.
void LogWindowTest::textAreaFollowsTheTheme()
{
    QFETCH(int, built);
    QFETCH(int, shown);
    QFETCH(QColor, ground);
    Theme::setTheme(static_cast<ThemeType>(built));
    Viewer v;
    v.showAndSettle();
    LogWindow::info(QStringLiteral("T"), QStringLiteral("before the switch"));
    // Two lines, the window's start line and this one. QTRY_COMPARE keeps the events running until
    // the queued line is there.
    QTRY_COMPARE(v.shownMessages().size(), 2);
    Theme::setTheme(static_cast<ThemeType>(shown));
    LogWindow::warning(QStringLiteral("T"), QStringLiteral("after the switch"));
    QTRY_COMPARE(v.shownMessages().size(), 3);

    // The ground is read from a picture of the window, the text colour from the document's formats
    // or the palette. A failed check leaves only this lambda.
    const auto check = [&](const QString &when) {
        QWidget *area = v.view()->viewport();
        const QImage image = v.window->grab().toImage();
        const QColor behind = ZvTest::colourBehind(area, v.window.get(), image);
        QVERIFY2(behind == ground, qPrintable(QStringLiteral("%1: %2").arg(when, behind.name())));
        int messages = 0;
        for (QTextBlock block = v.view()->document()->begin(); block.isValid(); block = block.next()) {
            QTextFragment last;
            // The parts of a line come in the order time, level, category, message, so the last
            // fragment that is not blank is the message. A block without such a fragment is passed
            // over and not counted.
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                if (!it.fragment().text().trimmed().isEmpty())
                    last = it.fragment();
            }
            if (!last.isValid())
                continue;
            ++messages;
            // A fragment without a colour of its own is painted in the view's text colour.
            const QTextCharFormat format = last.charFormat();
            const QColor text = format.hasProperty(QTextFormat::ForegroundBrush)
                                    ? format.foreground().color()
                                    : v.view()->palette().color(QPalette::Text);
            const double ratio = ZvTest::contrastRatio(text, behind);
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1, \"%2\": %3 on %4 is %5:1")
                                                  .arg(when, last.text(), text.name(), behind.name())
                                                  .arg(ratio, 0, 'f', 2)));
        }
        QCOMPARE(messages, 3);
    };
    check(QStringLiteral("shown"));
    // Debug has the same level as "全部", so the three lines remain and the count in check() still
    // holds.
    v.filter()->setCurrentIndex(1);
    check(QStringLiteral("filter changed"));
    Theme::setTheme(Light);
}

// The second show of a viewer that has shown the whole buffer takes about the time the same
// show takes over a hundred lines: the view is kept, and only lines logged since are added.
// Once the view holds a tenth more lines than the buffer, a show cuts it back to the buffer.
void LogWindowTest::showingAgainCostsWhatIsNewNotWhatIsKept()
{
    // Keeps the viewer of the latest run alive after the timing, for the checks at the end.
    std::unique_ptr<Viewer> kept;
    // A viewer shown over that many lines, hidden, one more line logged: the time its second
    // show takes.
    const auto showAgain = [&](int lines) -> qint64 {
        LogSink::clear();
        auto v = std::make_unique<Viewer>();
        for (int i = 0; i < lines; ++i)
            LogWindow::log(LogLevel(i % 4), QStringLiteral("Bench"), QStringLiteral("line %1 of the session").arg(i));
        v->showAndSettle();
        v->window->hide();
        LogWindow::info(QStringLiteral("T"), QStringLiteral("while hidden"));

        QElapsedTimer timer;
        timer.start();
        v->showAndSettle();
        v->window->grab();
        const qint64 took = timer.elapsed();
        // What the show added counts as lines appended do.
        checkShownAgain(*v, lines);
        // Moves the pointer and not the Viewer, whose prompts hold its address. The viewer of the
        // run before is destroyed here, after the new one has become the log's target.
        kept = std::move(v);
        return took;
    };
    const ZvTest::Costs costs =
        ZvTest::compareInterleaved(5, 3, 300, [&] { return showAgain(100); }, [&] { return showAgain(LogSink::MaxLines); });
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(costs.held(), qPrintable(costs.describe("over 100 lines", "over 10000 lines")));

    kept->window->hide();
    // After its timed show the view holds 10001 lines. These 1000 would make 11001, one more than
    // the tenth it may run over, so the next show cuts it back to 10000. The numbers need the kept
    // viewer to be that of a 10000-line run.
    for (int i = 0; i < LogSink::MaxLines / 10; ++i)
        LogWindow::info(QStringLiteral("T"), QStringLiteral("later %1").arg(i));
    kept->showAndSettle();
    const QTextDocument *document = kept->view()->document();
    QCOMPARE(document->blockCount(), LogSink::MaxLines);
    QVERIFY(document->lastBlock().text().endsWith(QStringLiteral("later %1").arg(LogSink::MaxLines / 10 - 1)));
    const QString oldest = QStringLiteral("line %1 of the session").arg(LogSink::MaxLines / 10 + 1);
    QVERIFY2(document->firstBlock().text().endsWith(oldest), qPrintable(document->firstBlock().text()));
}

void LogWindowTest::anOpenViewerHoldsItsBoundThroughALongDay_data()
{
    QTest::addColumn<int>("filterIndex");
    QTest::newRow("全部") << 0;
    // The levels follow i % 4, so Warning and Error make two lines in four.
    QTest::newRow("警告: half the lines") << 3;
}

// Left open through 30,000 lines, the view never holds more than a tenth over the log's bound,
// and what it holds is the newest lines the filter lets through, in order.
void LogWindowTest::anOpenViewerHoldsItsBoundThroughALongDay()
{
    QFETCH(int, filterIndex);
    Viewer v;
    v.showAndSettle();
    v.filter()->setCurrentIndex(filterIndex);
    // 10000 + 1000 = 11000 lines, checked against the highest count seen at any of the stops
    // below.
    const int bound = LogSink::MaxLines + LogSink::MaxLines / 10;
    const int total = 30000;
    int most = 0;
    for (int i = 0; i < total; ++i) {
        LogWindow::log(LogLevel(i % 4), QStringLiteral("Day"), QStringLiteral("line %1").arg(i));
        // Events run once in 500 lines, so the hand-overs arrive in batches, and the bound is
        // checked after each batch.
        if (i % 500 == 499) {
            QCoreApplication::processEvents();
            most = qMax(most, v.view()->document()->blockCount());
            QVERIFY2(most <= bound, qPrintable(QStringLiteral("%1 lines shown after %2 logged").arg(most).arg(i + 1)));
        }
    }
    QCoreApplication::processEvents();
    const QStringList shown = v.shownMessages();
    // Unfiltered, at least 10000 lines must remain. Under Warning the floor is 5000, as that many
    // of the newest 10000 pass the filter. The ceiling of 11000 is the same for both.
    QVERIFY2(shown.size() >= LogSink::MaxLines / (filterIndex == 0 ? 1 : 2) && shown.size() <= bound,
             qPrintable(QString::number(shown.size())));
    // Lists all the lines that pass, 30000 or 15000, and compares the end of that list with the
    // view. A gap, a double or a wrong order fails, and so would the window's start line if it
    // were still shown.
    QStringList passed;
    const LogLevel lowest = static_cast<LogLevel>(v.filter()->currentData().toInt());
    for (int i = 0; i < total; ++i) {
        if (LogLevel(i % 4) >= lowest)
            passed << QStringLiteral("line %1").arg(i);
    }
    QCOMPARE(shown, passed.mid(passed.size() - shown.size()));
    QCOMPARE(v.status()->text(), QStringLiteral("日志行数: %1").arg(shown.size()));
}

void LogWindowTest::aThemeSwitchCostsTheSameWhateverTheViewerHasShown_data()
{
    QTest::addColumn<bool>("openDuringTheSwitch");
    QTest::newRow("viewer closed again") << false;
    QTest::newRow("viewer open") << true;
}

// A theme switch takes about the time it takes beside a viewer that never showed a line, when
// the viewer has shown the whole buffer: no line is recoloured, and the message text, which
// follows the theme, still reads on the new ground.
void LogWindowTest::aThemeSwitchCostsTheSameWhateverTheViewerHasShown()
{
    QFETCH(bool, openDuringTheSwitch);
    Theme::setTheme(Light);
    // Logged once for all the runs. Each new viewer adds its start line and pushes out the oldest
    // one, so the buffer stays at 10000.
    for (int i = 0; i < LogSink::MaxLines; ++i)
        LogWindow::log(LogLevel(i % 4), QStringLiteral("Bench"), QStringLiteral("line %1 of the session").arg(i));

    // A switch to dark and back beside a viewer that never showed a line, or one that showed
    // the whole buffer; the time of the switch to dark.
    const auto switchBeside = [&](bool shown) -> qint64 {
        // Both cases build a window, so they differ in what it has shown and not in whether there
        // is one.
        Viewer v;
        if (shown) {
            v.showAndSettle();
            if (v.view()->document()->blockCount() != LogSink::MaxLines)
                QTest::qFail("the viewer does not show the whole buffer", __FILE__, __LINE__);
            if (!openDuringTheSwitch)
                v.window->hide();
        }
        QElapsedTimer timer;
        timer.start();
        Theme::setTheme(Dark);
        QCoreApplication::processEvents();
        // An open viewer is drawn within the measured time, so that painting put off by the switch
        // is counted too.
        if (openDuringTheSwitch && shown)
            v.window->grab();
        const qint64 took = timer.elapsed();
        // Going back to light is not measured. It lets the next run switch from light to dark
        // again and leaves the light theme behind when the test ends.
        Theme::setTheme(Light);
        return took;
    };
    const ZvTest::Costs costs =
        ZvTest::compareInterleaved(5, 3, 300, [&] { return switchBeside(false); }, [&] { return switchBeside(true); });
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(costs.held(), qPrintable(costs.describe("never shown", "shown 10000 lines")));
}

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(LogWindowTest)
#include "tst_log_window.moc"
