/*
 * Lets the user draw arrows, rectangles, texts and mosaics over a picture with the mouse and hands
 * the result out through signals. A press starts a drag, each move of the drag rebuilds the
 * working pixmap from the source, the recorded shapes and the shape under the pointer, and the
 * release adds that shape to its list. Text skips the drag: the press asks for it, records it and
 * paints it at once. Painting the window just copies the working pixmap, so a change shows after
 * update().
 */
#include "ui/chat/ScreenshotEditor.h"

#include "ui/chat/ScreenshotGeometry.h"

#include <QAction>
#include <QInputDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QToolBar>
#include <QVBoxLayout>

#include <cmath>

namespace {

// 30 degrees to either side of the shaft, in radians as std::cos and std::sin take them.
constexpr double HeadAngle = M_PI / 6;
constexpr int HeadLength = 15;

// Cancelling and confirming an empty line both come back as an empty text, which drawTextEntry
// takes as nothing to draw.
ScreenshotEditor::Prompts defaultPrompts()
{
    ScreenshotEditor::Prompts p;
    p.text = [](QWidget *parent, const QString &title, const QString &label) {
        bool ok = false;
        const QString text = QInputDialog::getText(parent, title, label, QLineEdit::Normal, QString(), &ok);
        return ok ? text : QString();
    };
    return p;
}

} // namespace

ScreenshotEditor::ScreenshotEditor(const QPixmap &screenshot, QWidget *parent)
    : QWidget(parent)
    , m_sourcePixmap(screenshot)
    , m_editedPixmap(screenshot)
    , m_textFont(QStringLiteral("Arial"), 16)
    , m_prompts(defaultPrompts())
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // Moves arrive even with no button held, so mouseMoveEvent has to check m_isDrawing itself.
    setAttribute(Qt::WA_MouseTracking);
    setupUI();
    // Mouse positions serve as picture coordinates unconverted, and the picture is painted at (0,
    // 0), so the window must keep the picture's size.
    setFixedSize(screenshot.size());
}

ScreenshotEditor::~ScreenshotEditor() = default;

// `text` must hold a callable: drawTextEntry calls it unchecked, and an empty std::function
// throws.
void ScreenshotEditor::setPrompts(const Prompts &prompts)
{
    m_prompts = prompts;
}

QPixmap ScreenshotEditor::getEditedScreenshot() const
{
    return m_editedPixmap.copy();
}

void ScreenshotEditor::setTool(Tool tool)
{
    m_currentTool = tool;
    updateCursor();
}

// There is no default case, so a Tool added without a case of its own would keep the previous
// tool's cursor.
void ScreenshotEditor::updateCursor()
{
    switch (m_currentTool) {
    case ArrowTool:
    case RectangleTool: setCursor(Qt::CrossCursor); break;
    case TextTool: setCursor(Qt::IBeamCursor); break;
    case MosaicTool: setCursor(Qt::PointingHandCursor); break;
    case NoTool: setCursor(Qt::ArrowCursor); break;
    }
}

void ScreenshotEditor::setupUI()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Takes up the spare height, which pushes the toolbar to the bottom edge.
    layout->addStretch();

    m_toolbar = new QToolBar(this);
    m_toolbar->setStyleSheet(QStringLiteral(
        "QToolBar { background-color: rgba(50, 50, 50, 230); border: none; spacing: 5px; padding: 5px; }"
        "QToolBar QToolButton { background-color: transparent; color: white; border: 1px solid transparent;"
        " border-radius: 4px; padding: 5px 10px; min-width: 40px; }"
        "QToolBar QToolButton:hover { background-color: rgba(255, 255, 255, 30);"
        " border: 1px solid rgba(255, 255, 255, 50); }"
        "QToolBar QToolButton:checked { background-color: rgba(7, 193, 96, 200); border: 1px solid #07C160; }"));
    layout->addWidget(m_toolbar, 0, Qt::AlignCenter);

    QAction *arrow = m_toolbar->addAction(QStringLiteral("➤ 箭头"));
    arrow->setCheckable(true);
    connect(arrow, &QAction::triggered, this, &ScreenshotEditor::onFirstArrowTriggered);
    addToolAction(QStringLiteral("▭ 矩形"), RectangleTool);
    addToolAction(QStringLiteral("T 文字"), TextTool);
    addToolAction(QStringLiteral("▒ 马赛克"), MosaicTool);
    m_toolbar->addSeparator();
    addActionButtons();
}

