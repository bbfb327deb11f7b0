#include "ui/chat/NoticeLabel.h"

NoticeLabel::NoticeLabel(QWidget *parent)
    : PeerTextLabel(parent)
{
}

QSize NoticeLabel::minimumSizeHint() const
{
    // Not a minimum width of the widget: a word-wrapped label takes that as the width to wrap
    // its text at, and would fold every notice into a column of that width.
    QSize size = QLabel::minimumSizeHint();
    size.setWidth(qMin(size.width(), 1));
    return size;
}
