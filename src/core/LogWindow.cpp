#include "core/LogWindow.h"

#include "core/ApplicationQuit.h"
#include "core/FileDialogs.h"
#include "core/Theme.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextStream>
#include <QVBoxLayout>

#include <algorithm>

namespace Zorvanta {

namespace {

// How a line's parts look: time, level and category in fixed colours that read on either
// ground; the message without a colour of its own, so it takes the view's text colour, which
// the theme sets, and a theme switch recolours no line.
struct LineFormats
{
    QTextBlockFormat block;
    QTextCharFormat time;
    QTextCharFormat levels[5]; // Debug to Error, then any other value
    QTextCharFormat category;
    QTextCharFormat message;

    LineFormats()
    {
        block.setTopMargin(2);
        block.setBottomMargin(2);
        time.setForeground(QColor(QStringLiteral("#8c8c8c")));
        for (int level = Debug; level <= Error + 1; ++level) {
            levels[level].setForeground(LogSink::getLevelColor(static_cast<LogLevel>(level)));
            levels[level].setFontWeight(QFont::Bold);
        }
        category.setForeground(QColor(QStringLiteral("#1890ff")));
    }

    const QTextCharFormat &level(LogLevel value) const
    {
        return levels[value >= Debug && value <= Error ? int(value) : Error + 1];
    }
};

const LineFormats &lineFormats()
{
    static const LineFormats formats;
    return formats;
}

bool breaksTheLine(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == QChar::ParagraphSeparator || u == QChar::LineSeparator
           || u == 0xfdd0 || u == 0xfdd1; // the document's own frame marks
}

// One entry is one block of the view: what would break it shows as a space, as it did in
// the entry's HTML.
QString oneLine(const QString &text)
{
    if (std::none_of(text.cbegin(), text.cend(), breaksTheLine))
        return text;
    QString result = text;
    std::replace_if(result.begin(), result.end(), breaksTheLine, QLatin1Char(' '));
    return result;
}

void insertEntry(QTextCursor &cursor, const LogEntry &entry)
{
    const LineFormats &formats = lineFormats();
    cursor.insertText(QLatin1Char('[') + entry.time + QLatin1String("] "), formats.time);
    cursor.insertText(QLatin1Char('[') + LogSink::getLevelString(entry.level) + QLatin1Char(']'),
                      formats.level(entry.level));
    if (entry.category.contains(QLatin1Char('<')) || entry.category.contains(QLatin1Char('&'))) {
        // A category is the caller's own text, and markup in it is meant as markup.
        cursor.insertText(QStringLiteral(" "), formats.message);
        cursor.insertHtml(QStringLiteral("<span style='color: #1890ff;'>[%1]</span>").arg(entry.category));
    } else {
        cursor.insertText(QStringLiteral(" [") + oneLine(entry.category) + QLatin1Char(']'), formats.category);
    }
    cursor.insertText(QLatin1Char(' ') + oneLine(entry.message), formats.message);
}

LogWindow::Prompts defaultPrompts()
{
    LogWindow::Prompts p;
    p.confirm = [](QWidget *parent, const QString &title, const QString &text) {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton)
            == QMessageBox::Yes;
    };
    p.saveFileName = [](QWidget *parent, const QString &title, const QString &proposed, const QString &filter) {
        return FileDialogs::saveFileName(parent, title, proposed, filter);
    };
    p.warn = [](QWidget *parent, const QString &title, const QString &text) {
        QMessageBox::warning(parent, title, text);
    };
    p.inform = [](QWidget *parent, const QString &title, const QString &text) {
        QMessageBox::information(parent, title, text);
    };
    return p;
}

} // namespace

LogWindow::LogWindow(QWidget *parent)
    : QDialog(parent)
    , m_prompts(defaultPrompts())
{
    setupUI();
    setWindowTitle(QStringLiteral("澜雀 - 日志查看器"));
    setModal(false);
    resize(800, 600);
    ApplicationQuit::watch();
    LogSink::registerView(this);
}

LogWindow::~LogWindow()
{
    LogSink::unregisterView(this);
}

void LogWindow::debug(const QString &category, const QString &message) { LogSink::debug(category, message); }
void LogWindow::info(const QString &category, const QString &message) { LogSink::info(category, message); }
void LogWindow::warning(const QString &category, const QString &message) { LogSink::warning(category, message); }
void LogWindow::error(const QString &category, const QString &message) { LogSink::error(category, message); }

