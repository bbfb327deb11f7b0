#pragma once

#include "core/LogLevel.h"
#include "core/LogSink.h"

#include <QDialog>

#include <atomic>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTextEdit;

namespace Zorvanta {

// The log viewer: shows the sink's lines as coloured HTML, filters by level, follows new
// lines, clears and exports. Closing only hides it. Its static functions are the sink's.
class LogWindow : public QDialog, public LogView
{
    Q_OBJECT

public:
    // The modal questions the window asks; tests replace them to run without a user.
    struct Prompts
    {
        std::function<bool(QWidget *parent, const QString &title, const QString &text)> confirm;
        std::function<QString(QWidget *parent, const QString &title, const QString &proposedName,
                              const QString &filter)> saveFileName;
        std::function<void(QWidget *parent, const QString &title, const QString &text)> warn;
        std::function<void(QWidget *parent, const QString &title, const QString &text)> inform;
    };

    explicit LogWindow(QWidget *parent = nullptr);
    ~LogWindow() override;

    static void debug(const QString &category, const QString &message);
    static void info(const QString &category, const QString &message);
    static void warning(const QString &category, const QString &message);
    static void error(const QString &category, const QString &message);
    static void log(LogLevel level, const QString &category, const QString &message);
    static QString formatLogMessage(LogLevel level, const QString &category, const QString &message);
    static QString getLevelString(LogLevel level);
    static QColor getLevelColor(LogLevel level);
    static LogWindow *instance();

    void setPrompts(const Prompts &prompts);

public slots:
    void clearLog();
    void exportLog();
    void onFilterChanged();

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void appendLog(const QString &line);
    // The view anew from the sink's buffer under the current filter.
    void rebuildView();
    void setupUI();
    void applyThemeStyles();
    // The lines carry message text dark for a light ground: from block on, the view shows it
    // in the theme's text colour.
    void matchMessageTextToTheme(int firstBlock);
    void connectSignals();

    void deliverLogLine(LogLevel level, const QString &line) override;
    bool isAcceptingLogLines() const override;

    QTextEdit *m_logView = nullptr;
    QComboBox *m_levelFilter = nullptr;
    QCheckBox *m_autoScroll = nullptr;
    QLabel *m_statusLabel = nullptr;
    QPushButton *m_clearButton = nullptr;
    QPushButton *m_exportButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    LogLevel m_filterLevel = Debug;
    // Raised by each rebuild; a line handed over before it is in the rebuilt view already.
    std::atomic<quint64> m_viewGeneration{0};
    Prompts m_prompts;
};

} // namespace Zorvanta
