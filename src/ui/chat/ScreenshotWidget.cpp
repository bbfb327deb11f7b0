/*
 * Takes a frozen screen capture through selection, adjustment and output. startScreenshot() grabs
 * a screen, wipes the state of the previous run and shows the overlay; the mouse handlers then
 * turn presses, moves and releases into selecting, resizing, moving or drawing, tracked by boolean
 * flags. The selection is stored as two raw corners, m_startPoint and m_endPoint, and
 * getSelectedRect() turns them into the rectangle that painting, hit tests and output share.
 * Completing, copying and saving cut that rectangle out of m_screenshot and paint the annotations
 * onto the cut-out, so the dimming, handles and toolbar stay out of the result.
 */
#include "ui/chat/ScreenshotWidget.h"

#include "core/FileDialogs.h"
#include "core/LogWindow.h"
#include "platform/Compositor.h"
#include "platform/FrontWindowNames.h"
#include "platform/ScreenCapture.h"
#include "ui/chat/ScreenshotGeometry.h"

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QCursor>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cstdlib>

namespace {

const QString LogCategory = QStringLiteral("ScreenshotWidget");
constexpr int CopyNoticeMs = 1500;
constexpr int SaveNoticeMs = 2000;

const QString ToolButtonStyle = QStringLiteral(
    "QPushButton { background-color: transparent; color: white; border: none; padding: 6px 12px;"
    " font-size: 18px; border-radius: 4px; }"
    "QPushButton:hover { background-color: rgba(255, 255, 255, 0.1); }"
    "QPushButton:checked { background-color: rgba(7, 193, 96, 0.3); border: 2px solid #07C160; }"
    "QPushButton:disabled { color: rgba(255, 255, 255, 0.3); }");

// The radius of 20 is half the 40 pixel side that setupUI() gives these buttons, which makes them
// round; change both together.
const QString ConfirmButtonStyle = QStringLiteral(
    "QPushButton { background-color: #06AB55; color: white; border: none; border-radius: 20px;"
    " font-size: 18px; font-weight: bold; }"
    "QPushButton:hover { background-color: #06A050; }"
    "QPushButton:pressed { background-color: #05904D; }");

// The colour is pasted into the sheet as text, so it must be written in a form style sheets
// accept, such as #333.
QString lightActionStyle(const QString &textColor)
{
    return QStringLiteral(
               "QPushButton { background-color: white; color: %1; border: none; border-radius: 20px;"
               " font-size: 16px; font-weight: bold; }"
               "QPushButton:hover { background-color: #f0f0f0; }"
               "QPushButton:pressed { background-color: #e0e0e0; }")
        .arg(textColor);
}

// Keep this sheet equal to the one chooseColor() applies, or the button's border and corners would
// change as soon as a colour is picked.
QString colorButtonStyle(const QString &colorName)
{
    return QStringLiteral("QPushButton { background-color: %1; border: 2px solid white; border-radius: 4px; }"
                          "QPushButton:hover { border: 2px solid #07C160; }")
        .arg(colorName);
}

// Binds the three questions to real modal dialogs, so the overlay works without a call to
// setPrompts().
ScreenshotWidget::Prompts defaultPrompts()
{
    ScreenshotWidget::Prompts p;
    p.saveFileName = [](QWidget *parent, const QString &caption, const QString &proposed, const QString &filter) {
        return Zorvanta::FileDialogs::saveFileName(parent, caption, proposed, filter);
    };
    // getColor() returns an invalid colour when the dialog is cancelled, which chooseColor() tests
    // for.
    p.color = [](const QColor &initial, QWidget *parent, const QString &title) {
        return QColorDialog::getColor(initial, parent, title);
    };
    // Cancelling and accepting an empty line both come back as an empty string; finishDrawing()
    // treats them alike and adds nothing.
    p.text = [](QWidget *parent, const QString &title, const QString &label) {
        bool ok = false;
        const QString text = QInputDialog::getText(parent, title, label, QLineEdit::Normal, QString(), &ok);
        return ok ? text : QString();
    };
    return p;
}

QWidget *separator(QWidget *parent)
{
    auto *line = new QWidget(parent);
    // One pixel wide and 24 high: a vertical rule between button groups.
    line->setFixedSize(1, 24);
    // Its own background is needed because the toolbar's QWidget rule also applies to child
    // widgets.
    line->setStyleSheet(QStringLiteral("background-color: rgba(255, 255, 255, 0.2);"));
    return line;
}

constexpr Qt::WindowFlags OverlayFlags = Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;

} // namespace

