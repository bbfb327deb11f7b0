#pragma once

#include "core/LogLevel.h"
#include "core/LogSink.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTextEdit;

namespace Zorvanta {

// The log viewer: shows the sink's lines coloured by part, filters by level, follows new
// lines, clears and exports. Closing only hides it. Its static functions are the sink's.
// It keeps its view while hidden and takes only what was logged since, when shown again.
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

    // Empties the log, the sink's lines and the viewer's alike, without asking; `notice` is then
    // its first line. Work begun before writes nothing into it (LogSink::WorkOf).
    static void startAfresh(const QString &notice);

public slots:
    void clearLog();
    void exportLog();
    void onFilterChanged();

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void appendLog(const LogEntry &entry);
    // The view emptied, every entry up to `takenSerial` taken.
    void clearView(quint64 takenSerial);
    // The view anew from the sink's buffer under the current filter.
    void rebuildView();
    // The buffer's entries the view has not taken yet, those the filter lets through shown.
    void takeNewEntries();
    // Adds the entries the filter lets through at the end of the view, in one edit, and keeps
    // the view to the buffer's length; returns how many were added.
    int appendEntries(const QList<LogEntry> &entries);
    // Cuts the oldest lines so that `adding` more keep the view near the buffer's length.
    void keepWithinBound(int adding);
    void followNewest();
    void setupUI();
    void applyThemeStyles();
    void connectSignals();

    void deliverLogEntry(const LogEntry &entry) override;
    bool isAcceptingLogLines() const override;

    QTextEdit *m_logView = nullptr;
    QComboBox *m_levelFilter = nullptr;
    QCheckBox *m_autoScroll = nullptr;
    QLabel *m_statusLabel = nullptr;
    QPushButton *m_clearButton = nullptr;
    QPushButton *m_exportButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    LogLevel m_filterLevel = Debug;
    // The newest entry the view has taken, shown or filtered out; a hand-over of one up to it
    // is in the view already (or was cleared).
    quint64 m_takenSerial = 0;
    // The theme the widgets' own styles were last made for; a hidden window restyles when shown.
    int m_styledTheme = -1;
    Prompts m_prompts;
};

} // namespace Zorvanta
