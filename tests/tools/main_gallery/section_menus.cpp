// The settings menu below its button, the tray menu and the about box; then, after a sign-out
// whose sign-in dialog was cancelled, both menus and the window with nobody signed in.
#include "tests/tools/gallery/Gallery.h"
#include "tests/tools/main_gallery/SampleWindow.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>

namespace {

bool saveOpenMenu(const Gallery::Context &context, QMenu *menu, const QString &name)
{
    if (!menu || !QTest::qWaitForWindowExposed(menu))
        return false;
    QTest::qWait(50);
    const bool ok = context.saveShown(menu, name);
    menu->hide();
    return ok;
}

bool renderMenus(const Gallery::Context &context)
{
    SampleWindow sample(context);
    MainWindow &window = *sample.window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;

    sample.signInThroughSession();
    auto *settingsMenu = window.findChild<QMenu *>(QString(), Qt::FindDirectChildrenOnly);
    QToolButton *settings = sample.settingsButton();
    settings->click();
    bool ok = saveOpenMenu(context, settingsMenu, "settings_menu");

    auto *tray = window.findChild<QSystemTrayIcon *>();
    if (!tray)
        return false;
    tray->contextMenu()->popup(QPoint(200, 200));
    ok &= saveOpenMenu(context, tray->contextMenu(), "tray_menu");

    {
        // The window's own about text, in the box the window shows.
        window.findChild<QAction *>(QStringLiteral("actionAbout"))->trigger();
        QMessageBox box(&window);
        box.setWindowTitle(sample.shownTitle);
        box.setText(sample.shownText);
        box.setIconPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48));
        ok &= context.save(&box, QStringLiteral("about_box"));
    }

    if (!sample.signOutAndCancel())
        return false;
    tray->contextMenu()->popup(QPoint(200, 200));
    ok &= saveOpenMenu(context, tray->contextMenu(), "tray_menu_signed_out");
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    sample.navButton(3)->click();
    ok &= context.save(&window, QStringLiteral("window_signed_out"));
    settings->click();
    ok &= saveOpenMenu(context, settingsMenu, "settings_menu_signed_out");
    return ok;
}

} // namespace

ZV_GALLERY_SECTION("menus", renderMenus);
