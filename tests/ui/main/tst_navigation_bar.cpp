/*
 * Checks that a NavigationBar keeps one of its NavigationTab widgets selected, and how a tab draws
 * its icon, text, badge and hover colour. Tests act through addTab, setCurrentIndex, mouse clicks
 * and hand-made hover events, then read the tabs' inner labels and the counts of signals. Tests
 * build their own widgets and share no changing state, so their order doesn't matter. The bar
 * becomes the parent of an added tab, which is why tabs made with new are not deleted here.
 */
#include "ui/main/NavigationBar.h"
#include "ui/main/NavigationTab.h"

#include <QEnterEvent>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Compared as whole strings with the label's style sheet, so spacing and letter case must match
// the widget's text exactly.
const QString SelectedStyle = "color: #06A351; font-size: 11px;";
const QString NormalStyle = "color: #7F7F7F; font-size: 11px;";
const QString HoverStyle = "color: #191919; font-size: 11px;";

// Gives null if the tab has no label of that name, and callers use the result unchecked.
QLabel *part(const NavigationTab *tab, const char *name)
{
    return tab->findChild<QLabel *>(QLatin1String(name));
}

// A bar of three tabs with a spy on every signal, as a caller would watch it.
struct ThreeTabs
{
    // Members are destroyed in reverse order, so the spies go first and the bar, which deletes its
    // tabs, goes last.
    NavigationBar bar;
    QList<NavigationTab *> tabs;
    QList<std::shared_ptr<QSignalSpy>> selectedSpies;
    std::unique_ptr<QSignalSpy> currentSpy;

    ThreeTabs()
    {
        for (const char *text : {"聊天", "通讯录", "我"}) {
            auto *tab = new NavigationTab(QString(), QString::fromUtf8(text));
            bar.addTab(tab);
            tabs << tab;
            // The spy is attached after addTab, so the selection signal from adding the first tab
            // isn't counted. The bar's spy likewise comes after the loop, and a test starts with
            // tab 0 selected and its counts at zero.
            selectedSpies << std::make_shared<QSignalSpy>(tab, &NavigationTab::selectedChanged);
        }
        currentSpy = std::make_unique<QSignalSpy>(&bar, &NavigationBar::currentChanged);
        bar.resize(360, 60);
        bar.show();
    }

    // One flag per tab in bar order, so a single comparison shows that the right tab is on and the
    // others are off.
    QList<bool> selection() const
    {
        QList<bool> result;
        for (const NavigationTab *tab : tabs)
            result << tab->isSelected();
        return result;
    }
    int selectionSignals() const
    {
        int n = 0;
        for (const auto &spy : selectedSpies)
            n += int(spy->count());
        return n;
    }
};

// Sends the event straight to the widget, which handles it before the call returns. The real mouse
// pointer doesn't have to move.
void hover(QWidget *widget, bool enter)
{
    if (enter) {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(widget, &event);
    } else {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(widget, &event);
    }
}

} // namespace

class NavigationBarTest : public QObject
{
    Q_OBJECT

private slots:
    void newTabShowsItsIconScaledAndNoBadge();
    void badge_data();
    void badge();
    void firstTabAddedBecomesCurrentOnly();
    void setCurrentIndex_data();
    void setCurrentIndex();
    void clickSelectsAndClickingTheCurrentTabEmitsNothing();
    void hoverDarkensOnlyATabThatIsNotSelected();
    void nullTabIsIgnored();
};

