/*
 * Puts real chat pages and bare base pages on screen and compares their geometry, widget order,
 * palette colours and grabbed pixels with fixed expectations, in the light and the dark theme. Qt
 * Test runs the private slots of ChatFrameTest, feeding a slot from its _data partner where there
 * is one. Theme, stored input height and log are shared by the whole process, so init() puts them
 * back before each run and a test sets what it needs before building its page. Most chat page
 * tests go through ShownPage, which owns the page and opens its members through ChatPageAccess.
 * Checks wait for the window to be exposed first, because sizes and colours settle only once the
 * page is shown.
 */
#include "core/LogSink.h"
#include "core/Theme.h"
#include "core/Thread.h"
#include "core/User.h"
#include "support/SettingsSandbox.h"
#include "support/TextContrast.h"
#include "ui/chat/BasePage.h"
#include "ui/chat/ChatPage.h"
#include "ui/chat/ChatPageAccess.h"
#include "ui/chat/LabelDrawing.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSignalSpy>
#include <QSplitter>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace Zorvanta;

namespace {

// Grabs the whole of top, so the pixel includes what parents paint beneath inside. The mapped
// point is used directly as an image pixel, which fits a device pixel ratio of 1.
QColor pixelAt(QWidget *top, QWidget *inside, const QPoint &point)
{
    const QImage image = top->grab().toImage();
    return image.pixelColor(inside->mapTo(top, point));
}

// A page that builds its own content, as every page of the main window does.
class ProbePage : public BasePage
{
public:
    // Counts runs of the override only. While the base constructor runs, a virtual call resolves
    // to the base's own version, so that earlier setup leaves this at 0.
    int ownSetups = 0;
    // Tells whether the frame members were already set when the override ran.
    bool frameReadyInOwnSetup = false;

    // By now the object is a ProbePage, so setupUI() reaches the override here. A page that left
    // this call out would keep the bare frame, since the base constructor cannot reach it.
    ProbePage()
    {
        setTitle(QStringLiteral("probe"));
        setupUI();
    }

protected:
    void setupUI() override
    {
        ++ownSetups;
        // Taken before the label is added, so it reflects only what the base constructor left
        // behind.
        frameReadyInOwnSetup = m_contentWidget && m_titleLabel;
        new QLabel(QStringLiteral("own"), m_contentWidget);
    }
};

// An invalid QVariant removes the key, which is how a test asks for "nothing stored"; that is a
// different case from storing 0 or text.
void storeInputHeight(const QVariant &value)
{
    // The default constructor finds its storage through the organisation and application names, so
    // initTestCase() has to set them before the first call.
    QSettings settings;
    if (value.isValid())
        settings.setValue(QStringLiteral("chat/inputHeight"), value);
    else
        settings.remove(QStringLiteral("chat/inputHeight"));
    // Writes the change out before returning, so the page built next reads the new state.
    settings.sync();
}

// A chat page on screen at a given size, with its members at hand.
struct ShownPage
{
    // Declared before the accessor, which is initialised from *page; members are destroyed in
    // reverse order, so the accessor also goes before the page it refers to.
    std::unique_ptr<ChatPage> page = std::make_unique<ChatPage>();
    ChatPageAccess in{*page};

    // The size is set before show(), because the stored input height is applied on the first show
    // and depends on the room the page has then.
    explicit ShownPage(const QSize &size = QSize(1000, 700))
    {
        page->resize(size);
        page->show();
    }
    // False when the window does not appear within Qt's time limit; tests wrap it in QVERIFY so
    // that they stop before measuring an unlaid page.
    bool exposed() { return QTest::qWaitForWindowExposed(page.get()); }
    // Index 1 is the input container, below the chat view at index 0. value() yields 0 instead of
    // asserting if the splitter had no second part.
    int inputHeight() const { return in.inputSplitter()->sizes().value(1); }
};

} // namespace

// Holds no state between tests but the settings sandbox. Slot names matter: Qt Test pairs a test
// with the slot of the same name plus _data, and calls initTestCase() once and init() before each
// test and each data row.
class ChatFrameTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void basePageFrame();
    void baseConstructorRunsTheBaseSetupAndPagesRunTheirOwn();
    void themeSwitchRecoloursThePageBase_data();
    void themeSwitchRecoloursThePageBase();

    void chatPageBuildsInOrder();
    void chatPageWidgetTree();
    void chatPageSheets_data();
    void chatPageSheets();
    void disabledSendButtonFollowsTheTheme_data();
    void disabledSendButtonFollowsTheTheme();
    void headerAndInputPartsFollowTheTheme_data();
    void headerAndInputPartsFollowTheTheme();
    void savedInputHeight_data();
    void savedInputHeight();
    void savedInputHeightOnlyOnTheFirstShow();
    void quoteBarTakesItsRoomFromTheChatView_data();
    void quoteBarTakesItsRoomFromTheChatView();
    void returnKeys_data();
    void returnKeys();
    void headerTitleIsPlainText();
    void longHeaderTitleIsCutWithAnEllipsis();
    void headerKeepsItsLayoutWhateverTheTitleDirection_data();
    void headerKeepsItsLayoutWhateverTheTitleDirection();
    void headerTitleOfANicknameThatShowsNothingIsTheThreadTitle_data();
    void headerTitleOfANicknameThatShowsNothingIsTheThreadTitle();
    void threadPanelPartsDrawNoPanelBorder();

private:
    // Created in initTestCase() rather than with the object, so that the application names are in
    // place first; it then lives as long as the test object.
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
};

void ChatFrameTest::initTestCase()
{
    // Both names come before the sandbox, since they decide which settings a default QSettings
    // opens.
    QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("zorvanta-chat-frame-test"));
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
}