void LogWindow::log(LogLevel level, const QString &category, const QString &message)
{
    LogSink::log(level, category, message);
}

QString LogWindow::formatLogMessage(LogLevel level, const QString &category, const QString &message)
{
    return LogSink::formatLogMessage(level, category, message);
}

QString LogWindow::getLevelString(LogLevel level) { return LogSink::getLevelString(level); }
QColor LogWindow::getLevelColor(LogLevel level) { return LogSink::getLevelColor(level); }

LogWindow *LogWindow::instance()
{
    return dynamic_cast<LogWindow *>(LogSink::view());
}

void LogWindow::setPrompts(const Prompts &prompts)
{
    m_prompts = prompts;
}

void LogWindow::setupUI()
{
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(20, 20, 20, 20);

    auto *title = new QLabel(QStringLiteral("系统日志"), this);
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    titleFont.setPointSize(16);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: #1890ff;"));
    layout->addWidget(title);

    auto *toolRow = new QHBoxLayout;
    toolRow->setSpacing(10);
    auto *levelLabel = new QLabel(QStringLiteral("日志级别:"), this);
    levelLabel->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: 500;"));
    toolRow->addWidget(levelLabel);

    m_levelFilter = new QComboBox(this);
    m_levelFilter->addItem(QStringLiteral("全部"), int(Debug));
    m_levelFilter->addItem(QStringLiteral("调试 (Debug)"), int(Debug));
    m_levelFilter->addItem(QStringLiteral("信息 (Info)"), int(Info));
    m_levelFilter->addItem(QStringLiteral("警告 (Warning)"), int(Warning));
    m_levelFilter->addItem(QStringLiteral("错误 (Error)"), int(Error));
    m_levelFilter->setCurrentIndex(0);
    toolRow->addWidget(m_levelFilter);

    m_autoScroll = new QCheckBox(QStringLiteral("自动滚动"), this);
    m_autoScroll->setChecked(true);
    m_autoScroll->setStyleSheet(QStringLiteral("QCheckBox { spacing: 5px; font-size: 12px; }"));
    toolRow->addWidget(m_autoScroll);
    toolRow->addStretch();
    layout->addLayout(toolRow);

    m_logView = new QTextEdit(this);
    m_logView->setReadOnly(true);
    // A read-only view: what is added must not pile up as steps to undo.
    m_logView->setUndoRedoEnabled(false);
    // The font is the widget's own, not its style sheet's: a sheet that names a font sets it
    // anew at every restyle, and the view then lays every line out again.
    QFont viewFont = m_logView->font();
    viewFont.setFamilies({QStringLiteral("Consolas"), QStringLiteral("Monaco"), QStringLiteral("monospace")});
    viewFont.setStyleHint(QFont::Monospace);
    viewFont.setPixelSize(11);
    m_logView->setFont(viewFont);
    layout->addWidget(m_logView);

    m_statusLabel = new QLabel(QStringLiteral("就绪"), this);
    m_statusLabel->setStyleSheet(QStringLiteral("color: #8c8c8c; font-size: 11px;"));
    layout->addWidget(m_statusLabel);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(10);
    m_clearButton = new QPushButton(QStringLiteral("清空日志"), this);
    m_clearButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; color: #ff4d4f; border: 1px solid #ff4d4f; padding: 8px 16px;"
        " border-radius: 4px; font-size: 13px; }"
        "QPushButton:hover { background: #fff1f0; color: #cf1322; border-color: #cf1322; }"));
    m_exportButton = new QPushButton(QStringLiteral("导出日志"), this);
    applyThemeStyles();
    m_closeButton = new QPushButton(QStringLiteral("关闭"), this);
    m_closeButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: #1890ff; color: white; border: none; padding: 8px 20px; border-radius: 4px;"
        " font-weight: bold; font-size: 13px; }"
        "QPushButton:hover { background: #40a9ff; }"));
    buttonRow->addWidget(m_clearButton);
    buttonRow->addWidget(m_exportButton);
    buttonRow->addStretch();
    buttonRow->addWidget(m_closeButton);
    layout->addLayout(buttonRow);

    connectSignals();

    // Not yet the sink's view and not visible: this line only reaches the buffer.
    LogSink::info(QStringLiteral("System"), QStringLiteral("日志窗口已启动"));
}

