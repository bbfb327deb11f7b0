/*
 * Drives an emoji picker widget through simulated clicks and direct calls, and checks what it
 * shows, what it signals and what it leaves in the settings. A helper struct puts a panel on
 * screen and reaches its category bar and grid by searching the widget tree, while two free
 * functions read and write the stored recent list without going through the panel. That stored
 * list is state the tests share, so it is cleared before each test, along with a reset to the
 * light theme. A test that needs stored entries or another theme sets them before it builds its
 * panel.
 */
#include "core/Theme.h"
#include "support/SettingsSandbox.h"
#include "ui/chat/EmojiPanel.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace Zorvanta;

namespace {

// The variation selector that asks for the emoji form of the character before it. It is a single
// UTF-16 unit, which the chopping in variationSelectors() relies on.
const QString FE0F = QStringLiteral("\uFE0F");

// An invalid QVariant removes the key altogether, which is not the same as storing an empty list;
// init() uses this to start from a state with no recent entry at all.
void storeRecent(const QVariant &value)
{
    QSettings settings;
    if (value.isValid())
        settings.setValue(QStringLiteral("emoji/recent"), value);
    else
        settings.remove(QStringLiteral("emoji/recent"));
}

// Reads through a fresh QSettings, so the tests see what was really stored and not what a panel
// holds in memory.
QStringList storedRecent()
{
    return QSettings().value(QStringLiteral("emoji/recent")).toStringList();
}

// A panel on screen with its grid and bar at hand.
struct Panel
{
    std::unique_ptr<EmojiPanel> panel = std::make_unique<EmojiPanel>();

    Panel()
    {
        panel->show();
        // Deferred deletes otherwise wait for an event loop. Delivering them here means the
        // searches below cannot find a widget that has already been given up but not yet freed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QGridLayout *grid() const
    {
        // Searched for again on each call, so no grid pointer is kept across a change of category.
        return panel->findChild<QScrollArea *>()->widget()->findChild<QGridLayout *>();
    }
    // The grid's buttons in layout order, with their cells.
    QList<QPushButton *> gridButtons() const
    {
        QList<QPushButton *> buttons;
        // The cast gives null for an item that is not a push button, and gridTexts() would then
        // dereference it, so the grid has to hold nothing but buttons, its empty-list notice
        // included.
        for (int i = 0; i < grid()->count(); ++i)
            buttons << qobject_cast<QPushButton *>(grid()->itemAt(i)->widget());
        return buttons;
    }
    QStringList gridTexts() const
    {
        QStringList texts;
        for (QPushButton *button : gridButtons())
            texts << button->text();
        return texts;
    }
    QList<QPushButton *> categoryButtons() const
    {
        QList<QPushButton *> buttons;
        // Direct children only: the emoji buttons sit deeper, inside the scroll area, and would
        // otherwise be mixed in. The position in this list serves as the category number, 0 for
        // the recent list up to 7 for symbols.
        for (QPushButton *button : panel->findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly))
            buttons << button;
        return buttons;
    }
    void showCategory(int category)
    {
        // The category must be one the bar has, since at() does not accept an index out of range.
        // Bad numbers are tested by calling the slot directly, in ignoredCategoriesAndClicks().
        QTest::mouseClick(categoryButtons().at(category), Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QPushButton *emojiButton(int index) const { return gridButtons().at(index); }
};

} // namespace

// Each test builds its own panel, so what passes from one panel to the next is the settings and
// the theme, and init() resets both.
class EmojiPanelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void categories_data();
    void categories();
    void variationSelectors();
    void repeatsAreKept();
    void opensOnSmileysInEightColumns();
    void emptyRecentShowsOneLine();
    void recentRules_data();
    void recentRules();
    void recentComparesExactly();
    void longStoredListShownWholeUntilAPick();
    void pickIsRecordedBeforeItIsAnnounced();
    void pickWhileRecentIsShownLeavesTheGrid();
    void repeatedButtonsPickTheSameText();
    void ignoredCategoriesAndClicks();
    void glyphsAreDrawnWhole();
    void colours_data();
    void colours();

private:
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
};

void EmojiPanelTest::initTestCase()
{
    // A default-constructed QSettings takes its location from these two names, so they have to be
    // set before the first one is made.
    QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("zorvanta-emoji-test"));
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
}

// Qt Test runs this before each test function and again before each data row, so no row sees the
// picks of the row before it.
void EmojiPanelTest::init()
{
    Theme::setTheme(Light);
    storeRecent(QVariant());
}

