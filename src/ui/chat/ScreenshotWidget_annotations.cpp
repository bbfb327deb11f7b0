/*
 * Turns drags inside the selection into annotations, keeps their history and draws them. A drag
 * runs through beginDrawing(), extendDrawing() and finishDrawing(), with drawPreview() showing it
 * meanwhile. A finished shape is stored twice: in the list of its kind, which is what gets drawn,
 * and as an item on m_undoStack, from which undo() and redo() rebuild those lists. Any change to
 * stored shapes must therefore reach both. Shapes are kept in widget coordinates, and an offset
 * shifts them when they are drawn into the output image.
 */
#include "ui/chat/ScreenshotWidget.h"

#include "ui/chat/ScreenshotGeometry.h"

#include <QPainter>
#include <QPolygon>
#include <QPushButton>

#include <cmath>

namespace {

// 30 degrees, used once to each side of the shaft, so the head opens at 60 degrees.
constexpr double HeadAngle = M_PI / 6;

// color.name() yields #RRGGBB, a form style sheets accept; alpha is not part of it.
QString colorButtonSheet(const QColor &color)
{
    return QStringLiteral("QPushButton { background-color: %1; border: 2px solid white; border-radius: 4px; }"
                          "QPushButton:hover { border: 2px solid #07C160; }")
        .arg(color.name());
}

} // namespace

// Gives null for NoTool, so callers that use the result directly must pass a real tool.
QPushButton *ScreenshotWidget::toolButton(AnnotationTool tool) const
{
    switch (tool) {
    case DragTool: return m_dragButton;
    case RectangleTool: return m_rectButton;
    case EllipseTool: return m_ellipseButton;
    case ArrowTool: return m_arrowButton;
    case PenTool: return m_penButton;
    case TextTool: return m_textButton;
    case NoTool: break;
    }
    return nullptr;
}

// Selects a tool from code and brings the check marks in line; NoTool clears them all.
void ScreenshotWidget::setTool(AnnotationTool tool)
{
    m_currentTool = tool;
    // Relies on the enum running without gaps from DragTool to TextTool. A tool added in between
    // needs a button in toolButton(), or this would call through a null pointer.
    for (int value = DragTool; value <= TextTool; ++value)
        toolButton(AnnotationTool(value))->setChecked(value == tool);
}

// Clicking the active tool again switches it off and leaves NoTool.
void ScreenshotWidget::onToolButtonClicked(AnnotationTool tool)
{
    // Qt has already flipped the button: checked means it was just chosen.
    m_currentTool = toolButton(tool)->isChecked() ? tool : NoTool;
    for (int value = DragTool; value <= TextTool; ++value)
        if (value != tool)
            toolButton(AnnotationTool(value))->setChecked(false);
}

// The keyboard's counterpart to a button click: pressing R twice selects the rectangle and then
// drops it.
void ScreenshotWidget::toggleTool(AnnotationTool tool)
{
    setTool(m_currentTool == tool ? NoTool : tool);
}

// Applies to shapes finished from now on; stored ones keep the colour they were recorded with.
void ScreenshotWidget::setColor(const QColor &color)
{
    m_currentColor = color;
}

void ScreenshotWidget::setLineWidth(int width)
{
    m_lineWidth = width;
}

void ScreenshotWidget::chooseColor()
{
    const QColor color = m_prompts.color(m_currentColor, this, QStringLiteral("选择颜色"));
    if (!color.isValid())
        return;
    m_currentColor = color;
    m_colorButton->setStyleSheet(colorButtonSheet(color));
}

