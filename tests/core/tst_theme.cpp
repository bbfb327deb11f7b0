/*
 * Exercises the process-wide theme: which theme is current, the style sheet set on the
 * application, the event sent to widgets on a switch, and how the desktop's own appearance is
 * read. Qt Test runs the slots in one process, so the applied theme and sheet carry over from one
 * test to the next. The first test depends on a fresh process, and later ones set the theme they
 * start from. Functions ending in _data fill rows which the matching test fetches. Two helper
 * classes count what widgets hear, and a parser reduces a sheet to its selectors.
 */
#include "core/Theme.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QtTest>

#include <memory>
#include <vector>

using namespace Zorvanta;

namespace {

// Counts theme-change events. Probes sharing a pool: the first one to handle the event
// deletes all the others, wherever they sit in the application's widget list.
class ThemeProbe : public QWidget
{
public:
    int received = 0;
    // Borrowed from the test, which must keep the list alive while probes can still handle events.
    // Null means the probe just counts.
    QList<QPointer<QWidget>> *pool = nullptr;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == Theme::themeChangeEvent()) {
            ++received;
            if (pool) {
                // Work on a copy and empty the shared list before deleting anything, so a probe
                // that handles the event later finds nothing left to delete. QPointer entries turn
                // null when their widget dies, and deleting null does nothing.
                const QList<QPointer<QWidget>> others = *pool;
                pool->clear();
                for (const QPointer<QWidget> &w : others) {
                    // Deleting the parent would also delete this probe while its handler is still
                    // running, so a child spares its parent as well as itself.
                    if (w != this && w != parentWidget())
                        delete w.data();
                }
            }
            return true;
        }
        return QWidget::event(e);
    }
};

// Counts the font, palette and style change notices one widget hears.
class NoticeCounter : public QObject
{
public:
    // A type that was not heard has no entry, and value() then reads as 0.
    QMap<QEvent::Type, int> heard;

protected:
    // Sees events before the watched widget does. Returning false lets them through, so counting
    // does not stop the widget from taking on its new look.
    bool eventFilter(QObject *, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::FontChange || type == QEvent::PaletteChange || type == QEvent::StyleChange)
            ++heard[type];
        return false;
    }
};

// Lists the text in front of each brace block, in sheet order: "QLabel { color: red; } QMenu { }"
// gives "QLabel", "QMenu". Comparing two such lists compares rules while ignoring their
// declarations.
QStringList selectors(const QString &sheet)
{
    QStringList result;
    static const QRegularExpression rule(QStringLiteral("([^{}]+)\\{[^}]*\\}"));
    auto it = rule.globalMatch(sheet);
    while (it.hasNext()) {
        QString selector = it.next().captured(1);
        selector.remove(QRegularExpression(QStringLiteral("/\\*.*\\*/")));
        result << selector.trimmed();
    }
    return result;
}

} // namespace

// Qt Test calls the private slots in declaration order, so moving a slot changes the state that
// the following tests inherit.
class ThemeTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    // Runs first: the process starts with no sheet applied.
    void firstLightApplyStylesAndNotifies();
    void repeatedThemeSendsNothing();
    void switchingAppliesTheOtherSheet();
    void colourAccessorsFollowTheTheme_data();
    void colourAccessorsFollowTheTheme();
    void applyModeMapsWords_data();
    void applyModeMapsWords();
    void systemThemeFromAppearanceName_data();
    void systemThemeFromAppearanceName();
    void systemThemeFollowsTheDesktopPalette_data();
    void systemThemeFollowsTheDesktopPalette();
    void themeChangeEventTypeIsStable();
    void themeEventSurvivesHandlerDeletingWidgets();
    void aSwitchTellsEachWidgetOfItsNewLookOnce();
    void sheetsShareTheirRulesAndDifferInTheirDetails();
    void styledLineEditTakesThemeColours_data();
    void styledLineEditTakesThemeColours();
};

