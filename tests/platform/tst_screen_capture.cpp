/*
 * Exercises screen grabbing, compositor detection and the screenshot overlay, partly with
 * overrides and partly against a real X server. Tests that need the server skip themselves unless
 * the Qt platform is xcb, and the offscreen check does the reverse. The real tests put a window of
 * known colour at a known place, poll until a grab shows it, and only then compare pixels.
 * SelectionOwner plays a compositor through its own X connection. The compositor override and the
 * installed capture are shared by all tests, so cleanup resets both.
 */
#include "platform/Compositor.h"
#include "platform/FrontWindowNames.h"
#include "platform/ScreenCapture.h"
#include "ui/chat/ScreenshotWidget.h"

#include "support/MouseScript.h"
#include "support/SyntheticScreenCapture.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

using ZvTest::SyntheticScreenCapture;

namespace {

// The three channels differ, so a grab with red and blue swapped would not match.
const QColor WindowColour(0x33, 0x66, 0xCC);
const QRect WindowGeometry(120, 90, 240, 160);

bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// A window of one colour at a known place, painted and on screen before it is returned.
std::unique_ptr<QWidget> showSolidWindow()
{
    // Without a frame the geometry is the painted area itself, which lets the tests check pixels
    // right at its edges.
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, WindowColour);
    window->setPalette(palette);
    window->setGeometry(WindowGeometry);
    window->show();
    return window;
}

// Takes a point in logical coordinates and scales it to the image's device pixels, rounding down:
// at a ratio of 1.5, (5, 5) reads pixel (7, 7).
QColor grabbedAt(const QPixmap &grab, QPoint logical)
{
    const qreal ratio = grab.devicePixelRatio();
    return grab.toImage().pixelColor(QPoint(int(logical.x() * ratio), int(logical.y() * ratio)));
}

// Another client that claims the compositing-manager selection, as a compositor would.
class SelectionOwner
{
public:
    explicit SelectionOwner(int screenNumber)
    {
        int preferred = 0;
        m_connection = xcb_connect(nullptr, &preferred);
        // xcb_connect returns a connection object even when it fails, and that object still has to
        // be released. Returning here leaves m_owns false, and the destructor does the
        // disconnecting.
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        // Screens can only be reached by stepping through the iterator; screen 0 needs no step.
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        m_window = xcb_generate_id(m_connection);
        // An input-only window is never drawn. It exists because a selection must be owned by a
        // window.
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screens.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        // Each screen has its own selection; for screen 0 the name is "_NET_WM_CM_S0".
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber);
        // The 0 passed for only_if_exists creates the atom if no client has named it yet. XCB
        // replies are allocated with malloc, hence std::free as the deleter.
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, name.size(), name.constData()),
                                  nullptr),
            &std::free);
        xcb_set_selection_owner(m_connection, m_window, atom->atom, XCB_CURRENT_TIME);
        // A round trip: once it returns, the server has the new owner for every client.
        std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
            xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, atom->atom), nullptr),
            &std::free);
        // Ownership is taken from the server's answer, not assumed from the request, since setting
        // an owner sends no reply of its own.
        m_owns = owner && owner->owner == m_window;
    }
    ~SelectionOwner()
    {
        // Closing the connection makes the server destroy the window, which also gives up the
        // selection.
        if (m_connection)
            xcb_disconnect(m_connection);
    }
    bool owns() const { return m_owns; }

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_window = 0;
    bool m_owns = false;
};

} // namespace

class ScreenCaptureTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void frontWindowNamesReturnAtOnce();
    void compositorOverride();
    void installedCaptureReplacesTheDefault();
    void offscreenHasNoCompositor();

    void realGrabHoldsTheWindow();
    void compositorFollowsTheSelectionOwner();
    void overlayOnTheRealScreen();
};

void ScreenCaptureTest::cleanup()
{
    // With std::nullopt, hasCompositor answers from the real environment again, which the X11
    // tests depend on.
    Zorvanta::Platform::overrideHasCompositor(std::nullopt);
    Zorvanta::Platform::useScreenCapture(nullptr);
}

void ScreenCaptureTest::frontWindowNamesReturnAtOnce()
{
    QElapsedTimer clock;
    clock.start();
    QVERIFY(Zorvanta::Platform::frontWindowNames().isEmpty());
    QVERIFY(clock.elapsed() < 1000);
}

void ScreenCaptureTest::compositorOverride()
{
    // Read before any override, so the last comparison shows that clearing the override brings
    // back the environment's own answer.
    const bool real = Zorvanta::Platform::hasCompositor();
    Zorvanta::Platform::overrideHasCompositor(true);
    QVERIFY(Zorvanta::Platform::hasCompositor());
    Zorvanta::Platform::overrideHasCompositor(false);
    QVERIFY(!Zorvanta::Platform::hasCompositor());
    Zorvanta::Platform::overrideHasCompositor(std::nullopt);
    QCOMPARE(Zorvanta::Platform::hasCompositor(), real);
}

void ScreenCaptureTest::installedCaptureReplacesTheDefault()
{
    // A fractional ratio keeps device and logical sizes apart, so the size check below passes only
    // if the ratio is applied to the grab.
    auto synthetic = SyntheticScreenCapture::install(1.5);
    QCOMPARE(Zorvanta::Platform::screenCapture().get(), synthetic.get());
    const QPixmap grab = Zorvanta::Platform::screenCapture()->grabWindow(QGuiApplication::primaryScreen(), 0);
    QCOMPARE(grab.devicePixelRatio(), 1.5);
    QCOMPARE(grab.deviceIndependentSize().toSize(), QGuiApplication::primaryScreen()->geometry().size());
    SyntheticScreenCapture::uninstall();
    QVERIFY(Zorvanta::Platform::screenCapture().get() != synthetic.get());
    QVERIFY(Zorvanta::Platform::screenCapture());
}