void ChatFrameTest::init()
{
    // The theme is global, and several tests end in the dark one; without this their order would
    // change the results.
    Theme::setTheme(Light);
    // Removes the key, so a page starts with its built-in input height of 120 unless the test
    // stores another.
    storeInputHeight(QVariant());
    // chatPageBuildsInOrder() reads the collected lines as a whole, so lines of earlier pages must
    // be gone.
    LogSink::clear();
}

void ChatFrameTest::basePageFrame()
{
    BasePage page;
    page.resize(400, 300);
    page.show();
    // The layout has done its work once the window is exposed; the rectangles below would not be
    // reliable earlier.
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    auto *title = page.findChild<QLabel *>(QStringLiteral("pageTitleLabel"));
    auto *content = page.findChild<QWidget *>(QStringLiteral("pageContent"));
    QVERIFY(title && content);
    QVERIFY(title->isVisible());
    QCOMPARE(title->text(), QString());
    QCOMPARE(title->property("windowDragZone").toBool(), true);
    // The title strip takes the top 60 of 300 pixels and the content the other 240, with no gap or
    // margin between them.
    QCOMPARE(title->geometry(), QRect(0, 0, 400, 60));
    QCOMPARE(content->geometry(), QRect(0, 60, 400, 240));

    page.setTitle(QStringLiteral("标题"));
    QCOMPARE(title->text(), QStringLiteral("标题"));
    // An empty title must not shrink the strip: the label keeps its 60 pixels, so the content does
    // not jump.
    page.setTitle(QString());
    QCOMPARE(title->text(), QString());
    QCOMPARE(title->height(), 60);

    page.showHeader(false);
    QVERIFY(!title->isVisible());
    // The layout reacts to the hidden title through the event loop, hence the retrying compare;
    // the content then fills all 300 pixels.
    QTRY_COMPARE(content->geometry(), QRect(0, 0, 400, 300));
    page.showHeader(true);
    QTRY_COMPARE(content->geometry(), QRect(0, 60, 400, 240));
}

void ChatFrameTest::baseConstructorRunsTheBaseSetupAndPagesRunTheirOwn()
{
    // Constructing the page is the whole action; it is never shown, as only the order of setup
    // matters.
    ProbePage page;
    // The override ran once, from the page's constructor, after the base built the frame.
    QCOMPARE(page.ownSetups, 1);
    QVERIFY(page.frameReadyInOwnSetup);
    auto *content = page.findChild<QWidget *>(QStringLiteral("pageContent"));
    QVERIFY(content);
    // One label means the override's own: the title label lies outside the content widget, and a
    // second run of the override would have made two.
    QCOMPARE(content->findChildren<QLabel *>().size(), 1);
    QCOMPARE(page.findChild<QLabel *>(QStringLiteral("pageTitleLabel"))->text(), QStringLiteral("probe"));
}

void ChatFrameTest::themeSwitchRecoloursThePageBase_data()
{
    // Themes travel as int and are cast back to ThemeType in the test. The colours in a row belong
    // to the "to" theme.
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QColor>("titleBackground");
    QTest::addColumn<QColor>("titleText");
    QTest::addColumn<QColor>("titleBorder");
    QTest::addColumn<QColor>("content");

    QTest::newRow("light to dark") << int(Light) << int(Dark) << QColor("#1E1E1E") << QColor("#E5E5E5")
                                   << QColor("#333333") << QColor("#161616");
    QTest::newRow("dark to light") << int(Dark) << int(Light) << QColor("#FFFFFF") << QColor("#191919")
                                   << QColor("#E5E5E5") << QColor("#F7F7F7");
}

void ChatFrameTest::themeSwitchRecoloursThePageBase()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QColor, titleBackground);
    QFETCH(QColor, titleText);
    QFETCH(QColor, titleBorder);
    QFETCH(QColor, content);

    // Set before the page exists, so the page is built in the old theme and the later switch has
    // to recolour a live widget.
    Theme::setTheme(ThemeType(from));
    BasePage page;
    page.setTitle(QStringLiteral("页面"));
    page.resize(400, 300);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // Kept to show that the switch really changed the colour; otherwise a page that started out in
    // the target colour would pass.
    const QColor before = pixelAt(&page, &page, QPoint(200, 150));

    Theme::setTheme(ThemeType(to));
    auto *title = page.findChild<QLabel *>(QStringLiteral("pageTitleLabel"));
    // At y = 150 the point lies well below the 60 pixel title strip, so it shows the content's
    // ground.
    QCOMPARE(pixelAt(&page, &page, QPoint(200, 150)), content);
    QVERIFY(before != content);
    // At x = 390 the point is far right of the short title text, so it hits bare background. Row
    // 59, sampled next, is the last of the strip's rows 0 to 59 and carries the bottom border.
    QCOMPARE(pixelAt(&page, &page, QPoint(390, 20)), titleBackground);
    QCOMPARE(pixelAt(&page, &page, QPoint(390, 59)), titleBorder);
    // Read from the palette, not from pixels, because smoothed glyph edges blend text and ground.
    QCOMPARE(title->palette().color(QPalette::WindowText), titleText);
}

void ChatFrameTest::chatPageBuildsInOrder()
{
    {
        // The inner block destroys the page before the log is read, so the line written on
        // destruction is among those checked.
        ChatPage page;
        ChatPageAccess in(page);
        // The page is never shown, so isVisible() would be false in any case; isVisibleTo() tells
        // whether the label would appear along with the page. Its text is set even though it stays
        // hidden.
        QVERIFY(!in.titleLabel()->isVisibleTo(&page));
        QCOMPARE(in.titleLabel()->text(), QStringLiteral("澜雀"));
    }
    // None of these texts contains another, so a log line cannot be counted under a neighbour's
    // name by accident.
    const QStringList expected = {"开始设置UI", "设置会话列表", "会话列表设置完成", "设置聊天视图",
                                  "聊天视图设置完成", "UI设置完成", "会话页面已初始化", "会话页面已销毁"};
    QStringList seen;
    for (const QString &line : LogSink::lines()) {
        // Other components write to the same sink; their lines are passed over.
        if (!line.contains(QLatin1String("[ChatPage]")))
            continue;
        for (const QString &text : expected)
            if (line.contains(text))
                seen << text;
    }
    // Comparing whole lists catches a missing step, a repeated one and a changed order alike.
    QCOMPARE(seen, expected);
}