void ThemeTest::cleanup()
{
    // Runs after each test and each data row. It drops the reader a row installed; the desktop
    // palette test installs none and relies on that. The theme itself is left as the test set it.
    Theme::setSystemAppearanceReader({});
}

void ThemeTest::firstLightApplyStylesAndNotifies()
{
    // Light is reported as current before any sheet is set. Asking for Light below must therefore
    // still apply the sheet and notify, although the current theme does not change.
    QCOMPARE(Theme::getCurrentTheme(), Light);
    QVERIFY(qApp->styleSheet().isEmpty());
    QVERIFY(!qApp->property("zorvantaThemeApplied").toBool());

    ThemeProbe probe;
    Theme::setTheme(Light);

    QCOMPARE(qApp->styleSheet(), Theme::getStyleSheet(false));
    QVERIFY(qApp->property("zorvantaThemeApplied").toBool());
    QCOMPARE(probe.received, 1);
    QVERIFY(!Theme::isDarkTheme());
}

void ThemeTest::repeatedThemeSendsNothing()
{
    Theme::setTheme(Light);
    // Created after the first call, so its count covers the repeated call alone.
    ThemeProbe probe;
    // A marker sheet: if the repeated call set the theme's sheet again, this one would be
    // overwritten.
    qApp->setStyleSheet(QStringLiteral("QWidget { color: red; }"));

    Theme::setTheme(Light);

    QCOMPARE(probe.received, 0);
    QCOMPARE(qApp->styleSheet(), QStringLiteral("QWidget { color: red; }"));
    // Put back by hand, since setting Light again would leave the red sheet in place for the tests
    // that follow.
    qApp->setStyleSheet(Theme::getStyleSheet(false));
}

void ThemeTest::switchingAppliesTheOtherSheet()
{
    Theme::setTheme(Light);
    ThemeProbe a;
    ThemeProbe b;
    // An ordinary child under a probe: its own event must not be counted by the parent as well.
    // Declared after its parent, it is destroyed first and so is not deleted twice.
    QLabel child(&a);

    Theme::setTheme(Dark);
    QCOMPARE(Theme::getCurrentTheme(), Dark);
    QVERIFY(Theme::isDarkTheme());
    QCOMPARE(qApp->styleSheet(), Theme::getStyleSheet(true));
    QCOMPARE(a.received, 1);
    QCOMPARE(b.received, 1);

    Theme::setTheme(Light);
    QCOMPARE(qApp->styleSheet(), Theme::getStyleSheet(false));
    // The count runs on from the first switch: one for Dark, one for Light.
    QCOMPARE(a.received, 2);
}

void ThemeTest::colourAccessorsFollowTheTheme_data()
{
    QTest::addColumn<int>("theme");
    QTest::addColumn<QStringList>("colours");

    QTest::newRow("light") << int(Light)
                           << QStringList{"#F7F7F7", "#FFFFFF", "#E1E1E1", "#F1F1F1", "#E5E5E5",
                                          "#F0F0F0", "#191919", "#7F7F7F", "#7F7F7F"};
    QTest::newRow("dark") << int(Dark)
                          << QStringList{"#161616", "#1E1E1E", "#3A3A3A", "#2E2E2E", "#333333",
                                         "#2A2A2A", "#E5E5E5", "#9E9E9E", "#858585"};
}

void ThemeTest::colourAccessorsFollowTheTheme()
{
    QFETCH(int, theme);
    QFETCH(QStringList, colours);

    Theme::setTheme(static_cast<ThemeType>(theme));
    // The order must match the colour lists in the rows, position by position. Secondary and
    // tertiary text share #7F7F7F in the light row, so only the dark row (#9E9E9E, #858585) would
    // reveal the two swapped.
    const QStringList actual{Theme::pageBackground(),     Theme::panelBackground(),
                             Theme::itemSelectedBackground(), Theme::itemHoverBackground(),
                             Theme::borderColor(),        Theme::separatorColor(),
                             Theme::primaryTextColor(),   Theme::secondaryTextColor(),
                             Theme::tertiaryTextColor()};
    QCOMPARE(actual, colours);
}