void EmojiPanelTest::categories_data()
{
    QTest::addColumn<int>("category");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("count");

    // The recent count is 0 because init() has just removed the stored list; the other counts are
    // fixed tables.
    QTest::newRow("recent") << 0 << "最近" << 0;
    QTest::newRow("smileys") << 1 << "笑脸" << 70;
    QTest::newRow("gestures") << 2 << "手势" << 35;
    QTest::newRow("animals") << 3 << "动物" << 50;
    QTest::newRow("food") << 4 << "食物" << 50;
    QTest::newRow("activities") << 5 << "活动" << 40;
    QTest::newRow("objects") << 6 << "物品" << 40;
    QTest::newRow("symbols") << 7 << "符号" << 39;
    // Numbers outside 0 to 7 give an empty title and an empty list.
    QTest::newRow("past the end") << 8 << "" << 0;
    QTest::newRow("negative") << -1 << "" << 0;
}

void EmojiPanelTest::categories()
{
    QFETCH(int, category);
    QFETCH(QString, title);
    QFETCH(int, count);
    QCOMPARE(EmojiPanel::categoryTitle(EmojiPanel::Category(category)), title);
    QCOMPARE(EmojiPanel::emojisFor(EmojiPanel::Category(category)).size(), count);
}

void EmojiPanelTest::variationSelectors()
{
    // Written without the selector and in category order, then in table order within a category,
    // because the list is compared as a whole with what the loop collects. Moving an entry in the
    // panel's tables means moving it here.
    const QStringList withSelector = {"✌", "☝", "🖐", "✍", "🌶", "⚽", "⚾", "⛳", "🕹",
                                      "⌚", "⌨", "☎", "⌛", "⚖", "⚙", "❤", "❣", "☑", "✔"};
    QStringList found;
    int total = 0;
    for (int category = 1; category <= 7; ++category) {
        for (const QString &entry : EmojiPanel::emojisFor(EmojiPanel::Category(category))) {
            ++total;
            // Code points are counted because size() counts UTF-16 units: the raised hand 🖐 takes
            // two units and its selector one, so size() would be 3 where this gives 2.
            const QList<uint> codePoints = entry.toUcs4();
            if (entry.contains(FE0F)) {
                QCOMPARE(codePoints.size(), 2);
                QVERIFY(entry.endsWith(FE0F));
                // Drops the selector, one unit, and leaves the base character whole even when it
                // is a surrogate pair.
                found << entry.chopped(1);
            } else {
                QVERIFY2(codePoints.size() == 1, qPrintable(entry));
            }
        }
    }
    // The sum of the seven fixed counts in categories_data(): 70 + 35 + 50 + 50 + 40 + 40 + 39.
    QCOMPARE(total, 324);
    QCOMPARE(found, withSelector);
    // These stand without a selector.
    const QStringList symbols = EmojiPanel::emojisFor(EmojiPanel::Symbols);
    // The lookups below compare whole strings, so an entry that gained a selector would no longer
    // be found.
    const QStringList objects = EmojiPanel::emojisFor(EmojiPanel::Objects);
    for (const char *bare : {"🖥", "🖨", "🖱", "🎙", "🕯", "🗝"})
        QVERIFY(objects.contains(QString::fromUtf8(bare)));
    for (const char *bare : {"🕳", "🗨", "🗯", "♾"})
        QVERIFY(symbols.contains(QString::fromUtf8(bare)));
}

void EmojiPanelTest::repeatsAreKept()
{
    // Repeats within a category and across two categories are part of the tables. Removing one
    // would shift the entries after it, and repeatedButtonsPickTheSameText() clicks positions 27
    // and 69.
    const QStringList smileys = EmojiPanel::emojisFor(EmojiPanel::Smileys);
    QCOMPARE(smileys.at(27), QStringLiteral("🤗"));
    QCOMPARE(smileys.at(69), QStringLiteral("🤗"));
    QCOMPARE(smileys.at(40), QStringLiteral("😮"));
    QCOMPARE(smileys.at(54), QStringLiteral("😮"));
    QCOMPARE(smileys.at(47), QStringLiteral("🥳"));
    QCOMPARE(EmojiPanel::emojisFor(EmojiPanel::Activities).at(31), QStringLiteral("🥳"));
    QCOMPARE(smileys.first(), QStringLiteral("😀"));
    QCOMPARE(EmojiPanel::emojisFor(EmojiPanel::Symbols).last(), QStringLiteral("♾"));
    // A new list on each call.
    QStringList copy = EmojiPanel::emojisFor(EmojiPanel::Smileys);
    copy.clear();
    QCOMPARE(EmojiPanel::emojisFor(EmojiPanel::Smileys).size(), 70);
}

