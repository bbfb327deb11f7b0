// A drag on a drag zone under a real window manager (openbox) on a private X server: the window
// manager takes the move over past the drag distance, and the window still moves by the pointer's
// whole travel, the grabbed point under the pointer. The pointer is the X server's own, moved
// through its test extension, so the window manager sees what a user's hand would make. The window
// manager can be held still (stopped) while the hand moves, as a loaded machine holds it.
#include "ui/main/WindowDrag.h"

#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <csignal>
#include <cstdlib>

namespace {

// Hands every event of the application to the drag, as the main window does, and counts the
// left button's events the application heard.
class DragFilter : public QObject
{
public:
    explicit DragFilter(WindowDrag &drag)
        : m_drag(drag)
    {
    }

    int presses = 0;
    int heldMoves = 0;
    int releases = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Each event once, at the window it came to.
        const QEvent::Type type = event->type();
        const bool mouse = type == QEvent::MouseButtonPress || type == QEvent::MouseMove
                           || type == QEvent::MouseButtonRelease;
        if (mouse && watched->isWindowType()) {
            const auto *e = static_cast<QMouseEvent *>(event);
            if (type == QEvent::MouseButtonPress && e->button() == Qt::LeftButton)
                ++presses;
            else if (type == QEvent::MouseMove && (e->buttons() & Qt::LeftButton))
                ++heldMoves;
            else if (type == QEvent::MouseButtonRelease && e->button() == Qt::LeftButton)
                ++releases;
        }
        return m_drag.filter(watched, event);
    }

private:
    WindowDrag &m_drag;
};

// The X server's pointer, on a connection of its own.
class XPointer
{
public:
    XPointer()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const xcb_query_extension_reply_t *test = xcb_get_extension_data(m_connection, &xcb_test_id);
        m_ok = test && test->present;
    }
    ~XPointer() { xcb_disconnect(m_connection); }
    XPointer(const XPointer &) = delete;
    XPointer &operator=(const XPointer &) = delete;

    bool ok() const { return m_ok; }
    QPoint where(WId id)
    {
        auto *r = xcb_translate_coordinates_reply(m_connection, xcb_translate_coordinates(m_connection, xcb_window_t(id), m_root, 0, 0), nullptr);
        QPoint p(r->dst_x, r->dst_y);
        std::free(r);
        return p;
    }
    void moveTo(const QPoint &at) { fake(XCB_MOTION_NOTIFY, 0, at); }
    void press() { fake(XCB_BUTTON_PRESS, 1, {}); }
    void release() { fake(XCB_BUTTON_RELEASE, 1, {}); }

    // True while another client holds the pointer, as a window manager moving a window does.
    bool heldElsewhere()
    {
        auto *r = xcb_grab_pointer_reply(
            m_connection,
            xcb_grab_pointer(m_connection, 0, m_root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE,
                             XCB_NONE, XCB_CURRENT_TIME),
            nullptr);
        const bool held = r && r->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
        if (r && r->status == XCB_GRAB_STATUS_SUCCESS) {
            xcb_ungrab_pointer(m_connection, XCB_CURRENT_TIME);
            xcb_flush(m_connection);
        }
        std::free(r);
        return held;
    }
    // The title the window manager shows for the window (it names it anew at each change of title).
    QString shownTitle(WId id)
    {
        const xcb_atom_t name = atom("_NET_WM_VISIBLE_NAME");
        auto *r = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, xcb_window_t(id), name, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr);
        QString title;
        if (r)
            title = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
        std::free(r);
        return title;
    }

    // True once a window manager names its check window on the root, as a running one does.
    bool windowManagerRuns()
    {
        const xcb_intern_atom_cookie_t atomCookie =
            xcb_intern_atom(m_connection, 1, strlen("_NET_SUPPORTING_WM_CHECK"), "_NET_SUPPORTING_WM_CHECK");
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(m_connection, atomCookie, nullptr);
        if (!atom)
            return false;
        const xcb_atom_t name = atom->atom;
        std::free(atom);
        if (name == XCB_ATOM_NONE)
            return false;
        xcb_get_property_reply_t *property = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, m_root, name, XCB_ATOM_WINDOW, 0, 1), nullptr);
        const bool set = property && xcb_get_property_value_length(property) == 4;
        std::free(property);
        return set;
    }

