#pragma once

#include "ui/common/ElidedLabel.h"

// A page's or dialog's status line, which may carry what a service or a peer said: always
// plain text, on at most two wrapped lines cut with "…", so a long refusal never pushes the
// page's list aside. When the text is cut, its tooltip holds the whole of it, or as much
// as the screen shows.
class StatusLine : public ElidedLabel
{
    Q_OBJECT

public:
    static constexpr int Lines = 2;

    explicit StatusLine(QWidget *parent = nullptr);
    StatusLine(const QString &text, QWidget *parent);

    // Within the width of a few dozen characters, however long the text: the line takes the
    // width it is given rather than asking for its text's.
    QSize sizeHint() const override;

protected:
    bool event(QEvent *event) override;
};
