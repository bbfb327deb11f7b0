#pragma once

#include "ui/chat/PeerTextLabel.h"

#include <QFont>

// The text of a bubble: asks for the width of its longest line. QLabel's own hint for wrapped
// text is a guess that folds a short message into a narrow column; the bubble's maximum width
// still caps this hint, so only a line longer than that wraps.
class BubbleTextLabel : public PeerTextLabel
{
public:
    explicit BubbleTextLabel(QWidget *parent = nullptr);

    QSize sizeHint() const override;

private:
    int longestLineWidth() const;

    // The last measurement, for the text, format and font it was made with.
    mutable QString m_measuredText;
    mutable Qt::TextFormat m_measuredFormat = Qt::AutoText;
    mutable QFont m_measuredFont;
    mutable int m_measuredWidth = -1;
};