ScreenshotWidget::ScreenshotWidget(QWidget *parent)
    : QWidget(parent)
    , m_textFont(QStringLiteral("Arial"), 16)
    , m_prompts(defaultPrompts())
{
    setWindowFlags(OverlayFlags);
    setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, Qt sends move events only while a button is held, and the cursor could not
    // change when hovering over handles or the toolbar.
    setAttribute(Qt::WA_MouseTracking);
    setupUI();
}

ScreenshotWidget::~ScreenshotWidget() = default;

// Replaces all three questions at once. They are called without a test for an empty std::function,
// so every member must be set before its question comes up.
void ScreenshotWidget::setPrompts(const Prompts &prompts)
{
    m_prompts = prompts;
}

// Builds the size label and the toolbar once, from the constructor; a second call would create a
// second set of widgets. The order of the add calls is the left-to-right order on the toolbar, and
// everything is owned through Qt parents.
void ScreenshotWidget::setupUI()
{
    m_sizeLabel = new QLabel(this);
    m_sizeLabel->setStyleSheet(QStringLiteral("QLabel { background-color: rgba(0, 0, 0, 200); color: white;"
                                              " padding: 4px 8px; border-radius: 4px; font-size: 12px; }"));
    m_sizeLabel->hide();

    m_toolbar = new QWidget(this);
    m_toolbar->setStyleSheet(
        QStringLiteral("QWidget { background-color: rgba(30, 30, 30, 230); border-radius: 20px; padding: 6px; }"));
    auto *layout = new QHBoxLayout(m_toolbar);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(12);

    const auto addToolButton = [this, layout](const QString &text, const QString &tip, AnnotationTool tool) {
        auto *button = new QPushButton(text, m_toolbar);
        button->setToolTip(tip);
        button->setCheckable(true);
        button->setStyleSheet(ToolButtonStyle);
        // Connected to clicked, which setChecked() does not emit, so setTool() and
        // resetForCapture() can change the check marks without coming back through
        // onToolButtonClicked().
        connect(button, &QPushButton::clicked, this, [this, tool] { onToolButtonClicked(tool); });
        layout->addWidget(button);
        return button;
    };
    m_dragButton = addToolButton(QStringLiteral("✋"), QStringLiteral("拖拽 (H)"), DragTool);
    m_rectButton = addToolButton(QStringLiteral("▭"), QStringLiteral("矩形 (R)"), RectangleTool);
    m_ellipseButton = addToolButton(QStringLiteral("○"), QStringLiteral("圆形 (C)"), EllipseTool);
    m_arrowButton = addToolButton(QStringLiteral("→"), QStringLiteral("箭头 (A)"), ArrowTool);
    m_penButton = addToolButton(QStringLiteral("✎"), QStringLiteral("铅笔 (P)"), PenTool);
    m_textButton = addToolButton(QStringLiteral("T"), QStringLiteral("文字 (T)"), TextTool);

    m_colorButton = new QPushButton(m_toolbar);
    m_colorButton->setToolTip(QStringLiteral("颜色"));
    m_colorButton->setFixedSize(32, 32);
    // Must match the initial value of m_currentColor, which is Qt::red, also #FF0000.
    m_colorButton->setStyleSheet(colorButtonStyle(QStringLiteral("#FF0000")));
    connect(m_colorButton, &QPushButton::clicked, this, &ScreenshotWidget::chooseColor);
    layout->addWidget(m_colorButton);

    layout->addWidget(separator(m_toolbar));

    const auto addHistoryButton = [this, layout](const QString &text, const QString &tip) {
        auto *button = new QPushButton(text, m_toolbar);
        button->setToolTip(tip);
        button->setStyleSheet(ToolButtonStyle);
        // Both start disabled because the history is empty; addAnnotationToUndoStack(), undo() and
        // redo() switch them from then on.
        button->setEnabled(false);
        layout->addWidget(button);
        return button;
    };
    m_undoButton = addHistoryButton(QStringLiteral("↶"), QStringLiteral("撤销 (Ctrl+Z)"));
    m_redoButton = addHistoryButton(QStringLiteral("↷"), QStringLiteral("重做 (Ctrl+Y)"));
    connect(m_undoButton, &QPushButton::clicked, this, &ScreenshotWidget::undo);
    connect(m_redoButton, &QPushButton::clicked, this, &ScreenshotWidget::redo);

    layout->addWidget(separator(m_toolbar));

    const auto addActionButton = [this, layout](const QString &text, const QString &style) {
        auto *button = new QPushButton(text, m_toolbar);
        button->setFixedSize(40, 40);
        button->setStyleSheet(style);
        // Hidden explicitly, so showing the toolbar alone does not bring the button back;
        // updateButtons() has to show it by itself.
        button->hide();
        layout->addWidget(button);
        return button;
    };
    m_confirmButton = addActionButton(QStringLiteral("✓"), ConfirmButtonStyle);
    m_copyButton = addActionButton(QStringLiteral("📋"), lightActionStyle(QStringLiteral("#333")));
    m_saveButton = addActionButton(QStringLiteral("⬇"), lightActionStyle(QStringLiteral("#333")));
    m_cancelButton = addActionButton(QStringLiteral("✕"), lightActionStyle(QStringLiteral("#FF5722")));
    connect(m_confirmButton, &QPushButton::clicked, this, &ScreenshotWidget::complete);
    connect(m_copyButton, &QPushButton::clicked, this,
            [this] { copyToClipboard(QStringLiteral("已复制到剪贴板")); });
    connect(m_saveButton, &QPushButton::clicked, this, &ScreenshotWidget::save);
    connect(m_cancelButton, &QPushButton::clicked, this, &ScreenshotWidget::cancel);

    m_toolbar->hide();
}

