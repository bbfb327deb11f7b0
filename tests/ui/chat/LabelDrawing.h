#pragma once

#include <QImage>
#include <QLabel>

// True when the label draws what a plain label of the same look and size draws for the text.
inline bool drawsAs(QLabel *label, const QString &text)
{
    QLabel reference(text);
    reference.setStyleSheet(label->styleSheet());
    reference.setFont(label->font());
    reference.setTextFormat(Qt::PlainText);
    reference.setAlignment(label->alignment());
    reference.resize(label->size());
    return label->grab().toImage() == reference.grab().toImage();
}