void ThemeTest::applyModeMapsWords_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("system");
    QTest::addColumn<int>("expected");

    QTest::newRow("dark") << "dark" << "" << int(Dark);
    QTest::newRow("light on a dark system") << "light" << "Dark" << int(Light);
    QTest::newRow("system, dark") << "system" << "Dark" << int(Dark);
    QTest::newRow("system, light") << "system" << "" << int(Light);
    QTest::newRow("capitalised Dark follows a light system") << "Dark" << "" << int(Light);
    // Mode words are matched with their case: "LIGHT" is not "light", so the system's "dark"
    // decides.
    QTest::newRow("capitalised LIGHT follows a dark system") << "LIGHT" << "dark" << int(Dark);
    QTest::newRow("empty follows the system") << "" << "Dark" << int(Dark);
}

void ThemeTest::applyModeMapsWords()
{
    QFETCH(QString, mode);
    QFETCH(QString, system);
    QFETCH(int, expected);

    // Start from the opposite theme, so that a row passes only if applyMode really switches: a row
    // expecting Dark begins in Light.
    Theme::setTheme(expected == Dark ? Light : Dark);
    // Captured by value because the reader stays installed after this function returns, until
    // cleanup replaces it.
    Theme::setSystemAppearanceReader([system] { return system; });
    Theme::applyMode(mode);
    QCOMPARE(int(Theme::getCurrentTheme()), expected);
    QCOMPARE(qApp->styleSheet(), Theme::getStyleSheet(expected == Dark));
}

void ThemeTest::systemThemeFromAppearanceName_data()
{
    QTest::addColumn<QString>("appearance");
    QTest::addColumn<int>("expected");

    QTest::newRow("Dark") << "Dark" << int(Dark);
    QTest::newRow("upper case") << "DARK" << int(Dark);
    QTest::newRow("lower case") << "dark" << int(Dark);
    QTest::newRow("absent") << "" << int(Light);
    QTest::newRow("Light") << "Light" << int(Light);
    // Case is ignored but spaces are not trimmed, so this name does not count as dark.
    QTest::newRow("dark with space") << "dark " << int(Light);
}

void ThemeTest::systemThemeFromAppearanceName()
{
    QFETCH(QString, appearance);
    QFETCH(int, expected);

    Theme::setSystemAppearanceReader([appearance] { return appearance; });
    QCOMPARE(int(Theme::detectSystemTheme()), expected);
}

void ThemeTest::systemThemeFollowsTheDesktopPalette_data()
{
    QTest::addColumn<QColor>("window");
    QTest::addColumn<QColor>("text");
    // The theme the application itself wears, kept apart from the desktop colours so that the two
    // can disagree.
    QTest::addColumn<int>("appliedTheme");
    QTest::addColumn<int>("expected");

    QTest::newRow("light desktop") << QColor("#EFEFEF") << QColor("#000000") << int(Light) << int(Light);
    QTest::newRow("dark desktop") << QColor("#202020") << QColor("#F0F0F0") << int(Light) << int(Dark);
    // Our own dark sheet must not be mistaken for a dark desktop.
    QTest::newRow("light desktop under the dark sheet") << QColor("#EFEFEF") << QColor("#000000") << int(Dark)
                                                        << int(Light);
}

void ThemeTest::systemThemeFollowsTheDesktopPalette()
{
    QFETCH(QColor, window);
    QFETCH(QColor, text);
    QFETCH(int, appliedTheme);
    QFETCH(int, expected);

    // The application palette is shared by the whole process, so it is kept here and put back at
    // the end.
    const QPalette saved = QGuiApplication::palette();
    QPalette desktop = saved;
    desktop.setColor(QPalette::Window, window);
    desktop.setColor(QPalette::WindowText, text);
    QGuiApplication::setPalette(desktop);
    // Applied after the desktop palette is in place, so detection runs with both the desktop's
    // colours and our sheet in effect.
    Theme::setTheme(static_cast<ThemeType>(appliedTheme));

    QCOMPARE(int(Theme::detectSystemTheme()), expected);

    QGuiApplication::setPalette(saved);
    Theme::setTheme(Light);
}

