/*
 * Drives the screenshot overlay with scripted keys, clicks and drags, and checks what its
 * annotation tools store, preview and paint. Each test builds its own Overlay, starts it, selects
 * an area and only then draws. Results are read as pixels of the screen (shown, shownAt) or of the
 * finished image (output), besides button states and the selected rectangle. Screen probes use
 * overlay coordinates and output probes are shifted by the selection's top-left corner: with a
 * selection at (100, 100), screen point (120, 140) is output pixel (20, 40). The compositor
 * override outlives a single test, so it is reset around each one.
 */
#include "platform/Compositor.h"
#include "ui/chat/ScreenshotGeometry.h"
#include "ui/chat/ScreenshotWidget.h"

#include "OverlayFixture.h"

using namespace ZvTest;

// Qt Test runs the private slots in declaration order. A slot ending in _data is not a test itself
// but fills the table for the slot it is named after, so the two names must stay in step.
class ScreenshotAnnotationsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void toolChoice_data();
    void toolChoice();
    void colourDialogChoosesTheNextColour();
    void rectangleStoredNormalisedWithBothCorners();
    void arrowHeadFilledOnScreenAndShiftedInOutput();
    void annotationsClippedToSelectionPreviewIsNot();
    void previewNeverReachesTheOutput();
    void penStrokesStayUnfilledBesideArrows();
    void clickStoresOnePixelShape_data();
    void clickStoresOnePixelShape();
    void undoRedoFollowTheStacks();
    void emptyTextStoresNothingAndKeepsRedo_data();
    void emptyTextStoresNothingAndKeepsRedo();
    void toolSwitchedMidDrag_data();
    void toolSwitchedMidDrag();
    void movedSelectionCarriesUndoneAnnotationsToo();
};

// Runs before every data row as well as before plain tests, so no row inherits an override.
void ScreenshotAnnotationsTest::init()
{
    Zorvanta::Platform::overrideHasCompositor(std::nullopt);
}

// Runs even when a test has failed and returned early, which a reset at the end of the test body
// would not.
void ScreenshotAnnotationsTest::cleanup()
{
    Zorvanta::Platform::overrideHasCompositor(std::nullopt);
}

// "draws" tells what a later drag inside the selection must do: add an annotation, or move the
// selection. It is false both for the dragging tool and for no tool at all.
void ScreenshotAnnotationsTest::toolChoice_data()
{
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<QString>("checked");
    QTest::addColumn<bool>("draws");
    QTest::newRow("R chooses the rectangle") << QStringList{"R"} << "▭" << true;
    QTest::newRow("R twice chooses none") << QStringList{"R", "R"} << "" << false;
    QTest::newRow("C alone chooses the ellipse") << QStringList{"C"} << "○" << true;
    QTest::newRow("Ctrl+C chooses nothing") << QStringList{"Ctrl+C"} << "" << false;
    QTest::newRow("Ctrl+R is no tool key") << QStringList{"Ctrl+R"} << "" << false;
    QTest::newRow("H chooses dragging, which moves") << QStringList{"H"} << "✋" << false;
    QTest::newRow("A then P") << QStringList{"A", "P"} << "✎" << true;
    QTest::newRow("button click chooses") << QStringList{"click ▭"} << "▭" << true;
    QTest::newRow("click on the current tool clears it") << QStringList{"click ▭", "click ▭"} << "" << false;
    QTest::newRow("another button replaces it") << QStringList{"click ▭", "click →"} << "→" << true;
    QTest::newRow("a key after a button") << QStringList{"click ▭", "A"} << "→" << true;
    QTest::newRow("the key of the button's tool clears it") << QStringList{"click ○", "C"} << "" << false;
}

