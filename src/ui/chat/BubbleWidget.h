#pragma once

#include <QColor>
#include <QWidget>

// The painted bubble behind a message's content: a rounded body and, on one side, a small
// tail. The bubble row writes the three fields and then calls update().
class BubbleWidget : public QWidget
{
public:
    enum TailSide { NoTail = 0, LeftTail = 1, RightTail = 2 };

    explicit BubbleWidget(QWidget *parent = nullptr);

    int m_tailSide = NoTail;
    QColor m_fillColor{0xFF, 0xFF, 0xFF};
    // Drawn as a 1-pixel outline only when not fully transparent.
    QColor m_borderColor{Qt::transparent};

protected:
    void paintEvent(QPaintEvent *event) override;
};