// Used for the preview as well as the finished shape, so both look the same.
QPen ScreenshotWidget::newAnnotationPen() const
{
    return QPen(QBrush(m_currentColor), m_lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Records the press as both corners. Only the pencil needs more, a path that starts at this point.
void ScreenshotWidget::beginDrawing(const QPoint &pos)
{
    m_isDrawing = true;
    m_drawStart = pos;
    m_drawEnd = pos;
    if (m_currentTool == PenTool) {
        m_currentPath = QPainterPath();
        m_currentPath.moveTo(pos);
    }
}

void ScreenshotWidget::extendDrawing(const QPoint &pos)
{
    // Updated for the pencil too, so that switching to another tool in mid-drag still finds both
    // corners.
    m_drawEnd = pos;
    if (m_currentTool == PenTool) {
        // A stroke whose tool became the pencil mid-drag starts at the press, not at (0, 0).
        if (m_currentPath.elementCount() == 0)
            m_currentPath.moveTo(m_drawStart);
        m_currentPath.lineTo(pos);
    }
}

// Stores the shape for the tool that is active at release, which may differ from the one at the
// press, since tool keys work during a drag.
void ScreenshotWidget::finishDrawing()
{
    // Cleared before the text prompt opens, because its event loop can deliver paint and mouse
    // events that must not see a drag still running.
    m_isDrawing = false;
    const QPen pen = newAnnotationPen();
    const QRect box = ScreenshotGeometry::spannedRect(m_drawStart, m_drawEnd);
    AnnotationItem item;
    item.pen = pen;
    switch (m_currentTool) {
    case RectangleTool:
        item.kind = 0;
        item.rect = box;
        m_rectangles.append({box, pen});
        break;
    case EllipseTool:
        item.kind = 1;
        item.rect = box;
        m_ellipses.append({box, pen});
        break;
    case ArrowTool:
        item.kind = 2;
        item.startPoint = m_drawStart;
        item.endPoint = m_drawEnd;
        m_arrows.append({m_drawStart, m_drawEnd, pen});
        break;
    case PenTool:
        item.kind = 3;
        item.path = m_currentPath;
        m_penPaths.append({m_currentPath, pen});
        m_currentPath = QPainterPath();
        break;
    case TextTool: {
        const QString text = m_prompts.text(this, QStringLiteral("输入文字"), QStringLiteral("请输入文字:"));
        // No text means no annotation: neither the list nor the history is touched, so an earlier
        // redo remains possible.
        if (text.isEmpty()) {
            update();
            return;
        }
        item.kind = 4;
        // Text is anchored where the button was pressed; the rest of the drag has no effect on it.
        item.startPoint = m_drawStart;
        item.text = text;
        item.font = m_textFont;
        item.color = m_currentColor;
        m_texts.append({m_drawStart, text, m_textFont, m_currentColor});
        break;
    }
    case NoTool:
    case DragTool:
        // The tool was switched off mid-drag: there is no shape, and the history stays as it was.
        return;
    }
    addAnnotationToUndoStack(item);
    update();
}

// Expects the caller to have added the shape to its list already. A new shape starts a new line of
// history, so the undone items can no longer be redone and are dropped.
void ScreenshotWidget::addAnnotationToUndoStack(const AnnotationItem &item)
{
    m_undoStack.append(item);
    m_redoStack.clear();
    m_undoButton->setEnabled(true);
    m_redoButton->setEnabled(false);
}

// Builds the drawing lists afresh from the undo stack. The stack runs from oldest to newest, so
// shapes of one kind keep their drawing order.
void ScreenshotWidget::rebuildAnnotationLists()
{
    m_rectangles.clear();
    m_ellipses.clear();
    m_arrows.clear();
    m_penPaths.clear();
    m_texts.clear();
    for (const AnnotationItem &item : std::as_const(m_undoStack)) {
        switch (item.kind) {
        case 0: m_rectangles.append({item.rect, item.pen}); break;
        case 1: m_ellipses.append({item.rect, item.pen}); break;
        case 2: m_arrows.append({item.startPoint, item.endPoint, item.pen}); break;
        case 3: m_penPaths.append({item.path, item.pen}); break;
        case 4: m_texts.append({item.startPoint, item.text, item.font, item.color}); break;
        default: break;
        }
    }
}

// Moves the newest item to the redo stack. After drawing A, B and C, two undos leave A here and C,
// B there, so a redo takes B first.
void ScreenshotWidget::undo()
{
    if (m_undoStack.isEmpty())
        return;
    m_redoStack.append(m_undoStack.takeLast());
    rebuildAnnotationLists();
    m_undoButton->setEnabled(!m_undoStack.isEmpty());
    m_redoButton->setEnabled(true);
    update();
}

void ScreenshotWidget::redo()
{
    if (m_redoStack.isEmpty())
        return;
    // Put back directly, since addAnnotationToUndoStack() would clear the remaining redo items.
    m_undoStack.append(m_redoStack.takeLast());
    rebuildAnnotationLists();
    m_undoButton->setEnabled(true);
    m_redoButton->setEnabled(!m_redoStack.isEmpty());
    update();
}

// Shifts the shapes along with a moved selection. Lists and stacks hold separate copies of the
// geometry: without the lists the move would not show, and without the stacks the next undo would
// put shapes back at their old place.
void ScreenshotWidget::moveAnnotations(const QPoint &delta)
{
    for (auto &rectangle : m_rectangles)
        rectangle.first.translate(delta);
    for (auto &ellipse : m_ellipses)
        ellipse.first.translate(delta);
    for (ScreenshotShapes::Arrow &arrow : m_arrows) {
        arrow.start += delta;
        arrow.end += delta;
    }
    for (auto &stroke : m_penPaths)
        stroke.first.translate(delta);
    for (ScreenshotShapes::Text &text : m_texts)
        text.position += delta;
    // Undone items move too, so a redo brings them back where they belong on the selection.
    for (QList<AnnotationItem> *stack : {&m_undoStack, &m_redoStack}) {
        for (AnnotationItem &item : *stack) {
            switch (item.kind) {
            case 0:
            case 1: item.rect.translate(delta); break;
            case 2:
                item.startPoint += delta;
                item.endPoint += delta;
                break;
            case 3: item.path.translate(delta); break;
            case 4: item.startPoint += delta; break;
            default: break;
            }
        }
    }
}

// A zero offset, since the overlay paints in the widget coordinates the shapes are stored in.
void ScreenshotWidget::drawAnnotations(QPainter &painter)
{
    drawAnnotationsShifted(painter, QPoint());
}

// Kind by kind, older first within a kind; the output passes the selection's corner as offset.
void ScreenshotWidget::drawAnnotationsShifted(QPainter &painter, const QPoint &offset)
{
    // Pairs with restore() below, so pens, brushes and fonts set here do not leak into the
    // caller's painting.
    painter.save();
    for (const auto &[rect, pen] : std::as_const(m_rectangles)) {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // With the selection's corner at (200, 150), a rectangle at (230, 170) is drawn at (30,
        // 20) in the output.
        painter.drawRect(rect.translated(-offset));
    }
    for (const auto &[rect, pen] : std::as_const(m_ellipses)) {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(rect.translated(-offset));
    }
    for (const ScreenshotShapes::Arrow &arrow : std::as_const(m_arrows))
        drawArrowFigure(painter, arrow.start - offset, arrow.end - offset, arrow.pen);
    for (const auto &[path, pen] : std::as_const(m_penPaths)) {
        QPainterPath shifted;
        // Copying element by element is enough because strokes consist of one moveTo() followed by
        // lineTo() calls; a path with curves would come out as straight lines.
        for (int i = 0; i < path.elementCount(); ++i) {
            const QPointF point = QPointF(path.elementAt(i)) - offset;
            if (i == 0)
                shifted.moveTo(point);
            else
                shifted.lineTo(point);
        }
        painter.setPen(pen);
        // Needed because drawArrowFigure() leaves a solid brush set, and drawPath() would fill the
        // stroke with it.
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shifted);
    }
    for (const ScreenshotShapes::Text &text : std::as_const(m_texts)) {
        painter.setPen(text.color);
        painter.setFont(text.font);
        painter.drawText(text.position - offset, text.text);
    }
    painter.restore();
}

void ScreenshotWidget::drawArrow(QPainter &painter, const QPoint &from, const QPoint &to)
{
    drawArrowFigure(painter, from, to, newAnnotationPen());
}

void ScreenshotWidget::drawArrowFigure(QPainter &painter, const QPoint &from, const QPoint &to, const QPen &pen)
{
    const QColor color = pen.color();
    painter.setPen(QPen(QBrush(color), pen.widthF(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Fills the head in the line's colour; the brush stays set on return, so later drawing has to
    // choose its own.
    painter.setBrush(color);
    painter.drawLine(from, to);
    const int length = 4 * m_lineWidth;
    const QPolygon head({to, ScreenshotGeometry::arrowHeadCorner(from, to, length, -HeadAngle),
                         ScreenshotGeometry::arrowHeadCorner(from, to, length, HeadAngle)});
    painter.drawPolygon(head, Qt::OddEvenFill);
}

// Shows the shape as finishDrawing() would store it now, from the same corners and pen. The text
// tool has nothing to show until its prompt is answered.
void ScreenshotWidget::drawPreview(QPainter &painter)
{
    painter.save();
    painter.setPen(newAnnotationPen());
    // paintEvent() still has the white brush of the handles set, which would fill the preview.
    painter.setBrush(Qt::NoBrush);
    const QRect box = ScreenshotGeometry::spannedRect(m_drawStart, m_drawEnd);
    switch (m_currentTool) {
    case RectangleTool: painter.drawRect(box); break;
    case EllipseTool: painter.drawEllipse(box); break;
    case ArrowTool: drawArrow(painter, m_drawStart, m_drawEnd); break;
    case PenTool: painter.drawPath(m_currentPath); break;
    default: break;
    }
    painter.restore();
}