void ScreenshotAnnotationsTest::toolChoice()
{
    QFETCH(QStringList, inputs);
    QFETCH(QString, checked);
    QFETCH(bool, draws);
    Overlay overlay;
    overlay.start();
    overlay.select(QPoint(100, 100), QPoint(300, 250));
    // Three input forms: "click X" presses the button labelled X, "Ctrl+X" sends the letter with
    // Control, and a lone letter is sent plain. The prefixes are tested first because the last
    // branch looks at the first character only and would take "Ctrl+R" for C. Letters map by
    // offset, as Qt's key codes run in order from Key_A: 'R' - 'A' is 17, giving Key_R.
    for (const QString &input : inputs) {
        if (input.startsWith(QLatin1String("click ")))
            overlay.button(input.mid(6))->click();
        else if (input.startsWith(QLatin1String("Ctrl+")))
            overlay.key(Qt::Key_A + (input.at(5).unicode() - 'A'), Qt::ControlModifier);
        else
            overlay.key(Qt::Key_A + (input.at(0).unicode() - 'A'));
    }
    // An empty "checked" means that no tool button at all may be checked, not a button with an
    // empty label.
    QCOMPARE(overlay.checkedTools(), checked.isEmpty() ? QStringList() : QStringList{checked});
    // Choosing a tool leaves the selection alone.
    QCOMPARE(overlay.widget->getSelectedRect(), QRect(100, 100, 200, 150));

    // The same drag by (20, 20) has two outcomes. With a drawing tool it enables undo and leaves
    // the selection; otherwise it stores nothing and the corner goes from (100, 100) to (120,
    // 120), the size staying 200 by 150.
    overlay.mouse->drag(QPoint(150, 130), QPoint(170, 150));
    QCOMPARE(overlay.button(QStringLiteral("↶"))->isEnabled(), draws);
    QCOMPARE(overlay.widget->getSelectedRect(), draws ? QRect(100, 100, 200, 150) : QRect(120, 120, 200, 150));
}

// Draws one shape before the colour change and one after it, so a colour held for the whole
// overlay instead of per annotation would show as a repainted first shape.
void ScreenshotAnnotationsTest::colourDialogChoosesTheNextColour()
{
    Overlay overlay(1.0, Grey);
    overlay.start();
    overlay.select(QPoint(100, 100), QPoint(300, 250));
    overlay.key(Qt::Key_R);
    overlay.mouse->drag(QPoint(120, 120), QPoint(160, 160));

    // Cancelled: colour and button unchanged.
    const QString sheet = overlay.colourButton()->styleSheet();
    overlay.colourButton()->click();
    QCOMPARE(overlay.user.asked.last(), QStringLiteral("color|选择颜色|#ff0000"));
    QCOMPARE(overlay.colourButton()->styleSheet(), sheet);

    // The first click found no answer queued, which counts as cancelling; this one is answered.
    // The dialog text checked above also shows that the current colour is handed to the dialog.
    overlay.user.colourAnswers = {QColor(0x12, 0x34, 0xAB)};
    overlay.colourButton()->click();
    QVERIFY2(overlay.colourButton()->styleSheet().contains(QLatin1String("background-color: #1234ab")),
             qPrintable(overlay.colourButton()->styleSheet()));
    overlay.key(Qt::Key_A);
    overlay.mouse->drag(QPoint(150, 200), QPoint(250, 200));

    // The earlier rectangle keeps red, the arrow is the new colour: in the output and on screen.
    const QImage image = overlay.output();
    COMPARE_COLOUR(image.pixelColor(20, 40), Red);
    COMPARE_COLOUR(image.pixelColor(100, 100), QColor(0x12, 0x34, 0xAB));
    // The same two points as in the output, now in overlay coordinates: the middle of the
    // rectangle's left edge and the middle of the arrow's shaft.
    const QImage shot = overlay.shown();
    COMPARE_COLOUR(overlay.shownAt(shot, QPoint(120, 140)), Red);
    COMPARE_COLOUR(overlay.shownAt(shot, QPoint(200, 200)), QColor(0x12, 0x34, 0xAB));
}

