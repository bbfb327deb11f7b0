/*
 * Tests the screenshot overlay from two sides: arithmetic helpers called directly with tables of
 * numbers, and a live ScreenshotWidget driven by simulated mouse and key input. An overlay test
 * builds an Overlay fixture, calls start() to take a synthetic capture, usually draws a selection,
 * then reads back the widget, its toolbar and notice, the recorded completed and cancelled
 * signals, or the output image. Expected numbers rest on one rule: a drag from (100, 100) to (300,
 * 250) selects 200 x 150 pixels, so the last column is 299 and the last row 249. State that
 * outlives a fixture is the compositor override, which init() and cleanup() reset, and the system
 * clipboard, which the copy tests fill beforehand.
 */
#include "core/LogSink.h"
#include "platform/Compositor.h"
#include "ui/chat/ScreenshotGeometry.h"
#include "ui/chat/ScreenshotWidget.h"

#include "OverlayFixture.h"
#include "support/QtMessageCapture.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGlyphRun>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextLayout>

using namespace ZvTest;

// QtTest runs the private slots as tests, apart from init(), cleanup() and the _data() slots. A
// slot named like a test plus _data() fills that test's table first, and the test then runs once
// per row, so the two names must stay in step.
class ScreenshotWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this pair around every test function and around every row of a table, so a row
    // cannot inherit state from the one before it.
    void init();
    void cleanup();

    // These two need no window: they call ScreenshotGeometry directly.
    void arrowHeadCorners_data();
    void arrowHeadCorners();
    void deviceRectRounding_data();
    void deviceRectRounding();

    // What start() captures, resets and keeps, and the state before it has been called.
    void constructionLeavesWindowHidden();
    void startCapturesTheScreenUnderThePointer();
    void startResetsEverythingButTheColour();
    void startClearsLeftoverDrags_data();
    void startClearsLeftoverDrags();

    // Selecting, resizing, moving and finishing, with the placement of toolbar and notices, which
    // follows from the selection.
    void selectionIsTheSameFromEveryCorner_data();
    void selectionIsTheSameFromEveryCorner();
    void outputKeepsTheCaptureRatio_data();
    void outputKeepsTheCaptureRatio();
    void handleHitSquares_data();
    void handleHitSquares();
    void resizeFollowsHandlesAndKeepsMinimum_data();
    void resizeFollowsHandlesAndKeepsMinimum();
    void moveStopsAtEdgesWithAnnotations_data();
    void moveStopsAtEdgesWithAnnotations();
    void toolbarPlacement_data();
    void toolbarPlacement();
    void noticesStayOnTheScreen_data();
    void noticesStayOnTheScreen();
    void toolbarMarksHaveGlyphs();
    void cursorShapes_data();
    void cursorShapes();
    void clickWithoutMovementCancels_data();
    void clickWithoutMovementCancels();
    void keysCompleteAndCancel_data();
    void keysCompleteAndCancel();
    void rightButtonDragsTheWholeOverlay();
    void selectionShowsFrozenCapture_data();
    void selectionShowsFrozenCapture();

    // Where the image goes, and the cases in which nothing may leave the overlay.
    void copyPutsImageOnClipboard();
    void saveWritesThePngAndReports();
    void saveAndCopyNeedAUsableSelection_data();
    void saveAndCopyNeedAUsableSelection();
    void withoutCaptureNothingIsHandedOut();
};

void ScreenshotWidgetTest::init()
{
    // An empty optional removes the override. It belongs to the platform layer and not to a
    // fixture, so it would otherwise outlast the test that set it.
    Zorvanta::Platform::overrideHasCompositor(std::nullopt);
}

void ScreenshotWidgetTest::cleanup()
{
    // Runs after a failed check too, where the test function has returned early, so
    // selectionShowsFrozenCapture() needs no reset of its own.
    Zorvanta::Platform::overrideHasCompositor(std::nullopt);
}

// ---- arithmetic ----------------------------------------------------------------------------

void ScreenshotWidgetTest::arrowHeadCorners_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<int>("length");
    QTest::addColumn<double>("offset");
    QTest::addColumn<QPoint>("corner");
    // The tables give the side offset in radians. Screen y grows downwards, so an arrow pointing
    // down has an angle of +90° and a positive offset turns it on to 120°.
    const double deg30 = M_PI / 6;
    // 12 × sin 30° is 5.999… in doubles: truncation gives 5, rounding would give 6.
    QTest::newRow("overlay, pointing right, minus side") << QPoint(0, 0) << QPoint(100, 0) << 12 << -deg30 << QPoint(90, 5);
    // The corner is the tip minus a truncated step back along the turned direction: 12 × cos 30°
    // is 10.39, cut to 10, so x is 100 - 10 = 90. Rounding the finished coordinate 89.6 would
    // happen to agree here, but y tells the two apart.
    QTest::newRow("overlay, pointing right, plus side") << QPoint(0, 0) << QPoint(100, 0) << 12 << deg30 << QPoint(90, -5);
    // With both ends equal there is no direction, and the angle counts as 0. The corner is then (7
    // - 10, 7 - 5) = (-3, 2), the same step as for an arrow pointing right.
    QTest::newRow("overlay, zero length points right") << QPoint(7, 7) << QPoint(7, 7) << 12 << deg30 << QPoint(-3, 2);
    // cos 120° is -0.4999…: -5.99… truncates toward zero to -5.
    QTest::newRow("overlay, pointing down, truncation toward zero")
        << QPoint(0, 0) << QPoint(0, 100) << 12 << deg30 << QPoint(5, 90);
    QTest::newRow("overlay, pointing down, other side") << QPoint(0, 0) << QPoint(0, 100) << 12 << -deg30 << QPoint(-5, 90);
    // The longer head of 15 goes through the same function: 15 × cos 30° = 12.99 is cut to 12 and
    // 15 × sin 30° = 7.49… to 7, giving (100 - 12, 0 ∓ 7).
    QTest::newRow("editor, first stroke") << QPoint(0, 0) << QPoint(100, 0) << 15 << deg30 << QPoint(88, -7);
    QTest::newRow("editor, second stroke") << QPoint(0, 0) << QPoint(100, 0) << 15 << -deg30 << QPoint(88, 7);
}

void ScreenshotWidgetTest::arrowHeadCorners()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(int, length);
    QFETCH(double, offset);
    QFETCH(QPoint, corner);
    QCOMPARE(ScreenshotGeometry::arrowHeadCorner(from, to, length, offset), corner);
}