void ThemeTest::themeChangeEventTypeIsStable()
{
    const QEvent::Type type = Theme::themeChangeEvent();
    // The range Qt reserves for custom events; it starts at 1000.
    QVERIFY(type >= QEvent::User && type <= QEvent::MaxUser);
    QCOMPARE(Theme::themeChangeEvent(), type);
    // Nobody registered first, so the hint is granted.
    QCOMPARE(int(type), 1001);
}

void ThemeTest::themeEventSurvivesHandlerDeletingWidgets()
{
    Theme::setTheme(Light);
    QList<QPointer<QWidget>> pool;
    QList<QPointer<ThemeProbe>> probes;
    for (int i = 0; i < 12; ++i) {
        auto *parent = new ThemeProbe;
        auto *child = new ThemeProbe;
        child->setParent(parent);
        parent->pool = &pool;
        child->pool = &pool;
        // Only the parents go into the pool, as deleting one takes its child along. The first
        // handler thus removes 11 of the 12 pairs, 22 of the 24 probes.
        pool << parent;
        probes << parent << child;
    }
    // Has no pool and is in nobody's, so it must outlive the deletions and still get its event
    // once.
    ThemeProbe survivor;

    Theme::setTheme(Dark);

    QCOMPARE(survivor.received, 1);
    int alive = 0;
    for (const QPointer<ThemeProbe> &p : std::as_const(probes)) {
        if (p) {
            ++alive;
            QCOMPARE(p->received, 1);
        }
    }
    // The first handler's own pair is all that is left.
    QCOMPARE(alive, 2);
    // Deleting the remaining parent also deletes its child, whose QPointer is then null and gets
    // skipped.
    for (const QPointer<ThemeProbe> &p : std::as_const(probes)) {
        if (p && !p->parent())
            delete p.data();
    }
    Theme::setTheme(Light);
}

// A widget that hears of a new font, palette or style lays out its text again: deep in a window
// of styled widgets each hears of each once per switch, not once for every styled widget above it.
void ThemeTest::aSwitchTellsEachWidgetOfItsNewLookOnce()
{
    Theme::setTheme(Light);
    QWidget window;
    QWidget *parent = &window;
    for (int depth = 0; depth < 6; ++depth) {
        auto *frame = new QFrame(parent);
        // A sheet of its own on each level makes every frame a styled ancestor of the label. Sizes
        // run from 12 to 17 pixels, innermost largest.
        frame->setStyleSheet(QStringLiteral("QFrame { font-size: %1px; }").arg(12 + depth));
        parent = frame;
    }
    auto *label = new QLabel(QStringLiteral("最里面的一行"), parent);
    new QLineEdit(parent);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The search covers all levels below the window but not the window itself, hence the line
    // after it.
    QList<QWidget *> widgets = window.findChildren<QWidget *>();
    widgets << &window;
    // QObjects cannot be copied or moved, so the vector holds pointers. Counter i belongs to
    // widget i, which the checks below rely on.
    std::vector<std::unique_ptr<NoticeCounter>> counters;
    for (QWidget *widget : std::as_const(widgets)) {
        counters.push_back(std::make_unique<NoticeCounter>());
        // Installed once the window is showing, so notices from its first polishing are not
        // counted.
        widget->installEventFilter(counters.back().get());
    }
    // Dark comes first because Light is current; the other order would begin with a call that
    // switches nothing.
    for (ThemeType theme : {Dark, Light}) {
        for (const auto &counter : counters)
            counter->heard.clear();
        Theme::setTheme(theme);
        for (qsizetype i = 0; i < widgets.size(); ++i) {
            for (auto it = counters[i]->heard.cbegin(); it != counters[i]->heard.cend(); ++it)
                QVERIFY2(it.value() <= 1, qPrintable(QStringLiteral("%1 heard %2 notices of type %3")
                                                         .arg(QLatin1String(widgets[i]->metaObject()->className()))
                                                         .arg(it.value())
                                                         .arg(int(it.key()))));
        }
        // They did hear of it, and took it.
        QCOMPARE(counters[widgets.indexOf(label)]->heard.value(QEvent::StyleChange), 1);
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(theme == Dark ? "#E5E5E5" : "#191919"));
    }
    // The innermost frame's own size, 12 + 5, still holds after both switches.
    QCOMPARE(label->font().pixelSize(), 17);
}

