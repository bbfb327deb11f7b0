#pragma once

#include <QList>
#include <QWidget>

class NavigationTab;
class QHBoxLayout;

// A row of NavigationTab widgets with one of them current; the first tab added becomes current.
class NavigationBar : public QWidget
{
    Q_OBJECT

public:
    explicit NavigationBar(QWidget *parent = nullptr);

    void addTab(NavigationTab *tab);
    void setCurrentIndex(int index);
    int currentIndex() const { return m_currentIndex; }

signals:
    void currentChanged(int index);

private:
    QList<NavigationTab *> m_tabs;
    int m_currentIndex = -1;
    QHBoxLayout *m_layout = nullptr;
};
