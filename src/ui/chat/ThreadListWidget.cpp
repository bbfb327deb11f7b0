#include "ui/chat/ThreadListWidget.h"

#include "ui/chat/ThreadListItem.h"

#include <QAbstractItemDelegate>
#include <QKeyEvent>
#include <QStyleOptionViewItem>

ThreadListWidget::ThreadListWidget(QWidget *parent)
    : QListWidget(parent)
{
}

void ThreadListWidget::updateEditorGeometries()
{
    // The base class shows every row widget, in view or not, on each layout.
    const QRect view = viewport()->rect();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    for (int i = 0; i < count(); ++i) {
        QListWidgetItem *listItem = item(i);
        QWidget *row = itemWidget(listItem);
        if (!row)
            continue;
        const QRect rect = visualItemRect(listItem);
        if (!rect.isValid() || !rect.intersects(view)) {
            if (!row->isHidden())
                row->hide();
            continue;
        }
        option.rect = rect;
        const QModelIndex index = indexFromItem(listItem);
        if (QAbstractItemDelegate *delegate = itemDelegateForIndex(index))
            delegate->updateEditorGeometry(row, option, index);
        else
            row->setGeometry(rect);
        if (row->isHidden())
            row->show();
    }
}

void ThreadListWidget::scrollContentsBy(int dx, int dy)
{
    QListWidget::scrollContentsBy(dx, dy);
    updateEditorGeometries();
}

void ThreadListWidget::keyPressEvent(QKeyEvent *event)
{
    // Qt's views leave Return to an editor on macOS and report it as activation elsewhere: here
    // both keys open the current row everywhere.
    const bool opens = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    QListWidgetItem *item = currentItem();
    if (opens && item && (item->flags() & Qt::ItemIsEnabled)) {
        event->accept();
        emit rowActivated(item);
        return;
    }
    QListWidget::keyPressEvent(event);
}

void ThreadListWidget::focusInEvent(QFocusEvent *event)
{
    QListWidget::focusInEvent(event);
    markCurrentRow();
}

void ThreadListWidget::focusOutEvent(QFocusEvent *event)
{
    QListWidget::focusOutEvent(event);
    markCurrentRow();
}

void ThreadListWidget::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QListWidget::currentChanged(current, previous);
    markCurrentRow();
}

void ThreadListWidget::markCurrentRow()
{
    QListWidgetItem *item = hasFocus() ? currentItem() : nullptr;
    ThreadListItem *row = item ? qobject_cast<ThreadListItem *>(itemWidget(item)) : nullptr;
    if (m_markedRow && m_markedRow != row)
        m_markedRow->setCurrent(false);
    m_markedRow = row;
    if (row)
        row->setCurrent(true);
}