void EmojiPanelTest::opensOnSmileysInEightColumns()
{
    Panel p;
    QCOMPARE(p.panel->size(), QSize(320, 240));
    // Kept across the switch to category 2 further down, so the test also depends on the bar's
    // buttons outliving a refill of the grid.
    const QList<QPushButton *> bar = p.categoryButtons();
    QCOMPARE(bar.size(), 8);
    QStringList titles;
    for (QPushButton *button : bar) {
        titles << button->text();
        QCOMPARE(button->size(), QSize(34, 26));
        // Auto-exclusive buttons with the same parent uncheck each other, which is how smileys
        // lose their mark when gestures are clicked below.
        QVERIFY(button->isCheckable() && button->autoExclusive());
    }
    QCOMPARE(titles, QStringList({"最近", "笑脸", "手势", "动物", "食物", "活动", "物品", "符号"}));
    QVERIFY(bar.at(1)->isChecked());

    QCOMPARE(p.gridTexts(), EmojiPanel::emojisFor(EmojiPanel::Smileys));
    // 70 smileys in rows of eight fill eight rows with 64 and leave six for a ninth.
    QCOMPARE(p.grid()->rowCount(), 9);
    QCOMPARE(p.grid()->columnCount(), 8);
    int row, column, rowSpan, columnSpan;
    // Item 69 belongs in row 69 / 8 = 8 and column 69 % 8 = 5. The points compared here are
    // written as column, then row.
    p.grid()->getItemPosition(69, &row, &column, &rowSpan, &columnSpan);
    QCOMPARE(QPoint(column, row), QPoint(5, 8));
    p.grid()->getItemPosition(8, &row, &column, &rowSpan, &columnSpan);
    QCOMPARE(QPoint(column, row), QPoint(0, 1));
    QPushButton *first = p.emojiButton(0);
    QCOMPARE(first->size(), QSize(34, 34));
    // The picked text travels in this property; a click from a button without it is ignored, as
    // ignoredCategoriesAndClicks() shows.
    QCOMPARE(first->property("emoji").toString(), QStringLiteral("😀"));
    QCOMPARE(first->cursor().shape(), Qt::PointingHandCursor);

    p.showCategory(2);
    QVERIFY(bar.at(2)->isChecked());
    QVERIFY(!bar.at(1)->isChecked());
    QCOMPARE(p.gridTexts(), EmojiPanel::emojisFor(EmojiPanel::Gestures));
}

void EmojiPanelTest::emptyRecentShowsOneLine()
{
    Panel p;
    p.showCategory(0);
    const QList<QPushButton *> buttons = p.gridButtons();
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(buttons.first()->text(), QStringLiteral("暂无最近使用的表情"));
    // The notice is itself a button in the grid, so it is disabled to keep it from being picked.
    QVERIFY(!buttons.first()->isEnabled());
    int row, column, rowSpan, columnSpan;
    p.grid()->getItemPosition(0, &row, &column, &rowSpan, &columnSpan);
    // Row 0, column 0, one row high and all eight columns wide.
    QCOMPARE(QList<int>({row, column, rowSpan, columnSpan}), QList<int>({0, 0, 1, 8}));
}

void EmojiPanelTest::recentRules_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("picks");
    QTest::addColumn<QStringList>("after");

    QTest::newRow("a repeated pick moves to the front") << QStringList() << QStringList{"😀", "👍", "😀"}
                                                        << QStringList{"😀", "👍"};
    QStringList twentyFive;
    for (int i = 0; i < 25; ++i)
        twentyFive << EmojiPanel::emojisFor(EmojiPanel::Animals).at(i);
    // Picks 0 to 24 are recorded in turn. Pick 0 is the oldest and falls off, and the rest are
    // reversed to run from 24 down to 1, newest first.
    QStringList newest = twentyFive.mid(1);
    std::reverse(newest.begin(), newest.end());
    QTest::newRow("25 picks keep the 24 newest") << QStringList() << twentyFive << newest;
    // All three copies of "a" go before the new one is put in front: a b a c a becomes b c, then a
    // b c.
    QTest::newRow("a pick removes every copy") << QStringList{"a", "b", "a", "c", "a"} << QStringList{"a"}
                                               << QStringList{"a", "b", "c"};
    // Only copies of the picked text are removed, so the two stored "b" entries both remain.
    QTest::newRow("other repeats stay") << QStringList{"b", "c", "b"} << QStringList{"a"}
                                        << QStringList{"a", "b", "c", "b"};
}