void ChatFrameTest::chatPageWidgetTree()
{
    ShownPage shown;
    QVERIFY(shown.exposed());
    ChatPageAccess &in = shown.in;

    QSplitter *main = in.mainSplitter();
    QCOMPARE(main->orientation(), Qt::Horizontal);
    QCOMPARE(main->count(), 2);
    QCOMPARE(main->widget(0), in.threadPanel());
    QCOMPARE(main->widget(1), in.chatPanel());
    // The handle counts in the sums below: 300 + 1 + 699 = 1000, and after the resize 300 + 1 +
    // 899 = 1200.
    QCOMPARE(main->handleWidth(), 1);
    // Stretch 0 and 1: the thread panel keeps its 300 pixels, the chat panel takes the rest.
    QCOMPARE(main->sizes(), QList<int>({300, 699}));
    shown.page->resize(1200, 700);
    QTRY_COMPARE(main->sizes(), QList<int>({300, 899}));

    QListWidget *list = in.threadList();
    QCOMPARE(list->objectName(), QStringLiteral("threadList"));
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(list->spacing(), 6);
    QCOMPARE(list->verticalScrollMode(), QAbstractItemView::ScrollPerPixel);
    QCOMPARE(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    QLineEdit *search = in.searchEdit();
    QCOMPARE(search->placeholderText(), QStringLiteral("搜索"));
    QVERIFY(search->isClearButtonEnabled());
    QCOMPARE(search->height(), 32);
    QCOMPARE(search->parentWidget()->property("windowDragZone").toBool(), true);
    QCOMPARE(search->parentWidget()->layout()->contentsMargins(), QMargins(10, 12, 10, 8));
    QCOMPARE(in.threadPanel()->layout()->itemAt(1)->widget(), list);

    QWidget *header = in.chatHeader();
    QCOMPARE(header->height(), 60);
    QCOMPARE(header->property("windowDragZone").toBool(), true);
    auto *headerLayout = qobject_cast<QHBoxLayout *>(header->layout());
    QVERIFY(headerLayout);
    QCOMPARE(headerLayout->contentsMargins(), QMargins(18, 0, 14, 0));
    QCOMPARE(headerLayout->spacing(), 10);
    QCOMPARE(headerLayout->count(), 4);
    QCOMPARE(headerLayout->itemAt(0)->widget(), in.headerAvatarLabel());
    QCOMPARE(headerLayout->itemAt(1)->widget(), in.chatTitleLabel());
    // The title alone stretches, taking the room the avatar and the two buttons leave. Long titles
    // are cut to this width.
    QCOMPARE(headerLayout->stretch(1), 1);
    for (int i : {2, 3}) {
        auto *button = qobject_cast<QPushButton *>(headerLayout->itemAt(i)->widget());
        QVERIFY(button);
        QCOMPARE(button->size(), QSize(32, 32));
        QVERIFY(!button->icon().isNull());
    }
    // No thread is selected yet, so the avatar is hidden, though its size is already fixed.
    QVERIFY(!in.headerAvatarLabel()->isVisible());
    QCOMPARE(in.headerAvatarLabel()->size(), QSize(36, 36));
    QCOMPARE(in.chatTitleLabel()->text(), QStringLiteral("聊天"));
    QCOMPARE(in.chatPanel()->layout()->itemAt(0)->widget(), header);

    QScrollArea *area = in.chatScrollArea();
    QCOMPARE(area->objectName(), QStringLiteral("chatScrollArea"));
    QVERIFY(area->widgetResizable());
    QCOMPARE(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(area->widget(), in.messagesContainer());
    QVBoxLayout *messages = in.messagesLayout();
    QCOMPARE(messages->contentsMargins(), QMargins(18, 18, 18, 18));
    QCOMPARE(messages->spacing(), 12);
    QCOMPARE(messages->count(), 2);
    QCOMPARE(messages->itemAt(0)->widget(), in.emptyStateLabel());
    QCOMPARE(messages->stretch(0), 1);
    QVERIFY(messages->itemAt(1)->spacerItem());
    QCOMPARE(in.emptyStateLabel()->text(), QStringLiteral("选择会话开始聊天"));
    QCOMPARE(in.emptyStateLabel()->alignment(), Qt::AlignCenter);

    QSplitter *inputSplitter = in.inputSplitter();
    QCOMPARE(inputSplitter->objectName(), QStringLiteral("inputSplitter"));
    QCOMPARE(inputSplitter->orientation(), Qt::Vertical);
    // With collapsing off, dragging the handle cannot push the input below its minimum or make the
    // chat view vanish.
    QVERIFY(!inputSplitter->childrenCollapsible());
    QCOMPARE(inputSplitter->handleWidth(), 6);
    QCOMPARE(inputSplitter->widget(0), area);
    QCOMPARE(inputSplitter->widget(1), in.inputContainer());
    // The limits 80 and 320 are also the ones savedInputHeight() expects for a stored value, so a
    // change here affects both tests.
    QCOMPARE(in.inputContainer()->minimumHeight(), 80);
    QCOMPARE(in.inputContainer()->maximumHeight(), 320);

    QVBoxLayout *input = in.inputLayout();
    QCOMPARE(input->contentsMargins(), QMargins(16, 8, 16, 10));
    QCOMPARE(input->spacing(), 6);
    QCOMPARE(input->itemAt(0)->widget(), in.inputEdit());
    QTextEdit *edit = in.inputEdit();
    QCOMPARE(edit->placeholderText(), QStringLiteral("输入消息，回车发送，Shift+Enter 换行"));
    // Plain text only: pasted formatting is dropped.
    QVERIFY(!edit->acceptRichText());
    QCOMPARE(edit->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    QLayout *toolbar = input->itemAt(1)->layout();
    QVERIFY(toolbar);
    QStringList tips;
    // The spacer item has no widget, and qobject_cast of null gives null, so the loop steps over
    // it; the send button is left out because it carries text instead of an icon tip.
    for (int i = 0; i < toolbar->count(); ++i) {
        auto *button = qobject_cast<QPushButton *>(toolbar->itemAt(i)->widget());
        if (button && button != in.sendButton()) {
            tips << button->toolTip();
            QVERIFY(!button->icon().isNull());
        }
    }
    // Order counts as well as presence. The six tools fill positions 0 to 5, which puts the spacer
    // at 6 and the send button at 7.
    QCOMPARE(tips, QStringList({"表情", "文件", "图片", "截图", "语音", "更多"}));
    QVERIFY(toolbar->itemAt(6)->spacerItem());
    QCOMPARE(toolbar->itemAt(7)->widget(), in.sendButton());
    QCOMPARE(in.sendButton()->text(), QStringLiteral("发送"));
    QCOMPARE(in.sendButton()->size(), QSize(64, 26));
}

void ChatFrameTest::chatPageSheets_data()
{
    // The colours are those of the painted result: "panel" is the thread list's ground, "line"
    // both splitter handles, "box" the search field and input area, "chat" the message view. In
    // the dark row panel and chat are equal; in the light row they differ.
    QTest::addColumn<int>("theme");
    QTest::addColumn<QColor>("panel");
    QTest::addColumn<QColor>("line");
    QTest::addColumn<QColor>("box");
    QTest::addColumn<QColor>("focusLine");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("chat");
    QTest::addColumn<QColor>("empty");

    QTest::newRow("light") << int(Light) << QColor("#F7F7F7") << QColor("#E5E5E5") << QColor("#FFFFFF")
                           << QColor("#C9C9C9") << QColor("#191919") << QColor("#F5F5F5") << QColor("#8C8C8C");
    QTest::newRow("dark") << int(Dark) << QColor("#1A1A1A") << QColor("#333333") << QColor("#242424")
                          << QColor("#4A4A4A") << QColor("#E5E5E5") << QColor("#1A1A1A") << QColor("#6B6B6B");
}

void ChatFrameTest::chatPageSheets()
{
    QFETCH(int, theme);
    QFETCH(QColor, panel);
    QFETCH(QColor, line);
    QFETCH(QColor, box);
    QFETCH(QColor, focusLine);
    QFETCH(QColor, text);
    QFETCH(QColor, chat);
    QFETCH(QColor, empty);

    Theme::setTheme(ThemeType(theme));
    ShownPage shown;
    QVERIFY(shown.exposed());
    ChatPageAccess &in = shown.in;
    QWidget *top = shown.page.get();
    // One grab serves all pixel checks, so they describe the same moment; the lambda maps a
    // widget's own coordinates into that picture.
    const QImage image = top->grab().toImage();
    const auto at = [&](QWidget *w, const QPoint &p) { return image.pixelColor(w->mapTo(top, p)); };

    QListWidget *list = in.threadList();
    // The list has no rows here, so its centre shows bare ground.
    QCOMPARE(at(list, list->rect().center()), panel);
    // The thread panel covers x = 0 to 299, which makes x = 300 the one pixel wide handle.
    QCOMPARE(at(in.mainSplitter(), QPoint(300, 350)), line);
    QLineEdit *search = in.searchEdit();
    // Forty pixels from the right edge, clear of the short placeholder at the left.
    QCOMPARE(at(search, QPoint(search->width() - 40, 16)), box);
    // The search box is the first to take the focus.
    QVERIFY(search->hasFocus());
    // Row 0 is the top border, drawn in the focus colour because the box has the focus; without
    // focus this check would not apply.
    QCOMPARE(at(search, QPoint(search->width() / 2, 0)), focusLine);
    QCOMPARE(search->palette().color(QPalette::Text), text);
    QScrollArea *area = in.chatScrollArea();
    // The centred empty-state text stays away from this corner, so the point shows the view's
    // ground.
    QCOMPARE(at(area, QPoint(20, 20)), chat);
    QCOMPARE(in.emptyStateLabel()->palette().color(QPalette::WindowText), empty);
    QCOMPARE(in.chatTitleLabel()->palette().color(QPalette::WindowText), text);
    QSplitter *inputSplitter = in.inputSplitter();
    // The handle is 6 pixels high and starts right below the chat view, so 3 further down is
    // inside it.
    QCOMPARE(at(inputSplitter, QPoint(200, area->height() + 3)), line);
    QWidget *input = in.inputContainer();
    // Four pixels above the bottom falls into the layout's 10 pixel bottom margin, where no child
    // paints over the container.
    QCOMPARE(at(input, QPoint(input->width() / 2, input->height() - 4)), box);
    QCOMPARE(in.inputEdit()->palette().color(QPalette::Text), text);
    // On the 64 by 26 button this point is at half height and left of the centred caption, so it
    // shows the face. The green is the same in both themes.
    QCOMPARE(at(in.sendButton(), QPoint(4, 13)), QColor("#06AB55"));
    QCOMPARE(in.sendButton()->palette().color(QPalette::ButtonText), QColor("#FFFFFF"));
}

void ChatFrameTest::disabledSendButtonFollowsTheTheme_data()
{
    // "built" is the theme the page is created in, "shown" the one it is painted in. Rows where
    // they differ check that a live button is restyled, not just a new one.
    QTest::addColumn<int>("built");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QColor>("face");
    QTest::addColumn<QColor>("text");
    QTest::newRow("light") << int(Light) << int(Light) << QColor("#EDEDED") << QColor("#B2B2B2");
    QTest::newRow("dark") << int(Dark) << int(Dark) << QColor("#3E3E3E") << QColor("#6B6B6B");
    QTest::newRow("light, then dark") << int(Light) << int(Dark) << QColor("#3E3E3E") << QColor("#6B6B6B");
    QTest::newRow("dark, then light") << int(Dark) << int(Light) << QColor("#EDEDED") << QColor("#B2B2B2");
}

// With no thread open the send button is disabled, and drawn as the theme draws a disabled
// button: no pale block on the dark input area.
void ChatFrameTest::disabledSendButtonFollowsTheTheme()
{
    QFETCH(int, built);
    QFETCH(int, shown);
    QFETCH(QColor, face);
    QFETCH(QColor, text);
    Theme::setTheme(ThemeType(built));
    ShownPage page;
    QVERIFY(page.exposed());
    // A change of user closes the open thread.
    page.page->setCurrentUser(UserPtr::create(QStringLiteral("u-2")));
    QPushButton *send = page.in.sendButton();
    QVERIFY(!send->isEnabled());
    // The switch comes after the button was disabled, so the disabled look itself has to follow
    // the theme.
    Theme::setTheme(ThemeType(shown));
    const QImage image = page.page->grab().toImage();
    QCOMPARE(image.pixelColor(send->mapTo(page.page.get(), QPoint(4, 13))), face);
    // Asks for the Disabled colour group by name, as the button's current group would otherwise
    // decide which colour is compared.
    QCOMPARE(send->palette().color(QPalette::Disabled, QPalette::ButtonText), text);
}

void ChatFrameTest::headerAndInputPartsFollowTheTheme_data()
{
    // As in the send button's table, the rows with two different themes cover a switch on a page
    // already on screen.
    QTest::addColumn<int>("built");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QColor>("quoteGround");
    QTest::newRow("light") << int(Light) << int(Light) << QColor("#F5F5F5");
    QTest::newRow("dark") << int(Dark) << int(Dark) << QColor("#2C2C2C");
    QTest::newRow("light, then dark") << int(Light) << int(Dark) << QColor("#2C2C2C");
    QTest::newRow("dark, then light") << int(Dark) << int(Light) << QColor("#F5F5F5");
}

// The header's search and more icons and the input toolbar's icons, as drawn: the strongest pixel
// of each icon stands out at least 3:1 from the panel around it, and hovering keeps it so. The
// reply bar above the input is no light block on the dark input area, and its text and "×" read.
void ChatFrameTest::headerAndInputPartsFollowTheTheme()
{
    QFETCH(int, built);
    QFETCH(int, shown);
    QFETCH(QColor, quoteGround);
    Theme::setTheme(ThemeType(built));
    ShownPage page;
    QVERIFY(page.exposed());
    auto message = MessagePtr::create(QStringLiteral("q-1"));
    message->userName = QStringLiteral("访客");
    message->setContent(QStringLiteral("好的，麻烦您了"));
    // The reply is started before the theme switch, so the bar has to be recoloured while it is
    // showing.
    page.in.startQuoteReply(message);
    QWidget *bar = page.in.quoteBar();
    // Visibility alone is not enough: the bar needs a height from the layout before it can be
    // grabbed and sampled.
    QTRY_VERIFY(bar->isVisible() && bar->height() > 0);
    Theme::setTheme(ThemeType(shown));

    const QImage barImage = bar->grab().toImage();
    QCOMPARE(barImage.pixelColor(2, bar->height() / 2), quoteGround);
    // Returns one entry for each text found too faint, so an empty list passes and a failure
    // prints them line by line.
    const QStringList faint = ZvTest::faintTexts(bar, barImage);
    QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QLatin1Char('\n'))));

    // The header's buttons are found by type, the toolbar's by their tips; together they form one
    // list for the same check.
    QList<QPushButton *> buttons = page.in.chatHeader()->findChildren<QPushButton *>();
    QCOMPARE(buttons.size(), 2);
    for (const char *tip : {"表情", "文件", "图片", "截图", "语音", "更多"})
        buttons.append(page.in.toolButton(QString::fromUtf8(tip)));
    // Grabs the page anew on each call, so a change of hover state shows up. The ground is read
    // one pixel inside the button's left edge, beside the icon.
    const auto strongestContrast = [&page](QPushButton *button) {
        const QImage image = page.page->grab().toImage();
        const QPoint origin = button->mapTo(page.page.get(), QPoint(0, 0));
        const QColor ground = image.pixelColor(origin + QPoint(1, button->height() / 2));
        // On a 32 pixel button this leaves 6 pixels on each side (6 + 20 + 6 = 32), keeping the
        // button's edge out of the search.
        const QRect iconArea(origin + QPoint(6, 6), QSize(20, 20));
        // A ratio of 1.0 means equal colours, so an icon that is not drawn stays at 1.0 and fails.
        // The maximum counts because smoothed icon edges are always weaker than the solid strokes.
        double best = 1.0;
        for (int y = iconArea.top(); y <= iconArea.bottom(); ++y) {
            for (int x = iconArea.left(); x <= iconArea.right(); ++x)
                best = std::max(best, ZvTest::contrastRatio(image.pixelColor(x, y), ground));
        }
        return best;
    };
    for (QPushButton *button : std::as_const(buttons)) {
        QVERIFY(button);
        const QString name = button->toolTip().isEmpty() ? QStringLiteral("header button") : button->toolTip();
        QVERIFY2(strongestContrast(button) >= ZvTest::MinimumTextContrast, qPrintable(name));
        // The style takes the hover state from this attribute, so setting it by hand gives the
        // hovered look without moving a real pointer.
        button->setAttribute(Qt::WA_UnderMouse, true);
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(button, &enter);
        button->update();
        QVERIFY2(strongestContrast(button) >= ZvTest::MinimumTextContrast, qPrintable(name + QStringLiteral(", hovered")));
        // Takes the hover state back, leaving the page as it was before the next button is
        // measured.
        button->setAttribute(Qt::WA_UnderMouse, false);
    }
}