private:
    xcb_atom_t atom(const char *name)
    {
        auto *r = xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name),
                                        nullptr);
        const xcb_atom_t found = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return found;
    }
    void fake(uint8_t type, uint8_t detail, const QPoint &at)
    {
        xcb_test_fake_input(m_connection, type, detail, XCB_CURRENT_TIME, m_root, int16_t(at.x()), int16_t(at.y()),
                            0);
        // A round trip: the server has made the event before anything asked after this.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    bool m_ok = false;
};

// Lets the X server, the window manager and the application catch up: until the window has kept
// its place for a while, bounded.
void settle(const QWidget &window)
{
    QPoint last = window.geometry().topLeft();
    int still = 0;
    for (int i = 0; i < 60 && still < 3; ++i) {
        QTest::qWait(50);
        const QPoint now = window.geometry().topLeft();
        still = now == last ? still + 1 : 0;
        last = now;
    }
}

// True once the window manager has dealt with everything the application asked of it so far:
// it answers a new title, asked after all of that, in order.
bool windowManagerCaughtUp(QWidget &window, XPointer &pointer)
{
    static int round = 0;
    const QString title = QStringLiteral("drag %1").arg(++round);
    window.setWindowTitle(title);
    return QTest::qWaitFor([&] { return pointer.shownTitle(window.winId()).startsWith(title); }, 10000);
}

// The window manager held still, resumed, by its own process id.
void holdStill(const QProcess &windowManager, bool still)
{
    // Never 0, which would name this process's group.
    const auto pid = pid_t(windowManager.processId());
    if (pid > 0)
        ::kill(pid, still ? SIGSTOP : SIGCONT);
}

} // namespace

class WindowDragWmTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void aHeldDragMovesTheWindowByTheTravel_data();
    void aHeldDragMovesTheWindowByTheTravel();

private:
    QProcess m_windowManager;
    QTemporaryDir m_home;
};

void WindowDragWmTest::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server (runs under run-with-xvfb.sh)");
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (openbox.isEmpty())
        QSKIP("openbox not installed (scripts/install-deps installs it)");
    XPointer pointer;
    QVERIFY2(pointer.ok(), "the X server has no test extension");
    QVERIFY2(!pointer.windowManagerRuns(), "another window manager runs on this display");

    // Its settings and cache in a folder of the test's own.
    QVERIFY(m_home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.path() + QStringLiteral("/cache"));
    m_windowManager.setProcessEnvironment(environment);
    m_windowManager.setProcessChannelMode(QProcess::MergedChannels);
    m_windowManager.start(openbox, {QStringLiteral("--sm-disable")});
    QVERIFY2(m_windowManager.waitForStarted(5000), qPrintable(m_windowManager.errorString()));
    QVERIFY2(QTest::qWaitFor([&pointer] { return pointer.windowManagerRuns(); }, 10000),
             m_windowManager.readAll().constData());
    // It names itself before it manages windows: one mapped meanwhile may never show. A window
    // that shows says it is ready.
    bool ready = false;
    for (int attempt = 0; attempt < 5 && !ready; ++attempt) {
        QWidget probe;
        probe.resize(100, 100);
        probe.show();
        ready = QTest::qWaitForWindowExposed(&probe, 2000);
    }
    QVERIFY2(ready, "the window manager shows no window");
}

void WindowDragWmTest::cleanupTestCase()
{
    if (m_windowManager.state() == QProcess::NotRunning)
        return;
    m_windowManager.terminate();
    if (!m_windowManager.waitForFinished(5000)) {
        m_windowManager.kill();
        m_windowManager.waitForFinished(5000);
    }
}