// Checks the stored size to the pixel: the end point counts as part of the shape, whichever way
// the drag went. A 21 by 11 rectangle at (20, 20) of the output has its right stroke on 20 + 21 =
// 41 and its lower one on 20 + 11 = 31.
void ScreenshotAnnotationsTest::rectangleStoredNormalisedWithBothCorners()
{
    Overlay overlay(1.0, Grey);
    overlay.start();
    overlay.select(QPoint(10, 20), QPoint(210, 170));
    overlay.key(Qt::Key_R);
    // Dragged up and to the left: stored as (30, 40) to (50, 50), both included, 21 by 11.
    overlay.mouse->drag(QPoint(50, 50), QPoint(30, 40));
    const QImage image = overlay.output();
    // The outline's strokes are centred on x 20 and 41 and on y 20 and 31 of the output (which
    // starts at the selection's corner); a 3-pixel pen covers those columns and rows entirely.
    for (const QPoint &p : {QPoint(20, 25), QPoint(41, 25), QPoint(30, 20), QPoint(30, 31)})
        COMPARE_COLOUR(image.pixelColor(p), Red);
    // Not a 20 by 10 or 22 by 12 outline, and no fill.
    for (const QPoint &p : {QPoint(44, 25), QPoint(30, 34), QPoint(30, 25), QPoint(16, 25)})
        COMPARE_COLOUR(image.pixelColor(p), Grey);
    // Pins the right stroke from both sides. Centred one pixel further left, on 40, a 3-pixel pen
    // would cover column 39 entirely and turn it plain red.
    QVERIFY(image.pixelColor(43, 25) != Red && image.pixelColor(39, 25) != Red);
}

// The selection starts at (10, 20), with unequal offsets, so swapping or dropping one of them in
// the output would move the arrow off the probed points.
void ScreenshotAnnotationsTest::arrowHeadFilledOnScreenAndShiftedInOutput()
{
    Overlay overlay(1.0, Grey);
    overlay.start();
    overlay.select(QPoint(10, 20), QPoint(410, 370));
    overlay.key(Qt::Key_A);
    overlay.mouse->drag(QPoint(110, 120), QPoint(210, 120));
    // On screen the head's corners are (210, 120), (200, 125), (200, 115).
    const QImage shot = overlay.shown();
    // (203, 118) lies inside the head: 7 pixels behind the tip the triangle is 3.5 high on either
    // side of the shaft, from y 116.5 to 123.5. The last point is on the shaft.
    for (const QPoint &p : {QPoint(200, 125), QPoint(200, 114), QPoint(203, 118), QPoint(150, 120)})
        COMPARE_COLOUR(overlay.shownAt(shot, p), Red);
    // In the output, shifted by the selection's corner (10, 20).
    const QImage image = overlay.output();
    // The screen points less (10, 20), so (200, 125) becomes (190, 105), with the tip itself at
    // (200, 100) added.
    for (const QPoint &p : {QPoint(190, 105), QPoint(190, 94), QPoint(193, 98), QPoint(140, 100), QPoint(200, 100)})
        COMPARE_COLOUR(image.pixelColor(p), Red);
    // A 15-long head would reach back to x 187; nothing of the arrow sits where it was unshifted.
    for (const QPoint &p : {QPoint(187, 104), QPoint(187, 95), QPoint(150, 120), QPoint(203, 100)})
        COMPARE_COLOUR(image.pixelColor(p), Grey);
}