void ChatFrameTest::savedInputHeight_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("pageHeight");
    QTest::addColumn<int>("expected");

    // Without a stored height the splitter keeps the 120 pixels it was built with.
    QTest::newRow("absent") << QVariant() << 700 << 120;
    // The two ends are treated differently: a value below 80 is dropped and the built-in 120
    // stays, while one above 320 is cut to 320.
    QTest::newRow("79 is ignored") << QVariant(79) << 700 << 120;
    QTest::newRow("80 is applied") << QVariant(80) << 700 << 80;
    QTest::newRow("200 is applied") << QVariant(200) << 700 << 200;
    QTest::newRow("500 is taken as 320") << QVariant(500) << 700 << 320;
    QTest::newRow("not a number is ignored") << QVariant(QStringLiteral("tall")) << 700 << 120;
    // On a page 300 high the 60 pixel header leaves the splitter at most 240, and 240 - 6 - 300 =
    // -66 pixels for the chat view, so the stored value is not used.
    QTest::newRow("a value leaving no chat area is ignored") << QVariant(300) << 300 << 120;
}

void ChatFrameTest::savedInputHeight()
{
    QFETCH(QVariant, stored);
    QFETCH(int, pageHeight);
    QFETCH(int, expected);

    // Stored before the page is built, because the page reads it on its first show.
    storeInputHeight(stored);
    ShownPage shown(QSize(1000, pageHeight));
    QVERIFY(shown.exposed());
    // Checks the row's own premise, and only for the low page: after the 6 pixel handle and the
    // stored height, nothing may be left. toInt() gives 0 for an absent value or for text, so
    // those rows never get here.
    if (stored.toInt() >= 80 && pageHeight < 700)
        QVERIFY2(shown.in.inputSplitter()->height() - 6 - qMin(stored.toInt(), 320) <= 0,
                 "the page is tall enough for the stored height");
    // True for ignored values too: the flag says the one attempt was made, not that a height was
    // applied.
    QVERIFY(shown.in.inputHeightRestored());
    // The splitter's own figure and the container's real height are both compared, since size
    // limits could make them disagree.
    QCOMPARE(shown.inputHeight(), expected);
    QCOMPARE(shown.in.inputContainer()->height(), expected);
}