void ThemeTest::sheetsShareTheirRulesAndDifferInTheirDetails()
{
    const QString light = Theme::getStyleSheet(false);
    const QString dark = Theme::getStyleSheet(true);

    const QStringList lightRules = selectors(light);
    // Adding or removing a rule in the sheets means changing this number; the next check demands
    // the same selectors in the same order in both.
    QCOMPARE(lightRules.size(), 65);
    QCOMPARE(selectors(dark), lightRules);
    QVERIFY(!light.contains(QLatin1Char('@')));
    QVERIFY(!dark.contains(QLatin1Char('@')));

    // Line edits, text edits and labels carry the theme's selection pair, highlight and text.
    QCOMPARE(light.count(Theme::selectionStyle(false)), 3);
    QCOMPARE(dark.count(Theme::selectionStyle(true)), 3);
    QVERIFY(!dark.contains(QStringLiteral("#C9EBD3")));
    // "[^}]*" cannot run past the closing brace, so a font-size in some later rule does not
    // satisfy the pattern.
    QVERIFY(light.contains(QRegularExpression(QStringLiteral("QStatusBar \\{[^}]*font-size: 12px"))));
    QVERIFY(!dark.contains(QRegularExpression(QStringLiteral("QStatusBar \\{[^}]*font-size"))));
    QVERIFY(light.contains(QRegularExpression(QStringLiteral("QComboBox QAbstractItemView \\{[^}]*border-radius: 6px"))));
    QVERIFY(!dark.contains(QRegularExpression(QStringLiteral("QComboBox QAbstractItemView \\{[^}]*border-radius"))));
    QVERIFY(light.contains(QRegularExpression(QStringLiteral("QGroupBox \\{[^}]*border-radius: 6px"))));
    QVERIFY(dark.contains(QRegularExpression(QStringLiteral("QGroupBox \\{[^}]*border-radius: 4px"))));
}

void ThemeTest::styledLineEditTakesThemeColours_data()
{
    QTest::addColumn<int>("theme");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("text");

    QTest::newRow("light") << int(Light) << QColor("#FFFFFF") << QColor("#191919");
    QTest::newRow("dark") << int(Dark) << QColor("#2C2C2C") << QColor("#E5E5E5");
}

void ThemeTest::styledLineEditTakesThemeColours()
{
    QFETCH(int, theme);
    QFETCH(QColor, background);
    QFETCH(QColor, text);

    Theme::setTheme(static_cast<ThemeType>(theme));
    QWidget window;
    QLabel label(QStringLiteral("x"), &window);
    // Neither widget is shown, so polishing is forced here: that is when the sheet's colours reach
    // the label's palette.
    window.ensurePolished();
    label.ensurePolished();
    QCOMPARE(label.palette().color(QPalette::WindowText), text);
    // A real widget rendered with the sheet shows the theme's panel colour.
    QLineEdit edit;
    edit.resize(80, 30);
    // The edit is empty, so its centre shows plain background. The centre is taken from the
    // image's own size, which can exceed 80 by 30 on a scaled display.
    const QImage image = edit.grab().toImage();
    QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2).rgb(), background.rgb());
}

QTEST_MAIN(ThemeTest)
#include "tst_theme.moc"