void ScreenshotWidget::setupToolbar()
{
}

// Starts a new capture on a reused widget. The order matters: grab first, then reset, then show,
// so that the first paint already has the new picture and no trace of the old selection.
void ScreenshotWidget::startScreenshot()
{
    detectWindows();

    // No screen is returned when the cursor position lies on none of them, for example in a gap
    // between monitors of different heights; the primary screen stands in then.
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        // The grab comes before show(), since a visible overlay would end up dimmed in its own
        // picture.
        m_screenshot = Zorvanta::Platform::screenCapture()->grabWindow(screen, 0);
        const QRect geometry = screen->geometry();
        Zorvanta::LogWindow::debug(LogCategory, QStringLiteral("Screen captured: %1x%2 at (%3,%4)")
                                                    .arg(m_screenshot.width())
                                                    .arg(m_screenshot.height())
                                                    .arg(geometry.x())
                                                    .arg(geometry.y()));
        // The overlay takes the place and size of the grabbed screen, so widget coordinates are
        // also logical coordinates within the capture, and captureRect() needs just the pixel
        // ratio to convert them.
        setGeometry(geometry);
        // Qt hides a window whose flags change, so this has to stay ahead of show().
        setWindowFlags(OverlayFlags);
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_MouseTracking);
    }
    // Asked anew at each start, so a compositor that was switched on or off between two captures
    // is noticed.
    m_paintsCapture = !Zorvanta::Platform::hasCompositor();

    resetForCapture();

    show();
    activateWindow();
    raise();
}

