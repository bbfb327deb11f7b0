#pragma once

#include <QListWidget>
#include <QPointer>

class ThreadListItem;

// The chat page's thread list: a list widget whose rows are widgets. Only the rows in view are
// shown: a row out of view is hidden, so what changes in it (a message arriving, a badge) marks
// nothing to paint, and a burst of changes costs in proportion to the rows it touches.
// The keyboard moves the current row, marked on its widget while the list has the focus, and
// Return or Enter asks for it to be opened.
class ThreadListWidget : public QListWidget
{
    Q_OBJECT

public:
    explicit ThreadListWidget(QWidget *parent = nullptr);

signals:
    void rowActivated(QListWidgetItem *item);

protected:
    // Places each row in view on its item and shows it; hides the others.
    void updateEditorGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    // The current row's widget carries the mark while the list has the focus; no other does.
    void markCurrentRow();

    QPointer<ThreadListItem> m_markedRow;
};
