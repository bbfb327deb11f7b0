#pragma once

#include <QLabel>

// A one-line label that, when its text is wider than itself, draws the text cut at a whole
// character and ended with "…" instead of clipping a glyph at its edge. text() keeps the
// whole text; shownText() is what is drawn at the current width.
class ElidedLabel : public QLabel
{
public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRect textRect() const;
};
