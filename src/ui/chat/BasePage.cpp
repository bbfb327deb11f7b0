/*
 * Builds a title bar above a stretching content widget and colours both from the theme. The
 * constructor creates the widgets once; a theme change event later re-runs only the styling on
 * those same widgets. The setters and the styling use the widget pointers without a null check, so
 * they rely on setupUI() having run first.
 */
#include "ui/chat/BasePage.h"

#include "core/Theme.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

using namespace Zorvanta;

BasePage::BasePage(QWidget *parent)
    : QWidget(parent)
{
    // Inside the base constructor this always reaches BasePage::setupUI.
    setupUI();
}

void BasePage::setupUI()
{
    // Passing this installs the layout on the page. A widget accepts only one layout, so running
    // this function a second time would not replace the first.
    m_mainLayout = new QVBoxLayout(this);
    m_mainLayout->setContentsMargins(0, 0, 0, 0);
    m_mainLayout->setSpacing(0);

    m_titleLabel = new QLabel(this);
    m_titleLabel->setObjectName(QStringLiteral("pageTitleLabel"));
    m_titleLabel->setProperty("windowDragZone", true);
    m_titleLabel->setFixedHeight(60);

    m_contentWidget = new QWidget(this);
    m_contentWidget->setObjectName(QStringLiteral("pageContent"));

    m_mainLayout->addWidget(m_titleLabel, 0);
    m_mainLayout->addWidget(m_contentWidget, 1);

    applyThemeStyles();
}

void BasePage::applyThemeStyles()
{
    // The object name in the selector keeps these rules off child widgets, which would otherwise
    // inherit them.
    m_titleLabel->setStyleSheet(QStringLiteral("QLabel#pageTitleLabel {"
                                               " background-color: %1;"
                                               " color: %2;"
                                               " font-size: 17px;"
                                               " font-weight: 600;"
                                               " padding: 12px 20px;"
                                               " border-bottom: 1px solid %3; }")
                                    .arg(Theme::panelBackground(), Theme::primaryTextColor(),
                                         Theme::borderColor()));
    m_contentWidget->setStyleSheet(
        QStringLiteral("QWidget#pageContent { background-color: %1; }").arg(Theme::pageBackground()));
}

bool BasePage::event(QEvent *event)
{
    // The event still goes on to QWidget, so the base handling is kept.
    if (event->type() == Theme::themeChangeEvent())
        applyThemeStyles();
    return QWidget::event(event);
}

void BasePage::setTitle(const QString &title)
{
    m_title = title;
    m_titleLabel->setText(title);
}

void BasePage::showHeader(bool visible)
{
    m_headerVisible = visible;
    m_titleLabel->setVisible(visible);
}

void BasePage::onPageActivated()
{
}

void BasePage::onPageDeactivated()
{
}