void ScreenshotWidgetTest::deviceRectRounding_data()
{
    QTest::addColumn<QRect>("logical");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QRect>("device");
    QTest::newRow("ratio 1 unchanged") << QRect(3, 5, 7, 9) << 1.0 << QRect(3, 5, 7, 9);
    // A ratio below 1 must not shrink the rectangle; it is treated like 1.
    QTest::newRow("ratio below 1 unchanged") << QRect(3, 5, 7, 9) << 0.75 << QRect(3, 5, 7, 9);
    QTest::newRow("ratio 2") << QRect(100, 100, 200, 150) << 2.0 << QRect(200, 200, 400, 300);
    // Position and size are rounded separately, each from its own product: x 1.5 to 2, y 4.5 to 5,
    // width 4.5 to 5, height 7.5 to 8. Rounding the far edges instead would give a width of 4,
    // since (1 + 3) × 1.5 = 6 and 6 - 2 = 4.
    QTest::newRow("ratio 1.5, halves round up") << QRect(1, 3, 3, 5) << 1.5 << QRect(2, 5, 5, 8);
    QTest::newRow("ratio 1.5, whole products") << QRect(2, 4, 6, 8) << 1.5 << QRect(3, 6, 9, 12);
    // -1.5 becomes -2 and -4.5 becomes -5, while the size, being positive, still rounds up from
    // 4.5 to 5.
    QTest::newRow("ratio 1.5, negative halves round away from zero") << QRect(-1, -3, 3, 3) << 1.5 << QRect(-2, -5, 5, 5);
}

void ScreenshotWidgetTest::deviceRectRounding()
{
    QFETCH(QRect, logical);
    QFETCH(qreal, ratio);
    QFETCH(QRect, device);
    QCOMPARE(ScreenshotGeometry::deviceRect(logical, ratio), device);
}

// ---- start ---------------------------------------------------------------------------------

