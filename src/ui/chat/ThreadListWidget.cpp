#include "ui/chat/ThreadListWidget.h"

#include <QAbstractItemDelegate>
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