// The rectangle runs from x 200 to 400 while the selection ends at 300, so its top edge at y 150
// has a part inside, probed at x 250, and a part outside, probed at x 350.
void ScreenshotAnnotationsTest::annotationsClippedToSelectionPreviewIsNot()
{
    Overlay overlay(1.0, Grey);
    overlay.start();
    overlay.select(QPoint(100, 100), QPoint(300, 250));
    overlay.key(Qt::Key_R);
    overlay.mouse->press(QPoint(200, 150));
    overlay.mouse->move(QPoint(400, 200));
    // While drawing, the preview shows the whole shape, also outside the selection.
    COMPARE_COLOUR(overlay.shownAt(overlay.shown(), QPoint(350, 150)), Red);
    overlay.mouse->release(QPoint(400, 200));
    // The release turns the preview into a stored annotation, and from here on the part beyond the
    // selection is cut off.
    QVERIFY(overlay.shownAt(overlay.shown(), QPoint(350, 150)) != Red);
    COMPARE_COLOUR(overlay.shownAt(overlay.shown(), QPoint(250, 150)), Red);
    const QImage image = overlay.output();
    QCOMPARE(image.size(), QSize(200, 150));
    COMPARE_COLOUR(image.pixelColor(150, 50), Red);

    // A new selection elsewhere hides the annotation, which stays where it was.
    overlay.select(QPoint(450, 20), QPoint(650, 120));
    QVERIFY(overlay.shownAt(overlay.shown(), QPoint(250, 150)) != Red);
    // This selection starts 50 pixels further right than the first, so the same screen point (250,
    // 150) is now output pixel (100, 50) instead of (150, 50).
    overlay.select(QPoint(150, 100), QPoint(350, 250));
    COMPARE_COLOUR(overlay.output().pixelColor(100, 50), Red);
    // Undo still reaches it.
    overlay.key(Qt::Key_Z, Qt::ControlModifier);
    COMPARE_COLOUR(overlay.output().pixelColor(100, 50), Grey);
}

// Finishing with the button still held must drop the unfinished shape. The background is one plain
// grey, so a single pixel of another colour anywhere in the result fails the test.
void ScreenshotAnnotationsTest::previewNeverReachesTheOutput()
{
    Overlay overlay(1.0, Grey);
    overlay.start();
    overlay.select(QPoint(100, 100), QPoint(300, 250));
    overlay.key(Qt::Key_R);
    overlay.mouse->press(QPoint(150, 150));
    overlay.mouse->move(QPoint(200, 200));
    overlay.key(Qt::Key_Return);
    QCOMPARE(overlay.completed->size(), 1);
    QCOMPARE(firstPixelNot(overlay.lastCompleted().toImage(), Grey), QString());
}

// The arrow is drawn first because its head is filled: a brush still set when the pencil path is
// painted after it would fill the loop.
void ScreenshotAnnotationsTest::penStrokesStayUnfilledBesideArrows()
{
    Overlay overlay(1.0, Grey);
    overlay.start();
    overlay.select(QPoint(100, 100), QPoint(400, 350));
    overlay.key(Qt::Key_A);
    overlay.mouse->drag(QPoint(120, 280), QPoint(200, 280));
    overlay.key(Qt::Key_P);
    // A closed square loop: a filled path would paint its inside.
    overlay.mouse->press(QPoint(200, 150));
    for (const QPoint &p : {QPoint(300, 150), QPoint(300, 250), QPoint(200, 250), QPoint(200, 150)})
        overlay.mouse->move(p);
    overlay.mouse->release(QPoint(200, 150));
    const QImage image = overlay.output();
    COMPARE_COLOUR(image.pixelColor(200, 50), Red);   // on the stroke (300, 150) shifted
    COMPARE_COLOUR(image.pixelColor(150, 100), Grey); // inside the loop
    COMPARE_COLOUR(overlay.shownAt(overlay.shown(), QPoint(250, 200)), Grey);
    COMPARE_COLOUR(image.pixelColor(60, 180), Red);   // the arrow's shaft
}

// The keys are stored as int to match the column type; QFETCH needs the type that addColumn
// declared.
void ScreenshotAnnotationsTest::clickStoresOnePixelShape_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("rectangle") << int(Qt::Key_R);
    QTest::newRow("ellipse") << int(Qt::Key_C);
    QTest::newRow("arrow") << int(Qt::Key_A);
    QTest::newRow("pencil") << int(Qt::Key_P);
}