void ScreenshotWidgetTest::constructionLeavesWindowHidden()
{
    // Uses the widget without the fixture, so nothing has called start() and what is seen is the
    // constructor's work alone.
    ScreenshotWidget widget;
    QVERIFY(!widget.isVisible());
    QVERIFY(widget.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(widget.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(widget.testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(widget.hasMouseTracking());
    QVERIFY(widget.getSelectedRect().isNull());
    // Without a selection there are no handles, and 0 is the answer for "no handle". The point (0,
    // 0) matters: a null rectangle has its top-left corner there, and a lookup that ignored the
    // missing selection could report handle 1.
    QCOMPARE(widget.getResizeHandle(QPoint(0, 0)), 0);
}

void ScreenshotWidgetTest::startCapturesTheScreenUnderThePointer()
{
    // Must exist before start() runs, because the debug line it looks for is written during that
    // call.
    ZvTest::QtMessageCapture messages;
    Overlay overlay;
    overlay.start();
    QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(overlay.widget->isVisible());
    QCOMPARE(overlay.widget->geometry(), screen->geometry());
    // One request, for window 0, which in Qt's screen grabbing means the whole screen and not a
    // particular window.
    QCOMPARE(overlay.capture->requestedWindows(), QList<quintptr>{0});
    // The log line reports device pixels for the size but the logical position of the screen. At a
    // ratio of 2, a screen of 800 x 600 is logged as 1600x1200, while its origin stays unscaled.
    const QSize device = screen->geometry().size() * screen->devicePixelRatio();
    const QString expected = QStringLiteral("Screen captured: %1x%2 at (%3,%4)")
                                 .arg(device.width())
                                 .arg(device.height())
                                 .arg(screen->geometry().x())
                                 .arg(screen->geometry().y());
    QVERIFY2(messages.contains(QtDebugMsg, expected), qPrintable(expected));
    QVERIFY(messages.contains(QtDebugMsg, QStringLiteral("ScreenshotWidget")));

    // A second start while open takes a fresh capture.
    overlay.start();
    // The recorded requests add up over the life of the fixture, so two entries mean that the
    // second start() did not reuse the first picture.
    QCOMPARE(overlay.capture->requestedWindows().size(), 2);
    QVERIFY(overlay.widget->isVisible());
}

void ScreenshotWidgetTest::startResetsEverythingButTheColour()
{
    Overlay overlay(1.0, Grey);
    // The answer the colour button's dialog will get, set before the click that asks for it.
    overlay.user.colourAnswers = {Blue};
    overlay.start();
    overlay.select(QPoint(100, 100), QPoint(300, 250));
    overlay.colourButton()->click();
    overlay.key(Qt::Key_R);
    // Two rectangles are drawn and one is undone. That leaves one step to undo and one to redo, so
    // both arrows are enabled and the later check that start() disables them proves something.
    overlay.mouse->drag(QPoint(120, 120), QPoint(160, 160));
    overlay.mouse->drag(QPoint(170, 120), QPoint(200, 160));
    overlay.key(Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(overlay.button(QStringLiteral("↶"))->isEnabled());
    QVERIFY(overlay.button(QStringLiteral("↷"))->isEnabled());

    overlay.start();
    QVERIFY(overlay.widget->getSelectedRect().isNull());
    QVERIFY(!overlay.toolbar()->isVisible());
    QVERIFY(!overlay.notice()->isVisible());
    QVERIFY(overlay.checkedTools().isEmpty());
    QVERIFY(!overlay.button(QStringLiteral("↶"))->isEnabled());
    QVERIFY(!overlay.button(QStringLiteral("↷"))->isEnabled());
    // isHidden() looks at the button's own flag. isVisible() would be false for every button here
    // merely because the toolbar around them is hidden.
    for (const QString &text : {QStringLiteral("✓"), QStringLiteral("📋"), QStringLiteral("⬇"), QStringLiteral("✕")})
        QVERIFY2(overlay.button(text)->isHidden(), qPrintable(text));

    // The old annotations are gone and the colour stays blue for the next one.
    overlay.select(QPoint(100, 100), QPoint(300, 250));
    // The capture is plain grey, so a remaining annotation would show as a differing pixel.
    // firstPixelNot() describes the first one it finds, and an empty description means there was
    // none.
    QCOMPARE(firstPixelNot(overlay.output(), Grey), QString());
    overlay.key(Qt::Key_R);
    overlay.mouse->drag(QPoint(120, 120), QPoint(160, 160));
    // Output coordinates start at the selection's corner: the rectangle's left edge at x 120 is
    // column 20, and row 40 lies between its top at 20 and its bottom at 60.
    COMPARE_COLOUR(overlay.output().pixelColor(20, 40), Blue);
}

void ScreenshotWidgetTest::startClearsLeftoverDrags_data()
{
    QTest::addColumn<QPoint>("pressAt");
    QTest::addColumn<int>("button");
    // The press position decides which drag begins: (200, 170) is inside the selection and off the
    // handles, (100, 100) is the centre of handle 1, and (350, 20) lies outside, where the right
    // button drags the window.
    QTest::newRow("move closed by Escape") << QPoint(200, 170) << int(Qt::LeftButton);
    QTest::newRow("resize closed by Escape") << QPoint(100, 100) << int(Qt::LeftButton);
    QTest::newRow("window drag closed by Escape") << QPoint(350, 20) << int(Qt::RightButton);
}

void ScreenshotWidgetTest::startClearsLeftoverDrags()
{
    QFETCH(QPoint, pressAt);
    QFETCH(int, button);
    Overlay overlay;
    overlay.start();
    overlay.select(QPoint(100, 100), QPoint(300, 250));
    // Pressed and not released: Escape closes the overlay in the middle of the drag, so the usual
    // end of a drag, the release, never reaches it.
    overlay.mouse->press(pressAt, Qt::MouseButton(button));
    overlay.key(Qt::Key_Escape);
    QVERIFY(!overlay.widget->isVisible());

    overlay.start();
    // Taken after the second start(), which places the window again, so a later difference can
    // come only from the leftover drag.
    const QPoint position = overlay.widget->pos();
    // The button is still down as far as the window system is concerned; the drag is over.
    overlay.mouse->move(pressAt + QPoint(40, 30));
    // Lets a window move that is still queued take effect before the position is compared;
    // otherwise a late one would go unnoticed.
    QCoreApplication::processEvents();
    QVERIFY(overlay.widget->getSelectedRect().isNull());
    QVERIFY(!overlay.toolbar()->isVisible());
    QCOMPARE(overlay.widget->pos(), position);
}

// ---- selection -----------------------------------------------------------------------------

void ScreenshotWidgetTest::selectionIsTheSameFromEveryCorner_data()
{
    // The same two corners in four directions, all describing the rectangle from (100, 100) with a
    // size of 200 x 150.
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::newRow("top-left to bottom-right") << QPoint(100, 100) << QPoint(300, 250);
    QTest::newRow("bottom-right to top-left") << QPoint(300, 250) << QPoint(100, 100);
    QTest::newRow("top-right to bottom-left") << QPoint(300, 100) << QPoint(100, 250);
    QTest::newRow("bottom-left to top-right") << QPoint(100, 250) << QPoint(300, 100);
}

void ScreenshotWidgetTest::selectionIsTheSameFromEveryCorner()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    Overlay overlay(1.0);
    overlay.start();
    overlay.mouse->press(from);
    overlay.mouse->move(to);
    // Read between move and release, because the read-out exists only during the drag. It names
    // the size without a sign, even when the drag runs up or to the left.
    QCOMPARE(overlay.notice()->text(), QStringLiteral("200 x 150"));
    QVERIFY(overlay.notice()->isVisible());
    // The read-out follows the pointer at a fixed distance, so its place depends on where the drag
    // ends and not on the normalised rectangle.
    QCOMPARE(overlay.notice()->pos(), to + QPoint(15, 15));
    overlay.mouse->release(to);

    QCOMPARE(overlay.widget->getSelectedRect(), QRect(100, 100, 200, 150));
    QVERIFY(!overlay.notice()->isVisible());
    QVERIFY(overlay.toolbar()->isVisible());
    // Handles sit on the outline whatever the drag's direction; right is 299, bottom 249.
    const QList<QPoint> handles = {{100, 100}, {199, 100}, {299, 100}, {299, 174},
                                   {299, 249}, {199, 249}, {100, 249}, {100, 174}};
    // Handles are numbered from 1, clockwise from the top-left corner, hence i + 1. The middle
    // ones use the truncated mean of the outer pixels: (100 + 299) / 2 = 199 and (100 + 249) / 2 =
    // 174.
    for (int i = 0; i < handles.size(); ++i)
        QCOMPARE(overlay.widget->getResizeHandle(handles.at(i)), i + 1);

    // Dragging handle 1 moves the top and left edges, whichever corner the drag began at.
    overlay.mouse->press(QPoint(100, 100));
    overlay.mouse->move(QPoint(90, 80));
    overlay.mouse->release(QPoint(90, 80));
    // The opposite edges stay at 299 and 249, so the size grows by the distance dragged: 299 - 90
    // + 1 = 210 and 249 - 80 + 1 = 170.
    QCOMPARE(overlay.widget->getSelectedRect(), QRect(90, 80, 210, 170));

    overlay.key(Qt::Key_Return);
    QCOMPARE(overlay.completed->size(), 1);
    const QImage image = overlay.lastCompleted().toImage();
    QCOMPARE(image.size(), QSize(210, 170));
    COMPARE_COLOUR(image.pixel(0, 0), SyntheticScreenCapture::patternAt(QPoint(90, 80)));
    // The image's last pixel is the selection's last pixel: 90 + 209 = 299 and 80 + 169 = 249.
    // Checking both ends catches a crop that is shifted or one pixel too large.
    COMPARE_COLOUR(image.pixel(209, 169), SyntheticScreenCapture::patternAt(QPoint(299, 249)));
    QVERIFY(!overlay.widget->isVisible());
}

void ScreenshotWidgetTest::outputKeepsTheCaptureRatio_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QRect>("device");
    QTest::newRow("ratio 1") << 1.0 << QPoint(100, 100) << QPoint(300, 250) << QRect(100, 100, 200, 150);
    QTest::newRow("ratio 2, 200 x 150 gives 400 x 300") << 2.0 << QPoint(100, 100) << QPoint(300, 250)
                                                         << QRect(200, 200, 400, 300);
    // The selection is (11, 21) with a size of 3 x 5. Its products 16.5, 31.5, 4.5 and 7.5 round
    // up to 17, 32, 5 and 8, the same rule as in deviceRectRounding().
    QTest::newRow("ratio 1.5, halves round up") << 1.5 << QPoint(11, 21) << QPoint(14, 26) << QRect(17, 32, 5, 8);
    QTest::newRow("ratio 1.5, whole products") << 1.5 << QPoint(10, 20) << QPoint(16, 28) << QRect(15, 30, 9, 12);
}

void ScreenshotWidgetTest::outputKeepsTheCaptureRatio()
{
    QFETCH(qreal, ratio);
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QRect, device);
    Overlay overlay(ratio);
    overlay.start();
    overlay.select(from, to);
    overlay.key(Qt::Key_Enter);
    QCOMPARE(overlay.completed->size(), 1);
    const QPixmap pixmap = overlay.lastCompleted();
    // The pixmap must carry the ratio, or whoever shows it would draw it ratio times too large.
    // Its size() is in device pixels.
    QCOMPARE(pixmap.devicePixelRatio(), ratio);
    QCOMPARE(pixmap.size(), device.size());
    const QImage image = pixmap.toImage();
    // The pattern gives the expected colour for a device position, so matching both corners proves
    // that the crop starts and ends where it should, and that the capture was not scaled on the
    // way.
    COMPARE_COLOUR(image.pixel(0, 0), SyntheticScreenCapture::patternAt(device.topLeft()));
    COMPARE_COLOUR(image.pixel(device.width() - 1, device.height() - 1),
                   SyntheticScreenCapture::patternAt(device.bottomRight()));
}

void ScreenshotWidgetTest::handleHitSquares_data()
{
    QTest::addColumn<QRect>("selection");
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<int>("handle");
    const QRect wide(100, 100, 200, 150);
    QTest::newRow("centre of handle 5") << wide << QPoint(299, 249) << 5;
    // A hit square is 12 pixels wide and reaches from 6 before the handle to 5 after it: 94 to 105
    // around 100. The rows at 93 and 106 are the first misses on either side.
    QTest::newRow("hit square's top-left") << wide << QPoint(94, 94) << 1;
    QTest::newRow("hit square's bottom-right") << wide << QPoint(105, 105) << 1;
    QTest::newRow("one left of the hit square") << wide << QPoint(93, 100) << 0;
    QTest::newRow("one below the hit square") << wide << QPoint(100, 106) << 0;
    QTest::newRow("inside, off the handles") << wide << QPoint(200, 170) << 0;
    // Handle 2 of a 10-wide selection is at x 104: its square overlaps handle 1's.
    QTest::newRow("overlap, lower number wins") << QRect(100, 100, 10, 10) << QPoint(103, 100) << 1;
    // x 106 is just past handle 1's square, which ends at 105, so the search goes on to handle 2,
    // whose square covers 98 to 109.
    QTest::newRow("overlap, only handle 2") << QRect(100, 100, 10, 10) << QPoint(106, 96) << 2;
}

void ScreenshotWidgetTest::handleHitSquares()
{
    QFETCH(QRect, selection);
    QFETCH(QPoint, pos);
    QFETCH(int, handle);
    Overlay overlay;
    overlay.start();
    // The drag ends at corner plus size, not at bottomRight(), because the selection is as wide as
    // the distance the pointer travelled.
    overlay.select(selection.topLeft(), selection.topLeft() + QPoint(selection.width(), selection.height()));
    QCOMPARE(overlay.widget->getSelectedRect(), selection);
    QCOMPARE(overlay.widget->getResizeHandle(pos), handle);
    // The square that is drawn is smaller than the one that can be hit: 8 pixels, starting 4
    // before the centre, against 12 for the hit test.
    QCOMPARE(overlay.widget->getHandleRect(QPoint(50, 60)), QRect(46, 56, 8, 8));
}

void ScreenshotWidgetTest::resizeFollowsHandlesAndKeepsMinimum_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QPoint>("handleAt");
    QTest::addColumn<QList<QPoint>>("moves");
    QTest::addColumn<QRect>("expected");
    const QPoint tl(100, 100), br(200, 200);
    // The right edge stays at 199, so the width becomes 199 - 175 + 1 = 25, which is above the
    // minimum of 20.
    QTest::newRow("handle 1 to 25 wide is kept") << tl << br << tl << QList<QPoint>{{175, 100}} << QRect(175, 100, 25, 100);
    // The step to 15 wide is taken back, yet the pointer's last position moves on.
    QTest::newRow("handle 1 below 20 is taken back")
        << tl << br << tl << QList<QPoint>{{175, 100}, {185, 100}, {178, 100}} << QRect(168, 100, 32, 100);
    // Width and height are judged separately. Moving by (85, -10) would leave 15 columns, so the
    // left edge returns to 100, while the top goes to 90 and the height becomes 110.
    QTest::newRow("handle 1, only the short side is taken back")
        << tl << br << tl << QList<QPoint>{{185, 90}} << QRect(100, 90, 100, 110);
    // The minimum limits resizing, not drawing: a selection drawn 10 wide is allowed. Its right
    // edge at 109 moved by 5 would give 15, still under 20, so the step is refused and the width
    // stays 10.
    QTest::newRow("narrow selection, small step stays narrow")
        << QPoint(100, 100) << QPoint(110, 150) << QPoint(109, 124) << QList<QPoint>{{114, 124}}
        << QRect(100, 100, 10, 50);
    // The refused step to 114 still counts as the pointer's last position. The next step is
    // therefore 129 - 114 = 15, and 10 + 15 = 25 is wide enough to be kept.
    QTest::newRow("narrow selection, one step to 25 is kept")
        << QPoint(100, 100) << QPoint(110, 150) << QPoint(109, 124) << QList<QPoint>{{114, 124}, {129, 124}}
        << QRect(100, 100, 25, 50);
    // The right edge moves by -150 from 199 to 49, left of the left edge at 100. The rectangle is
    // then turned round and covers columns 50 to 99, still 50 wide.
    QTest::newRow("right edge dragged across the left one") << tl << br << QPoint(199, 149)
                                                            << QList<QPoint>{{49, 149}} << QRect(50, 100, 50, 100);
    QTest::newRow("drawn bottom-right to top-left, handle 1") << br << tl << tl << QList<QPoint>{{90, 90}}
                                                              << QRect(90, 90, 110, 110);
    // The pointer moves by (21, 31), but an edge handle uses one direction: the bottom goes from
    // 199 to 230, the height becomes 131 and the 21 sideways are ignored.
    QTest::newRow("handle 6 moves only the bottom") << tl << br << QPoint(149, 199) << QList<QPoint>{{170, 230}}
                                                    << QRect(100, 100, 100, 131);
}