void ScreenCaptureTest::offscreenHasNoCompositor()
{
    if (onX11())
        QSKIP("offscreen platform only");
    QVERIFY(!Zorvanta::Platform::hasCompositor());
}

void ScreenCaptureTest::realGrabHoldsTheWindow()
{
    if (!onX11())
        QSKIP("needs an X server (run under run-with-xvfb.sh)");
    auto window = showSolidWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QScreen *screen = QGuiApplication::primaryScreen();
    // Declared outside the polling macro, whose comma expression takes a new grab on each try. The
    // checks after it then use the very grab that passed.
    QPixmap grab;
    // The server shows the window once it has mapped and painted it; wait for that, bounded.
    QTRY_VERIFY_WITH_TIMEOUT(
        (grab = Zorvanta::Platform::screenCapture()->grabWindow(screen, 0),
         grabbedAt(grab, WindowGeometry.center()) == WindowColour),
        10000);
    QCOMPARE(grab.deviceIndependentSize().toSize(), screen->geometry().size());
    // QRect's bottomRight is the last pixel inside: 120 + 240 - 1 = 359 and 90 + 160 - 1 = 249.
    // All of these points must therefore have the colour, while (119, 89) and (360, 250) just
    // below must not.
    for (const QPoint &p : {WindowGeometry.topLeft(), WindowGeometry.bottomRight(), WindowGeometry.center()})
        QCOMPARE(grabbedAt(grab, p), WindowColour);
    for (const QPoint &p : {WindowGeometry.topLeft() - QPoint(1, 1), WindowGeometry.bottomRight() + QPoint(1, 1)})
        QVERIFY(grabbedAt(grab, p) != WindowColour);

    // One window by its id: just its contents.
    const QPixmap own = Zorvanta::Platform::screenCapture()->grabWindow(screen, window->winId());
    QCOMPARE(own.deviceIndependentSize().toSize(), WindowGeometry.size());
    // This grab starts at the window's own corner, so the point is relative to the window, not the
    // screen.
    QCOMPARE(grabbedAt(own, QPoint(5, 5)), WindowColour);
}

void ScreenCaptureTest::compositorFollowsTheSelectionOwner()
{
    if (!onX11())
        QSKIP("needs an X server (run under run-with-xvfb.sh)");
    // The baseline must be false, or the check inside the block would prove nothing. A compositor
    // already running on the server fails the test here.
    QVERIFY(!Zorvanta::Platform::hasCompositor());
    {
        // The inner scope matters: leaving it runs the destructor, which drops the connection and
        // the selection with it.
        SelectionOwner compositor(0);
        QVERIFY(compositor.owns());
        QVERIFY(Zorvanta::Platform::hasCompositor());
    }
    // The owner's connection is gone, and with it the selection.
    QTRY_VERIFY_WITH_TIMEOUT(!Zorvanta::Platform::hasCompositor(), 5000);
}

void ScreenCaptureTest::overlayOnTheRealScreen()
{
    if (!onX11())
        QSKIP("needs an X server (run under run-with-xvfb.sh)");
    auto window = showSolidWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_VERIFY_WITH_TIMEOUT(grabbedAt(Zorvanta::Platform::screenCapture()->grabWindow(
                                           QGuiApplication::primaryScreen(), 0),
                                       WindowGeometry.center())
                                 == WindowColour,
                             10000);

    ScreenshotWidget overlay;
    QSignalSpy completed(&overlay, &ScreenshotWidget::screenshotCompleted);
    ZvTest::MouseScript mouse(&overlay);
    overlay.startScreenshot();
    QVERIFY(QTest::qWaitForWindowExposed(&overlay));
    // Half on the window, half on the desktop around it.
    const QPoint from = WindowGeometry.center() - QPoint(200, 150);
    const QPoint to = WindowGeometry.center() + QPoint(20, 10);
    mouse.drag(from, to);
    // The release point lies just outside the selection: its last pixel is (258, 178), which makes
    // it 220 by 160.
    QCOMPARE(overlay.getSelectedRect(), QRect(from, to - QPoint(1, 1)));

    // No compositor here: outside the selection the overlay shows the capture, dimmed.
    const QImage shown = overlay.grab().toImage();
    // x = 300 is right of the selection but still on the coloured window, so the expected colour
    // is known: blue 204 * 155 / 255 = 124, give or take 2 for rounding. Full alpha shows that the
    // overlay painted the capture itself. The point is read in device pixels, so it assumes a
    // ratio of 1.
    const QColor dimmed = shown.pixelColor(QPoint(300, 120));
    QVERIFY2(qAbs(dimmed.blue() - WindowColour.blue() * 155 / 255) <= 2 && dimmed.alpha() == 255,
             qPrintable(dimmed.name(QColor::HexArgb)));

    QTest::keyClick(&overlay, Qt::Key_Return);
    QCOMPARE(completed.size(), 1);
    const QImage image = completed.first().at(0).value<QPixmap>().toImage();
    // The image starts at the selection's corner, so the window's centre moves to (200, 150).
    // Pixel (2, 2) is screen position (41, 21), outside the window.
    const QPoint inside = WindowGeometry.center() - from;
    QCOMPARE(image.pixelColor(inside), WindowColour);
    QVERIFY(image.pixelColor(QPoint(2, 2)) != WindowColour);
}

QTEST_MAIN(ScreenCaptureTest)
#include "tst_screen_capture.moc"