// Clears selection, drags, annotations and history, which would otherwise reappear because closing
// leaves the object alive. Colour, line width and text font are left out on purpose of the reset's
// scope: they carry over to the next capture, and the colour button keeps showing the right
// colour.
void ScreenshotWidget::resetForCapture()
{
    m_isSelecting = false;
    m_hasSelection = false;
    m_isDrawing = false;
    // A capture closed by a key in the middle of a drag must not carry that drag into the next.
    m_isMoving = false;
    m_isResizing = false;
    m_resizeHandle = 0;
    m_isDraggingWindow = false;
    m_startPoint = QPoint();
    m_endPoint = QPoint();
    m_rectangles.clear();
    m_ellipses.clear();
    m_arrows.clear();
    m_penPaths.clear();
    m_texts.clear();
    m_currentPath = QPainterPath();
    m_currentTool = NoTool;
    m_undoStack.clear();
    m_redoStack.clear();
    for (QPushButton *button : {m_dragButton, m_rectButton, m_ellipseButton, m_arrowButton, m_penButton, m_textButton})
        button->setChecked(false);
    m_undoButton->setEnabled(false);
    m_redoButton->setEnabled(false);
    m_sizeLabel->hide();
    m_toolbar->hide();
    for (QPushButton *button : {m_confirmButton, m_copyButton, m_saveButton, m_cancelButton})
        button->hide();
}

void ScreenshotWidget::detectWindows()
{
    // Nothing depends on the listing; asking keeps the start sequence in its order.
    Zorvanta::Platform::frontWindowNames();
}

QPixmap ScreenshotWidget::grabWindowPixmap(quint64 windowId)
{
    return Zorvanta::Platform::screenCapture()->grabWindow(QGuiApplication::primaryScreen(), quintptr(windowId));
}

QRect ScreenshotWidget::getSelectedRect() const
{
    // The null rectangle has width and height 0, so canProduceImage() fails on it and contains()
    // matches no point.
    if (!m_hasSelection)
        return QRect();
    // The corners are in drag order: after a drag up and to the left, m_endPoint lies above and
    // left of m_startPoint.
    return ScreenshotGeometry::selectionRect(m_startPoint, m_endPoint);
}

// Returns the number of the handle under pos, or 0 for none, so callers can use the result as a
// condition. Handles run clockwise from the top left: 1 top left, 2 top, 3 top right, 4 right, 5
// bottom right, 6 bottom, 7 bottom left, 8 left. The cursor table and the resize code depend on
// this numbering.
int ScreenshotWidget::getResizeHandle(const QPoint &pos) const
{
    if (!m_hasSelection)
        return 0;
    const QRect selection = getSelectedRect();
    for (int handle = 1; handle <= 8; ++handle) {
        const QPoint point = ScreenshotGeometry::handlePoint(handle, selection);
        // The hit area is wider than the 8 pixel square that is drawn, to make it easier to grab.
        // For a handle at x = 100 it accepts 94 to 105, as a 12 pixel QRect ends at left + 11.
        // Where areas overlap on a small selection, the lowest number wins.
        if (QRect(point.x() - 6, point.y() - 6, 12, 12).contains(pos))
            return handle;
    }
    return 0;
}

QRect ScreenshotWidget::getHandleRect(const QPoint &point) const
{
    return QRect(point.x() - 4, point.y() - 4, 8, 8);
}

bool ScreenshotWidget::isInSelection(const QPoint &pos) const
{
    return m_hasSelection && getSelectedRect().contains(pos);
}

// Tests the whole toolbar, including the gaps between buttons. Visibility is part of the test
// because a hidden toolbar keeps its last geometry.
bool ScreenshotWidget::isOnButton(const QPoint &pos) const
{
    return m_toolbar->isVisible() && m_toolbar->geometry().contains(pos);
}

// Places the toolbar for the current selection and shows it. Called when a selection is finished
// and on every step of a move or resize, so the toolbar follows along.
void ScreenshotWidget::updateButtons()
{
    m_toolbar->setFixedSize(ScreenshotGeometry::ToolbarSize);
    m_toolbar->move(ScreenshotGeometry::toolbarPosition(getSelectedRect(), size()));
    // Showing a parent does not show children that were hidden explicitly, as resetForCapture()
    // does with the last four, so the buttons are shown one by one.
    for (QPushButton *button : {m_dragButton, m_rectButton, m_ellipseButton, m_arrowButton, m_penButton,
                                m_textButton, m_colorButton, m_undoButton, m_redoButton, m_confirmButton,
                                m_copyButton, m_saveButton, m_cancelButton})
        button->show();
    m_toolbar->show();
    m_toolbar->raise();
    // The size read-out belongs to the selecting drag and gives way once the toolbar appears.
    m_sizeLabel->hide();
    update();
}