void ChatFrameTest::savedInputHeightOnlyOnTheFirstShow()
{
    storeInputHeight(200);
    ShownPage shown;
    QVERIFY(shown.exposed());
    QCOMPARE(shown.inputHeight(), 200);

    // A different value on purpose: if the second show read the settings again, the height would
    // become 300.
    storeInputHeight(300);
    shown.page->hide();
    shown.page->show();
    QVERIFY(shown.exposed());
    QCOMPARE(shown.inputHeight(), 200);
}

void ChatFrameTest::quoteBarTakesItsRoomFromTheChatView_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("input as built, short quote") << QVariant() << QStringLiteral("好的");
    // The container starts at its minimum of 80, and 300 letters without a break make a quote too
    // long for one line.
    QTest::newRow("input at its lowest, long quote") << QVariant(80) << QString(300, QLatin1Char('w'));
    // At 320 the container is at its usual maximum, yet the input must still keep its height, so
    // the container has to grow past that limit while the bar shows.
    QTest::newRow("input at its highest") << QVariant(320) << QStringLiteral("收到，稍后回复您");
}

// Quoting shows the bar above the input: the input keeps its height and shows no scroll bar, the
// chat view gives up the room; the quote's end gives it back, and the saved height stays the
// input's own.
void ChatFrameTest::quoteBarTakesItsRoomFromTheChatView()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, quoted);
    storeInputHeight(stored);
    ShownPage shown;
    QVERIFY(shown.exposed());
    QTextEdit *input = shown.in.inputEdit();
    // Three heights are noted before quoting: the text field, the container around it and the chat
    // view. The end of the quote must bring all of them back.
    const int inputHeight = input->height();
    const int areaHeight = shown.in.inputContainer()->height();
    const int viewHeight = shown.in.chatScrollArea()->height();
    // Compared instead of required to be hidden, so a low input that already shows a scroll bar is
    // judged fairly.
    const bool scrollBarBefore = input->verticalScrollBar()->isVisible();

    auto message = MessagePtr::create(QStringLiteral("q-1"));
    message->userName = QStringLiteral("访客");
    message->setContent(quoted);
    shown.in.startQuoteReply(message);
    QWidget *bar = shown.in.quoteBar();
    QTRY_VERIFY(bar->isVisible() && bar->height() > 0);
    // Retried because the splitter and the layout settle over several passes of the event loop.
    QTRY_COMPARE(input->height(), inputHeight);
    QCOMPARE(input->verticalScrollBar()->isVisible(), scrollBarBefore);
    QVERIFY(bar->geometry().bottom() < input->geometry().top());
    // The view gives up at least the bar's height plus one layout gap; anything less would mean
    // the input had paid for part of it.
    QVERIFY(viewHeight - shown.in.chatScrollArea()->height() >= bar->height() + shown.in.inputLayout()->spacing());

    // Moving the handle while quoting saves the input's own height.
    emit shown.in.inputSplitter()->splitterMoved(0, 1);
    // The container is now taller by the bar and a gap, but the height from before the quote must
    // be stored: an input built at 120 is saved as 120. Saving the current height would enlarge
    // the input on the next start.
    QCOMPARE(QSettings().value(QStringLiteral("chat/inputHeight")).toInt(), areaHeight);

    // Ends the quote the way a user does, through the bar's own button.
    shown.in.quoteCloseButton()->click();
    QTRY_COMPARE(shown.in.chatScrollArea()->height(), viewHeight);
    QCOMPARE(input->height(), inputHeight);
    QCOMPARE(shown.in.inputContainer()->height(), areaHeight);
}