// A click without movement still counts as a drawing. The enabled undo button shows that something
// was stored, and the two checks after it show that the click neither closed nor cancelled the
// overlay.
void ScreenshotAnnotationsTest::clickStoresOnePixelShape()
{
    QFETCH(int, key);
    Overlay overlay(1.0, Grey);
    overlay.start();
    overlay.select(QPoint(100, 100), QPoint(300, 250));
    overlay.key(key);
    overlay.mouse->click(QPoint(200, 200));
    QVERIFY(overlay.button(QStringLiteral("↶"))->isEnabled());
    QVERIFY(overlay.widget->isVisible());
    QCOMPARE(overlay.cancelled->size(), 0);
    const QImage image = overlay.output();
    // The click at (200, 200) is output pixel (100, 100). The pencil gets no pixel check here; for
    // it the enabled undo button is the evidence.
    if (key == Qt::Key_A) {
        // A zero-length arrow still has its head, to the left of the point.
        QVERIFY(image.pixelColor(95, 100) != Grey);
    } else if (key != Qt::Key_P) {
        // Beside the point: a one-pixel ellipse's stroke is a ring around it.
        QVERIFY(image.pixelColor(99, 100) != Grey);
    }
    // After undo the pixel beside the point is grey again for every tool, so nothing of the shape
    // was left painted.
    overlay.key(Qt::Key_Z, Qt::ControlModifier);
    COMPARE_COLOUR(overlay.output().pixelColor(99, 100), Grey);
}