void ScreenshotWidgetTest::resizeFollowsHandlesAndKeepsMinimum()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QPoint, handleAt);
    QFETCH(QList<QPoint>, moves);
    QFETCH(QRect, expected);
    Overlay overlay;
    overlay.start();
    overlay.select(from, to);
    overlay.mouse->press(handleAt);
    // Every position is its own move event, as the result depends on the steps and not only on the
    // last point. One row goes 175, 185, 178 and ends at a left edge of 168: the step to 185 is
    // refused, and the next, -7, is applied to 175.
    for (const QPoint &pos : moves) {
        overlay.mouse->move(pos);
        QVERIFY(overlay.toolbar()->isVisible());
    }
    // Released where the last move ended, so the release adds no step of its own.
    overlay.mouse->release(moves.last());
    QCOMPARE(overlay.widget->getSelectedRect(), expected);
    QCOMPARE(overlay.toolbar()->pos(), ScreenshotGeometry::toolbarPosition(expected, overlay.widget->size()));
}

void ScreenshotWidgetTest::moveStopsAtEdgesWithAnnotations_data()
{
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QPoint>("selectionMovedBy");
    QTest::newRow("inside the overlay") << QPoint(30, 40) << QPoint(30, 40);
    QTest::newRow("stops at the left edge") << QPoint(-150, 0) << QPoint(-100, 0);
    QTest::newRow("stops at the top edge") << QPoint(10, -500) << QPoint(10, -100);
    // The 0 here is filled in by the test, since the distance to the far edge depends on the size
    // of the screen.
    QTest::newRow("stops at the right edge") << QPoint(2000, 0) << QPoint(0, 0);
    QTest::newRow("stops at the bottom edge") << QPoint(0, 2000) << QPoint(0, 0);
}