QAction *ScreenshotEditor::addToolAction(const QString &text, Tool tool)
{
    QAction *action = m_toolbar->addAction(text);
    action->setCheckable(true);
    connect(action, &QAction::triggered, this, [this, tool] { setTool(tool); });
    return action;
}

void ScreenshotEditor::addActionButtons()
{
    connect(m_toolbar->addAction(QStringLiteral("💾 保存")), &QAction::triggered, this, [this] {
        // Emitted before close(), so a directly connected slot runs while the editor is still
        // open; send and cancel keep the same order.
        emit saveClicked(m_editedPixmap);
        close();
    });
    connect(m_toolbar->addAction(QStringLiteral("📤 发送")), &QAction::triggered, this, [this] {
        emit sendClicked(m_editedPixmap);
        close();
    });
    connect(m_toolbar->addAction(QStringLiteral("✕ 取消")), &QAction::triggered, this, [this] {
        emit cancelClicked();
        close();
    });
}

void ScreenshotEditor::addOtherTools()
{
    m_toolbar->addSeparator();
    addToolAction(QStringLiteral("▭ 矩形"), RectangleTool);
    addToolAction(QStringLiteral("T 文字"), TextTool);
    addToolAction(QStringLiteral("▒ 马赛克"), MosaicTool);
    m_toolbar->addSeparator();
    addActionButtons();
}

// Only the first toolbar's arrow rebuilds the toolbar; the arrow it puts in its place just
// chooses the tool.
void ScreenshotEditor::onFirstArrowTriggered()
{
    setTool(ArrowTool);
    // Taken before clear(), which empties the toolbar's list but does not delete the actions; they
    // would stay behind as its children.
    const QList<QAction *> old = m_toolbar->actions();
    m_toolbar->clear();
    // Deferred, because the action whose triggered signal is running this method is among them and
    // must outlive its own emission.
    for (QAction *action : old)
        action->deleteLater();
    QAction *arrow = addToolAction(QStringLiteral("➤ 箭头"), ArrowTool);
    // setChecked() emits toggled, not triggered, so this marks the button without choosing the
    // tool a second time.
    arrow->setChecked(true);
    addOtherTools();
}

void ScreenshotEditor::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawPixmap(0, 0, m_editedPixmap);
}

void ScreenshotEditor::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const QPoint pos = event->position().toPoint();
        m_startPoint = pos;
        m_endPoint = pos;
        m_isDrawing = true;
        if (m_currentTool == TextTool) {
            // Blocks until the question is answered. The edit is complete by then, so the drag
            // flag is dropped and later moves rebuild nothing.
            drawTextEntry(pos);
            m_isDrawing = false;
        }
    }
    QWidget::mousePressEvent(event);
}

