/*
 * Keeps one tab of a row selected. A tab's click leads to setCurrentIndex, which moves the
 * selection and then announces the new index; the tabs do not select themselves.
 */
#include "ui/main/NavigationBar.h"

#include "ui/main/NavigationTab.h"

#include <QHBoxLayout>

NavigationBar::NavigationBar(QWidget *parent)
    : QWidget(parent)
{
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    setObjectName(QStringLiteral("navigationContainer"));
    // A plain QWidget subclass paints no style-sheet background without this.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("\n        QWidget#navigationContainer {\n            background-color: #F7F7F7;\n"
                                 "            border-top: 1px solid #EDEDED;\n        }\n    "));
}

void NavigationBar::addTab(NavigationTab *tab)
{
    if (!tab)
        return;
    m_tabs.append(tab);
    m_layout->addWidget(tab);
    connect(tab, &NavigationTab::clicked, this, [this, tab] {
        const int index = int(m_tabs.indexOf(tab));
        if (index >= 0)
            setCurrentIndex(index);
    });
    // Selecting the first tab emits currentChanged(0) from inside addTab, so a listener must be
    // connected before that.
    if (m_tabs.size() == 1)
        setCurrentIndex(0);
}

void NavigationBar::setCurrentIndex(int index)
{
    // Repeating the current index emits nothing.
    if (index < 0 || index >= m_tabs.size() || index == m_currentIndex)
        return;
    // No tab is selected before the first choice, when the index is -1.
    if (m_currentIndex >= 0)
        m_tabs.at(m_currentIndex)->setSelected(false);
    m_currentIndex = index;
    m_tabs.at(index)->setSelected(true);
    emit currentChanged(index);
}