// The outlined export button shows the dialog's own ground, which the theme sets; the level
// choice and the text area take the theme's field colours (the list takes the application's).
void LogWindow::applyThemeStyles()
{
    m_styledTheme = int(Theme::getCurrentTheme());
    const bool dark = Theme::isDarkTheme();
    m_logView->setStyleSheet(
        QStringLiteral("QTextEdit { border: 1px solid %1; border-radius: 6px; padding: 10px; background: %2;"
                       " color: %3; }")
            .arg(QLatin1String(dark ? "#4A4A4A" : "#d9d9d9"), QLatin1String(dark ? "#1E1E1E" : "#fafafa"),
                 QColor(dark ? QColor(Theme::DarkColors::text) : LogSink::messageColor()).name()));
    m_levelFilter->setStyleSheet(
        QStringLiteral("QComboBox { border: 1px solid %1; border-radius: 4px; padding: 5px 10px; background: %2;"
                       " color: %3; font-size: 12px; }"
                       "QComboBox::drop-down { background: %2; }"
                       "QComboBox::down-arrow { image: url(:/icons/sheet/arrow_down_%4.svg); }")
            .arg(QLatin1String(dark ? "#4A4A4A" : "#d9d9d9"), QLatin1String(dark ? "#2C2C2C" : "#ffffff"),
                 QLatin1String(dark ? "#E5E5E5" : "#262626"), QLatin1String(dark ? "dark" : "light")));
    m_exportButton->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; padding: 8px 16px;"
                       " border-radius: 4px; font-size: 13px; }"
                       "QPushButton:hover { color: %3; border-color: %3; background: %4; }")
            .arg(QLatin1String(dark ? "#D9D9D9" : "#595959"), QLatin1String(dark ? "#5A5A5A" : "#d9d9d9"),
                 QLatin1String(dark ? "#69B1FF" : "#1890ff"), QLatin1String(dark ? "#1F2D3D" : "#e6f7ff")));
}

bool LogWindow::event(QEvent *event)
{
    // Hidden, it restyles when shown: a switch costs what is on screen.
    if (event->type() == Theme::themeChangeEvent() && isVisible())
        applyThemeStyles();
    return QDialog::event(event);
}

void LogWindow::connectSignals()
{
    connect(m_clearButton, &QPushButton::clicked, this, &LogWindow::clearLog);
    connect(m_exportButton, &QPushButton::clicked, this, &LogWindow::exportLog);
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_levelFilter, &QComboBox::currentIndexChanged, this, &LogWindow::onFilterChanged);
}

void LogWindow::deliverLogEntry(const LogEntry &entry)
{
    // Runs under the sink's lock: only post. The window as context drops the call if it dies
    // first, and the filter in force when the call runs decides.
    QMetaObject::invokeMethod(
        this,
        [this, entry] {
            if (entry.serial <= m_takenSerial)
                return;
            m_takenSerial = entry.serial;
            if (entry.level >= m_filterLevel)
                appendLog(entry);
        },
        Qt::QueuedConnection);
}

bool LogWindow::isAcceptingLogLines() const
{
    return isVisible();
}

void LogWindow::appendLog(const LogEntry &entry)
{
    appendEntries({entry});
    if (m_autoScroll->isChecked())
        followNewest();
    m_statusLabel->setText(QStringLiteral("日志行数: %1").arg(m_logView->document()->blockCount()));
}

int LogWindow::appendEntries(const QList<LogEntry> &entries)
{
    const int shown = int(std::count_if(entries.cbegin(), entries.cend(),
                                        [this](const LogEntry &entry) { return entry.level >= m_filterLevel; }));
    if (shown == 0)
        return 0;
    keepWithinBound(shown);
    QTextDocument *document = m_logView->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    // One edit: the layout hears of the new lines once, and lays out only what is shown.
    cursor.beginEditBlock();
    bool first = document->isEmpty();
    int added = 0;
    for (const LogEntry &entry : entries) {
        if (entry.level < m_filterLevel)
            continue;
        if (first)
            cursor.setBlockFormat(lineFormats().block);
        else
            cursor.insertBlock(lineFormats().block, lineFormats().message);
        first = false;
        insertEntry(cursor, entry);
        ++added;
    }
    cursor.endEditBlock();
    return added;
}

void LogWindow::followNewest()
{
    QTextCursor cursor = m_logView->textCursor();
    cursor.movePosition(QTextCursor::End);
    m_logView->setTextCursor(cursor);
}

