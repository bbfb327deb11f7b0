/*
 * Drives a real notes page through its widgets and compares what a user would see: the sample
 * cards, the search filter, the detail pane and the look after a theme switch. Each test builds
 * its page through ShownPage and waits for it to be exposed before it clicks or checks visibility.
 * A row stands for a note through the id under Qt::UserRole, and the helpers turn rows and labels
 * into strings to compare. The theme and the log sink are shared by the whole process, so init()
 * resets both before each run.
 */
#include "core/LogSink.h"
#include "core/Theme.h"
#include "support/ApiFixture.h"
#include "support/SettingsSandbox.h"
#include "ui/main/DiscoverPage.h"
#include "ui/main/DiscoverPageAccess.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTextDocument>
#include <QtTest>

#include <memory>

using namespace Zorvanta;

namespace {

const QString Category = QStringLiteral("DiscoverPage");

// The texts of a card's labels in the order they were made: title, preview, date, picture
// count when there is one, likes.
QStringList cardTexts(QListWidget *list, int row)
{
    QStringList texts;
    // A row's card is a widget set on the item, not item text, so it has to be fetched through
    // itemWidget().
    const QWidget *card = list->itemWidget(list->item(row));
    for (const QLabel *label : card->findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

QString plainText(const QLabel *label)
{
    // The detail text is held as HTML. The document drops the tags and decodes entities, so the
    // result can be compared with the plain preview on a card.
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

QStringList visibleIds(QListWidget *list)
{
    QStringList ids;
    for (int row = 0; row < list->count(); ++row) {
        // Filtered rows stay in the list and are only hidden, so count() does not change during a
        // search and isHidden() tells which rows matched.
        if (!list->item(row)->isHidden())
            ids << list->item(row)->data(Qt::UserRole).toString();
    }
    return ids;
}

void clickRow(QListWidget *list, int row)
{
    // visualItemRect() is in viewport coordinates, so the click goes to the viewport and not to
    // the list itself. The row has to be scrolled into view, or the centre lies outside the
    // viewport.
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

// Takes entries joined by "|", each a level letter, a blank and the message. The result is empty
// when none is missing; callers compare it with QString(), so a failure prints the missing line.
QString missingLog(const QString &expected)
{
    return ZvTest::firstMissingLogLine(expected, Category, LogSink::lines());
}

// A notes page on screen with its members at hand.
struct ShownPage
{
    // Declared before the access object: members are initialised in this order, and that object is
    // built from *page.
    std::unique_ptr<DiscoverPage> page = std::make_unique<DiscoverPage>();
    DiscoverPageAccess in{*page};

    ShownPage()
    {
        page->resize(900, 700);
        page->show();
    }
    // Clicks and isVisible() checks need the window on screen, so tests verify this first. False
    // means the wait timed out.
    bool exposed() { return QTest::qWaitForWindowExposed(page.get()); }
};

} // namespace

class DiscoverPageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void startsWithTheFourSamplesInOrder();
    void search_data();
    void search();
    void searchKeepsTheOpenNote();
    void clickOpensTheNote_data();
    void clickOpensTheNote();
    void everyClickEmitsAndOnlyClicksOpen();
    void restylesOnAThemeSwitch_data();
    void restylesOnAThemeSwitch();

private:
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
};

void DiscoverPageTest::initTestCase()
{
    // Default-constructed QSettings take their location from these two names, so they are set
    // before the sandbox and before a page is built.
    QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("zorvanta-notes-test"));
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
}

void DiscoverPageTest::init()
{
    // restylesOnAThemeSwitch() can leave the dark theme behind.
    Theme::setTheme(Light);
    LogSink::clear();
}

void DiscoverPageTest::startsWithTheFourSamplesInOrder()
{
    ShownPage shown;
    QVERIFY(shown.exposed());
    QCOMPARE(shown.page->findChild<QLabel *>(QStringLiteral("pageTitleLabel"))->text(), QStringLiteral("收藏"));
    QCOMPARE(shown.in.searchEdit()->placeholderText(), QStringLiteral("搜索收藏"));

    QListWidget *list = shown.in.notesList();
    QCOMPARE(list->count(), 4);
    const QDate today = QDate::currentDate();
    // The samples are dated relative to today, so the expected text is computed. On 2 January,
    // day(5) gives "12-28".
    const auto day = [&today](int back) { return today.addDays(-back).toString(QStringLiteral("MM-dd")); };
    const QString cut = QStringLiteral("...");

    // Every sample is longer than 60 characters: its card shows the first 60 and "...".
    const QStringList first = cardTexts(list, 0);
    // Four labels mean no picture count: a note without pictures leaves that label out instead of
    // showing 0.
    QCOMPARE(first.size(), 4);
    QCOMPARE(first.at(0), QStringLiteral("工作笔记"));
    QVERIFY(first.at(1).startsWith(QStringLiteral("今天完成了Qt客户端的UI重构")));
    // size() counts UTF-16 units: 60 of text and 3 dots make 63.
    QCOMPARE(first.at(1).size(), 60 + cut.size());
    QVERIFY(first.at(1).endsWith(cut));
    QCOMPARE(first.mid(2), (QStringList{day(1), QStringLiteral("❤️ 12")}));

    const QStringList second = cardTexts(list, 1);
    QCOMPARE(second.at(0), QStringLiteral("产品设计会议"));
    QCOMPARE(second.mid(2), (QStringList{day(2), QStringLiteral("🖼️ 1"), QStringLiteral("❤️ 25")}));

    const QStringList third = cardTexts(list, 2);
    QCOMPARE(third.at(0), QStringLiteral("周末活动记录"));
    // Line breaks count towards the 60, and the cut may fall inside a list entry, here right after
    // "- 半".
    QCOMPARE(third.at(1), QStringLiteral("和朋友们一起去爬山，风景很美！拍了很多照片。早晨6点出发，徒步5个小时到达山顶。\n\n沿途风景：\n- 山脚下的溪流\n- 半") + cut);
    QCOMPARE(third.mid(2), (QStringList{day(3), QStringLiteral("🖼️ 3"), QStringLiteral("❤️ 48")}));

    const QStringList fourth = cardTexts(list, 3);
    QCOMPARE(fourth.at(0), QStringLiteral("技术文章收藏"));
    QCOMPARE(fourth.mid(2), (QStringList{day(5), QStringLiteral("❤️ 89")}));

    // Ids run from "1" to "4" in row order. The search and click tests rely on this when they
    // derive an id from a row.
    for (int row = 0; row < 4; ++row)
        QCOMPARE(list->item(row)->data(Qt::UserRole).toString(), QString::number(row + 1));

    // Nothing is open yet: the placeholder shows above the empty detail view.
    QVERIFY(shown.in.placeholder()->isVisible());
    QCOMPARE(shown.in.placeholder()->text(), QStringLiteral("选择笔记查看详情"));
    QVERIFY(!shown.in.picture()->isVisible());
    QCOMPARE(missingLog(QStringLiteral("D 开始设置UI|I 添加了 4 条示例笔记|I 笔记列表设置完成|"
                                       "I 笔记详情设置完成|I 收藏UI设置完成|I 收藏页面已初始化")),
             QString());

    shown.page->onPageActivated();
    QCOMPARE(missingLog(QStringLiteral("I 收藏页面被激活")), QString());
}

void DiscoverPageTest::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("ids");

    QTest::newRow("lower case finds Qt in two texts") << "qt" << QStringList{"1", "4"};
    QTest::newRow("upper case alike") << "QT" << QStringList{"1", "4"};
    // Trimming would turn this into "qt" and find note 1 as well.
    QTest::newRow("leading blank is kept") << " qt" << QStringList{"4"};
    QTest::newRow("title only") << "周末" << QStringList{"3"};
    QTest::newRow("text across a line break") << "\n\n沿途" << QStringList{"3"};
    QTest::newRow("nothing matches") << "不存在的内容" << QStringList{};
    QTest::newRow("empty shows all") << "" << QStringList{"1", "2", "3", "4"};
}

void DiscoverPageTest::search()
{
    QFETCH(QString, text);
    QFETCH(QStringList, ids);

    ShownPage shown;
    QVERIFY(shown.exposed());
    // QLineEdit emits textChanged only when the text differs. A new box is already empty, so
    // without this first text the "empty shows all" row would start no search. Clearing the log
    // then drops the lines of this first search.
    shown.in.searchEdit()->setText(QStringLiteral("群"));
    LogSink::clear();
    shown.in.searchEdit()->setText(text);

    QCOMPARE(visibleIds(shown.in.notesList()), ids);
    // For "qt" this expects a line with that text and a line reporting 2 results.
    QCOMPARE(missingLog(QStringLiteral("D 搜索文本: %1|I 搜索完成，显示 %2 个结果").arg(text).arg(ids.size())),
             QString());

    shown.in.searchEdit()->clear();
    QCOMPARE(visibleIds(shown.in.notesList()), (QStringList{"1", "2", "3", "4"}));
}

void DiscoverPageTest::searchKeepsTheOpenNote()
{
    ShownPage shown;
    QVERIFY(shown.exposed());
    // Opens note 2. The search below then hides its row along with the others, but must touch the
    // list alone and not the detail pane.
    clickRow(shown.in.notesList(), 1);
    shown.in.searchEdit()->setText(QStringLiteral("不存在的内容"));

    QVERIFY(visibleIds(shown.in.notesList()).isEmpty());
    QCOMPARE(shown.in.noteTitle()->text(), QStringLiteral("产品设计会议"));
    QVERIFY(shown.in.detailStack()->isVisible());
    QVERIFY(!shown.in.placeholder()->isVisible());
}

void DiscoverPageTest::clickOpensTheNote_data()
{
    QTest::addColumn<int>("row");
    // An empty text here means that the picture label must be hidden.
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("likes");
    QTest::addColumn<QString>("comments");
    QTest::addColumn<int>("daysBack");

    const QString pending = QStringLiteral("\n\n（图片加载功能待实现）");
    QTest::newRow("no picture") << 0 << QString() << "❤️ 12 赞" << "💬 3 评论" << 1;
    // A single picture is shown without a number; the next row has three and shows the count.
    QTest::newRow("one address") << 1 << QStringLiteral("🖼️ 图片") + pending << "❤️ 25 赞" << "💬 8 评论" << 2;
    QTest::newRow("three pictures") << 2 << QStringLiteral("🖼️ 3 张图片") + pending << "❤️ 48 赞" << "💬 15 评论" << 3;
    QTest::newRow("link in the text") << 3 << QString() << "❤️ 89 赞" << "💬 22 评论" << 5;
}

void DiscoverPageTest::clickOpensTheNote()
{
    QFETCH(int, row);
    QFETCH(QString, picture);
    QFETCH(QString, likes);
    QFETCH(QString, comments);
    QFETCH(int, daysBack);

    ShownPage shown;
    QVERIFY(shown.exposed());
    QSignalSpy selected(shown.page.get(), &DiscoverPage::noteSelected);
    // Another note first, so a picture label left over from it would show.
    clickRow(shown.in.notesList(), row == 2 ? 1 : 2);
    // Rows 1 and 2 both have pictures, so whichever was opened first left the picture label
    // showing. For row 0 that was row 2, and its label must now be hidden again.
    clickRow(shown.in.notesList(), row);

    const QString id = QString::number(row + 1);
    // Both clicks emit; last() is the one under test.
    QCOMPARE(selected.size(), 2);
    QCOMPARE(selected.last().at(0).toString(), id);
    QVERIFY(!shown.in.placeholder()->isVisible());
    QVERIFY(shown.in.detailStack()->isVisible());

    const QStringList card = cardTexts(shown.in.notesList(), row);
    QCOMPARE(shown.in.noteTitle()->text(), card.at(0));
    const QString content = plainText(shown.in.content());
    // chopped(3) takes off the "...", and the 60 characters left must begin the full text. The
    // length check below shows that the pane has more than the card's cut.
    QVERIFY(content.startsWith(card.at(1).chopped(3)));
    QVERIFY2(content.size() > 60, qPrintable(content));
    QCOMPARE(shown.in.picture()->isVisible(), !picture.isEmpty());
    if (!picture.isEmpty())
        QCOMPARE(shown.in.picture()->text(), picture);
    QCOMPARE(shown.in.likes()->text(), likes);
    QCOMPARE(shown.in.comments()->text(), comments);
    // The label goes on after the date, so the comparison stops at the blank behind the day.
    const QString date = shown.in.date()->text();
    QVERIFY2(date.startsWith(QStringLiteral("📅 ")
                             + QDate::currentDate().addDays(-daysBack).toString(QStringLiteral("yyyy-MM-dd "))),
             qPrintable(date));
    // The two-argument arg() fills both places in one pass, so a "%" in the first value cannot be
    // taken for a marker.
    QCOMPARE(missingLog(QStringLiteral("I 点击笔记: %1|D 显示笔记详情: %2").arg(id, card.at(0))), QString());
}

void DiscoverPageTest::everyClickEmitsAndOnlyClicksOpen()
{
    ShownPage shown;
    QVERIFY(shown.exposed());
    QSignalSpy selected(shown.page.get(), &DiscoverPage::noteSelected);
    QListWidget *list = shown.in.notesList();

    // Keyboard movement changes the current row but opens nothing.
    list->setFocus();
    // Gives the Down key a known start: it moves from row 0 to row 1.
    list->setCurrentRow(0);
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentRow(), 1);
    QCOMPARE(selected.size(), 0);
    QVERIFY(shown.in.placeholder()->isVisible());

