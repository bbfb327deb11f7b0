#pragma once

#include <QListWidget>

// The chat page's thread list: a list widget whose rows are widgets. Only the rows in view are
// shown: a row out of view is hidden, so what changes in it (a message arriving, a badge) marks
// nothing to paint, and a burst of changes costs in proportion to the rows it touches.
class ThreadListWidget : public QListWidget
{
    Q_OBJECT

public:
    explicit ThreadListWidget(QWidget *parent = nullptr);

protected:
    // Places each row in view on its item and shows it; hides the others.
    void updateEditorGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
};
