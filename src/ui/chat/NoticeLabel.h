#pragma once

#include <QLabel>

// The centred, word-wrapped text of a notice row. It never asks for more width than its row
// has: a run that no line break can split (a long number from the service) is cut at the row's
// edge rather than widening the chat column past the view.
class NoticeLabel : public QLabel
{
public:
    explicit NoticeLabel(QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;
};