void NavigationBarTest::newTabShowsItsIconScaledAndNoBadge()
{
    QTemporaryDir dir;
    QImage wide(48, 24, QImage::Format_ARGB32);
    wide.fill(Qt::red);
    const QString path = dir.filePath("wide.png");
    QVERIFY(wide.save(path));

    NavigationTab tab(path, "聊天");
    QCOMPARE(part(&tab, "iconLabel")->size(), QSize(24, 24));
    // The 48 by 24 image is halved to fit the 24 by 24 label and keeps its proportions, which
    // gives 24 by 12.
    QCOMPARE(part(&tab, "iconLabel")->pixmap().size(), QSize(24, 12));
    QCOMPARE(part(&tab, "label")->text(), QString("聊天"));
    QCOMPARE(part(&tab, "label")->styleSheet(), NormalStyle);
    QVERIFY(part(&tab, "badgeLabel")->isHidden());
    QVERIFY(!tab.isSelected());
    QCOMPARE(tab.height(), 60);
    QCOMPARE(tab.property("selected").toBool(), false);

    // A path without a file must give a tab with no picture, not a failure.
    NavigationTab missing(dir.filePath("none.png"), "我");
    QVERIFY(part(&missing, "iconLabel")->pixmap().isNull());
}

// The rows sit around the limits: 0 and below hide the badge, 99 is the last count shown as it is,
// and 100 already becomes "99+".
void NavigationBarTest::badge_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero hides") << 0 << false << "";
    QTest::newRow("negative hides") << -3 << false << "";
    QTest::newRow("one") << 1 << true << "1";
    QTest::newRow("seven") << 7 << true << "7";
    QTest::newRow("ninety-nine") << 99 << true << "99";
    QTest::newRow("hundred") << 100 << true << "99+";
    QTest::newRow("thousand") << 1000 << true << "99+";
}

void NavigationBarTest::badge()
{
    QFETCH(int, count);
    QFETCH(bool, shown);
    QFETCH(QString, text);

    NavigationTab tab(QString(), "聊天");
    tab.resize(80, 60);
    tab.show();
    tab.setBadge(5); // a count that was showing must go away for the hiding rows
    tab.setBadge(count);
    QLabel *badge = part(&tab, "badgeLabel");
    QCOMPARE(badge->isVisible(), shown);
    if (shown) {
        QCOMPARE(badge->text(), text);
        // Even the widest text, "99+", has to stay inside the 80 by 60 tab.
        QVERIFY(tab.rect().contains(badge->geometry()));
    }
    // In the hiding rows the badge is already hidden here, so clearing it twice must do no harm.
    tab.clearBadge();
    QVERIFY(!badge->isVisible());
}

void NavigationBarTest::firstTabAddedBecomesCurrentOnly()
{
    NavigationBar bar;
    QCOMPARE(bar.objectName(), QString("navigationContainer"));
    QCOMPARE(bar.currentIndex(), -1);
    QSignalSpy current(&bar, &NavigationBar::currentChanged);

    auto *first = new NavigationTab(QString(), "聊天");
    bar.addTab(first);
    QCOMPARE(current.count(), 1);
    // takeFirst also empties the spy, so the count of 0 after the second tab means that no new
    // signal came.
    QCOMPARE(current.takeFirst().at(0).toInt(), 0);
    QVERIFY(first->isSelected());
    QCOMPARE(part(first, "label")->styleSheet(), SelectedStyle);

    auto *second = new NavigationTab(QString(), "我");
    bar.addTab(second);
    QCOMPARE(current.count(), 0);
    QVERIFY(first->isSelected());
    QVERIFY(!second->isSelected());
    QCOMPARE(second->parentWidget(), &bar);
}

// The bar starts at tab 0 and valid indexes run from 0 to 2. The values -1 and 3 lie just outside
// and must change nothing.
void NavigationBarTest::setCurrentIndex_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QList<bool>>("selection");
    QTest::newRow("another tab") << 2 << QList<bool>{false, false, true};
    QTest::newRow("the current one") << 0 << QList<bool>{true, false, false};
    QTest::newRow("negative") << -1 << QList<bool>{true, false, false};
    QTest::newRow("the tab count") << 3 << QList<bool>{true, false, false};
}