// Walks three rectangles through undo and redo, mixing buttons and shortcuts on purpose: both must
// work on the same stacks, and the buttons' enabled state must tell whether each stack holds
// anything.
void ScreenshotAnnotationsTest::undoRedoFollowTheStacks()
{
    Overlay overlay(1.0, Grey);
    overlay.start();
    overlay.select(QPoint(100, 100), QPoint(300, 250));
    QPushButton *undo = overlay.button(QStringLiteral("↶"));
    QPushButton *redo = overlay.button(QStringLiteral("↷"));
    QVERIFY(!undo->isEnabled() && !redo->isEnabled());

    overlay.key(Qt::Key_R);
    const QList<QPoint> corners = {{110, 110}, {160, 110}, {210, 110}};
    for (const QPoint &c : corners)
        overlay.mouse->drag(c, c + QPoint(30, 30));
    // Each rectangle is recognised by its left edge: they start at screen x 110, 160 and 210,
    // which is output x 10, 60 and 110, and row 20 crosses all three. The output is made anew at
    // each call, so the answer reflects the stacks at that moment.
    const auto drawn = [&overlay](int index) { return overlay.output().pixelColor(10 + 50 * index, 20) == Red; };
    QVERIFY(drawn(0) && drawn(1) && drawn(2));
    QVERIFY(undo->isEnabled() && !redo->isEnabled());

    undo->click();
    QVERIFY(drawn(0) && drawn(1) && !drawn(2));
    QVERIFY(undo->isEnabled() && redo->isEnabled());
    // One undo by button and two by key take back all three rectangles.
    overlay.key(Qt::Key_Z, Qt::ControlModifier);
    overlay.key(Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(!drawn(0) && !drawn(1) && !drawn(2));
    QVERIFY(!undo->isEnabled() && redo->isEnabled());
    overlay.key(Qt::Key_Z, Qt::ControlModifier); // nothing left to undo
    QVERIFY(!undo->isEnabled());

    // Redo returns them oldest first, the reverse of the undo order, so two steps bring back the
    // first and second while the third stays on the redo stack.
    redo->click();
    overlay.key(Qt::Key_Y, Qt::ControlModifier);
    QVERIFY(drawn(0) && drawn(1) && !drawn(2));
    QVERIFY(undo->isEnabled() && redo->isEnabled());

    // A new drawing empties the redo stack.
    overlay.mouse->drag(QPoint(120, 200), QPoint(150, 230));
    QVERIFY(!redo->isEnabled());
    // With the redo stack emptied by the new drawing the shortcut has nothing to bring back, and
    // the third rectangle is gone for good. The new one lies lower, off the probed row.
    overlay.key(Qt::Key_Y, Qt::ControlModifier);
    QVERIFY(!drawn(2));

    // Undo works while the toolbar is hidden by a selection in progress.
    overlay.mouse->press(QPoint(500, 400));
    overlay.mouse->move(QPoint(520, 420));
    QVERIFY(!overlay.toolbar()->isVisible());
    // Redo was empty before this key, so its becoming enabled proves that the undo took place
    // although the buttons cannot be seen.
    overlay.key(Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(redo->isEnabled());
}

void ScreenshotAnnotationsTest::emptyTextStoresNothingAndKeepsRedo_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("stored");
    // A null string stands for both cases, since the code under test gets the same empty text from
    // either.
    QTest::newRow("cancelled or empty") << QString() << false;
    QTest::newRow("words") << QStringLiteral("注意") << true;
}

// A rectangle is drawn and undone first so that the redo stack holds one item. Only then can the
// test tell a stored text, which empties that stack, from an ignored one, which must leave it
// alone.
void ScreenshotAnnotationsTest::emptyTextStoresNothingAndKeepsRedo()
{
    QFETCH(QString, answer);
    QFETCH(bool, stored);
    Overlay overlay(1.0, Grey);
    overlay.start();
    overlay.select(QPoint(100, 100), QPoint(300, 250));
    overlay.key(Qt::Key_R);
    overlay.mouse->drag(QPoint(110, 110), QPoint(140, 140));
    overlay.key(Qt::Key_Z, Qt::ControlModifier);
    overlay.key(Qt::Key_T);
    overlay.user.textAnswers = {answer};
    overlay.mouse->click(QPoint(150, 200));
    QCOMPARE(overlay.user.asked.last(), QStringLiteral("text|输入文字|请输入文字:"));
    // Undo and redo are opposites here: a stored text gives one item to undo and none to redo, an
    // empty answer leaves it the other way round.
    QCOMPARE(overlay.button(QStringLiteral("↶"))->isEnabled(), stored);
    QCOMPARE(overlay.button(QStringLiteral("↷"))->isEnabled(), !stored);
    // A redo button that is merely enabled would not be enough: the rectangle really has to
    // return, seen on its left edge at output (10, 20).
    if (!stored) {
        overlay.key(Qt::Key_Y, Qt::ControlModifier);
        COMPARE_COLOUR(overlay.output().pixelColor(10, 20), Red);
    }
}

void ScreenshotAnnotationsTest::toolSwitchedMidDrag_data()
{
    QTest::addColumn<int>("switchKey");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QPoint>("redAt");
    QTest::addColumn<QPoint>("greyAt");
    // Begun as a rectangle from (120, 120); the switch comes at (220, 220), the last move is (240, 200).
    // Both the arrow and the pencil end up on the line from the press to (240, 200); the output
    // starts at (100, 100). A pencil stroke begun at (0, 0) would cross (80, 50).
    QTest::newRow("to the arrow stores an arrow to the last move") << int(Qt::Key_A) << true << QPoint(80, 60)
                                                                   << QPoint(80, 50);
    // In the output the line runs from (20, 20) to (140, 100), falling 2 for every 3 across: at x
    // 50 it is at y 40, and at x 80 at y 60.
    QTest::newRow("to the pencil starts at the press") << int(Qt::Key_P) << true << QPoint(50, 40) << QPoint(80, 50);
    // R is the current tool's own key, so pressing it again clears the tool. The point (-1, -1)
    // only fills the column; redAt is not read when nothing is stored.
    QTest::newRow("to no tool stores nothing") << int(Qt::Key_R) << false << QPoint(-1, -1) << QPoint(80, 50);
    QTest::newRow("to dragging stores nothing") << int(Qt::Key_H) << false << QPoint(-1, -1) << QPoint(80, 50);
}

// The tool in force at the release decides what becomes of a drag, and a switch to dragging must
// not start moving the selection halfway through.
void ScreenshotAnnotationsTest::toolSwitchedMidDrag()
{
    QFETCH(int, switchKey);
    QFETCH(bool, stored);
    QFETCH(QPoint, redAt);
    QFETCH(QPoint, greyAt);
    Overlay overlay(1.0, Grey);
    overlay.start();
    overlay.select(QPoint(100, 100), QPoint(380, 290));
    overlay.key(Qt::Key_C);
    // An ellipse, drawn and undone, leaves one item on the redo stack. Any stored shape would
    // empty it, so the redo button later shows whether something was stored.
    overlay.mouse->drag(QPoint(300, 250), QPoint(330, 280));
    overlay.key(Qt::Key_Z, Qt::ControlModifier);
    overlay.key(Qt::Key_R);

    overlay.mouse->press(QPoint(120, 120));
    overlay.mouse->move(QPoint(220, 220));
    overlay.key(switchKey);
    overlay.mouse->move(QPoint(240, 200));
    overlay.mouse->release(QPoint(240, 200));
    QCOMPARE(overlay.button(QStringLiteral("↶"))->isEnabled(), stored);
    QCOMPARE(overlay.button(QStringLiteral("↷"))->isEnabled(), !stored);
    QCOMPARE(overlay.widget->getSelectedRect(), QRect(100, 100, 280, 190));
    const QImage image = overlay.output();
    if (stored)
        COMPARE_COLOUR(image.pixelColor(redAt), Red);
    COMPARE_COLOUR(image.pixelColor(greyAt), Grey);
    // With the ellipse undone and nothing stored, the whole output must be plain background, not
    // just the probed point.
    if (!stored)
        QCOMPARE(firstPixelNot(image, Grey), QString());
}

// Whole images can be compared here because the background is one plain grey: moving the selection
// changes nothing in the output as long as the annotations keep their place relative to its
// corner.
void ScreenshotAnnotationsTest::movedSelectionCarriesUndoneAnnotationsToo()
{
    Overlay overlay(1.0, Grey);
    overlay.start();
    overlay.select(QPoint(100, 100), QPoint(300, 250));
    overlay.key(Qt::Key_R);
    overlay.mouse->drag(QPoint(110, 110), QPoint(140, 140));
    overlay.key(Qt::Key_C);
    overlay.mouse->drag(QPoint(200, 150), QPoint(260, 220));
    const QImage both = overlay.output();
    overlay.key(Qt::Key_Z, Qt::ControlModifier);
    const QImage first = overlay.output();
    // Guards the test itself: if the ellipse made no difference, the comparisons below would prove
    // nothing.
    QVERIFY(both != first);

    // Move the selection with the ellipse undone, then bring it back: it returns to its place
    // on the selection, and undo rebuilds from items that moved as well.
    overlay.key(Qt::Key_H);
    overlay.mouse->drag(QPoint(200, 200), QPoint(260, 180));
    // The drag goes by (60, -20), so the corner moves from (100, 100) to (160, 80).
    QCOMPARE(overlay.widget->getSelectedRect(), QRect(160, 80, 200, 150));
    QCOMPARE(overlay.output(), first);
    // The ellipse sat on the redo stack during the move. Had only the visible annotations been
    // shifted, it would come back 60 pixels too far left and 20 too low.
    overlay.key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(overlay.output(), both);
    overlay.key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(overlay.output(), first);
}

// The class with Q_OBJECT is defined in this source file, so its generated meta-object code has to
// be included here, after the class; without it the test does not link.
QTEST_MAIN(ScreenshotAnnotationsTest)
#include "tst_screenshot_annotations.moc"