void ScreenshotWidgetTest::moveStopsAtEdgesWithAnnotations()
{
    QFETCH(QPoint, pointer);
    QFETCH(QPoint, selectionMovedBy);
    // A plain grey capture is needed for the comparison at the end: with a pattern, moving the
    // selection would change the background and the two images would differ even with the
    // annotations in the right place.
    Overlay overlay(1.0, Grey);
    overlay.start();
    const QSize size = overlay.widget->size();
    QPoint moved = selectionMovedBy;
    // The far edges depend on the screen: right is 299 + shift, at most width - 1.
    if (pointer.x() > 1000)
        moved.setX(size.width() - 1 - 299);
    if (pointer.y() > 1000)
        moved.setY(size.height() - 1 - 249);
    overlay.select(QPoint(100, 100), QPoint(300, 250));
    overlay.key(Qt::Key_A);
    overlay.mouse->drag(QPoint(120, 130), QPoint(220, 130));
    overlay.key(Qt::Key_R);
    overlay.mouse->drag(QPoint(240, 200), QPoint(280, 230));
    const QImage before = overlay.output();

    // Leaves the rectangle tool first, so that the press inside the selection takes hold of it
    // instead of starting another annotation.
    overlay.key(Qt::Key_H);
    overlay.mouse->press(QPoint(200, 170));
    overlay.mouse->move(QPoint(200, 170) + pointer);
    overlay.mouse->release(QPoint(200, 170) + pointer);
    QCOMPARE(overlay.widget->getSelectedRect(), QRect(QPoint(100, 100) + moved, QSize(200, 150)));
    // The toolbar has to follow the move; its expected place is worked out from the rectangle the
    // widget now reports.
    QCOMPARE(overlay.toolbar()->pos(),
             ScreenshotGeometry::toolbarPosition(overlay.widget->getSelectedRect(), overlay.widget->size()));
    // The annotations moved with the selection, by what it actually moved.
    QCOMPARE(overlay.output(), before);
}

void ScreenshotWidgetTest::toolbarPlacement_data()
{
    QTest::addColumn<QSize>("overlaySize");
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QPoint>("expected");
    const QSize wide(1600, 600);
    // Centred means left + (width - 698) / 2: 600 + (400 - 698) / 2 = 451. Below means 15 under
    // the last row: 199 + 15 = 214.
    QTest::newRow("centred below") << wide << QPoint(600, 100) << QPoint(1000, 200) << QPoint(451, 214);
    // (401 - 698) / 2 is -148.5, cut to -148, hence 452. Rounding down would give 451.
    QTest::newRow("odd difference truncates toward zero") << wide << QPoint(600, 100) << QPoint(1001, 200)
                                                          << QPoint(452, 214);
    QTest::newRow("held at the left edge") << wide << QPoint(10, 100) << QPoint(110, 200) << QPoint(0, 214);
    // The toolbar may start no further right than 1600 - 698 = 902.
    QTest::newRow("held at the right edge") << wide << QPoint(1500, 100) << QPoint(1590, 200) << QPoint(902, 214);
    // The centred position would be 51 and the right-hand limit is 600 - 698 = -98. The left edge
    // wins, so the toolbar starts at 0 and its right end runs out of the overlay.
    QTest::newRow("overlay narrower than the toolbar") << QSize(600, 600) << QPoint(300, 100) << QPoint(500, 200)
                                                       << QPoint(0, 214);
    QTest::newRow("overlay as wide as the toolbar") << QSize(698, 600) << QPoint(600, 100) << QPoint(690, 200)
                                                    << QPoint(0, 214);
    // 67 is the gap of 15 plus the toolbar's height of 52. The last row is 533, and 533 + 67 = 600
    // just fits an overlay 600 high.
    QTest::newRow("bottom + 67 equal to the height stays below") << wide << QPoint(600, 400) << QPoint(1000, 534)
                                                                 << QPoint(451, 548);
    // One row more gives 534 + 67 = 601, so the toolbar goes above: 400 - 55 = 345, where 55 is
    // its height plus a gap of 3. The next row of the table has its top at 55 and so just reaches
    // 0.
    QTest::newRow("bottom + 67 above the height goes above") << wide << QPoint(600, 400) << QPoint(1000, 535)
                                                             << QPoint(451, 345);
    QTest::newRow("room above of exactly its height") << wide << QPoint(600, 55) << QPoint(1000, 560)
                                                      << QPoint(451, 0);
    // With no room below or above, the toolbar lies inside the selection, 59 above its last row:
    // 599 - 59 = 540. That leaves 8 rows of the selection under it.
    QTest::newRow("full height: inside, along the bottom edge") << wide << QPoint(600, 0) << QPoint(1000, 600)
                                                                << QPoint(451, 540);
    QTest::newRow("full height dragged upwards") << wide << QPoint(1000, 600) << QPoint(600, 0) << QPoint(451, 540);
    QTest::newRow("no room above or below: inside") << wide << QPoint(600, 40) << QPoint(1000, 560)
                                                    << QPoint(451, 500);
    // The last row is 59. Below would need 59 + 67 = 126 of 100 rows, above would start at 10 - 55
    // = -45, and inside gives 59 - 59 = 0.
    QTest::newRow("short selection at the top of a full-height one") << QSize(1600, 100) << QPoint(600, 10)
                                                                     << QPoint(1000, 60) << QPoint(451, 0);
    // Inside would give 39 - 59 = -20, which is held at 0, so the top of the toolbar stays in view
    // even where it cannot fit.
    QTest::newRow("overlay lower than the toolbar") << QSize(1600, 40) << QPoint(600, 0) << QPoint(1000, 40)
                                                    << QPoint(451, 0);
}

void ScreenshotWidgetTest::toolbarPlacement()
{
    QFETCH(QSize, overlaySize);
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QPoint, expected);
    Overlay overlay;
    overlay.start();
    overlay.widget->resize(overlaySize);
    // The window system may apply a new size with a delay. The selection must wait for it, because
    // the toolbar is placed from the overlay's size at that time.
    QTRY_COMPARE(overlay.widget->size(), overlaySize);
    overlay.select(from, to);
    QCOMPARE(overlay.toolbar()->geometry(), QRect(expected, QSize(698, 52)));
    QVERIFY(overlay.toolbar()->isVisible());
    // Checks the vertical fit alone, with a strip one pixel wide, since a narrow overlay cannot
    // hold the toolbar's whole width. An overlay lower than 52 cannot pass, so it is left out.
    if (overlaySize.height() >= 52)
        QVERIFY(QRect(QPoint(), overlaySize).contains(QRect(QPoint(0, expected.y()), QSize(1, 52))));
    for (const QString &text : {QStringLiteral("✓"), QStringLiteral("📋"), QStringLiteral("⬇"), QStringLiteral("✕"),
                                QStringLiteral("↶"), QStringLiteral("▭")})
        QVERIFY2(overlay.button(text)->isVisible(), qPrintable(text));
}

void ScreenshotWidgetTest::noticesStayOnTheScreen_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to"); // relative to the bottom-right corner where negative

    // -1 stands for the last column or row, whatever the screen's size: on a screen 800 wide it
    // becomes 799. There the usual 15 pixels beside the pointer would put the read-out off the
    // screen.
    QTest::newRow("ending at the bottom-right corner") << QPoint(100, 100) << QPoint(-1, -1);
    QTest::newRow("ending at the right edge") << QPoint(100, 100) << QPoint(-1, 200);
    QTest::newRow("ending at the bottom edge") << QPoint(100, 100) << QPoint(300, -1);
    // Leaves no room below or above the selection, so the toolbar moves inside it and the notice
    // has to avoid it there.
    QTest::newRow("full height, dragged downwards") << QPoint(100, 0) << QPoint(300, -1);
}