void ChatFrameTest::returnKeys_data()
{
    QTest::addColumn<bool>("inSearchBox");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("fired");
    QTest::addColumn<QString>("textAfter");

    // Keypad Enter arrives with this modifier besides Shift or Ctrl, so the rows send it as a real
    // keypad would.
    const int keypad = Qt::KeypadModifier;
    // The cursor stands between the letters, so a line break turns "ab" into "a\nb", and sending
    // leaves the text at "ab". An empty "fired" means that no shortcut may go off.
    QTest::newRow("Return in the input sends") << false << int(Qt::Key_Return) << 0 << "send" << "ab";
    QTest::newRow("keypad Enter in the input sends") << false << int(Qt::Key_Enter) << keypad << "send" << "ab";
    QTest::newRow("Shift+Return breaks the line")
        << false << int(Qt::Key_Return) << int(Qt::ShiftModifier) << "newline" << "a\nb";
    QTest::newRow("Shift+Enter breaks the line")
        << false << int(Qt::Key_Enter) << (int(Qt::ShiftModifier) | keypad) << "newline" << "a\nb";
    QTest::newRow("Ctrl+Return breaks the line")
        << false << int(Qt::Key_Return) << int(Qt::ControlModifier) << "newline" << "a\nb";
    QTest::newRow("Ctrl+Enter breaks the line")
        << false << int(Qt::Key_Enter) << (int(Qt::ControlModifier) | keypad) << "newline" << "a\nb";
    QTest::newRow("Return in the search box does nothing") << true << int(Qt::Key_Return) << 0 << "" << "ab";
    QTest::newRow("Shift+Return in the search box does nothing")
        << true << int(Qt::Key_Return) << int(Qt::ShiftModifier) << "" << "ab";
}