    // The second click lands on the note that is already open and must still emit: the signal
    // reports clicks, not changes.
    clickRow(list, 2);
    clickRow(list, 2);
    QCOMPARE(selected.size(), 2);
    QCOMPARE(selected.at(1).at(0).toString(), QStringLiteral("3"));

    // A row whose id names no note still emits, and the previous note stays.
    list->item(0)->setData(Qt::UserRole, QStringLiteral("missing"));
    shown.page->onNoteItemClicked(list->item(0));
    QCOMPARE(selected.size(), 3);
    QCOMPARE(selected.last().at(0).toString(), QStringLiteral("missing"));
    QCOMPARE(shown.in.noteTitle()->text(), QStringLiteral("周末活动记录"));

    // A null item ends without a signal, so the count stays at 3.
    shown.page->onNoteItemClicked(nullptr);
    QCOMPARE(selected.size(), 3);
}

void DiscoverPageTest::restylesOnAThemeSwitch_data()
{
    // Themes travel as int and are cast back to ThemeType in the test. An openRow of -1 means no
    // click.
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("openRow");
    QTest::newRow("light to dark, nothing open") << int(Light) << int(Dark) << -1;
    QTest::newRow("dark to light, nothing open") << int(Dark) << int(Light) << -1;
    QTest::newRow("light to dark, a note open") << int(Light) << int(Dark) << 2;
    QTest::newRow("dark to light, a note open") << int(Dark) << int(Light) << 2;
}

