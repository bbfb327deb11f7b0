#pragma once

#include <QListWidgetItem>

#include <limits>

// An item of the chat page's thread list, placed by its order number. The page moves rows by
// numbering the items anew and sorting the list once: an item keeps its row widget through a
// sort, where taking it out and putting it back would delete the widget.
class ThreadRowItem : public QListWidgetItem
{
public:
    static constexpr int Type = QListWidgetItem::UserType + 1;
    // The load-more row stays last.
    static constexpr int Last = std::numeric_limits<int>::max();

    ThreadRowItem() : QListWidgetItem(nullptr, Type) {}

    int order = 0;

    bool operator<(const QListWidgetItem &other) const override
    {
        if (other.type() != Type)
            return QListWidgetItem::operator<(other);
        return order < static_cast<const ThreadRowItem &>(other).order;
    }
};