// The size read-out while dragging, and the notices that take its place afterwards.
void ScreenshotWidgetTest::noticesStayOnTheScreen()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QTemporaryDir dir;
    Overlay overlay(1.0);
    overlay.start();
    // The overlay's own rectangle, starting at (0, 0). The notice and toolbar geometries are
    // compared with it directly, in overlay coordinates.
    const QRect screen = overlay.widget->rect();
    const QPoint end(to.x() < 0 ? screen.width() + to.x() : to.x(), to.y() < 0 ? screen.height() + to.y() : to.y());
    const auto onScreen = [&](const QWidget *w) {
        return w->isVisible() && screen.contains(w->geometry());
    };
    // A notice hides none of the buttons the user may want next.
    const auto clearOfTheToolbar = [&overlay] {
        return !overlay.notice()->geometry().intersects(overlay.toolbar()->geometry());
    };

    overlay.mouse->press(from);
    overlay.mouse->move(end);
    QVERIFY2(onScreen(overlay.notice()), qPrintable(QStringLiteral("read-out at %1,%2")
                                                        .arg(overlay.notice()->x())
                                                        .arg(overlay.notice()->y())));
    // Pushing the read-out back onto the screen must not put it over the pointer, where it would
    // hide the corner being dragged.
    QVERIFY(!overlay.notice()->geometry().contains(end));
    overlay.mouse->release(end);
    // Within the screen's height; its width only where the screen is as wide as the toolbar.
    const QRect toolbar = overlay.toolbar()->geometry();
    QVERIFY(toolbar.top() >= 0 && toolbar.bottom() <= screen.bottom() && toolbar.left() >= 0);
    if (screen.width() >= toolbar.width())
        QVERIFY(screen.contains(toolbar));

    // The checks are repeated after each action because every notice has a different text and
    // therefore a different width, so a place that suits one may not suit the next.
    overlay.button(QStringLiteral("📋"))->click();
    QVERIFY(onScreen(overlay.notice()));
    QVERIFY(clearOfTheToolbar());
    overlay.key(Qt::Key_C, Qt::ControlModifier);
    QVERIFY(onScreen(overlay.notice()));
    QVERIFY(clearOfTheToolbar());
    // A long file name makes the notice wide, which is the hardest case for keeping it on the
    // screen.
    overlay.user.saveAnswer = dir.filePath(QStringLiteral("a-long-name-for-a-screenshot-of-the-whole-screen.png"));
    overlay.button(QStringLiteral("⬇"))->click();
    QVERIFY(overlay.notice()->text().startsWith(QStringLiteral("已保存: ")));
    QVERIFY(onScreen(overlay.notice()));
    QVERIFY(clearOfTheToolbar());
}

// Every mark on the toolbar is a glyph of an installed font, not a box.
void ScreenshotWidgetTest::toolbarMarksHaveGlyphs()
{
    Overlay overlay;
    overlay.start();
    overlay.select(QPoint(100, 100), QPoint(300, 250));
    int marks = 0;
    for (const QPushButton *button : overlay.toolbar()->findChildren<QPushButton *>()) {
        if (button->text().isEmpty())
            continue;
        ++marks;
        QTextLayout layout(button->text(), button->font());
        // Glyph runs exist only after a layout with at least one line has been finished, so
        // without these three calls the loop below would have nothing to look at.
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        // Qt splits the text into one run per font used, including fallback fonts. Index 0 is a
        // font's glyph for missing characters, the box this test is after.
        for (const QGlyphRun &run : layout.glyphRuns())
            QVERIFY2(!run.glyphIndexes().contains(0), qPrintable(button->text()));
    }
    // Guards the loop itself: with no buttons found it would pass without checking anything. A
    // mark added to or taken from the toolbar has to be counted here.
    QCOMPARE(marks, 12);
}

void ScreenshotWidgetTest::cursorShapes_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<int>("shape");
    // Opposite handles share a shape: 1 and 5, 2 and 6, 3 and 7, 4 and 8 each lie on the same axis
    // of movement.
    QTest::newRow("handle 1") << QPoint(100, 100) << int(Qt::SizeFDiagCursor);
    QTest::newRow("handle 2") << QPoint(199, 100) << int(Qt::SizeVerCursor);
    QTest::newRow("handle 3") << QPoint(299, 100) << int(Qt::SizeBDiagCursor);
    QTest::newRow("handle 4") << QPoint(299, 174) << int(Qt::SizeHorCursor);
    QTest::newRow("handle 5") << QPoint(299, 249) << int(Qt::SizeFDiagCursor);
    QTest::newRow("handle 6") << QPoint(199, 249) << int(Qt::SizeVerCursor);
    QTest::newRow("handle 7") << QPoint(100, 249) << int(Qt::SizeBDiagCursor);
    QTest::newRow("handle 8") << QPoint(100, 174) << int(Qt::SizeHorCursor);
    QTest::newRow("inside the selection") << QPoint(200, 150) << int(Qt::OpenHandCursor);
    QTest::newRow("outside the selection") << QPoint(380, 20) << int(Qt::ArrowCursor);
    // (-1, -1) is a marker and not a position: the test replaces it by a point 2 pixels inside the
    // toolbar's corner, which is known only once the toolbar has been placed.
    QTest::newRow("toolbar margin") << QPoint(-1, -1) << int(Qt::PointingHandCursor);
}

void ScreenshotWidgetTest::cursorShapes()
{
    QFETCH(QPoint, pos);
    QFETCH(int, shape);
    Overlay overlay;
    overlay.start();
    overlay.select(QPoint(100, 100), QPoint(300, 250));
    overlay.key(Qt::Key_R); // whatever the tool, inside shows the open hand
    const QPoint at = pos == QPoint(-1, -1) ? overlay.toolbar()->geometry().topLeft() + QPoint(2, 2) : pos;
    // No button is held, so the cursor changes only because the widget tracks the mouse without a
    // press, which constructionLeavesWindowHidden() checks.
    overlay.mouse->move(at);
    QCOMPARE(int(overlay.widget->cursor().shape()), shape);
}

void ScreenshotWidgetTest::clickWithoutMovementCancels_data()
{
    QTest::addColumn<bool>("withSelection");
    QTest::newRow("on the opened overlay") << false;
    QTest::newRow("outside an existing selection") << true;
}

void ScreenshotWidgetTest::clickWithoutMovementCancels()
{
    QFETCH(bool, withSelection);
    Overlay overlay;
    overlay.start();
    if (withSelection)
        overlay.select(QPoint(100, 100), QPoint(300, 250));
    // Outside the selection, and also clear of the toolbar, which lies in rows 264 to 315 when it
    // is placed below. On either of those a click would mean something else.
    overlay.mouse->click(QPoint(500, 400));
    QCOMPARE(overlay.cancelled->size(), 1);
    QCOMPARE(overlay.completed->size(), 0);
    QVERIFY(!overlay.widget->isVisible());
    QVERIFY(overlay.widget->getSelectedRect().isNull());
}