// A page that lived through a switch looks exactly like one built in the new theme: list,
// cards, search box, placeholder and note pane alike.
void DiscoverPageTest::restylesOnAThemeSwitch()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, openRow);
    // A steady cursor in the focused search box, so that both pictures catch it alike.
    QApplication::setCursorFlashTime(0);
    // The click comes before the second setTheme(), so an open note lives through the switch. If
    // the window is not exposed the image is null: isNull() below catches that for the fresh one,
    // the size comparison for the switched one.
    const auto picture = [openRow](ThemeType built, ThemeType shownIn) {
        Theme::setTheme(built);
        ShownPage shown;
        if (!shown.exposed())
            return QImage();
        if (openRow >= 0)
            clickRow(shown.in.notesList(), openRow);
        Theme::setTheme(shownIn);
        // Lets queued restyling and repainting run before the grab.
        QCoreApplication::processEvents();
        return shown.page->grab().toImage();
    };
    // For "light to dark" the fresh page is built dark and stays dark, while the switched one is
    // built light and then turned dark. Both take the same steps, so the theme at construction is
    // the one difference.
    const QImage fresh = picture(ThemeType(to), ThemeType(to));
    const QImage switched = picture(ThemeType(from), ThemeType(to));
    QVERIFY(!fresh.isNull());
    // Equal sizes also keep x and y valid in both images in the loop below, which stops at the
    // first pixel that differs.
    QCOMPARE(switched.size(), fresh.size());
    // The point that differs, for a reader of a failure.
    for (int y = 0; y < fresh.height(); ++y) {
        for (int x = 0; x < fresh.width(); ++x) {
            if (switched.pixel(x, y) != fresh.pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("at (%1, %2): %3 after the switch, %4 when built so")
                                     .arg(x).arg(y)
                                     .arg(QColor(switched.pixel(x, y)).name(), QColor(fresh.pixel(x, y)).name())));
        }
    }
}

QTEST_MAIN(DiscoverPageTest)
#include "tst_discover_page.moc"
