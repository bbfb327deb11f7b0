// The tab bar with a "99+" badge on the first tab and the mouse over the third.
#include "tests/tools/gallery/Gallery.h"

#include "ui/main/NavigationBar.h"
#include "ui/main/NavigationTab.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QVBoxLayout>

namespace {

// Draws the bar in whatever theme is set when it is called; it neither chooses nor changes one.
bool renderNavigationBar(const Gallery::Context &context)
{
    QWidget frame;
    frame.resize(420, 120);
    auto *layout = new QVBoxLayout(&frame);
    layout->addStretch(1);
    auto *bar = new NavigationBar(&frame);
    layout->addWidget(bar);

    const QList<QPair<QString, QString>> tabs = {
        {"chat.svg", "聊天"}, {"contact.svg", "通讯录"}, {"star.svg", "收藏"}, {"me.svg", "我"}};
    QList<NavigationTab *> made;
    for (const auto &tab : tabs) {
        made << new NavigationTab(QStringLiteral(":/icons/app/") + tab.first, tab.second);
        bar->addTab(made.last());
    }
    // A count of 120 is past 99 and brings up the capped badge, while 7 stays below the cap.
    made.at(0)->setBadge(120);
    made.at(1)->setBadge(7);
    frame.show();
    // Handles what show() left pending, so the third tab has its place before a point in it is
    // mapped to the screen.
    QCoreApplication::processEvents();
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), made.at(2)->mapToGlobal(QPointF(10, 10)));
    // sendEvent() delivers at once and does not take ownership, so the event can live on the stack
    // and the hover is in effect for the picture.
    QCoreApplication::sendEvent(made.at(2), &enter);
    return context.save(&frame, QStringLiteral("navigation_bar"));
}

} // namespace

ZV_GALLERY_SECTION("navigation", renderNavigationBar);
