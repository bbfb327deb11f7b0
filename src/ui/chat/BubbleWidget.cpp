/*
 * Paints a message bubble as a rounded body with an optional small triangular tail at half its
 * height. The constructor makes the ground transparent, and paintEvent reads side, fill and border
 * afresh each time, so a change shows only after a repaint.
 */
#include "ui/chat/BubbleWidget.h"

#include <QPainter>

namespace {

constexpr qreal Radius = 8;
constexpr qreal TailWidth = 6;
constexpr qreal TailHalfHeight = 3;

} // namespace

BubbleWidget::BubbleWidget(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void BubbleWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_borderColor.alpha() >= 1)
        painter.setPen(QPen(m_borderColor, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    else
        painter.setPen(Qt::NoPen);
    painter.setBrush(m_fillColor);

    const qreal w = width();
    const qreal h = height();
    const qreal middle = h / 2;
    QPolygonF tail;
    // The body gives up TailWidth on the tail's side, so both stay within the widget. At a height
    // of 40 the tail runs from 17 to 23 with its tip at 20.
    if (m_tailSide == LeftTail) {
        painter.drawRoundedRect(QRectF(TailWidth, 0, w - TailWidth, h), Radius, Radius);
        tail << QPointF(TailWidth, middle - TailHalfHeight) << QPointF(0, middle)
             << QPointF(TailWidth, middle + TailHalfHeight);
    } else if (m_tailSide == RightTail) {
        painter.drawRoundedRect(QRectF(0, 0, w - TailWidth, h), Radius, Radius);
        tail << QPointF(w - TailWidth, middle - TailHalfHeight) << QPointF(w, middle)
             << QPointF(w - TailWidth, middle + TailHalfHeight);
    } else {
        painter.drawRoundedRect(QRectF(0, 0, w, h), Radius, Radius);
        return;
    }
    painter.drawPolygon(tail, Qt::OddEvenFill);
}
