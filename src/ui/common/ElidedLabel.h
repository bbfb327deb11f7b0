#pragma once

#include <QLabel>
#include <QStringList>

// A label that never asks for more width than it is given: when its text is wider than itself
// it draws the text cut at a whole character and ended with "…" instead of clipping a glyph at
// its edge. text() keeps the whole text; shownText() is what is drawn at the current size. It
// is aligned by the widget's direction, whatever the direction its text starts with.
//
// With more than one line allowed, the text wraps (within a word only where the word fills a
// line alone) and as many whole lines are drawn as the label's height holds, up to that number.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    // 1 by default.
    void setMaximumLines(int lines);
    // Where one line is cut: at its end (the default) or in its middle, which keeps both ends.
    // Wrapped lines are cut at their end.
    void setElideMode(Qt::TextElideMode mode);
    int maximumLines() const { return m_maximumLines; }
    // Without wrapping, each of the text's own lines is one drawn line, cut with "…" at the
    // width. On by default.
    void setWrapping(bool wraps);
    // The first `units` of the text name who it is from: drawn on the first line, cut with "…"
    // to at most half of it, so the rest of the text still shows beside a long name.
    void setLeadLength(int units);

    // The drawn lines, joined by "\n".
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRect textRect() const;
    // The text with its lead cut, wrapped at that width into at most `lines` lines.
    QStringList wrappedLines(int width, int lines) const;
    // The lines drawn within that width and height: as many whole ones as the height holds.
    QStringList fittingLines(int width, int height) const;
    // The height one drawn line takes, with the fonts that draw its glyphs: a Chinese text in a
    // Latin font is drawn in a fallback font that is taller than the label's own.
    int lineHeight(const QString &line) const;
    // The lines' heights together.
    int blockHeight(const QStringList &lines) const;

    int m_maximumLines = 1;
    bool m_wraps = true;
    int m_leadLength = 0;
    Qt::TextElideMode m_elideMode = Qt::ElideRight;
};