void NavigationBarTest::setCurrentIndex()
{
    QFETCH(int, index);
    QFETCH(QList<bool>, selection);

    ThreeTabs t;
    t.bar.setCurrentIndex(index);
    QCOMPARE(t.selection(), selection);
    // Derived from the expected flags: index 2 gives a different selection, so the bar must report
    // 2. Index 3 leaves the flags as they were, so the bar must still report 0.
    const bool moved = selection != QList<bool>{true, false, false};
    QCOMPARE(t.bar.currentIndex(), moved ? index : 0);
    // Returning here also keeps -1 and 3 away from the at(index) calls below, which would be out
    // of range.
    if (!moved) {
        QCOMPARE(t.currentSpy->count(), 0);
        QCOMPARE(t.selectionSignals(), 0);
        return;
    }
    // The old tab lets go before the new one takes over, then the bar reports it.
    QCOMPARE(t.selectedSpies.at(0)->count(), 1);
    QCOMPARE(t.selectedSpies.at(0)->first().at(0).toBool(), false);
    QCOMPARE(t.selectedSpies.at(index)->count(), 1);
    QCOMPARE(t.selectedSpies.at(index)->first().at(0).toBool(), true);
    QCOMPARE(t.currentSpy->count(), 1);
    QCOMPARE(t.currentSpy->first().at(0).toInt(), index);
    QCOMPARE(part(t.tabs.at(0), "label")->styleSheet(), NormalStyle);
    QCOMPARE(part(t.tabs.at(index), "label")->styleSheet(), SelectedStyle);
}

void NavigationBarTest::clickSelectsAndClickingTheCurrentTabEmitsNothing()
{
    ThreeTabs t;
    QSignalSpy clicked(t.tabs.at(1), &NavigationTab::clicked);
    // Nothing here calls setCurrentIndex, so the bar has to react to the tab's click by itself.
    QTest::mouseClick(t.tabs.at(1), Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(t.selection(), (QList<bool>{false, true, false}));
    QCOMPARE(t.currentSpy->count(), 1);

    // The clicked spy is not cleared, so it reaches 2: the tab still reports the second click, but
    // the selection doesn't signal again.
    t.currentSpy->clear();
    for (const auto &spy : t.selectedSpies)
        spy->clear();
    QTest::mouseClick(t.tabs.at(1), Qt::LeftButton);
    QCOMPARE(clicked.count(), 2);
    QCOMPARE(t.currentSpy->count(), 0);
    QCOMPARE(t.selectionSignals(), 0);
}

void NavigationBarTest::hoverDarkensOnlyATabThatIsNotSelected()
{
    ThreeTabs t;
    // Tab 0 is selected from the start, so neither entering nor leaving may change its colour.
    hover(t.tabs.at(0), true);
    QCOMPARE(part(t.tabs.at(0), "label")->styleSheet(), SelectedStyle);
    hover(t.tabs.at(0), false);
    QCOMPARE(part(t.tabs.at(0), "label")->styleSheet(), SelectedStyle);

    hover(t.tabs.at(2), true);
    QCOMPARE(part(t.tabs.at(2), "label")->styleSheet(), HoverStyle);
    hover(t.tabs.at(2), false);
    QCOMPARE(part(t.tabs.at(2), "label")->styleSheet(), NormalStyle);

    // Selected while hovered: the selection's colour wins, and leaving keeps it.
    hover(t.tabs.at(1), true);
    t.bar.setCurrentIndex(1);
    QCOMPARE(part(t.tabs.at(1), "label")->styleSheet(), SelectedStyle);
    hover(t.tabs.at(1), false);
    QCOMPARE(part(t.tabs.at(1), "label")->styleSheet(), SelectedStyle);
}

// A null tab must leave the bar empty, with no signal and the index at -1, so the next real tab
// still counts as the first.
void NavigationBarTest::nullTabIsIgnored()
{
    NavigationBar bar;
    QSignalSpy current(&bar, &NavigationBar::currentChanged);
    bar.addTab(nullptr);
    QCOMPARE(current.count(), 0);
    QCOMPARE(bar.currentIndex(), -1);
    auto *tab = new NavigationTab(QString(), "聊天");
    bar.addTab(tab);
    QCOMPARE(bar.currentIndex(), 0); // the null tab took no place in the list
}

// The test class is defined in this .cpp file, so its moc output is included below it.
QTEST_MAIN(NavigationBarTest)
#include "tst_navigation_bar.moc"
