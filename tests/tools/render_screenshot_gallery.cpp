// Writes PNGs of the screenshot overlay and the screenshot editor for a person to look at.
// Usage: zv_screenshot_gallery [output folder]   (default: ./screenshot-gallery/<platform>)
// On X11 (under tests/support/run-with-xvfb.sh) it also draws the overlay on a real screen grab.
#include "platform/ScreenCapture.h"
#include "ui/chat/ScreenshotEditor.h"
#include "ui/chat/ScreenshotWidget.h"

#include "support/MouseScript.h"
#include "support/TextContrast.h"

#include <QAction>
#include <QKeyEvent>
#include <QPushButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QPainter>
#include <QScreen>
#include <QTextStream>
#include <QToolBar>

#include <cmath>

using ZvTest::MouseScript;

namespace {

// Drives the real overlay and editor widgets with scripted mouse drags, key presses and prompt
// answers, then writes what they draw as image files. Most overlay pictures run on a painted
// desktop, installed as the process-wide screen capture before the overlay starts and taken out
// again afterwards. Each render function builds its own widget, plays the gestures, lets pending
// events run and only then draws. Results travel back as booleans that main joins into the exit
// code, with one "wrote" or "FAILED" line per picture on standard output.
bool save(const QPixmap &pixmap, const QString &path)
{
    const bool ok = !pixmap.isNull() && pixmap.save(path);
    QTextStream(stdout) << (ok ? "wrote " : "FAILED ") << path << "\n";
    return ok;
}

// A widget as shown, its labels checked for readable text.
bool saveReadable(QWidget &widget, const QString &path)
{
    // One grab serves both the text check and the file, so a reported label can be found in the
    // saved picture.
    const QPixmap picture = widget.grab();
    const bool readable = ZvTest::readable(&widget, picture.toImage(), QFileInfo(path).fileName());
    // Saving stands first in the condition, so a picture with unreadable labels is still written
    // for a person to see, though the result is false.
    return save(picture, path) && readable;
}

// Draws the widget at a chosen pixel ratio, whatever the screen's.
QPixmap renderAt(QWidget &widget, qreal ratio)
{
    // The pixmap is sized in device pixels: an 800x600 widget at ratio 2 needs 1600x1200. Setting
    // the ratio before rendering keeps the painter in logical coordinates, so the widget fills the
    // whole pixmap.
    QPixmap pixmap(widget.size() * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap holds undefined pixels; whatever the widget leaves unpainted must come out
    // transparent.
    pixmap.fill(Qt::transparent);
    widget.render(&pixmap);
    return pixmap;
}

void pressKey(QWidget &widget, Qt::Key key)
{
    // sendEvent delivers before it returns, so the event can live on the stack and the key has
    // taken effect when the next mouse gesture starts. No release follows.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &press);
}

// Fixed answers in place of dialogs, which would otherwise wait for a person. The colour answer is
// what sets the later annotations apart from the earlier ones.
ScreenshotWidget::Prompts scriptedOverlayPrompts()
{
    ScreenshotWidget::Prompts prompts;
    prompts.saveFileName = [](QWidget *, const QString &, const QString &, const QString &) { return QString(); };
    prompts.color = [](const QColor &, QWidget *, const QString &) { return QColor(0xFF, 0xC1, 0x07); };
    prompts.text = [](QWidget *, const QString &, const QString &) { return QStringLiteral("请看这里 Look here"); };
    return prompts;
}

// A selection with one annotation of each kind, the last two in a second colour.
void annotate(ScreenshotWidget &overlay, QPushButton *colourButton)
{
    MouseScript mouse(&overlay);
    // The selection comes first, and every later gesture stays inside its 140..560 by 110..400
    // area.
    mouse.drag(QPoint(140, 110), QPoint(560, 400));
    pressKey(overlay, Qt::Key_R);
    mouse.drag(QPoint(170, 140), QPoint(300, 220));
    pressKey(overlay, Qt::Key_C);
    mouse.drag(QPoint(330, 140), QPoint(520, 230));
    pressKey(overlay, Qt::Key_A);
    mouse.drag(QPoint(200, 360), QPoint(320, 260));
    // The colour changes between the third and fourth annotation; moving this click changes which
    // ones show the second colour.
    colourButton->click();
    pressKey(overlay, Qt::Key_P);
    mouse.press(QPoint(360, 300));
    // A wavy stroke: x advances 7 per step from 367 to 528, y swings up to 25 around 300. Dividing
    // by 3.0 keeps the angle fractional; an integer division would turn the curve into steps.
    for (int i = 1; i <= 24; ++i)
        mouse.move(QPoint(360 + i * 7, 300 + int(25 * std::sin(i / 3.0))));
    mouse.release(QPoint(528, 300));
    pressKey(overlay, Qt::Key_T);
    mouse.click(QPoint(370, 380));
    pressKey(overlay, Qt::Key_A); // the arrow button stays checked in the picture
}

QPushButton *colourButtonOf(ScreenshotWidget &overlay)
{
    // Matched by the exact tooltip, so a change of that text in the overlay has to be repeated
    // here.
    for (QPushButton *button : overlay.findChildren<QPushButton *>())
        if (button->toolTip() == QStringLiteral("颜色"))
            return button;
    return nullptr;
}

// A desktop to capture: a chat-like window and a document window on a plain background,
// painted at the capture's pixel ratio so that the DPR 2 picture is sharp.
class DesktopCapture : public Zorvanta::Platform::ScreenCapture
{
public:
    explicit DesktopCapture(qreal ratio) : m_ratio(ratio) {}

    // Ignores the window id and takes only the logical size from the screen; the pixel ratio is
    // the one given to the constructor.
    QPixmap grabWindow(QScreen *screen, quintptr) override
    {
        const QSize logical = screen->geometry().size();
        QPixmap pixmap(logical * m_ratio);
        // Has to precede the painter, so that all coordinates below are logical and the same
        // drawing serves every ratio.
        pixmap.setDevicePixelRatio(m_ratio);
        pixmap.fill(QColor("#3A6EA5"));
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        drawWindow(painter, QRect(60, 60, 460, 380), QStringLiteral("客服工作台"));
        // Odd rows are the right-hand bubbles. Their widths vary, so each is shifted left by its
        // extra width: row 1 is 220 wide and moves from 260 to 240, row 5 is 240 wide and moves to
        // 220, and both end at 460.
        for (int row = 0; row < 7; ++row) {
            const bool mine = row % 2;
            const QRect bubble(mine ? 260 : 80, 110 + row * 44, 200 + (row % 3) * 20, 30);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(mine ? "#95EC69" : "#FFFFFF"));
            painter.drawRoundedRect(bubble.translated(mine ? -(row % 3) * 20 : 0, 0), 6, 6);
        }
        // Drawn after the bubbles because it overlaps the first window's lower right corner and
        // has to lie on top.
        drawWindow(painter, QRect(430, 240, 330, 260), QStringLiteral("报价单.pdf"));
        for (int line = 0; line < 8; ++line)
            painter.fillRect(QRect(450, 290 + line * 22, 220 + (line % 4) * 20, 8), QColor("#C8C8C8"));
        return pixmap;
    }

private:
    static void drawWindow(QPainter &painter, const QRect &frame, const QString &title)
    {
        // Pen and brush are set anew on each call, since the bubble loop leaves the painter
        // without a pen and with a bubble's brush.
        painter.setPen(QColor("#B0B0B0"));
        painter.setBrush(QColor("#F5F5F5"));
        painter.drawRoundedRect(frame, 8, 8);
        // Inset by one pixel at the left, top and right, to leave the frame's outline visible
        // along the strip.
        painter.fillRect(QRect(frame.left() + 1, frame.top() + 1, frame.width() - 2, 30), QColor("#E3E3E3"));
        painter.setPen(QColor("#333333"));
        painter.drawText(QRect(frame.left() + 12, frame.top(), frame.width() - 24, 32), Qt::AlignVCenter, title);
    }

    qreal m_ratio;
};

bool renderOverlay(qreal ratio, const QString &path)
{
    // Must happen before startScreenshot, so that the overlay has this desktop to capture.
    Zorvanta::Platform::useScreenCapture(std::make_shared<DesktopCapture>(ratio));
    ScreenshotWidget overlay;
    overlay.setPrompts(scriptedOverlayPrompts());
    overlay.startScreenshot();
    annotate(overlay, colourButtonOf(overlay));
    QCoreApplication::processEvents();
    // Drawn at the same ratio as the painted desktop, so the captured pixels are not scaled down
    // on the way into the file.
    const bool ok = save(renderAt(overlay, ratio), path);
    overlay.close();
    Zorvanta::Platform::useScreenCapture(nullptr);
    return ok;
}

// A selection of the screen's whole height: no room above or below, so the toolbar sits inside
// it; the copy button's notice, after a drag that ended at the bottom edge, on screen as well.
bool renderFullHeight(const QString &path)
{
    Zorvanta::Platform::useScreenCapture(std::make_shared<DesktopCapture>(1.0));
    ScreenshotWidget overlay;
    overlay.setPrompts(scriptedOverlayPrompts());
    overlay.startScreenshot();
    // Rows run from 0 to height - 1, so the drag ends one past the last row and the selection
    // takes in the bottom edge.
    MouseScript(&overlay).drag(QPoint(180, 0), QPoint(620, overlay.height()));
    QPushButton *copy = nullptr;
    for (QPushButton *button : overlay.findChildren<QPushButton *>())
        if (button->text() == QStringLiteral("📋"))
            copy = button;
    if (!copy)
        return false;
    // The click brings up the notice; the events processed next give it a chance to be laid out
    // before the picture is drawn.
    copy->click();
    QCoreApplication::processEvents();
    const bool ok = save(renderAt(overlay, 1.0), path);
    overlay.close();
    Zorvanta::Platform::useScreenCapture(nullptr);
    return ok;
}

QPixmap editorImage()
{
    // Something that looks like a window: a title strip, text lines and a picture.
    QPixmap image(640, 400);
    image.fill(QColor("#F7F7F7"));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, 640, 36), QColor("#E5E5E5"));
    painter.setPen(QColor("#191919"));
    painter.drawText(QRect(12, 0, 400, 36), Qt::AlignVCenter, QStringLiteral("订单 #20240518-0093"));
    for (int line = 0; line < 6; ++line)
        painter.fillRect(QRect(24, 60 + line * 28, 260 + (line % 3) * 60, 10), QColor("#BDBDBD"));
    QLinearGradient gradient(360, 60, 600, 260);
    gradient.setColorAt(0, QColor("#07C160"));
    gradient.setColorAt(1, QColor("#1890FF"));
    // Painted after the text bars: the widest ones run from 24 to 404, and the gradient hides
    // their ends from x = 360 on.
    painter.fillRect(QRect(360, 60, 240, 200), gradient);
    painter.setPen(QColor("#333333"));
    painter.drawText(QRect(24, 250, 300, 24), Qt::AlignLeft, QStringLiteral("手机号: 138 0013 8000"));
    return image;
}