void ScreenshotWidget::updateCursorShape(const QPoint &pos)
{
    // Indexed by handle number minus 1. Opposite handles share a shape: 1 and 5 use the same
    // diagonal, 2 and 6 the vertical arrow.
    static const Qt::CursorShape handleCursors[] = {Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor,
                                                    Qt::SizeHorCursor,   Qt::SizeFDiagCursor, Qt::SizeVerCursor,
                                                    Qt::SizeBDiagCursor, Qt::SizeHorCursor};
    // Tested in the same order as in mousePressEvent(): toolbar, handle, inside. The cursor thus
    // announces what a press would hit where these areas overlap.
    if (isOnButton(pos)) {
        setCursor(Qt::PointingHandCursor);
        return;
    }
    if (const int handle = getResizeHandle(pos)) {
        setCursor(handleCursors[handle - 1]);
        return;
    }
    setCursor(isInSelection(pos) ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

// Converts widget coordinates to pixels of the capture. Source rectangles for drawPixmap() and
// copy() count in device pixels, so at a ratio of 2 an area of 100 x 50 covers 200 x 100 pixels of
// the capture.
QRect ScreenshotWidget::captureRect(const QRect &logical) const
{
    return ScreenshotGeometry::deviceRect(logical, m_screenshot.devicePixelRatio());
}

// Paints from back to front: capture if needed, dimming, the selection at full brightness, outline
// and handles, stored annotations, then the shape being drawn. Each layer relies on the ones below
// being finished.
void ScreenshotWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_paintsCapture && !m_screenshot.isNull())
        painter.drawPixmap(rect(), m_screenshot, captureRect(rect()));
    // Black at alpha 100 of 255 darkens what lies beneath by about 39 percent.
    painter.fillRect(rect(), QColor(0, 0, 0, 100));
    if (!m_hasSelection)
        return;

    const QRect selection = getSelectedRect();
    // Clear mode wipes the dimming inside the selection down to full transparency. The mode must
    // go back to SourceOver before anything else is drawn, as it would erase instead of paint.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillRect(selection, Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!m_screenshot.isNull())
        painter.drawPixmap(selection, m_screenshot, captureRect(selection));

    const QPen outline(Qt::cyan, 2);
    painter.setPen(outline);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(selection);
    painter.setBrush(Qt::white);
    for (int handle = 1; handle <= 8; ++handle)
        painter.drawRect(getHandleRect(ScreenshotGeometry::handlePoint(handle, selection)));

    // Keeps annotations within the selection, as in the output, where the image edge cuts them
    // off. The clip is set after the handles because these extend past the selection's border.
    painter.setClipRect(selection);
    drawAnnotations(painter);
    painter.setClipping(false);

    // Drawn with clipping off, so a shape pulled past the border stays visible in full until the
    // button is released.
    if (m_isDrawing && m_currentTool != NoTool)
        drawPreview(painter);
}

