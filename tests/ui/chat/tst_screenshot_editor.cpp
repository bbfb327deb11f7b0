#include "ui/chat/ScreenshotEditor.h"

#include "support/MouseScript.h"

#include <QAction>
#include <QPointer>
#include <QSignalSpy>
#include <QToolBar>
#include <QtTest>

#include <memory>

using ZvTest::MouseScript;

namespace {

const QColor Red(255, 0, 0);

// An image whose every pixel differs from its neighbours, so averages and shifts show.
QPixmap patternImage(const QSize &size)
{
    // RGB32 has no transparency, so later comparisons depend on the three colour channels alone.
    QImage image(size, QImage::Format_RGB32);
    // One step to the right changes red by 37 and one step down changes green by 53, both modulo
    // 256. Pixel (40, 35), for example, is red 73, green 183, blue 120.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (y * 53 + x * 3) % 256, (x * y) % 256));
    return QPixmap::fromImage(image);
}

// One editor on the pattern, with its toolbar and dialog at hand.
struct Editor
{
    // Declaration order matters for destruction, which runs backwards: the mouse script goes
    // before the window it points at, and the window before the answer lists its dialog callback
    // uses.
    QPixmap source;
    // Answers for the text dialog, taken from the front, one for each time it is asked.
    QStringList textAnswers;
    // Every question put to the dialog, as "title|label", in order.
    QStringList asked;
    std::unique_ptr<ScreenshotEditor> editor;
    std::unique_ptr<MouseScript> mouse;

    explicit Editor(const QSize &size = QSize(640, 400))
        : source(patternImage(size))
    {
        editor = std::make_unique<ScreenshotEditor>(source);
        ScreenshotEditor::Prompts prompts;
        // The callback keeps a pointer to this Editor, so the object must stay where it was built;
        // a moved one would leave the window writing to the old address. With no answer left it
        // returns a null string, as for a cancelled dialog.
        prompts.text = [this](QWidget *, const QString &title, const QString &label) {
            asked << QStringLiteral("%1|%2").arg(title, label);
            return textAnswers.isEmpty() ? QString() : textAnswers.takeFirst();
        };
        editor->setPrompts(prompts);
        mouse = std::make_unique<MouseScript>(editor.get());
    }

