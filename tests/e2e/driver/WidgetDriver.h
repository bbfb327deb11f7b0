#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>

class QLocalSocket;
class QWidget;

// Serves one test over a local socket, one JSON object a line each way. The test opens the
// server; the driver connects while the application object is being built, says hello with its
// process id and takes the application properties the test answers with, before any start-up
// code runs. Then each request {"id", "cmd", ...} gets one reply {"id", "ok", ...}.
//
// Widgets are chosen by a selector object: "class" (inherits), "name" (object name), "text"
// (exact shown text), "contains" (part of it), "placeholder", "checked", "standardButton" (a
// dialog button's role, e.g. "Yes"), "visible" (default true), "index" (among the matches, in
// tree order) and "up" (act on the nearest ancestor of that class).
// Actions (click, type, key, context menu, trigger a QAction of the window, close) run from the event loop after the reply, so one that opens
// a modal box does not hold the driver: the box's own loop keeps serving requests.
class WidgetDriver : public QObject
{
    Q_OBJECT

public:
    WidgetDriver();
    ~WidgetDriver() override;

    bool connectTo(const QString &socketPath);

private:
    void onReadyRead();
    QJsonObject handle(const QJsonObject &request);
    QList<QWidget *> matches(const QJsonObject &selector) const;
    QWidget *target(const QJsonObject &selector, QString *error) const;
    void send(const QJsonObject &reply);

    QLocalSocket *m_socket = nullptr;
};