// Decides which drag a press starts. The tests go from the topmost item down: toolbar, resize
// handle, inside of the selection, and finally a new selection. Handles come before the inside
// because half of each handle lies within the rectangle.
void ScreenshotWidget::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    // Presses in the toolbar's gaps are passed up from the child widget to this one; without this
    // exit they would throw the selection away and start a new one.
    if (m_toolbar->isVisible() && m_toolbar->geometry().contains(pos)) {
        QWidget::mousePressEvent(event);
        return;
    }

    if (event->button() == Qt::LeftButton) {
        if (m_hasSelection) {
            if (const int handle = getResizeHandle(pos)) {
                const QRect selection = getSelectedRect();
                // Rewrites the corners so that start is top left and end bottom right, whatever
                // way the selection was dragged; the resize code moves start for left and top
                // handles and end for right and bottom ones. The sum is used because
                // QRect::right() is one less: left 10 and width 100 give 110, while right() gives
                // 109.
                m_startPoint = selection.topLeft();
                m_endPoint = QPoint(selection.left() + selection.width(), selection.top() + selection.height());
                m_isResizing = true;
                m_resizeHandle = handle;
                m_lastMousePos = pos;
                event->accept();
                return;
            }
            if (getSelectedRect().contains(pos)) {
                // With no tool or the drag tool the press moves the selection; any other tool
                // starts a shape at this point.
                if (m_currentTool == NoTool || m_currentTool == DragTool) {
                    m_isMoving = true;
                    m_lastMousePos = pos;
                    setCursor(Qt::ClosedHandCursor);
                } else {
                    beginDrawing(pos);
                }
                event->accept();
                return;
            }
        }
        m_isSelecting = true;
        m_isMoving = false;
        // Stays false until the first move event, which is how mouseReleaseEvent() tells a plain
        // click from a drag.
        m_hasSelection = false;
        m_startPoint = pos;
        m_endPoint = pos;
        m_toolbar->hide();
        m_sizeLabel->hide();
        QWidget::mousePressEvent(event);
        return;
    }

    if (event->button() == Qt::RightButton) {
        m_isDraggingWindow = true;
        // Remembers where within the window it was gripped. Pressed at global (500, 300) with the
        // window at (100, 50), the offset is (400, 250); a pointer at (520, 300) then puts the
        // window at (120, 50).
        m_windowDragOffset = event->globalPosition().toPoint() - this->pos();
        event->accept();
        return;
    }

    QWidget::mousePressEvent(event);
}

// Carries on the drag chosen by the press. Most branches also check that their button is still
// held, so a flag alone does not move anything. With no drag active the method just updates the
// cursor.
void ScreenshotWidget::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const Qt::MouseButtons buttons = event->buttons();

    if (m_isDraggingWindow && (buttons & Qt::RightButton)) {
        move(event->globalPosition().toPoint() - m_windowDragOffset);
        event->accept();
        return;
    }

    if (m_isResizing && (buttons & Qt::LeftButton)) {
        const QPoint delta = pos - m_lastMousePos;
        // Corner handles appear in one X and one Y group and move both axes; side handles appear
        // in one group and move a single axis. Handle 7, bottom left, moves the start in X and the
        // end in Y.
        const bool movesStartX = m_resizeHandle == 1 || m_resizeHandle == 7 || m_resizeHandle == 8;
        const bool movesEndX = m_resizeHandle == 3 || m_resizeHandle == 4 || m_resizeHandle == 5;
        const bool movesStartY = m_resizeHandle == 1 || m_resizeHandle == 2 || m_resizeHandle == 3;
        const bool movesEndY = m_resizeHandle == 5 || m_resizeHandle == 6 || m_resizeHandle == 7;
        const auto shift = [&](int dx, int dy) {
            if (movesStartX)
                m_startPoint.rx() += dx;
            if (movesEndX)
                m_endPoint.rx() += dx;
            if (movesStartY)
                m_startPoint.ry() += dy;
            if (movesEndY)
                m_endPoint.ry() += dy;
        };
        // The step is applied first and then taken back on an axis that came out shorter than 20.
        // With a width of 25, pulling the right edge in by 10 gives 15, so X returns to 25, while
        // the Y part of the same step remains.
        shift(delta.x(), delta.y());
        m_lastMousePos = pos;
        if (std::abs(m_endPoint.x() - m_startPoint.x()) < 20)
            shift(-delta.x(), 0);
        if (std::abs(m_endPoint.y() - m_startPoint.y()) < 20)
            shift(0, -delta.y());
        updateButtons();
        update();
        return;
    }

    if (m_isMoving && (buttons & Qt::LeftButton)) {
        // Kept to work out how far the selection really went once the edges have been taken into
        // account.
        const QPoint before = m_startPoint;
        const QPoint delta = pos - m_lastMousePos;
        m_startPoint += delta;
        m_endPoint += delta;
        m_lastMousePos = pos;
        const QRect moved = getSelectedRect();
        // Pushes the selection back inside the overlay. In a window 1000 wide the last column is
        // 999, so a right edge at 1010 gives a correction of -11; a left edge at -5 gives +5.
        QPoint correction;
        if (moved.left() < 0)
            correction.rx() += -moved.left();
        if (moved.right() > width() - 1)
            correction.rx() -= moved.right() - (width() - 1);
        if (moved.top() < 0)
            correction.ry() += -moved.top();
        if (moved.bottom() > height() - 1)
            correction.ry() -= moved.bottom() - (height() - 1);
        m_startPoint += correction;
        m_endPoint += correction;
        // Annotations follow the corrected distance, not the mouse step; otherwise they would
        // slide across the selection while it is held at an edge.
        if (m_startPoint != before)
            moveAnnotations(m_startPoint - before);
        updateButtons();
        update();
        return;
    }

    if (m_isDrawing && (buttons & Qt::LeftButton)) {
        extendDrawing(pos);
        update();
        return;
    }

    if (m_isSelecting) {
        m_endPoint = pos;
        // From the first move on there is a selection, and paintEvent() begins to show it.
        m_hasSelection = true;
        // Absolute differences, since the drag may go in any direction: from (50, 80) to (20, 100)
        // reads 30 x 20.
        m_sizeLabel->setText(QStringLiteral("%1 x %2")
                                 .arg(std::abs(pos.x() - m_startPoint.x()))
                                 .arg(std::abs(pos.y() - m_startPoint.y())));
        // The label must take its new size before it is placed, because the position is worked out
        // from that size.
        m_sizeLabel->adjustSize();
        m_sizeLabel->move(ScreenshotGeometry::labelPosition(pos, m_sizeLabel->size(), size()));
        m_sizeLabel->show();
        update();
        QWidget::mouseMoveEvent(event);
        return;
    }

    updateCursorShape(pos);
    QWidget::mouseMoveEvent(event);
}