void LogWindow::takeNewEntries()
{
    const QList<LogEntry> entries = LogSink::entriesAfter(m_takenSerial);
    if (entries.isEmpty())
        return;
    m_takenSerial = entries.constLast().serial;
    if (appendEntries(entries) == 0)
        return;
    if (m_autoScroll->isChecked())
        followNewest();
    m_statusLabel->setText(QStringLiteral("日志行数: %1").arg(m_logView->document()->blockCount()));
}

void LogWindow::keepWithinBound(int adding)
{
    // Cutting the oldest lines moves every line after them, so the view is cut back to the
    // buffer's length only once it would hold a tenth more: open or shown again, it stays near it.
    QTextDocument *document = m_logView->document();
    const int held = document->isEmpty() ? 0 : document->blockCount();
    if (held + adding <= LogSink::MaxLines + LogSink::MaxLines / 10)
        return;
    const int excess = held + adding - LogSink::MaxLines;
    if (excess >= held) {
        m_logView->clear();
        return;
    }
    QTextCursor oldest(document);
    oldest.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, excess);
    oldest.removeSelectedText();
}

void LogWindow::onFilterChanged()
{
    m_filterLevel = static_cast<LogLevel>(m_levelFilter->currentData().toInt());
    rebuildView();
    m_statusLabel->setText(QStringLiteral("已应用过滤器: %1").arg(m_levelFilter->currentText()));
}

void LogWindow::rebuildView()
{
    m_logView->clear();
    const QList<LogEntry> entries = LogSink::entriesAfter(0);
    if (!entries.isEmpty())
        m_takenSerial = entries.constLast().serial;
    appendEntries(entries);
    if (m_autoScroll->isChecked())
        followNewest();
}

void LogWindow::clearLog()
{
    if (!m_prompts.confirm(this, QStringLiteral("清空日志"), QStringLiteral("确定要清空所有日志吗？")))
        return;
    clearView(LogSink::clear());
    LogSink::info(QStringLiteral("System"), QStringLiteral("日志已清空"));
}

void LogWindow::startAfresh(const QString &notice)
{
    const quint64 last = LogSink::startAfresh();
    if (LogWindow *viewer = instance())
        viewer->clearView(last);
    LogSink::info(QStringLiteral("System"), notice);
}

void LogWindow::clearView(quint64 takenSerial)
{
    m_logView->clear();
    // Lines handed over before the clear and not shown yet are dropped with the others.
    m_takenSerial = takenSerial;
    m_statusLabel->setText(QStringLiteral("日志已清空"));
}

void LogWindow::exportLog()
{
    const QString proposed = QStringLiteral("zorvanta_log_%1.txt")
                                 .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss")));
    const QString fileName = m_prompts.saveFileName(this, QStringLiteral("导出日志"), proposed,
                                                    QStringLiteral("文本文件 (*.txt);;所有文件 (*)"));
    if (fileName.isEmpty())
        return;

    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        m_prompts.warn(this, QStringLiteral("错误"), QStringLiteral("无法打开文件进行写入"));
        return;
    }
    {
        QTextStream out(&file);
        out.setEncoding(QStringConverter::Utf8);
        out << "# ZorVanta Qt Client Log\n";
        out << "# Exported at: "
            << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) << "\n";
        out << "# " << QString(40, QLatin1Char('=')) << "\n";
        out << "\n";
        out << m_logView->toPlainText();
    }
    // A full disk only shows when the buffered bytes reach the file; never claim success then.
    const bool written = file.flush() && file.error() == QFileDevice::NoError;
    file.close();
    if (!written) {
        m_prompts.warn(this, QStringLiteral("错误"), QStringLiteral("日志文件写入失败"));
        return;
    }

    FileDialogs::savedTo(fileName);
    m_prompts.inform(this, QStringLiteral("成功"), QStringLiteral("日志已成功导出到:\n") + fileName);
    LogSink::info(QStringLiteral("System"), QStringLiteral("日志已导出到: %1").arg(fileName));
}

// While hidden the window is handed nothing and keeps its view: what was logged meanwhile
// comes from the buffer, and only that is added.
void LogWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    if (m_styledTheme != int(Theme::getCurrentTheme()))
        applyThemeStyles();
    takeNewEntries();
}

void LogWindow::closeEvent(QCloseEvent *event)
{
    hide();
    // Refused, a close keeps the window; during a quit that would cancel the quit.
    if (ApplicationQuit::inProgress())
        event->accept();
    else
        event->ignore();
}

} // namespace Zorvanta
