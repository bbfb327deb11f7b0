#include "ui/common/ElidedLabel.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTextLayout>
#include <QtMath>

namespace {

const QString Ellipsis = QStringLiteral("…");

// One line of at most `width` pixels: the text cut with "…" when it is wider, or when more
// follows it.
QString lastLine(const QFontMetrics &metrics, const QString &text, int width, bool more)
{
    if (!more)
        return metrics.elidedText(text, Qt::ElideRight, width);
    const QString shown = metrics.elidedText(text, Qt::ElideRight, width - metrics.horizontalAdvance(Ellipsis));
    return shown.endsWith(Ellipsis) ? shown : shown + Ellipsis;
}

} // namespace

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // The layout may narrow it below its text's width; the cut shows what it leaves out.
    setMinimumWidth(1);
}

void ElidedLabel::setMaximumLines(int lines)
{
    m_maximumLines = qMax(1, lines);
    updateGeometry();
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_elideMode = mode == Qt::ElideMiddle ? mode : Qt::ElideRight;
    update();
}

void ElidedLabel::setWrapping(bool wraps)
{
    m_wraps = wraps;
    updateGeometry();
    update();
}

void ElidedLabel::setLeadLength(int units)
{
    m_leadLength = qMax(0, units);
    update();
}

QRect ElidedLabel::textRect() const
{
    const int m = margin();
    QRect area = contentsRect().adjusted(m, m, -m, -m);
    // Indented where QLabel indents a framed text, so a cut text starts where a whole one does.
    int inset = indent();
    if (inset < 0 && frameWidth() > 0)
        inset = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - m;
    if (inset > 0) {
        const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
        if (align & Qt::AlignLeft)
            area.setLeft(area.left() + inset);
        if (align & Qt::AlignRight)
            area.setRight(area.right() - inset);
        if (align & Qt::AlignTop)
            area.setTop(area.top() + inset);
        if (align & Qt::AlignBottom)
            area.setBottom(area.bottom() - inset);
    }
    return area;
}

int ElidedLabel::lineHeight(const QString &line) const
{
    QTextLayout layout(line, font());
    layout.beginLayout();
    QTextLine laid = layout.createLine();
    int height = fontMetrics().lineSpacing();
    if (laid.isValid()) {
        laid.setNumColumns(int(line.size()));
        height = qMax(height, qCeil(laid.height() + fontMetrics().leading()));
    }
    layout.endLayout();
    return height;
}

int ElidedLabel::blockHeight(const QStringList &lines) const
{
    // An empty label keeps a line's room.
    int height = lines.isEmpty() ? lineHeight(QString()) : 0;
    for (const QString &line : lines)
        height += lineHeight(line);
    return height - fontMetrics().leading();
}

QStringList ElidedLabel::fittingLines(int width, int height) const
{
    QStringList lines = wrappedLines(width, m_maximumLines);
    // Fewer than wrapped: wrapped again, so that the last one says that more follows.
    int fit = 0;
    for (int used = 0; fit < lines.size(); ++fit) {
        used += lineHeight(lines.at(fit));
        if (fit > 0 && used - fontMetrics().leading() > height)
            break;
    }
    if (fit < lines.size())
        lines = wrappedLines(width, fit);
    return lines;
}