// Ends the drag that is in progress. The selection itself needs no further change here, as the
// move events have already written the corners.
void ScreenshotWidget::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        if (m_isResizing) {
            m_isResizing = false;
            m_resizeHandle = 0;
            updateCursorShape(pos);
            event->accept();
            return;
        }
        if (m_isDrawing) {
            finishDrawing();
            update();
            event->accept();
            return;
        }
        if (m_isMoving) {
            m_isMoving = false;
            updateCursorShape(pos);
            event->accept();
            return;
        }
        if (m_isSelecting) {
            m_isSelecting = false;
            if (m_hasSelection) {
                // The toolbar appears now, when the selection has its final place, and not during
                // the drag.
                updateButtons();
                updateCursorShape(pos);
            } else {
                // A click without any movement left no selection, and it ends the capture as
                // cancelled.
                emit screenshotCancelled();
                close();
            }
            QWidget::mouseReleaseEvent(event);
            return;
        }
    } else if (event->button() == Qt::RightButton && m_isDraggingWindow) {
        m_isDraggingWindow = false;
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// Tool keys work without Ctrl and history keys with it; C serves both, copying with Ctrl and
// choosing the ellipse without. Combinations not handled here go on to QWidget.
void ScreenshotWidget::keyPressEvent(QKeyEvent *event)
{
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        complete();
        return;
    case Qt::Key_Escape:
        cancel();
        return;
    case Qt::Key_C:
        if (ctrl)
            copyToClipboard(QStringLiteral("已复制"));
        else
            toggleTool(EllipseTool);
        return;
    case Qt::Key_Z:
    case Qt::Key_Y:
        if (ctrl) {
            if (event->key() == Qt::Key_Z)
                undo();
            else
                redo();
            return;
        }
        break;
    case Qt::Key_H:
    case Qt::Key_R:
    case Qt::Key_A:
    case Qt::Key_P:
    case Qt::Key_T:
        if (!ctrl) {
            // Holds just the five keys of the case labels above; a key added there needs an entry
            // here, or value() would return NoTool.
            static const QHash<int, AnnotationTool> keyTools = {{Qt::Key_H, DragTool}, {Qt::Key_R, RectangleTool},
                                                                 {Qt::Key_A, ArrowTool}, {Qt::Key_P, PenTool},
                                                                 {Qt::Key_T, TextTool}};
            toggleTool(keyTools.value(event->key()));
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

// The common condition for completing, copying and saving: a selection of at least 1 x 1 and a
// capture to cut it from.
bool ScreenshotWidget::canProduceImage() const
{
    const QRect selection = getSelectedRect();
    return m_hasSelection && selection.width() >= 1 && selection.height() >= 1 && !m_screenshot.isNull();
}

// Cuts rect, given in widget coordinates, out of the capture and paints the stored annotations on
// it. The result keeps the full device resolution.
QPixmap ScreenshotWidget::getAnnotatedScreenshot(const QRect &rect)
{
    QPixmap image = m_screenshot.copy(captureRect(rect));
    // With the ratio set, the painter works in logical units like the recorded shapes: at a ratio
    // of 2, a line at x = 10 lands on pixel 20.
    image.setDevicePixelRatio(m_screenshot.devicePixelRatio());
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The image starts at the selection's corner while the shapes are stored in widget
    // coordinates, so the corner is subtracted.
    drawAnnotationsShifted(painter, rect.topLeft());
    return image;
}

// Hands over the image before closing. If there is nothing to cut out, the overlay closes without
// emitting either signal.
void ScreenshotWidget::complete()
{
    if (canProduceImage())
        emit screenshotCompleted(getAnnotatedScreenshot(getSelectedRect()));
    close();
}

// Leaves the overlay open, so the user can go on annotating or save as well.
void ScreenshotWidget::copyToClipboard(const QString &notice)
{
    if (!canProduceImage())
        return;
    QGuiApplication::clipboard()->setPixmap(getAnnotatedScreenshot(getSelectedRect()), QClipboard::Clipboard);
    showNotice(notice, CopyNoticeMs);
}

void ScreenshotWidget::save()
{
    if (!canProduceImage())
        return;
    // Composed before the dialog opens, so the file holds the picture as it was when saving was
    // asked for.
    const QPixmap image = getAnnotatedScreenshot(getSelectedRect());
    // Year first and a 24-hour clock, so that the proposed names sort in order of time.
    const QString proposed = QStringLiteral("screenshot_")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss")) + QStringLiteral(".png");
    const QString fileName = m_prompts.saveFileName(this, QStringLiteral("保存截图"), proposed,
                                                    QStringLiteral("PNG Images (*.png);;All Files (*)"));
    // An empty name means the dialog was cancelled; nothing is written and no notice appears.
    if (fileName.isEmpty())
        return;
    // The format is given explicitly, so the content is PNG whatever extension the user typed.
    const bool saved = image.save(fileName, "PNG");
    if (saved)
        Zorvanta::FileDialogs::savedTo(fileName);
    showNotice((saved ? QStringLiteral("已保存: ") : QStringLiteral("保存失败: ")) + QFileInfo(fileName).fileName(),
               SaveNoticeMs);
}

void ScreenshotWidget::cancel()
{
    emit screenshotCancelled();
    close();
}

void ScreenshotWidget::showNotice(const QString &text, int milliseconds)
{
    // Shown where the size read-out last stood, grown to fit the longer notice and moved back
    // onto the screen where that made it pass an edge, and off the toolbar.
    m_sizeLabel->setText(text);
    m_sizeLabel->adjustSize();
    // An empty rectangle stands for a toolbar that is not on screen and need not be avoided.
    const QRect toolbar = m_toolbar->isVisible() ? m_toolbar->geometry() : QRect();
    m_sizeLabel->move(ScreenshotGeometry::noticePosition(m_sizeLabel->geometry(), toolbar, size()));
    m_sizeLabel->show();
    m_sizeLabel->raise();
    // Passing this as context drops the timer if the widget is destroyed first, so the lambda does
    // not run on a dead object.
    QTimer::singleShot(milliseconds, this, [this] { m_sizeLabel->hide(); });
}