void EmojiPanelTest::recentRules()
{
    QFETCH(QStringList, stored);
    QFETCH(QStringList, picks);
    QFETCH(QStringList, after);

    // An empty column leaves the key unset, as on a first run, rather than storing an empty list.
    if (!stored.isEmpty())
        storeRecent(stored);
    Panel p;
    for (const QString &pick : picks)
        p.panel->recordRecent(pick);
    QCOMPARE(storedRecent(), after);
    QCOMPARE(p.panel->recentEmojis(), after);
}

void EmojiPanelTest::recentComparesExactly()
{
    // The heart with and without the selector may look alike but are different strings, so the
    // pick is added in front and the stored one is not taken for a copy of it.
    const QString heart = QStringLiteral("❤");
    storeRecent(QStringList{heart + FE0F});
    Panel p;
    p.panel->recordRecent(heart);
    QCOMPARE(storedRecent(), QStringList({heart, heart + FE0F}));
}

void EmojiPanelTest::longStoredListShownWholeUntilAPick()
{
    QStringList thirty;
    for (int i = 0; i < 30; ++i)
        thirty << EmojiPanel::emojisFor(EmojiPanel::Food).at(i);
    // A 31st entry that repeats the first: showing the list must neither cut it to 24 nor drop the
    // repeat, and must not rewrite the settings.
    thirty << thirty.first();
    storeRecent(thirty);
    Panel p;
    p.showCategory(0);
    QCOMPARE(p.gridTexts(), thirty);
    QCOMPARE(storedRecent().size(), 31);

    QSignalSpy picked(p.panel.get(), &EmojiPanel::emojiPicked);
    QTest::mouseClick(p.emojiButton(3), Qt::LeftButton);
    QCOMPARE(picked.size(), 1);
    QStringList expected = thirty;
    // The same steps a pick takes: remove the text, put it in front, cut to 24. The cut happens at
    // this pick, so the extra entries disappear only now.
    expected.removeAll(thirty.at(3));
    expected.prepend(thirty.at(3));
    QCOMPARE(storedRecent(), expected.mid(0, 24));
}

void EmojiPanelTest::pickIsRecordedBeforeItIsAnnounced()
{
    Panel p;
    QStringList recentWhenAnnounced;
    // The slot runs during the emit and reads the settings at that moment. A panel that announced
    // first and stored afterwards would leave this list empty, although the settings would look
    // right once the click returned.
    connect(p.panel.get(), &EmojiPanel::emojiPicked, this,
            [&](const QString &) { recentWhenAnnounced = storedRecent(); });
    QSignalSpy picked(p.panel.get(), &EmojiPanel::emojiPicked);
    QTest::mouseClick(p.emojiButton(1), Qt::LeftButton);
    QCOMPARE(picked.size(), 1);
    QCOMPARE(picked.at(0).at(0).toString(), QStringLiteral("😃"));
    QCOMPARE(recentWhenAnnounced, QStringList({"😃"}));
}

void EmojiPanelTest::pickWhileRecentIsShownLeavesTheGrid()
{
    storeRecent(QStringList{"😀", "👍"});
    Panel p;
    p.showCategory(0);
    QCOMPARE(p.gridTexts(), QStringList({"😀", "👍"}));
    // The pick changes the stored order at once but not the grid, so the buttons do not move under
    // the pointer.
    QTest::mouseClick(p.emojiButton(1), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(storedRecent(), QStringList({"👍", "😀"}));
    QCOMPARE(p.gridTexts(), QStringList({"😀", "👍"}));
    // A click on the category already shown still refills the grid, and the new order appears
    // then.
    p.showCategory(0);
    QCOMPARE(p.gridTexts(), QStringList({"👍", "😀"}));
}

void EmojiPanelTest::repeatedButtonsPickTheSameText()
{
    Panel p;
    QSignalSpy picked(p.panel.get(), &EmojiPanel::emojiPicked);
    QTest::mouseClick(p.emojiButton(27), Qt::LeftButton);
    QTest::mouseClick(p.emojiButton(69), Qt::LeftButton);
    QCOMPARE(picked.size(), 2);
    QCOMPARE(picked.at(0).at(0).toString(), picked.at(1).at(0).toString());
    QCOMPARE(storedRecent(), QStringList({"🤗"}));
}

void EmojiPanelTest::ignoredCategoriesAndClicks()
{
    Panel p;
    QSignalSpy picked(p.panel.get(), &EmojiPanel::emojiPicked);
    // The bar cannot send these numbers, so the slot is called by name. The QVERIFY shows just
    // that the slot was found and called; the comparison after it shows that the smileys stayed.
    for (int index : {8, -1, 100}) {
        QVERIFY(QMetaObject::invokeMethod(p.panel.get(), "onCategoryClicked", Q_ARG(int, index)));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(p.gridTexts(), EmojiPanel::emojisFor(EmojiPanel::Smileys));
    }
    // Not from a button.
    QVERIFY(QMetaObject::invokeMethod(p.panel.get(), "onEmojiClicked"));
    // A button without an emoji.
    QPushButton stray;
    // This connection is looked up by name at run time, so it does not depend on the slot being
    // public. The button is a real sender but carries no "emoji" property.
    connect(&stray, SIGNAL(clicked()), p.panel.get(), SLOT(onEmojiClicked()));
    stray.click();
    QCOMPARE(picked.size(), 0);
    QVERIFY(storedRecent().isEmpty());
}

// Columns of the widget's picture that hold anything but its background colour.
static int inkedColumns(QWidget *widget)
{
    const QImage image = widget->grab().toImage();
    // The top left pixel stands for the background, so nothing may be drawn in that corner of a
    // measured button.
    const QColor background = image.pixelColor(0, 0);
    int columns = 0;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            // One differing pixel is enough, and the break keeps a column from being counted
            // twice.
            if (image.pixelColor(x, y) != background) {
                ++columns;
                break;
            }
        }
    }
    return columns;
}