QStringList ElidedLabel::wrappedLines(int width, int lines) const
{
    const QFontMetrics metrics = fontMetrics();
    QString whole = text();
    if (m_leadLength > 0 && m_leadLength < whole.size()) {
        const QString lead = whole.left(m_leadLength);
        whole = metrics.elidedText(lead, Qt::ElideRight, qMax(1, width / 2)) + whole.mid(m_leadLength);
    }
    QStringList shown;
    if (!m_wraps) {
        const QStringList own = whole.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < qMin<qsizetype>(own.size(), lines); ++i)
            shown << lastLine(metrics, own.at(i), width, i == lines - 1 && i + 1 < own.size());
        return shown;
    }
    whole.replace(QLatin1Char('\n'), QChar::LineSeparator);

    QTextLayout layout(whole, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (shown.size() < lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const qsizetype start = line.textStart();
        if (shown.size() == lines - 1) {
            // The last line allowed takes the rest up to the next break, and says when more follows.
            QString rest = whole.mid(start);
            const qsizetype lineBreak = rest.indexOf(QChar::LineSeparator);
            const bool more = lineBreak >= 0 && lineBreak + 1 < rest.size();
            if (lineBreak >= 0)
                rest.truncate(lineBreak);
            shown << lastLine(metrics, rest, width, more);
            break;
        }
        QString part = whole.mid(start, line.textLength());
        if (part.endsWith(QChar::LineSeparator))
            part.chop(1);
        shown << part;
    }
    layout.endLayout();
    return shown;
}

QString ElidedLabel::shownText() const
{
    // elidedText cuts between grapheme clusters, so no glyph is split.
    if (m_maximumLines == 1 && m_leadLength == 0)
        return fontMetrics().elidedText(text(), m_elideMode, textRect().width());
    const QRect area = textRect();
    return fittingLines(area.width(), area.height()).join(QLatin1Char('\n'));
}

QSize ElidedLabel::sizeHint() const
{
    if (m_maximumLines == 1)
        return QLabel::sizeHint();
    const int width = QLabel::sizeHint().width();
    return QSize(width, heightForWidth(width));
}

QSize ElidedLabel::minimumSizeHint() const
{
    if (m_maximumLines == 1)
        return QLabel::minimumSizeHint();
    // One line, however many the text has: the label draws as many whole ones as it is given.
    const QMargins frame = contentsMargins();
    const int around = 2 * margin();
    const int line = blockHeight(wrappedLines(qMax(1, textRect().width()), 1));
    return QSize(frame.left() + frame.right() + around + 1, line + frame.top() + frame.bottom() + around);
}

bool ElidedLabel::hasHeightForWidth() const
{
    return m_maximumLines > 1 || QLabel::hasHeightForWidth();
}

int ElidedLabel::heightForWidth(int width) const
{
    if (m_maximumLines == 1)
        return QLabel::heightForWidth(width);
    const QMargins frame = contentsMargins();
    const int inner = width - frame.left() - frame.right() - 2 * margin();
    return blockHeight(wrappedLines(qMax(1, inner), m_maximumLines)) + frame.top() + frame.bottom() + 2 * margin();
}

void ElidedLabel::paintEvent(QPaintEvent *event)
{
    const QString shown = shownText();
    // QLabel aligns a text by the text's own direction; this label keeps to the widget's, so a
    // peer's right-to-left name sits where any other does.
    const bool rightToLeft = text().isRightToLeft();
    if (shown == text() && rightToLeft == (layoutDirection() == Qt::RightToLeft)) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    QStyleOption option;
    option.initFrom(this);
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    // The text's own order within the line stays as it reads.
    const int order = rightToLeft ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
    const QRect area = textRect();
    if (m_maximumLines == 1 && m_leadLength == 0) {
        style()->drawItemText(&painter, area, int(align) | order, option.palette, isEnabled(), shown, foregroundRole());
        return;
    }
    // Whole lines only, placed as a block by the vertical alignment, each in the height its
    // glyphs take.
    const QStringList lines = shown.split(QLatin1Char('\n'));
    const int block = blockHeight(lines);
    int y = area.top();
    if (align & Qt::AlignBottom)
        y = area.bottom() + 1 - block;
    else if (!(align & Qt::AlignTop))
        y = area.top() + (area.height() - block) / 2;
    const Qt::Alignment lineAlign = (align & Qt::AlignHorizontal_Mask) | Qt::AlignTop;
    for (const QString &line : lines) {
        const int height = lineHeight(line);
        style()->drawItemText(&painter, QRect(area.left(), y, area.width(), height), int(lineAlign) | order,
                              option.palette, isEnabled(), line, foregroundRole());
        y += height;
    }
}