void ScreenshotWidgetTest::keysCompleteAndCancel_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("completed");
    QTest::addColumn<int>("cancelled");
    // Marks the rows in which the test draws no selection at all.
    const QPoint none(-1, -1);
    QTest::newRow("Return without a selection emits nothing") << none << none << int(Qt::Key_Return) << 0 << 0;
    QTest::newRow("Return with a selection completes") << QPoint(10, 10) << QPoint(20, 30) << int(Qt::Key_Return) << 1 << 0;
    QTest::newRow("Enter with a selection completes") << QPoint(10, 10) << QPoint(20, 30) << int(Qt::Key_Enter) << 1 << 0;
    // The pointer did move, so this is not a cancelling click: the toolbar appears, but there are
    // no pixels to hand out and Return closes without a signal.
    QTest::newRow("Return on a zero-height selection emits nothing")
        << QPoint(10, 10) << QPoint(90, 10) << int(Qt::Key_Return) << 0 << 0;
    QTest::newRow("Escape cancels") << QPoint(10, 10) << QPoint(20, 30) << int(Qt::Key_Escape) << 0 << 1;
    QTest::newRow("Escape without a selection cancels") << none << none << int(Qt::Key_Escape) << 0 << 1;
}

void ScreenshotWidgetTest::keysCompleteAndCancel()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(int, key);
    QFETCH(int, completed);
    QFETCH(int, cancelled);
    Overlay overlay;
    overlay.start();
    if (from != QPoint(-1, -1)) {
        overlay.select(from, to);
        QVERIFY(overlay.toolbar()->isVisible());
    }
    overlay.key(key);
    QCOMPARE(overlay.completed->size(), completed);
    QCOMPARE(overlay.cancelled->size(), cancelled);
    // Holds for every row, including those in which neither signal is sent: these keys close the
    // overlay in any case.
    QVERIFY(!overlay.widget->isVisible());
    // Compared in logical pixels, so the result does not depend on the ratio the fixture uses by
    // default.
    if (completed)
        QCOMPARE(overlay.lastCompleted().deviceIndependentSize().toSize(), QSize(10, 20));
}

void ScreenshotWidgetTest::rightButtonDragsTheWholeOverlay()
{
    Overlay overlay(1.0);
    overlay.start();
    overlay.select(QPoint(100, 100), QPoint(300, 250));
    // Remembered so that the test does not depend on where the screen starts.
    const QPoint origin = overlay.widget->pos();
    overlay.mouse->press(QPoint(350, 20), Qt::RightButton);
    overlay.mouse->move(QPoint(380, 40));
    // The window moves by the pointer's way, (380 - 350, 40 - 20) = (30, 20). The window system
    // may apply it later, hence the repeated comparison.
    QTRY_COMPARE(overlay.widget->pos(), origin + QPoint(30, 20));
    // Positions are now relative to the moved window: back at (350, 20) in window terms.
    overlay.mouse->release(QPoint(350, 20), Qt::RightButton);
    QCOMPARE(overlay.widget->getSelectedRect(), QRect(100, 100, 200, 150));
    QVERIFY(overlay.toolbar()->isVisible());
    // The release comes at the same window position as the press, which for a left click outside
    // the selection would cancel. A right-button drag must not be taken for one.
    QCOMPARE(overlay.cancelled->size(), 0);
    overlay.key(Qt::Key_Return);
    // Moving the window does not move the selection over the picture: the output still starts at
    // capture position (100, 100) and not at (130, 120).
    COMPARE_COLOUR(overlay.lastCompleted().toImage().pixel(0, 0), SyntheticScreenCapture::patternAt(QPoint(100, 100)));
}

void ScreenshotWidgetTest::selectionShowsFrozenCapture_data()
{
    QTest::addColumn<bool>("compositor");
    QTest::newRow("with a compositor the desktop shows through") << true;
    QTest::newRow("without one the capture is painted under the dimming") << false;
}

void ScreenshotWidgetTest::selectionShowsFrozenCapture()
{
    QFETCH(bool, compositor);
    // Set before the overlay exists, so that construction, start() and painting all see the same
    // answer.
    Zorvanta::Platform::overrideHasCompositor(compositor);
    Overlay overlay;
    overlay.start();
    overlay.select(QPoint(100, 100), QPoint(300, 250));
    const QImage shot = overlay.shown();
    const qreal ratio = shot.devicePixelRatio();
    // The pattern is defined in device pixels, so a logical point is scaled first: at a ratio of
    // 1.5, x 150 becomes 225.
    const auto capturedAt = [ratio](QPoint logical) {
        return QColor(SyntheticScreenCapture::patternAt(QPoint(int(logical.x() * ratio), int(logical.y() * ratio))));
    };

    // Inside: the capture at full brightness.
    for (const QPoint &p : {QPoint(150, 130), QPoint(250, 200), QPoint(120, 230)})
        COMPARE_COLOUR(overlay.shownAt(shot, p), capturedAt(p));
    // Cyan outline and white handle centres.
    COMPARE_COLOUR(overlay.shownAt(shot, QPoint(150, 100)), QColor(Qt::cyan));
    COMPARE_COLOUR(overlay.shownAt(shot, QPoint(299, 174)), QColor(Qt::white));
    // Outside: black at alpha 100, over the capture only when no compositor can show the desktop.
    const QPoint outside(350, 20);
    const QColor dimmed = overlay.shownAt(shot, outside);
    if (compositor) {
        // The widget's own pixel stays half transparent, and mixing it with the desktop is left to
        // the compositor. That is why the alpha is compared as well.
        QVERIFY2(near(dimmed, QColor(0, 0, 0, 100)), qPrintable(describe(dimmed)));
    } else {
        // Black at alpha 100 leaves 155 of 255 parts of what is under it: a channel of 200 becomes
        // 200 × 155 / 255 = 121. near() allows for rounding differences in the painting.
        const QColor under = capturedAt(outside);
        const QColor expected(under.red() * 155 / 255, under.green() * 155 / 255, under.blue() * 155 / 255);
        QVERIFY2(near(dimmed, expected), qPrintable(describe(dimmed) + " vs " + describe(expected)));
    }
}

// ---- copy, save, no capture ----------------------------------------------------------------

