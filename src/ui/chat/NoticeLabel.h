#pragma once

#include "ui/chat/PeerTextLabel.h"

// The centred, word-wrapped text of a notice row. It never asks for more width than its row
// has: the column stays the view's width, and the text wraps inside it.
class NoticeLabel : public PeerTextLabel
{
public:
    explicit NoticeLabel(QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;
};
