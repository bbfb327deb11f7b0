/*
 * Finds the visible windows among a widget's descendants and closes them innermost first, sparing
 * the log viewer and whatever hangs under it.
 */
#include "ui/common/UserWindows.h"

#include "core/LogWindow.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace {

bool belongsToTheLog(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (qobject_cast<const Zorvanta::LogWindow *>(w))
            return true;
    }
    return false;
}

} // namespace

void UserWindows::closeAll(QWidget *window)
{
    if (!window)
        return;
    // Closing one window can delete others in the list; their guarded pointers then turn null, and
    // the loop below skips them.
    QList<QPointer<QWidget>> open;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (widget->isWindow() && widget->isVisible() && !belongsToTheLog(widget))
            open.append(widget);
    }
    // Children come after their parents: the innermost closes first.
    std::reverse(open.begin(), open.end());
    for (const QPointer<QWidget> &widget : std::as_const(open)) {
        if (widget && widget->isVisible())
            widget->close();
    }
}