    QToolBar *toolbar() const { return editor->findChild<QToolBar *>(); }
    // Searches the toolbar at each call instead of keeping pointers, so it also finds the actions
    // of a toolbar that has been rebuilt. An unknown label gives null.
    QAction *action(const QString &text) const
    {
        for (QAction *a : toolbar()->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    // The toolbar's actions in order, "|" for a separator, "*" after a checked one.
    QStringList layout() const
    {
        QStringList texts;
        for (QAction *a : toolbar()->actions())
            texts << (a->isSeparator() ? QStringLiteral("|") : a->text() + (a->isChecked() ? "*" : ""));
        return texts;
    }
    // The label must match an existing action exactly, symbol included, since the result of the
    // search is used unchecked.
    void choose(const QString &text) { action(text)->trigger(); }
    // Converted because QImage treats images of different formats as unequal even when their
    // pixels agree; the expected images are brought to RGB32 in the same way.
    QImage edited() const { return editor->getEditedScreenshot().toImage().convertToFormat(QImage::Format_RGB32); }
    QColor sourceAt(QPoint p) const { return source.toImage().pixelColor(p); }
};

// Colours are compared as text of their 8-bit channels, so a failure prints readable numbers.
QString describe(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// A macro and not a function, because QCOMPARE returns from the function it stands in: the failing
// test must stop, not just a helper.
#define COMPARE_COLOUR(actual, expected) QCOMPARE(describe(QColor(actual)), describe(QColor(expected)))

// The toolbar as built, in the notation of layout(). No entry carries a star, so no tool is chosen
// at the start.
const QStringList FirstToolbar = {"➤ 箭头", "▭ 矩形", "T 文字", "▒ 马赛克", "|", "💾 保存", "📤 发送", "✕ 取消"};

} // namespace

class ScreenshotEditorTest : public QObject
{
    Q_OBJECT

private slots:
    void constructionSizesWindowToImage();
    void firstArrowRebuildsToolbarOnce();
    void toolsSetCursors_data();
    void toolsSetCursors();
    void rectangleOutlineAsDragged();
    void arrowHeadIsTwoOpenStrokes();
    void movesRedrawFromSourceReleaseDoesNot();
    void clickStoresDegenerateShapeShownAtNextDrag();
    void mosaicAveragesSourceBlocks_data();
    void mosaicAveragesSourceBlocks();
    void textEntry_data();
    void textEntry();
    void actionsEmitAndHide_data();
    void actionsEmitAndHide();
};

// Equal minimum and maximum sizes fix the window to the image, so a mouse position in the window
// is the same pixel in the picture.
void ScreenshotEditorTest::constructionSizesWindowToImage()
{
    Editor e(QSize(640, 400));
    QVERIFY(!e.editor->isVisible());
    QCOMPARE(e.editor->minimumSize(), QSize(640, 400));
    QCOMPARE(e.editor->maximumSize(), QSize(640, 400));
    QVERIFY(e.editor->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(e.editor->testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(e.editor->hasMouseTracking());
    QCOMPARE(e.layout(), FirstToolbar);
    for (const char *text : {"➤ 箭头", "▭ 矩形", "T 文字", "▒ 马赛克"})
        QVERIFY(e.action(QString::fromUtf8(text))->isCheckable());
    QVERIFY(!e.action("💾 保存")->isCheckable());
    // Before any drawing the result is the source itself.
    QCOMPARE(e.edited(), e.source.toImage().convertToFormat(QImage::Format_RGB32));

    // The toolbar sits centred along the bottom edge.
    e.editor->show();
    QVERIFY(QTest::qWaitForWindowExposed(e.editor.get()));
    // Read only once the window is exposed, since a toolbar not yet laid out has no final
    // position. QRect's bottom is the last row inside, 399 for a height of 400; the centre may be
    // one pixel off 320 when the bar's width does not divide evenly.
    const QRect bar = e.toolbar()->geometry();
    QCOMPARE(bar.bottom(), 399);
    QVERIFY2(qAbs(bar.center().x() - 320) <= 1, qPrintable(QString::number(bar.center().x())));
}

// The first choice of the arrow replaces the toolbar's contents. Choosing the rectangle beforehand
// shows that another tool does not use up that one rebuild.
void ScreenshotEditorTest::firstArrowRebuildsToolbarOnce()
{
    Editor e;
    e.choose("▭ 矩形");
    QCOMPARE(e.editor->cursor().shape(), Qt::CrossCursor);
    e.choose("➤ 箭头");
    // The arrow is now followed by a separator of its own and is checked, while the rectangle
    // chosen before has lost its mark.
    const QStringList rebuilt = {"➤ 箭头*", "|", "▭ 矩形", "T 文字", "▒ 马赛克", "|", "💾 保存", "📤 发送", "✕ 取消"};
    QCOMPARE(e.layout(), rebuilt);
    QCOMPARE(e.editor->cursor().shape(), Qt::CrossCursor);
    // The action pointers are kept to detect a second rebuild: equal labels could belong to new
    // actions, equal pointers cannot while the old ones are still in place.
    const QList<QAction *> after = e.toolbar()->actions();

    // The new arrow only chooses the tool; the actions of the rebuilt toolbar work as before.
    e.choose("➤ 箭头");
    QCOMPARE(e.toolbar()->actions(), after);
    e.choose("T 文字");
    QCOMPARE(e.editor->cursor().shape(), Qt::IBeamCursor);
    QCOMPARE(e.layout().first(), QStringLiteral("➤ 箭头"));
    // Position 3 and not 2, because of the separator added after the arrow. The star has moved
    // from the arrow to the text tool, so the tools exclude each other in the rebuilt toolbar too.
    QCOMPARE(e.layout().at(3), QStringLiteral("T 文字*"));
    e.choose("➤ 箭头");
    QCOMPARE(e.editor->cursor().shape(), Qt::CrossCursor);
    QCOMPARE(e.toolbar()->actions(), after);
}

void ScreenshotEditorTest::toolsSetCursors_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("shape");
    QTest::newRow("arrow") << "➤ 箭头" << int(Qt::CrossCursor);
    QTest::newRow("rectangle") << "▭ 矩形" << int(Qt::CrossCursor);
    QTest::newRow("text") << "T 文字" << int(Qt::IBeamCursor);
    QTest::newRow("mosaic") << "▒ 马赛克" << int(Qt::PointingHandCursor);
    // An empty action name marks the case without a toolbar button; the test then calls setTool
    // directly.
    QTest::newRow("none through setTool") << "" << int(Qt::ArrowCursor);
}

void ScreenshotEditorTest::toolsSetCursors()
{
    QFETCH(QString, action);
    QFETCH(int, shape);
    Editor e;
    // Starts from the mosaic's hand cursor, so the other rows must really change the shape.
    // Without this the last row would pass on a widget's default arrow cursor.
    e.choose("▒ 马赛克");
    if (action.isEmpty())
        e.editor->setTool(ScreenshotEditor::NoTool);
    else
        e.choose(action);
    QCOMPARE(int(e.editor->cursor().shape()), shape);
}

// The expected edges follow from QRect's inclusive corners: the width is 20 - 60 + 1 = -39 and the
// height 20 - 50 + 1 = -29, so the outline goes from x 60 back to 21 and from y 50 back to 21.
void ScreenshotEditorTest::rectangleOutlineAsDragged()
{
    Editor e;
    e.choose("▭ 矩形");
    // Dragged up and to the left: QRect((60, 50), (20, 20)) as it stands runs from x 21 to 60
    // and y 21 to 50; normalised it would run from 20 to 61 and 20 to 51.
    e.mouse->press(QPoint(60, 50));
    e.mouse->move(QPoint(20, 20));
    e.mouse->release(QPoint(20, 20));
    const QImage image = e.edited();
    for (const QPoint &p : {QPoint(21, 35), QPoint(60, 35), QPoint(40, 21), QPoint(40, 50)})
        COMPARE_COLOUR(image.pixelColor(p), Red);
    for (const QPoint &p : {QPoint(61, 35), QPoint(19, 35), QPoint(40, 51)})
        QVERIFY2(image.pixelColor(p) != Red, qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
    // The middle of the outline shows the source, so the rectangle is not filled.
    COMPARE_COLOUR(image.pixelColor(40, 35), e.sourceAt(QPoint(40, 35)));
    // Bevelled corners: the outer corner pixel keeps the image, the one inside is only partly covered.
    COMPARE_COLOUR(image.pixelColor(19, 19), e.sourceAt(QPoint(19, 19)));
    QVERIFY(image.pixelColor(20, 20) != Red);
}

// Where (108, 93) comes from: 15 times the cosine of 30 degrees is 12.99, cut to 12, and 15 times
// the sine is 7.5, cut to 7; taken from the tip (120, 100) that gives x 108 and y 93 or 107. (114,
// 96) is about halfway along the upper stroke.
void ScreenshotEditorTest::arrowHeadIsTwoOpenStrokes()
{
    Editor e;
    e.choose("➤ 箭头");
    e.mouse->press(QPoint(20, 100));
    e.mouse->move(QPoint(120, 100));
    e.mouse->release(QPoint(120, 100));
    const QImage image = e.edited();
    // The strokes reach (108, 93) and (108, 107): 15 long at 30 degrees, truncated.
    for (const QPoint &p : {QPoint(108, 93), QPoint(108, 107), QPoint(114, 96), QPoint(70, 100), QPoint(120, 100)})
        COMPARE_COLOUR(image.pixelColor(p), Red);
    // Open: inside the head, off the strokes, the image shows; nothing lies past the ends.
    for (const QPoint &p : {QPoint(110, 97), QPoint(110, 102), QPoint(105, 90), QPoint(105, 109)})
        COMPARE_COLOUR(image.pixelColor(p), e.sourceAt(p));
}

// Follows one rectangle through a large move, a smaller one and a release far away, and shows that
// only the last move counts.
void ScreenshotEditorTest::movesRedrawFromSourceReleaseDoesNot()
{
    Editor e;
    e.choose("▭ 矩形");
    e.mouse->press(QPoint(20, 20));
    e.mouse->move(QPoint(120, 120));
    e.mouse->move(QPoint(60, 60));
    // The larger outline of the earlier move is gone: each move starts from the source.
    COMPARE_COLOUR(e.edited().pixelColor(120, 80), e.sourceAt(QPoint(120, 80)));
    // The outline of the second move is there at once, while the button is still held.
    COMPARE_COLOUR(e.edited().pixelColor(60, 40), Red);
    // The release point is not drawn; the stored shape ends at the last move.
    e.mouse->release(QPoint(200, 200));
    COMPARE_COLOUR(e.edited().pixelColor(200, 100), e.sourceAt(QPoint(200, 100)));
    // A drag with no tool adds no shape but still makes the editor rebuild the picture from what
    // it has stored. That reveals the stored end point: an edge near x 60 and none near x 200.
    e.editor->setTool(ScreenshotEditor::NoTool);
    e.mouse->drag(QPoint(300, 300), QPoint(310, 310));
    COMPARE_COLOUR(e.edited().pixelColor(60, 40), Red);
    COMPARE_COLOUR(e.edited().pixelColor(200, 100), e.sourceAt(QPoint(200, 100)));
}

// A click has a press and a release but no move, so the shape is stored without being painted. The
// picture stays equal to the source until a later move rebuilds it, here a drag with no tool at
// the far side of the image.
void ScreenshotEditorTest::clickStoresDegenerateShapeShownAtNextDrag()
{
    Editor e;
    e.choose("▭ 矩形");
    e.mouse->click(QPoint(80, 80));
    QCOMPARE(e.edited(), e.source.toImage().convertToFormat(QImage::Format_RGB32));
    e.editor->setTool(ScreenshotEditor::NoTool);
    e.mouse->drag(QPoint(300, 300), QPoint(310, 310));
    QVERIFY(e.edited().pixelColor(80, 80) != e.sourceAt(QPoint(80, 80)));
}

// "area" is the part of the image the mosaic must cover, both end points included: 10 to 34 is 25
// pixels, split into columns of 10, 10 and 5. In the last row the image ends at x 639, so 12
// columns remain from 628 on, split into 10 and 2.
void ScreenshotEditorTest::mosaicAveragesSourceBlocks_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QList<int>>("blockWidths");
    QTest::newRow("25 by 25 down-right") << QPoint(10, 10) << QPoint(34, 34) << QRect(10, 10, 25, 25)
                                        << QList<int>{10, 10, 5};
    QTest::newRow("25 by 25 up-left covers the same") << QPoint(34, 34) << QPoint(10, 10) << QRect(10, 10, 25, 25)
                                                      << QList<int>{10, 10, 5};
    QTest::newRow("past the image is cut at its edge") << QPoint(628, 390) << QPoint(700, 450)
                                                       << QRect(628, 390, 12, 10) << QList<int>{10, 2};
}

// Recomputes every block's average from the source and compares each pixel of the area with it. As
// arrow and rectangle lie beneath, an average taken from the drawn picture would be tinted red and
// fail.
void ScreenshotEditorTest::mosaicAveragesSourceBlocks()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QRect, area);
    QFETCH(QList<int>, blockWidths);
    Editor e;
    // Shapes drawn first across the area: the mosaic, drawn last, hides them.
    e.choose("➤ 箭头");
    // Starts 30 pixels left of the area and ends inside it, so one arrow gives both a hidden part
    // and a visible part to check.
    e.mouse->drag(area.topLeft() + QPoint(-30, 5), area.topLeft() + QPoint(20, 5));
    e.choose("▭ 矩形");
    e.mouse->drag(area.topLeft() + QPoint(2, 2), area.topLeft() + QPoint(8, 8));
    e.choose("▒ 马赛克");
    e.mouse->press(from);
    e.mouse->move(to);
    e.mouse->release(to);

    const QImage source = e.source.toImage().convertToFormat(QImage::Format_RGB32);
    const QImage image = e.edited();
    int blockLeft = area.left();
    for (int column = 0; column < blockWidths.size(); ++column) {
        const int width = blockWidths.at(column);
        for (int top = area.top(); top <= area.bottom(); top += 10) {
            // The last row of blocks may be lower: for the 25 by 25 area the tops are 10, 20 and
            // 30, and the last height is 34 + 1 - 30 = 5.
            const int height = qMin(10, area.bottom() + 1 - top);
            int red = 0, green = 0, blue = 0;
            for (int y = top; y < top + height; ++y)
                for (int x = blockLeft; x < blockLeft + width; ++x) {
                    const QRgb p = source.pixel(x, y);
                    red += qRed(p);
                    green += qGreen(p);
                    blue += qBlue(p);
                }
            // The real number of pixels, not a fixed 100: the corner block of the 25 by 25 area
            // has only 5 * 5 = 25.
            const int count = width * height;
            // Whole-number division drops the fraction, so the expected channels are rounded down.
            const QColor average(red / count, green / count, blue / count);
            for (int y = top; y < top + height; ++y)
                for (int x = blockLeft; x < blockLeft + width; ++x)
                    if (image.pixelColor(x, y) != average)
                        QFAIL(qPrintable(QStringLiteral("%1,%2: %3, block average %4")
                                             .arg(x).arg(y).arg(describe(image.pixelColor(x, y)), describe(average))));
        }
        blockLeft += width;
    }
    // Checks the table: the listed widths must add up to the area, for example 10 + 10 + 10 + 5 =
    // 35 = 34 + 1. A missing column would otherwise leave part of the area untested.
    QCOMPARE(blockLeft, area.right() + 1);
    // The arrow still shows outside the mosaic.
    COMPARE_COLOUR(image.pixelColor(area.topLeft() + QPoint(-5, 5)), Red);
}

void ScreenshotEditorTest::textEntry_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("drawn");
    QTest::newRow("cancelled or empty adds nothing") << QString() << false;
    QTest::newRow("words are drawn at once and kept") << QStringLiteral("标注 Note") << true;
}

// The text tool acts on the press alone: it asks, and draws the answer straight away without
// waiting for a move or a release.
void ScreenshotEditorTest::textEntry()
{
    QFETCH(QString, answer);
    QFETCH(bool, drawn);
    Editor e;
    e.choose("T 文字");
    e.textAnswers = {answer};
    e.mouse->press(QPoint(40, 80));
    // Compares the whole list, so the dialog was opened exactly once, and already by the press.
    QCOMPARE(e.asked, QStringList{QStringLiteral("添加文字|请输入文字:")});
    e.mouse->move(QPoint(90, 90)); // not drawing any more: nothing is rebuilt
    e.mouse->release(QPoint(90, 90));
    // The press point (40, 80) is the left end of the text's baseline, so glyphs appear above it:
    // this box spans x 40 to 99 and y 60 to 79.
    const QRect aboveBaseline(40, 60, 60, 20);
    // True as soon as one pixel in the box differs from the source. The exact glyphs depend on the
    // installed fonts, so no particular pixel is expected.
    const auto changedIn = [&e](const QRect &box) {
        const QImage image = e.edited();
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                if (image.pixelColor(x, y) != e.sourceAt(QPoint(x, y)))
                    return true;
        return false;
    };
    QCOMPARE(changedIn(aboveBaseline), drawn);
    // A later rebuild keeps the text.
    e.choose("▭ 矩形");
    // The drag stays far from the text box, so a difference there can only come from the text
    // being painted again.
    e.mouse->drag(QPoint(300, 300), QPoint(320, 320));
    QCOMPARE(changedIn(aboveBaseline), drawn);
}

// The rows marked as rebuilt repeat an action on the toolbar that the first arrow choice creates,
// where a lost connection would leave the button without effect.
void ScreenshotEditorTest::actionsEmitAndHide_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("rebuilt");
    QTest::newRow("save") << "💾 保存" << false;
    QTest::newRow("send") << "📤 发送" << false;
    QTest::newRow("cancel") << "✕ 取消" << false;
    QTest::newRow("save after the rebuild") << "💾 保存" << true;
    QTest::newRow("send after the rebuild") << "📤 发送" << true;
}