void EmojiPanelTest::glyphsAreDrawnWhole()
{
    // The application's sheet pads every push button by 20 pixels a side, and some text fonts
    // carry outline emoji drawn in the button's white text colour: either leaves a blank or a
    // sliver in a 34-pixel button.
    Panel p;
    // Grabbed once the window is exposed, when the style and the final geometry are in place.
    QVERIFY(QTest::qWaitForWindowExposed(p.panel.get()));
    QVERIFY(inkedColumns(p.emojiButton(0)) >= 14);
    QVERIFY(inkedColumns(p.categoryButtons().at(2)) >= 20);
    // A machine without this font skips the check. value(0) gives an empty string when no family
    // is set, so the comparison fails instead of reading past the list.
    if (QFontDatabase::hasFamily(QStringLiteral("Noto Color Emoji")))
        QCOMPARE(p.emojiButton(0)->font().families().value(0), QStringLiteral("Noto Color Emoji"));
}

void EmojiPanelTest::colours_data()
{
    QTest::addColumn<int>("theme");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("separator");
    QTest::addColumn<QColor>("checked");
    QTest::addColumn<QColor>("title");

    QTest::newRow("light") << int(Light) << QColor("#FFFFFF") << QColor("#E5E5E5") << QColor("#E7F7EF") << QColor("#7B7B7B");
    QTest::newRow("dark") << int(Dark) << QColor("#242424") << QColor("#333333") << QColor("#2F5D3F") << QColor("#B2B2B2");
}

void EmojiPanelTest::colours()
{
    QFETCH(int, theme);
    QFETCH(QColor, background);
    QFETCH(QColor, separator);
    QFETCH(QColor, checked);
    QFETCH(QColor, title);

    // Set before the panel is built, because the panel takes its colours then.
    Theme::setTheme(ThemeType(theme));
    Panel p;
    QVERIFY(QTest::qWaitForWindowExposed(p.panel.get()));
    // The panel keeps the colours it was built with.
    Theme::setTheme(theme == Light ? Dark : Light);
    const QImage image = p.panel->grab().toImage();
    QCOMPARE(image.pixelColor(2, 2), background);
    QPushButton *smileys = p.categoryButtons().at(1);
    // The separator runs five pixels above the bar. The button is a direct child of the panel, so
    // its y is already in the picture's coordinates; x 160 is the middle of the 320-pixel width.
    const int separatorY = smileys->y() - 5;
    QCOMPARE(image.pixelColor(160, separatorY), separator);
    // Two pixels in from the left at half the button's height of 26, clear of the title, so the
    // pixel shows the fill. Smileys are the category checked on opening.
    QCOMPARE(image.pixelColor(smileys->mapTo(p.panel.get(), QPoint(2, 13))), checked);
    // The recent button is unchecked, so it has the plain title colour. It is read from the
    // palette because drawn text is blended at its edges.
    QCOMPARE(p.categoryButtons().at(0)->palette().color(QPalette::ButtonText), title);
}

QTEST_MAIN(EmojiPanelTest)
#include "tst_emoji_panel.moc"