QAction *actionOf(ScreenshotEditor &editor, const QString &text)
{
    // The toolbar is looked up on every call instead of being kept, so the search still works
    // after the editor has replaced it. Texts must match in full, symbol included.
    for (QAction *action : editor.findChild<QToolBar *>()->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

bool renderEditor(const QString &firstPath, const QString &rebuiltPath)
{
    ScreenshotEditor editor(editorImage());
    ScreenshotEditor::Prompts prompts;
    prompts.text = [](QWidget *, const QString &, const QString &) { return QStringLiteral("金额有误"); };
    editor.setPrompts(prompts);
    editor.show();
    MouseScript mouse(&editor);

    actionOf(editor, QStringLiteral("▭ 矩形"))->trigger();
    mouse.drag(QPoint(20, 52), QPoint(350, 225));
    actionOf(editor, QStringLiteral("▒ 马赛克"))->trigger();
    mouse.drag(QPoint(20, 245), QPoint(200, 278));
    actionOf(editor, QStringLiteral("T 文字"))->trigger();
    mouse.click(QPoint(380, 300));
    QCoreApplication::processEvents();
    bool ok = saveReadable(editor, firstPath);

    // Choosing another tool after the first picture makes the second show the toolbar as it stands
    // after a further change, along with the new arrow.
    actionOf(editor, QStringLiteral("➤ 箭头"))->trigger();
    mouse.drag(QPoint(470, 320), QPoint(520, 240));
    QCoreApplication::processEvents();
    // The call stands left of && so the second picture is made even when the first failed; main
    // chains its renders the same way.
    ok = saveReadable(editor, rebuiltPath) && ok;
    return ok;
}

// The overlay over what Xvfb really shows: two plain windows, half of one selected.
bool renderRealGrab(const QString &path)
{
    // Drops any painted desktop, so the grabs below come from the real screen.
    Zorvanta::Platform::useScreenCapture(nullptr);
    QList<QWidget *> windows;
    const QList<QPair<QRect, QColor>> plain = {{QRect(60, 50, 420, 300), QColor("#1890FF")},
                                               {QRect(300, 250, 360, 240), QColor("#07C160")}};
    for (const auto &[geometry, colour] : plain) {
        // Frameless, so the coloured area fills exactly the geometry asked for and the probe
        // points below hold. The windows have no parent and are deleted at the end of this
        // function.
        auto *window = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint);
        window->setAutoFillBackground(true);
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, colour);
        window->setPalette(palette);
        window->setGeometry(geometry);
        window->show();
        windows << window;
    }
    // Wait (bounded) until the server shows both windows.
    QElapsedTimer clock;
    clock.start();
    QScreen *screen = QGuiApplication::primaryScreen();
    // Each probe point lies in one window only: (100, 100) is left of and above the second, (600,
    // 450) is right of and below the first. After ten seconds the loop gives up and the picture is
    // taken of whatever is there.
    while (clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const QImage grab = Zorvanta::Platform::screenCapture()->grabWindow(screen, 0).toImage();
        if (grab.pixelColor(100, 100) == plain[0].second && grab.pixelColor(600, 450) == plain[1].second)
            break;
    }

    ScreenshotWidget overlay;
    overlay.setPrompts(scriptedOverlayPrompts());
    overlay.startScreenshot();
    MouseScript(&overlay).drag(QPoint(200, 150), QPoint(560, 400));
    QCoreApplication::processEvents();
    const bool ok = saveReadable(overlay, path);
    overlay.close();
    qDeleteAll(windows);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The default folder needs the platform name, which is known only once the application object
    // exists.
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                    : QStringLiteral("screenshot-gallery/") + QGuiApplication::platformName();
    if (!QDir().mkpath(folder)) {
        QTextStream(stderr) << "cannot create " << folder << "\n";
        return 1;
    }
    const QDir dir(folder);
    bool ok = renderOverlay(1.0, dir.filePath(QStringLiteral("overlay_dpr1.png")));
    ok = renderOverlay(2.0, dir.filePath(QStringLiteral("overlay_dpr2.png"))) && ok;
    ok = renderFullHeight(dir.filePath(QStringLiteral("overlay_full_height.png"))) && ok;
    ok = renderEditor(dir.filePath(QStringLiteral("editor_first_toolbar.png")),
                      dir.filePath(QStringLiteral("editor_rebuilt_toolbar.png")))
        && ok;
    // "xcb" is Qt's name for its X11 platform; elsewhere this picture is skipped without counting
    // as a failure.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        ok = renderRealGrab(dir.filePath(QStringLiteral("overlay_real_grab.png"))) && ok;
    return ok ? 0 : 1;
}