void ChatFrameTest::returnKeys()
{
    QFETCH(bool, inSearchBox);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, fired);
    QFETCH(QString, textAfter);

    ShownPage shown;
    QVERIFY(shown.exposed());
    shown.page->activateWindow();
    // Shortcuts and keyboard focus work only in the active window; being exposed is not enough.
    QVERIFY(QTest::qWaitForWindowActive(shown.page.get()));
    QTextEdit *edit = shown.in.inputEdit();
    edit->setPlainText(QStringLiteral("ab"));
    QTextCursor cursor = edit->textCursor();
    cursor.setPosition(1);
    edit->setTextCursor(cursor);

    const QList<QShortcut *> shortcuts = shown.in.inputShortcuts();
    // Six matches Return and Enter, each plain, with Shift and with Ctrl.
    QCOMPARE(shortcuts.size(), 6);
    QStringList activations;
    for (QShortcut *shortcut : shortcuts) {
        // With this context a shortcut fires only while the focus is in its parent widget or a
        // child of it, which keeps Return in the search box from sending.
        QCOMPARE(shortcut->context(), Qt::WidgetWithChildrenShortcut);
        // Sorts the shortcuts by their first key: one without modifiers sends, the others break
        // the line.
        const bool plain = shortcut->key()[0].keyboardModifiers() == Qt::NoModifier;
        // Connected besides the page's own handlers, so the real effect still happens and can be
        // seen in the text afterwards.
        connect(shortcut, &QShortcut::activated, this,
                [&activations, plain] { activations << (plain ? QStringLiteral("send") : QStringLiteral("newline")); });
    }

    QWidget *target = inSearchBox ? static_cast<QWidget *>(shown.in.searchEdit()) : edit;
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    // Exactly one activation is expected. Two shortcuts claiming the same key would make Qt report
    // an ambiguous one instead, and the list would stay empty.
    QCOMPARE(activations, fired.isEmpty() ? QStringList() : QStringList({fired}));
    QCOMPARE(edit->toPlainText(), textAfter);
}

void ChatFrameTest::headerTitleIsPlainText()
{
    ShownPage shown;
    QVERIFY(shown.exposed());
    QLabel *title = shown.in.chatTitleLabel();
    QCOMPARE(title->textFormat(), Qt::PlainText);
    // Shown as plain text the tags take up width; read as rich text only one bold letter would
    // remain, and the hint would be much narrower.
    title->setText(QStringLiteral("<b>x</b>"));
    QLabel plain(QStringLiteral("<b>x</b>"));
    plain.setTextFormat(Qt::PlainText);
    // The widths can be compared only when both labels use the same font.
    plain.setFont(title->font());
    QCOMPARE(title->sizeHint().width(), plain.sizeHint().width());
}

void ChatFrameTest::longHeaderTitleIsCutWithAnEllipsis()
{
    ShownPage shown(QSize(900, 600));
    QVERIFY(shown.exposed());
    QLabel *title = shown.in.chatTitleLabel();
    title->setText(QStringLiteral("[一对一] 智能助手小助理").repeated(10));
    QCoreApplication::processEvents();
    // Works out the expected cut from the label's full text, font and inner width, so the test
    // does not depend on the fonts installed.
    const QString cut = title->fontMetrics().elidedText(title->text(), Qt::ElideRight, title->contentsRect().width());
    // Confirms that the title really was too long; without an ellipsis the next check would prove
    // nothing.
    QVERIFY(cut.endsWith(QChar(0x2026)));
    QVERIFY(drawsAs(title, cut));
}