void WindowDragWmTest::aHeldDragMovesTheWindowByTheTravel_data()
{
    QTest::addColumn<QPoint>("firstMotion"); // the first move the application hears of
    QTest::addColumn<QPoint>("travel");      // in all, from the press
    QTest::addColumn<QString>("late");       // when the window manager, held still, goes on
    QTest::newRow("a slow start") << QPoint(20, 12) << QPoint(160, 100) << "";
    QTest::newRow("a quick start") << QPoint(80, 50) << QPoint(160, 100) << "";
    QTest::newRow("up and to the left") << QPoint(-60, -30) << QPoint(-150, -90) << "";
    // What a loaded machine does: the hand moves on before the window manager takes the move up.
    QTest::newRow("the window manager late, the button still held")
        << QPoint(80, 50) << QPoint(160, 100) << "before the release";
    QTest::newRow("the window manager late, the button up by then")
        << QPoint(80, 50) << QPoint(160, 100) << "after the release";
}

void WindowDragWmTest::aHeldDragMovesTheWindowByTheTravel()
{
    QFETCH(QPoint, firstMotion);
    QFETCH(QPoint, travel);
    QFETCH(QString, late);

    QWidget window;
    window.setWindowTitle(QStringLiteral("drag"));
    auto *zone = new QWidget(&window);
    zone->setProperty("windowDragZone", true);
    zone->setFixedHeight(80);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(zone);
    layout->addStretch();
    window.resize(360, 260);
    window.move(400, 300);
    WindowDrag drag(&window);
    DragFilter filter(drag);
    qApp->installEventFilter(&filter);
    const auto removeFilter = qScopeGuard([&filter] { qApp->removeEventFilter(&filter); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    settle(window);

    XPointer pointer;
    QVERIFY(pointer.ok());
    QVERIFY(windowManagerCaughtUp(window, pointer));
    const QPoint grabbed(60, 40);
    const QPoint start = window.geometry().topLeft();
    const QPoint from = zone->mapToGlobal(grabbed);
    pointer.moveTo(from);
    pointer.press();
    QVERIFY(QTest::qWaitFor([&] { return filter.presses == 1; }, 10000));
    const bool held = !late.isEmpty();
    if (held)
        holdStill(m_windowManager, true);
    const auto resume = qScopeGuard([&] {
        if (held)
            holdStill(m_windowManager, false);
    });
    pointer.moveTo(from + firstMotion);
    // Past the drag distance the window is handed over (and placed for the travel so far).
    QVERIFY(QTest::qWaitFor([&] { return filter.heldMoves >= 1; }, 10000));
    // The rest in small steps, as a hand moves. Once the window manager has the pointer the
    // application hears no more of them; while it is held still, the application hears each.
    const int steps = 8;
    for (int i = 1; i <= steps; ++i) {
        pointer.moveTo(from + firstMotion + (travel - firstMotion) * i / steps);
        if (held)
            QVERIFY(QTest::qWaitFor([&] { return filter.heldMoves >= 1 + i; }, 10000));
        else
            QTest::qWait(40);
    }
    if (late == QLatin1String("before the release")) {
        holdStill(m_windowManager, false);
        QVERIFY(windowManagerCaughtUp(window, pointer));
    }
    pointer.release();
    if (late == QLatin1String("after the release")) {
        QVERIFY(QTest::qWaitFor([&] { return filter.releases == 1; }, 10000));
        holdStill(m_windowManager, false);
    }
    QVERIFY(windowManagerCaughtUp(window, pointer));
    settle(window);
    // With the button up the pointer moves on: nothing moves the window any more.
    pointer.moveTo(from + travel + QPoint(30, 20));
    QVERIFY(windowManagerCaughtUp(window, pointer));
    settle(window);

    const QPoint moved = window.geometry().topLeft() - start;
    const QPoint slip = zone->mapToGlobal(grabbed) - (from + travel);
    QVERIFY2((moved - travel).manhattanLength() <= 4,
             qPrintable(QStringLiteral("moved (%1,%2) for a travel of (%3,%4)")
                            .arg(moved.x()).arg(moved.y()).arg(travel.x()).arg(travel.y())));
    QVERIFY2(slip.manhattanLength() <= 4,
             qPrintable(QStringLiteral("the grabbed point is (%1,%2) off the pointer").arg(slip.x()).arg(slip.y())));
    // The move ended with the button: the window manager holds the pointer no longer.
    QVERIFY(!pointer.heldElsewhere());
}

QTEST_MAIN(WindowDragWmTest)
#include "tst_window_drag_wm.moc"
