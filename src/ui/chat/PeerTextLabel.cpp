/*
 * Replaces what QLabel copies from a selection, by key or by mouse, with the text
 * BubbleRender::copiedSelection() makes of it.
 */
#include "ui/chat/PeerTextLabel.h"

#include "ui/chat/BubbleRender.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>

PeerTextLabel::PeerTextLabel(QWidget *parent)
    : QLabel(parent)
{
}

void PeerTextLabel::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy) && hasSelectedText()) {
        QGuiApplication::clipboard()->setText(BubbleRender::copiedSelection(selectedText()));
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void PeerTextLabel::mouseReleaseEvent(QMouseEvent *event)
{
    // The base class goes first: it completes the selection and may put the raw text on the
    // selection clipboard, which is then overwritten.
    QLabel::mouseReleaseEvent(event);
    // Where a selection is a clipboard of its own (X11), it holds the same text.
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection() && hasSelectedText())
        clipboard->setText(BubbleRender::copiedSelection(selectedText()), QClipboard::Selection);
}