void ChatFrameTest::headerKeepsItsLayoutWhateverTheTitleDirection_data()
{
    QTest::addColumn<QString>("title");
    // The titles start with right-to-left letters or with marks that set the direction, one of
    // them too long for the header. The last row is the control: it opens the same title that gave
    // the reference geometry.
    QTest::newRow("right to left") << QStringLiteral("שלום עולם");
    QTest::newRow("right to left, cut") << QStringLiteral("مرحبا بكم في المتجر ").repeated(20);
    QTest::newRow("override mark first") << QStringLiteral("\u202Eabc def");
    QTest::newRow("right-to-left mark first") << QStringLiteral("\u200F客服小王");
    QTest::newRow("left to right") << QStringLiteral("客服小王");
}

void ChatFrameTest::headerKeepsItsLayoutWhateverTheTitleDirection()
{
    QFETCH(QString, title);
    ShownPage shown(QSize(1000, 700));
    QVERIFY(shown.exposed());
    // The id comes from the title's hash, so a different title opens as a different thread. Each
    // thread has an avatar address, so the avatar's place can be compared too.
    const auto open = [&shown](const QString &name) {
        auto thread = ThreadPtr::create(QStringLiteral("t-") + QString::number(qHash(name)));
        thread->title = name;
        thread->userAvatar = QStringLiteral("http://127.0.0.1:9/face.png");
        shown.in.selectThread(thread);
        QCoreApplication::processEvents();
    };
    QLabel *label = shown.in.chatTitleLabel();
    QLabel *avatar = shown.in.headerAvatarLabel();
    // A left-to-right title opened first supplies the frames that the row's title must reproduce
    // exactly.
    open(QStringLiteral("客服小王"));
    const QRect titleFrame = label->geometry();
    const QRect avatarFrame = avatar->geometry();
    QVERIFY(avatar->isVisible());

    open(title);
    QCOMPARE(avatar->geometry(), avatarFrame);
    QVERIFY(avatar->isVisible());
    QCOMPARE(label->geometry(), titleFrame);
    // The title's ink starts at the label's left edge, as a left-to-right one does.
    const QImage picture = label->grab().toImage();
    // The top right corner is taken as the ground colour, on the footing that no glyph reaches it.
    const QColor ground = picture.pixelColor(picture.width() - 1, 0);
    int inkLeft = -1;
    // Scans column by column from the left; the inner break leaves the column and the outer
    // condition then ends the search. inkLeft stays -1 when nothing is drawn, which the check
    // below rejects.
    for (int x = 0; x < picture.width() && inkLeft < 0; ++x) {
        for (int y = 0; y < picture.height(); ++y) {
            if (picture.pixelColor(x, y) != ground) {
                inkLeft = x;
                break;
            }
        }
    }
    // Allows columns 0 to 7 for the glyph's own side space; a title aligned to the right would
    // start far beyond, and the failure prints the column found.
    QVERIFY2(inkLeft >= 0 && inkLeft < 8, qPrintable(QString::number(inkLeft)));
}

void ChatFrameTest::headerTitleOfANicknameThatShowsNothingIsTheThreadTitle_data()
{
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<QString>("header");
    // The nickname here has characters but nothing visible, so testing it for emptiness alone
    // would leave the header blank.
    QTest::newRow("an override and a zero width") << QStringLiteral("\u202E\u200B") << QStringLiteral("售后咨询");
    QTest::newRow("ESC, NUL and a line separator")
        << (QStringLiteral("\x1B") + QChar(0) + QStringLiteral("\u2028")) << QStringLiteral("售后咨询");
    QTest::newRow("empty") << QString() << QStringLiteral("售后咨询");
    // Only the direction mark inside the name is removed; both visible letters stay.
    QTest::newRow("a nickname, cleaned") << QStringLiteral("李\u202E娜") << QStringLiteral("李娜");
}

// The header names the thread as its row does: a nickname of nothing that shows is no nickname.
void ChatFrameTest::headerTitleOfANicknameThatShowsNothingIsTheThreadTitle()
{
    QFETCH(QString, nickname);
    QFETCH(QString, header);
    ShownPage shown;
    QVERIFY(shown.exposed());
    auto thread = ThreadPtr::create(QStringLiteral("t-nick"));
    // The fallback the first three rows expect in the header.
    thread->title = QStringLiteral("售后咨询");
    thread->userNickname = nickname;
    shown.in.selectThread(thread);
    QCOMPARE(shown.in.chatTitleLabel()->text(), header);
}

void ChatFrameTest::threadPanelPartsDrawNoPanelBorder()
{
    // The thread panel's sheet hands its right border to every widget inside it; only the
    // splitter handle beside the panel may draw that line.
    ShownPage shown;
    QVERIFY(shown.exposed());
    // This state and the single thread set next bring up the load-more row, which the test needs
    // as one of its two parts.
    shown.page->setPaginationState(0, 60, false);
    shown.page->setThreads({ThreadPtr::create(QStringLiteral("t-1"))});
    QListWidgetItem *loadMore = shown.in.loadMoreItem();
    QVERIFY(loadMore);
    QWidget *loadMoreRow = shown.in.threadList()->itemWidget(loadMore);
    QWidget *searchBar = shown.in.searchEdit()->parentWidget();
    // init() has set the light theme, so the light value applies; both match the "panel" column of
    // chatPageSheets_data().
    const QColor panel(Theme::isDarkTheme() ? "#1A1A1A" : "#F7F7F7");
    for (QWidget *part : {searchBar, loadMoreRow}) {
        // Grabs the part by itself, so the splitter handle's line beside it cannot get into the
        // picture.
        const QImage image = part->grab().toImage();
        // The last column is where an inherited right border would be drawn; half height keeps
        // clear of the corners.
        QCOMPARE(image.pixelColor(part->width() - 1, part->height() / 2), panel);
    }
}

// Supplies main() with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(ChatFrameTest)
#include "tst_chat_frame.moc"