void ScreenshotEditor::mouseMoveEvent(QMouseEvent *event)
{
    if (m_isDrawing) {
        m_endPoint = event->position().toPoint();
        redrawWorkingCopy();
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void ScreenshotEditor::mouseReleaseEvent(QMouseEvent *event)
{
    // The text tool has already dropped the flag, so its release records nothing here.
    if (event->button() == Qt::LeftButton && m_isDrawing) {
        m_isDrawing = false;
        // The working copy already shows the shape as of the last move.
        const QRect area(m_startPoint, m_endPoint);
        switch (m_currentTool) {
        case MosaicTool: m_mosaics.append({area, m_mosaicBlockSize}); break;
        // The pen is kept with the rectangle, so a rebuild draws it in the colour and width it was
        // made with.
        case RectangleTool: m_rectangles.append({area, shapePen(Qt::SquareCap)}); break;
        case ArrowTool: m_arrows.append({m_startPoint, m_endPoint, shapePen(Qt::RoundCap)}); break;
        default: break;
        }
    }
    QWidget::mouseReleaseEvent(event);
}

QPen ScreenshotEditor::shapePen(Qt::PenCapStyle cap) const
{
    return QPen(QBrush(m_penColor), m_penWidth, Qt::SolidLine, cap, Qt::BevelJoin);
}

// Starting from the source wipes the shape drawn for the previous move, which would otherwise
// leave a trail. The replay goes by kind, not by the order in which the user drew.
void ScreenshotEditor::redrawWorkingCopy()
{
    m_editedPixmap = m_sourcePixmap.copy();
    QPainter painter(&m_editedPixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const ScreenshotShapes::Arrow &arrow : std::as_const(m_arrows))
        drawArrow(painter, arrow.start, arrow.end);
    for (const auto &[rect, pen] : std::as_const(m_rectangles)) {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect);
    }
    for (const ScreenshotShapes::Text &text : std::as_const(m_texts)) {
        painter.setFont(text.font);
        painter.setPen(text.color);
        painter.drawText(text.position, text.text);
    }
    // Last, so a mosaic hides whatever was drawn beneath it.
    for (const auto &mosaic : std::as_const(m_mosaics))
        applyMosaic(painter, mosaic.first);

    // The shape being dragged is in no list before the release, so it is drawn here, over the
    // replayed ones. The corners stay in drag order: from (50, 50) to (30, 40) the width is -19,
    // which applyMosaic sorts out.
    const QRect area(m_startPoint, m_endPoint);
    switch (m_currentTool) {
    case ArrowTool: drawArrow(painter, m_startPoint, m_endPoint); break;
    case RectangleTool:
        painter.setPen(shapePen(Qt::SquareCap));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(area);
        break;
    case MosaicTool: applyMosaic(painter, area); break;
    default: break;
    }
}

void ScreenshotEditor::drawTextEntry(QPoint pos)
{
    const QString text = m_prompts.text(this, QStringLiteral("添加文字"), QStringLiteral("请输入文字:"));
    if (text.isEmpty())
        return;
    // Recorded as well as painted, since the next drag rebuilds the picture from the lists and
    // would lose the text otherwise. `pos` is the left end of the baseline, so the letters stand
    // above the clicked point.
    m_texts.append({pos, text, m_textFont, m_penColor});
    QPainter painter(&m_editedPixmap);
    painter.setFont(m_textFont);
    painter.setPen(m_penColor);
    painter.drawText(pos, text);
    painter.end();
    update();
}

void ScreenshotEditor::drawArrow(QPainter &painter, const QPoint &from, const QPoint &to)
{
    painter.setPen(QPen(QBrush(m_penColor), m_penWidth, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(from, to);
    // An open head: two strokes, no fill.
    painter.drawLine(to, ScreenshotGeometry::arrowHeadCorner(from, to, HeadLength, HeadAngle));
    // The opposite offset mirrors the first stroke across the shaft: an arrow from (0, 0) to (100,
    // 0) gets corners (88, -7) and (88, 7).
    painter.drawLine(to, ScreenshotGeometry::arrowHeadCorner(from, to, HeadLength, -HeadAngle));
}

void ScreenshotEditor::applyMosaic(QPainter &painter, const QRect &rect)
{
    // A rectangle dragged up or left covers the same pixels as one dragged down and right.
    const QRect area = ScreenshotGeometry::spannedRect(rect.topLeft(), rect.bottomRight()) & m_editedPixmap.rect();
    // A drag can run past the window's edge while the button is held, and nothing is left when it
    // lies wholly outside. An empty rectangle must not reach copy(), which would take it as the
    // whole pixmap.
    if (area.isEmpty())
        return;
    // Sampled from the source, not the working copy, so shapes underneath leave no trace in the
    // blocks and overlapping mosaics do not average each other's output.
    const QImage blocks = ScreenshotGeometry::pixelated(m_sourcePixmap.copy(area).toImage(), m_mosaicBlockSize);
    painter.drawImage(area, blocks);
}