void ScreenshotWidgetTest::copyPutsImageOnClipboard()
{
    Overlay overlay(1.0);
    overlay.start();
    overlay.select(QPoint(100, 100), QPoint(300, 250));
    overlay.key(Qt::Key_R);
    overlay.mouse->drag(QPoint(120, 120), QPoint(160, 160));
    // Taken before copying, with the rectangle drawn, so the comparison also shows that
    // annotations reach the clipboard.
    const QImage expected = overlay.output();
    // Emptied first, so that an image from an earlier copy cannot pass for this one.
    QGuiApplication::clipboard()->clear();

    QElapsedTimer clock;
    clock.start();
    overlay.button(QStringLiteral("📋"))->click();
    QCOMPARE(plain(QGuiApplication::clipboard()->image()), plain(expected));
    QCOMPARE(overlay.notice()->text(), QStringLiteral("已复制到剪贴板"));
    QVERIFY(overlay.notice()->isVisible());
    QVERIFY(overlay.widget->isVisible());
    // The generous limit is for slow machines. The lower bound that follows is the real check: the
    // notice must stay long enough to be read.
    QTRY_VERIFY_WITH_TIMEOUT(!overlay.notice()->isVisible(), 10000);
    QVERIFY2(clock.elapsed() >= 1400, qPrintable(QString::number(clock.elapsed())));

    // Ctrl+C: the same image, the shorter notice; C alone would have chosen the ellipse.
    QGuiApplication::clipboard()->clear();
    overlay.key(Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(plain(QGuiApplication::clipboard()->image()), plain(expected));
    QCOMPARE(overlay.notice()->text(), QStringLiteral("已复制"));
    QCOMPARE(overlay.checkedTools(), QStringList{QStringLiteral("▭")});
    // Copying is not finishing: the overlay stays open for further work and sends no completed
    // signal.
    QCOMPARE(overlay.completed->size(), 0);
}

void ScreenshotWidgetTest::saveWritesThePngAndReports()
{
    QTemporaryDir dir;
    Overlay overlay(2.0);
    overlay.start();
    overlay.select(QPoint(100, 100), QPoint(300, 250));
    const QImage expected = overlay.output();

    // Cancelled: nothing written, nothing shown.
    overlay.button(QStringLiteral("⬇"))->click();
    QCOMPARE(overlay.user.asked.size(), 1);
    // The fixture records a question as one string joined by "|": the title is at 1, the proposed
    // name at 2 and the file filter at 3.
    const QStringList asked = overlay.user.asked.first().split(QLatin1Char('|'));
    QCOMPARE(asked.at(1), QStringLiteral("保存截图"));
    // A bare name: the dialog places it in the folder every save dialog opens in.
    const QRegularExpression proposed(QStringLiteral("^screenshot_\\d{14}\\.png$"));
    QVERIFY2(proposed.match(asked.at(2)).hasMatch(), qPrintable(asked.at(2)));
    QCOMPARE(asked.at(3), QStringLiteral("PNG Images (*.png);;All Files (*)"));
    QVERIFY(!overlay.notice()->isVisible());

    // Unwritable: nothing written, and the notice says so.
    overlay.user.saveAnswer = dir.filePath(QStringLiteral("missing/folder/shot.png"));
    overlay.button(QStringLiteral("⬇"))->click();
    QVERIFY(!QFileInfo::exists(overlay.user.saveAnswer));
    QCOMPARE(overlay.notice()->text(), QStringLiteral("保存失败: shot.png"));
    QVERIFY(overlay.notice()->isVisible());
    // Waits until the failure notice is gone, so that the one seen after the next save, and the
    // time measured for it, belong to that save alone.
    QTRY_VERIFY_WITH_TIMEOUT(!overlay.notice()->isVisible(), 10000);

    overlay.user.saveAnswer = dir.filePath(QStringLiteral("shot.png"));
    QElapsedTimer clock;
    clock.start();
    overlay.button(QStringLiteral("⬇"))->click();
    // Naming the format makes Qt read the file as PNG, so a file of another kind under a .png name
    // would load as an empty image.
    QImage written(overlay.user.saveAnswer, "PNG");
    // The file holds device pixels: 200 x 150 at a ratio of 2 is 400 x 300.
    QCOMPARE(written.size(), QSize(400, 300));
    QCOMPARE(plain(written), plain(expected));
    QCOMPARE(overlay.notice()->text(), QStringLiteral("已保存: shot.png"));
    QVERIFY(overlay.notice()->isVisible());
    QVERIFY(overlay.widget->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!overlay.notice()->isVisible(), 10000);
    // A coarse timer may fire up to 5 % early.
    QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString::number(clock.elapsed())));
}

void ScreenshotWidgetTest::saveAndCopyNeedAUsableSelection_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    // Moving along one axis counts as a drag, so a selection and its toolbar appear, but one side
    // is 0 and there is no picture to hand out.
    QTest::newRow("zero width") << QPoint(100, 100) << QPoint(100, 250);
    QTest::newRow("zero height") << QPoint(100, 100) << QPoint(300, 100);
}

void ScreenshotWidgetTest::saveAndCopyNeedAUsableSelection()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    Overlay overlay;
    overlay.start();
    overlay.select(from, to);
    QVERIFY(overlay.toolbar()->isVisible());
    // A known text on the clipboard shows whether a copy wrote anything at all, even an empty
    // image. Clearing the clipboard would not reveal that.
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    overlay.button(QStringLiteral("📋"))->click();
    overlay.key(Qt::Key_C, Qt::ControlModifier);
    overlay.button(QStringLiteral("⬇"))->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
    // The save button must not even open the dialog, as there would be nothing to write under the
    // chosen name.
    QVERIFY(overlay.user.asked.isEmpty());
    QVERIFY(!overlay.notice()->isVisible());
    // Comes last because it closes the overlay, though it sends no completed signal for an empty
    // selection.
    overlay.button(QStringLiteral("✓"))->click();
    QCOMPARE(overlay.completed->size(), 0);
    QVERIFY(!overlay.widget->isVisible());
}

void ScreenshotWidgetTest::withoutCaptureNothingIsHandedOut()
{
    // As on Wayland: the window system gives no picture.
    Overlay overlay;
    // Has to come before start(), which is where the capture is taken.
    overlay.capture->setGivesNothing(true);
    overlay.start();
    QVERIFY(overlay.widget->isVisible());
    // Selecting works as usual without a picture. The refusal comes at the actions that would hand
    // one out.
    overlay.select(QPoint(100, 100), QPoint(300, 250));
    QVERIFY(overlay.toolbar()->isVisible());
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    overlay.key(Qt::Key_C, Qt::ControlModifier);
    overlay.button(QStringLiteral("📋"))->click();
    overlay.button(QStringLiteral("⬇"))->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
    QVERIFY(overlay.user.asked.isEmpty());
    QVERIFY(!overlay.notice()->isVisible());
    overlay.key(Qt::Key_Return);
    QCOMPARE(overlay.completed->size(), 0);
    // Return closes the overlay without either signal, so code that waits for completed or
    // cancelled hears nothing in this case.
    QCOMPARE(overlay.cancelled->size(), 0);
    QVERIFY(!overlay.widget->isVisible());
}

// Supplies main(), which creates the application object and runs the test class. The .moc include
// has to follow because a class with Q_OBJECT is defined in this .cpp, and its generated code
// needs the full definition.
QTEST_MAIN(ScreenshotWidgetTest)
#include "tst_screenshot_widget.moc"
