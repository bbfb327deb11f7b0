#include "core/LogWindow.h"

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
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextStream>
#include <QVBoxLayout>

namespace Zorvanta {

namespace {

// The buffer keeps formatted lines only; the level word sits in the first bold span, ahead
// of anything a caller supplied, so it can be read back reliably.
int levelOfLine(const QString &line)
{
    static const QLatin1String marker("; font-weight: bold;'>[");
    const int start = line.indexOf(marker);
    if (start < 0)
        return Debug;
    const int wordStart = start + marker.size();
    const int end = line.indexOf(QLatin1Char(']'), wordStart);
    const QStringView word = QStringView(line).mid(wordStart, end - wordStart);
    for (int level = Debug; level <= Error; ++level) {
        if (word == LogSink::getLevelString(static_cast<LogLevel>(level)))
            return level;
    }
    // Out-of-range levels only show while every line is shown.
    return Debug;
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
    // A read-only view: recolouring its lines must not pile up as steps to undo.
    m_logView->setUndoRedoEnabled(false);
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
    const bool dark = Theme::isDarkTheme();
    m_logView->setStyleSheet(
        QStringLiteral("QTextEdit { border: 1px solid %1; border-radius: 6px; padding: 10px; background: %2;"
                       " color: %3; font-family: 'Consolas', 'Monaco', monospace; font-size: 11px; }")
            .arg(QLatin1String(dark ? "#4A4A4A" : "#d9d9d9"), QLatin1String(dark ? "#1E1E1E" : "#fafafa"),
                 QColor(dark ? QColor(Theme::DarkColors::text) : LogSink::messageColor()).name()));
    matchMessageTextToTheme(0);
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

void LogWindow::matchMessageTextToTheme(int firstBlock)
{
    const QColor written = LogSink::messageColor();
    const QColor darkText(Theme::DarkColors::text);
    const bool dark = Theme::isDarkTheme();
    const QColor themed = dark ? darkText : written;
    const QColor other = dark ? written : darkText;
    // The runs are found first: recolouring splits and joins the fragments being walked.
    QList<QPair<int, int>> runs;
    for (QTextBlock block = m_logView->document()->findBlockByNumber(firstBlock); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid() && fragment.charFormat().foreground().color() == other)
                runs.append({fragment.position(), fragment.length()});
        }
    }
    QTextCharFormat format;
    format.setForeground(themed);
    QTextCursor cursor(m_logView->document());
    for (const auto &[position, length] : std::as_const(runs)) {
        cursor.setPosition(position);
        cursor.setPosition(position + length, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(format);
    }
}

bool LogWindow::event(QEvent *event)
{
    if (event->type() == Theme::themeChangeEvent())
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

void LogWindow::deliverLogLine(LogLevel level, const QString &line)
{
    // Runs under the sink's lock: only post. The window as context drops the call if it dies
    // first, and the filter in force when the call runs decides.
    const quint64 generation = m_viewGeneration.load();
    QMetaObject::invokeMethod(
        this,
        [this, level, line, generation] {
            if (generation == m_viewGeneration.load() && level >= m_filterLevel)
                appendLog(line);
        },
        Qt::QueuedConnection);
}

bool LogWindow::isAcceptingLogLines() const
{
    return isVisible();
}

void LogWindow::appendLog(const QString &line)
{
    const int before = m_logView->document()->blockCount();
    m_logView->append(line);
    matchMessageTextToTheme(before - 1);
    if (m_autoScroll->isChecked()) {
        QTextCursor cursor = m_logView->textCursor();
        cursor.movePosition(QTextCursor::End);
        m_logView->setTextCursor(cursor);
    }
    m_statusLabel->setText(QStringLiteral("日志行数: %1").arg(m_logView->document()->blockCount()));
}

void LogWindow::onFilterChanged()
{
    m_filterLevel = static_cast<LogLevel>(m_levelFilter->currentData().toInt());
    rebuildView();
    m_statusLabel->setText(QStringLiteral("已应用过滤器: %1").arg(m_levelFilter->currentText()));
}

void LogWindow::rebuildView()
{
    // Raised before the buffer is read: a line that slips in between shows twice, never not at all.
    ++m_viewGeneration;
    m_logView->clear();
    const QStringList lines = LogSink::lines();
    for (const QString &line : lines) {
        if (levelOfLine(line) >= m_filterLevel)
            m_logView->append(line);
    }
    matchMessageTextToTheme(0);
    if (m_autoScroll->isChecked()) {
        QTextCursor cursor = m_logView->textCursor();
        cursor.movePosition(QTextCursor::End);
        m_logView->setTextCursor(cursor);
    }
}

void LogWindow::clearLog()
{
    if (!m_prompts.confirm(this, QStringLiteral("清空日志"), QStringLiteral("确定要清空所有日志吗？")))
        return;
    ++m_viewGeneration;
    m_logView->clear();
    LogSink::clear();
    m_statusLabel->setText(QStringLiteral("日志已清空"));
    LogSink::info(QStringLiteral("System"), QStringLiteral("日志已清空"));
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

    m_prompts.inform(this, QStringLiteral("成功"), QStringLiteral("日志已成功导出到:\n") + fileName);
    LogSink::info(QStringLiteral("System"), QStringLiteral("日志已导出到: %1").arg(fileName));
}

// While hidden the window is handed nothing: what was logged meanwhile comes from the buffer.
void LogWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        rebuildView();
}

void LogWindow::closeEvent(QCloseEvent *event)
{
    hide();
    event->ignore();
}

} // namespace Zorvanta
