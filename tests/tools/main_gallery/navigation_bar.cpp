/*
 * Draws the tab bar once per theme, light then dark, each into its own PNG. Every pass sets the
 * theme, builds a new frame with four tabs, and sends the third tab an enter event just before the
 * grab.
 */
#include "Gallery.h"

#include "core/Theme.h"
#include "ui/main/NavigationBar.h"
#include "ui/main/NavigationTab.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QVBoxLayout>

using namespace Zorvanta;

// The tab bar with a "99+" badge on the first tab and the mouse over the third.
bool renderNavigationBar(const Gallery &gallery)
{
    // Results are joined with &=, so a failed light picture still lets the dark one be written.
    bool ok = true;
    for (const ThemeType theme : {Light, Dark}) {
        // Set before the widgets are built, so their constructors already see this theme.
        Theme::setTheme(theme);
        QWidget frame;
        frame.resize(420, 120);
        auto *layout = new QVBoxLayout(&frame);
        layout->addStretch(1);
        auto *bar = new NavigationBar(&frame);
        layout->addWidget(bar);

        const QList<QPair<QString, QString>> tabs = {{"chat.svg", "聊天"},
                                                     {"contact.svg", "通讯录"},
                                                     {"star.svg", "收藏"},
                                                     {"me.svg", "我"}};
        QList<NavigationTab *> made;
        for (const auto &tab : tabs) {
            made << new NavigationTab(QStringLiteral(":/icons/app/") + tab.first, tab.second);
            bar->addTab(made.last());
        }
        made.at(0)->setBadge(120);
        made.at(1)->setBadge(7);
        frame.show();
        Gallery::settle();
        // Mapping to global coordinates needs the tab in its final place, hence the show and
        // settle first.
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), made.at(2)->mapToGlobal(QPointF(10, 10)));
        QCoreApplication::sendEvent(made.at(2), &enter);
        ok &= gallery.grab(&frame, theme == Dark ? "navigation_bar_dark" : "navigation_bar_light");
    }
    return ok;
}
