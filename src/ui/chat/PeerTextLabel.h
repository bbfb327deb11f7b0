#pragma once

#include <QLabel>

// A selectable label that shows a peer's text as BubbleRender made it: marks where a run too
// long for a line may break. A selection is copied as the peer sent it, without those marks.
class PeerTextLabel : public QLabel
{
public:
    explicit PeerTextLabel(QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};