// Save, send and cancel must each emit their own signal once and hide the window without deleting
// it; the first two also hand over the edited picture.
void ScreenshotEditorTest::actionsEmitAndHide()
{
    QFETCH(QString, action);
    QFETCH(bool, rebuilt);
    Editor e;
    QSignalSpy saved(e.editor.get(), &ScreenshotEditor::saveClicked);
    QSignalSpy sent(e.editor.get(), &ScreenshotEditor::sendClicked);
    QSignalSpy cancelled(e.editor.get(), &ScreenshotEditor::cancelClicked);
    // Shown first, as a window that was never visible would pass the later check for being hidden.
    e.editor->show();
    // Either choice gives a tool for the drag below; the arrow also triggers the toolbar rebuild.
    e.choose(rebuilt ? "➤ 箭头" : "▭ 矩形");
    e.mouse->press(QPoint(30, 30));
    e.mouse->move(QPoint(90, 70));
    e.mouse->release(QPoint(90, 70));
    // Taken before the action, to compare with the picture the signal carries.
    const QImage working = e.edited();
    QVERIFY(working != e.source.toImage().convertToFormat(QImage::Format_RGB32));

    // Turns null if the editor is destroyed, which would also leave the unique_ptr in Editor with
    // a dangling pointer.
    QPointer<ScreenshotEditor> alive(e.editor.get());
    e.choose(action);
    // A deleteLater() takes effect only when its event is delivered. Delivering such events here
    // exposes a deletion that was merely scheduled, which the next check would otherwise miss.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(alive);
    QVERIFY(!e.editor->isVisible());
    // Picks the spy by the word in the action's label; whatever is neither save nor send counts as
    // cancel.
    QSignalSpy *expected = action.contains(QStringLiteral("保存")) ? &saved
                         : action.contains(QStringLiteral("发送")) ? &sent
                                                                  : &cancelled;
    // Checks all three, so an action that also fired another signal would fail.
    for (QSignalSpy *spy : {&saved, &sent, &cancelled})
        QCOMPARE(spy->size(), spy == expected ? 1 : 0);
    // Cancel is left out because no picture is expected from it.
    if (expected != &cancelled)
        QCOMPARE(expected->first().at(0).value<QPixmap>().toImage().convertToFormat(QImage::Format_RGB32), working);
}

QTEST_MAIN(ScreenshotEditorTest)
#include "tst_screenshot_editor.moc"
