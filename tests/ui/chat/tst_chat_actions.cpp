/*
 * Drives a chat page against a scripted HTTP server and checks what the actions on its messages
 * do: search, recall, favourite, forward and receipts, along with theme switching and the saved
 * height of the input area. Most tests script the history, build a ChatActions::Page, start it,
 * then act through keys, mouse, widget signals or the page's slots, and read back bubbles, rows,
 * log lines and recorded requests. History has to be set before start(), and a route before the
 * action that calls it. Replies marked held stay on the server until releaseAll(), which lets a
 * test look at the state in between. Settings, theme and log are shared by the whole process, so
 * init() resets them.
 */
#include "ChatActionsFixture.h"

#include "BubbleFixture.h"
#include "MessageBubbleAccess.h"

#include "core/Helpers.h"
#include "core/I18nManager.h"
#include "core/LogSink.h"
#include "core/Theme.h"
#include "support/SettingsSandbox.h"

#include <QClipboard>
#include <QDialog>
#include <QJsonDocument>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace Zorvanta;

namespace {

// One constant serves three uses: scripting the route, picking the recorded requests, and
// recognising a finished search in the client's signal, where it is matched as part of the
// reported text.
const QString SearchPath = QStringLiteral("/api/v1/message/query");

// Reads the colour the user would see, with child widgets and style sheets painted, by rendering
// the whole top widget and looking up one point in it. The point is given in the coordinates of
// the inner widget, which must be a descendant of top for mapTo() to work.
QColor pixelAt(QWidget *top, QWidget *inside, const QPoint &point)
{
    return top->grab().toImage().pixelColor(inside->mapTo(top, point));
}

// Builds one hit as the service sends it. Thread and sender are fixed, so a test varies just what
// decides the row: type, content and time. The content is a QJsonValue because a text carries a
// plain string while pictures and cards carry an object.
QJsonObject searchHit(const QString &uid, const QString &type, const QJsonValue &content, const QString &createdAt)
{
    return QJsonObject{{"uid", uid},         {"type", type},           {"status", "SENT"},
                       {"content", content}, {"createdAt", createdAt}, {"threadUid", "t-1"},
                       {"userUid", "v-1"},   {"userName", "访客"}};
}

// The total of 999 disagrees with the number of hits on purpose. The result hint is expected to
// count the rows listed, such as 3 for three hits, so a count taken from the service's total would
// fail the tests.
ZvTest::HttpReply searchPage(const QJsonArray &hits)
{
    return ZvTest::HttpReply::envelope(200, QJsonObject{{"content", hits}, {"totalElements", 999}});
}

const QString RecallPath = QStringLiteral("/api/v1/message/recall");
const QString FavoritePath = QStringLiteral("/api/v1/favorite/create");

// Three messages of thread "t-1", the middle one ours, newest first as the service sends them.
QJsonArray threeMessages()
{
    // The signed-in user is u-1, so m-2 is the message that can be recalled from here. The other
    // two take the helper's default sender, which the recall tests name as visitor-1.
    return QJsonArray{ChatFlow::messageJson("m-3", "第三条", "2026-03-09 09:02:00"),
                      ChatFlow::messageJson("m-2", "我们的第二条", "2026-03-09 09:01:00", "u-1"),
                      ChatFlow::messageJson("m-1", "第一条", "2026-03-09 09:00:00")};
}

// Accepts null, so it can be polled while a bubble is being replaced. Both conditions are needed:
// an ordinary message that merely contains the notice's words is not a system bubble and does not
// count.
bool showsRecallNotice(MessageBubble *bubble)
{
    return bubble && bubble->isSystem()
        && MessageBubbleAccess(*bubble).contentLabel()->text().contains(QStringLiteral("消息撤回"));
}

// The outgoing message that reached the REST send endpoint.
QJsonObject sentMessage(const ZvTest::HttpRequestRecord &request)
{
    // Two levels of JSON: the request body has a field "json" whose value is a string holding the
    // message document. If either level is missing the result is an empty object, and the caller's
    // comparisons fail instead of crashing.
    return QJsonDocument::fromJson(request.jsonBody().value(QLatin1String("json")).toString().toUtf8()).object();
}

// A sent text by a visitor in t-1. The sender's uid, name and avatar matter to the favourite test,
// which expects them back inside the request.
MessagePtr textMessage(const QString &uid, const QString &raw)
{
    auto message = MessagePtr::create(uid);
    message->setContent(raw);
    message->threadUid = QStringLiteral("t-1");
    message->userUid = QStringLiteral("v-1");
    message->userName = QStringLiteral("访客");
    message->userAvatar = QStringLiteral("http://127.0.0.1:9/x/v.png");
    message->status = MessageStatus::SENT;
    return message;
}

// Returns -1 when nothing is stored. No height is negative, and init() removes the key before each
// test, so -1 means that this test has saved nothing yet.
int savedInputHeight()
{
    return QSettings().value(QStringLiteral("chat/inputHeight"), -1).toInt();
}

// The search dialogs the page has open, oldest first.
QList<QDialog *> searchDialogs(ChatPage &page)
{
    QList<QDialog *> dialogs;
    // The page may own dialogs of other kinds, so the window title decides which ones count as
    // searches.
    for (QDialog *dialog : page.findChildren<QDialog *>()) {
        if (dialog->windowTitle() == QStringLiteral("搜索消息"))
            dialogs << dialog;
    }
    return dialogs;
}

// One open search dialog's parts.
struct SearchDialog
{
    // The dialog deletes itself when closed, and this pointer then turns null. The three plain
    // pointers below do not: once the dialog is gone they must not be used, and a test that opens
    // another dialog has to build a new SearchDialog.
    QPointer<QDialog> dialog;
    QLineEdit *keyword = nullptr;
    QListWidget *list = nullptr;
    QLabel *hint = nullptr;

    // Null is allowed, so a test can pass value(0) of a list that may be empty and then check the
    // dialog member. The parts stay null in that case, and search() and rows() must not be called.
    explicit SearchDialog(QDialog *d) : dialog(d)
    {
        if (!d)
            return;
        // Each part is found by its type alone and findChild() returns one match, so this relies
        // on the dialog having a single line edit and list, and on the hint being the label that
        // is found.
        keyword = d->findChild<QLineEdit *>();
        list = d->findChild<QListWidget *>();
        hint = d->findChild<QLabel *>();
    }
    // Goes the user's way, by the Return key in the box, so the dialog's own handling of the key
    // is under test. The key is delivered before this returns, so whatever the dialog changes at
    // once can be checked on the next line.
    void search(const QString &text)
    {
        keyword->setText(text);
        QTest::keyClick(keyword, Qt::Key_Return);
    }
    QStringList rows() const
    {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i)
            texts << list->item(i)->text();
        return texts;
    }
};

} // namespace

// QtTest runs the private slots in the order they are declared, calls a test's _data slot before
// it, and calls init() before each data row as well as before each plain test. A new test
// therefore needs its slot declared here, and a _data slot must carry the exact name of its test.
class ChatActionsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void themeSwitchRestylesThePage();
    void inputHeightIsSavedFromEightyUp();
    void draggingTheInputSplitterSavesTheHeight();

    void searchDialogOpensOnlyForAnOpenThreadWithAnApi();
    void searchResults_data();
    void searchResults();
    void searchOfSpacesStartsNothing();
    void searchGoesToTheThreadOpenAtReturn();
    void searchReplyAfterTheDialogClosedDoesNothing();
    void anAnswerToAReplacedSearchChangesNothing_data();
    void anAnswerToAReplacedSearchChangesNothing();
    void clickedHitScrollsItsBubbleIntoView();
    void aRecalledHitLeavesTheOpenSearch_data();
    void aRecalledHitLeavesTheOpenSearch();
    void aRecallTakesItsHitFromTheSearchWhateverTheViewHolds_data();
    void aRecallTakesItsHitFromTheSearchWhateverTheViewHolds();
    void aQuoteReplyIsFoundByItsOwnText_data();
    void aQuoteReplyIsFoundByItsOwnText();
    void aCardIsFoundByTheWordsItShows_data();
    void aCardIsFoundByTheWordsItShows();
    void aQuoteReplyCopiesAndQuotesItsOwnText();

    void recallOverRest_data();
    void recallOverRest();
    void recallWithNoRouteChangesNothing();
    void favourite_data();
    void favourite();
    void favouriteOutcomes_data();
    void favouriteOutcomes();
    void forwardChooserListsTheOtherLoadedThreads();
    void forwardedContent_data();
    void forwardedContent();
    void forwardLooksTheThreadUpAtTheDoubleClick();
    void enterForwardsToTheRowChosenInTheChooser_data();
    void enterForwardsToTheRowChosenInTheChooser();
    void aMessageRecalledWhileTheChooserIsOpenIsNotForwarded_data();
    void aMessageRecalledWhileTheChooserIsOpenIsNotForwarded();
    void receipts_data();
    void receipts();
    void recallReportedForTheOpenThreadOnly();
    void aRecallOfAListedThreadsNewestMessageShowsInItsRow_data();
    void aRecallOfAListedThreadsNewestMessageShowsInItsRow();

private:
    // Held by the test object and not by initTestCase(), so that the sandbox stays in place for
    // each test that reads or writes QSettings.
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
};

void ChatActionsTest::initTestCase()
{
    // Created before prepare(), so that any settings touched during the preparation already fall
    // under the sandbox.
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    ChatFlow::prepare();
}

// A failing QVERIFY or QCOMPARE returns from its test on the spot, so a test cannot be relied on
// to restore the theme, the log or the saved height. Resetting them here keeps one failure from
// spreading to the next test.
void ChatActionsTest::init()
{
    Theme::setTheme(Light);
    LogSink::clear();
    QSettings().remove(QStringLiteral("chat/inputHeight"));
}

// Switches a bare page from light to dark and back. Backgrounds and borders are judged by painted
// pixels, text colours by the style sheet of the label, since a single pixel of a glyph says
// little.
void ChatActionsTest::themeSwitchRestylesThePage()
{
    // No user yet: the empty-state label is still there.
    ChatPage page;
    ChatPageAccess in(page);
    page.resize(1000, 700);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto threads = QList<ThreadPtr>{ThreadPtr::create(QStringLiteral("t-1")), ThreadPtr::create(QStringLiteral("t-2"))};
    page.setThreads(threads);
    QCOMPARE(in.rows().size(), 2);
    // A guarded pointer, so that the end of the test can tell whether this very row object
    // survived both theme switches.
    const QPointer<ThreadListItem> oldRow = in.rows().first();
    // Two messages far apart bring two separators; one more label is restyled by someone else,
    // and a centred label without the separators' sheet is none.
    for (const QJsonObject &json : {ChatFlow::messageJson("m-1", "早", "2026-03-09 09:00:00"),
                                    ChatFlow::messageJson("m-2", "晚", "2026-03-09 18:00:00")})
        page.appendMessage(MessagePtr::create(Message::fromJson(json)));
    QList<QLabel *> separators;
    // Separators are plain labels in the message layout. Bubbles fail the cast and spacers have no
    // widget, so both give null, and the empty-state label, a label too, has to be left out by
    // name.
    for (int i = 0; i < in.messagesLayout()->count(); ++i) {
        auto *label = qobject_cast<QLabel *>(in.messagesLayout()->itemAt(i)->widget());
        if (label && label != in.emptyStateLabel())
            separators << label;
    }
    QCOMPARE(separators.size(), 2);
    QLabel *separator = separators.first();
    // Centred like a separator but with a sheet of its own. The switch must leave its red text
    // alone, so alignment by itself must not be taken as the mark of a separator.
    auto *restyled = new QLabel(QStringLiteral("09:30"), in.messagesContainer());
    restyled->setAlignment(Qt::AlignCenter);
    restyled->setStyleSheet(QStringLiteral("QLabel { color: #FF0000; font-size: 13px; }"));
    // The reverse case: it carries the light separator sheet but keeps QLabel's default left
    // alignment. It must still have the light sheet in the dark theme, so the sheet by itself is
    // not the mark either.
    auto *leftAligned = new QLabel(QStringLiteral("x"), in.messagesContainer());
    leftAligned->setStyleSheet(ChatPage::timeSeparatorStyleSheet(false));
    in.messagesLayout()->insertWidget(0, restyled);
    in.messagesLayout()->insertWidget(1, leftAligned);

    Theme::setTheme(Dark);
    // Lets pending style and paint events run before pixels are read.
    QCoreApplication::processEvents();
    QCOMPARE(pixelAt(&page, in.threadPanel(), QPoint(5, 60)), QColor("#1A1A1A"));
    QCOMPARE(pixelAt(&page, in.chatHeader(), QPoint(5, 5)), QColor("#242424"));
    // The last pixel row of the header is its bottom border, which is why it differs from the
    // header's own colour checked just above.
    QCOMPARE(pixelAt(&page, in.chatHeader(), QPoint(5, in.chatHeader()->height() - 1)), QColor("#333333"));
    QCOMPARE(pixelAt(&page, in.inputContainer(), QPoint(3, in.inputContainer()->height() - 3)),
             QColor("#242424"));
    QVERIFY(in.emptyStateLabel()->styleSheet().contains(QLatin1String("#6B6B6B")));
    QVERIFY(in.searchEdit()->styleSheet().contains(QLatin1String("#242424")));
    QVERIFY(in.chatTitleLabel()->styleSheet().contains(QLatin1String("#E5E5E5")));
    QVERIFY(in.inputEdit()->styleSheet().contains(QLatin1String("#E5E5E5")));
    for (QLabel *label : std::as_const(separators))
        QCOMPARE(label->styleSheet(), ChatPage::timeSeparatorStyleSheet(true));
    QVERIFY(restyled->styleSheet().contains(QLatin1String("#FF0000")));
    QCOMPARE(leftAligned->styleSheet(), ChatPage::timeSeparatorStyleSheet(false));
    // The re-styled scroll bars show no arrow buttons.
    for (QWidget *scrolled : {static_cast<QWidget *>(in.threadList()), static_cast<QWidget *>(in.chatScrollArea())}) {
        // Both views must name each of the four scroll bar parts. The part's name is passed as the
        // failure message, so a failing run says which one is missing.
        const QString sheet = scrolled->styleSheet();
        for (const char *control : {"add-line", "sub-line", "add-page", "sub-page"})
            QVERIFY2(sheet.contains(QStringLiteral("QScrollBar::%1:vertical").arg(QLatin1String(control))), control);
        QVERIFY(sheet.contains(QLatin1String("height: 0px")));
        QVERIFY(sheet.contains(QLatin1String("rgba(0, 0, 0, 0.22)")));
    }

    Theme::setTheme(Light);
    QCoreApplication::processEvents();
    QCOMPARE(pixelAt(&page, in.threadPanel(), QPoint(5, 60)), QColor("#F7F7F7"));
    // The rows took the theme now in force where they are: remaking them cost a whole listing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Deferred deletions were delivered just above, because processEvents() may leave them queued.
    // Without that step a row already given to deleteLater() would still look alive here.
    QVERIFY(oldRow);
    QCOMPARE(in.rows().size(), 2);
    QVERIFY(oldRow->findChild<QLabel *>(QStringLiteral("titleLabel"))->styleSheet().contains(QLatin1String("#191919")));
    QCOMPARE(pixelAt(&page, in.chatHeader(), QPoint(5, 5)), QColor("#FFFFFF"));
    QCOMPARE(separator->styleSheet(), ChatPage::timeSeparatorStyleSheet(false));
}

// Pins the boundary from both sides: 79 saves nothing, 80 is saved, and going back to 79
// afterwards neither overwrites nor clears the stored 80.
void ChatActionsTest::inputHeightIsSavedFromEightyUp()
{
    ChatActions::Page f;
    QVERIFY(f.start(true));
    QSplitter *splitter = f.in->inputSplitter();
    // Below the input area's own minimum only by hand: the rule is the page's, not the widget's.
    f.in->inputContainer()->setMinimumHeight(1);
    // The space the two panes share, without the handle. Passing sizes that add up to exactly this
    // total keeps QSplitter from redistributing them, so the 79 and 80 asked for are what the
    // panes get.
    const int total = splitter->sizes().value(0) + splitter->sizes().value(1);

    splitter->setSizes({total - 79, 79});
    QCOMPARE(splitter->sizes().value(1), 79);
    // setSizes() does not emit splitterMoved(), which Qt sends for moves of the handle. The signal
    // is therefore emitted by hand, with the handle's position and its index 1.
    emit splitter->splitterMoved(total - 79, 1);
    QCOMPARE(savedInputHeight(), -1);

    splitter->setSizes({total - 80, 80});
    emit splitter->splitterMoved(total - 80, 1);
    QCOMPARE(savedInputHeight(), 80);

    // Below the limit again, now with a value already stored: the last height that qualified has
    // to remain.
    splitter->setSizes({total - 79, 79});
    emit splitter->splitterMoved(total - 79, 1);
    QCOMPARE(savedInputHeight(), 80);
}

// The counterpart of the test above with real mouse events, so that the connection from the handle
// to the saved setting is covered and not just the rule.
void ChatActionsTest::draggingTheInputSplitterSavesTheHeight()
{
    ChatActions::Page f;
    QVERIFY(f.start(true));
    QSplitter *splitter = f.in->inputSplitter();
    const int before = splitter->sizes().value(1);
    // Handle 1 lies between the two panes. QSplitter also has a handle 0, but it is hidden and
    // cannot be dragged.
    QSplitterHandle *handle = splitter->handle(1);
    const QPoint middle = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, middle);
    // Moving up by 40 pixels takes them from the messages and gives them to the input area, so a
    // height of 150 would become 190.
    QTest::mouseMove(handle, middle - QPoint(0, 40));
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, middle - QPoint(0, 40));
    QCOMPARE(splitter->sizes().value(1), before + 40);
    QCOMPARE(savedInputHeight(), before + 40);
}

void ChatActionsTest::searchDialogOpensOnlyForAnOpenThreadWithAnApi()
{
    ChatActions::Page f;
    QVERIFY(f.start(true));
    // currentThread() hands out the page's own pointer by reference. Resetting it puts the page in
    // the state of having no open thread without going through a thread change.
    f.in->currentThread().reset();
    f.openSearch();
    QVERIFY(searchDialogs(*f.page).isEmpty());

    f.in->currentThread() = f.thread;
    // The thread is back and the API is gone, so each of the two conditions is shown to block the
    // dialog on its own.
    f.page->setMessageApi(nullptr);
    f.openSearch();
    QVERIFY(searchDialogs(*f.page).isEmpty());

    f.page->setMessageApi(f.messageApi.get());
    f.openSearch();
    f.openSearch();
    const QList<QDialog *> dialogs = searchDialogs(*f.page);
    QCOMPARE(dialogs.size(), 2); // each click opens a further one
    SearchDialog d(dialogs.first());
    QVERIFY(d.dialog->isVisible());
    // Not modal, since several tests go on using the page while the search stays open.
    QVERIFY(!d.dialog->isModal());
    QVERIFY(d.dialog->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(d.dialog->size(), QSize(420, 420));
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    QCOMPARE(d.dialog->minimumSize(), d.dialog->maximumSize());
    QCOMPARE(d.keyword->placeholderText(), QStringLiteral("输入关键词搜索当前会话消息"));
    QCOMPARE(d.hint->text(), QStringLiteral("输入关键词后按回车搜索"));
    QCOMPARE(d.hint->alignment(), Qt::AlignCenter);
}

// Each row gives the service's answer, the list expected from it and the hint. A hint of "*"
// stands for a failure whose reason is not fixed: just the failure prefix is checked then.
void ChatActionsTest::searchResults_data()
{
    QTest::addColumn<ZvTest::HttpReply>("reply");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("hint");
    // 2 + 48 = 50 UTF-16 units, exactly the limit, so this text must appear whole and without
    // dots.
    const QString fifty = QStringLiteral("你好") + QString(48, QLatin1Char('a'));
    // 47 units after the word and an emoji: a cut at 50 would split it.
    const QString emojiAtTheCut = QStringLiteral("你好") + QString(47, QLatin1Char('b')) + QStringLiteral("😀c");
    // A row is the time in hours and minutes, two spaces, then the message's text. A picture is
    // named by its type and label, so the keyword is found in the label "你好.png".
    QTest::newRow("three hits") << searchPage({searchHit("m-1", "IMAGE",
                                                         QJsonObject{{"url", "http://127.0.0.1:9/x/a.png"}, {"label", "你好.png"}},
                                                         "2026-03-09 09:05:00"),
                                               searchHit("m-2", "TEXT", "你好", "2026-03-09 18:40:00"),
                                               searchHit("m-3", "TEXT", fifty, "2026-03-10 00:00:00")})
                                << QStringList{"09:05  [图片] 你好.png", "18:40  你好", "00:00  " + fifty} << "共 3 条结果";
    // One unit more than the limit gives the first 50 and "...". In the emoji text the first 49
    // units are 2 + 47 letters and the emoji takes the 50th and 51st, so the cut has to move back
    // to 49 to keep the pair whole.
    QTest::newRow("cut at fifty") << searchPage({searchHit("m-4", "TEXT", fifty + "z", "2026-03-09 10:00:00"),
                                                 searchHit("m-5", "TEXT", emojiAtTheCut, "2026-03-09 10:01:00")})
                                  << QStringList{"10:00  " + fifty + "...",
                                                 "10:01  " + emojiAtTheCut.left(49) + "..."}
                                  << "共 2 条结果";
    // The service matched what the messages store (an address, an object's keys): a row that
    // cannot show the word is not listed, nor counted.
    QTest::newRow("hits that do not show the word")
        << searchPage({searchHit("m-6", "IMAGE", QJsonObject{{"url", "http://127.0.0.1:9/你好/a.png"}}, "2026-03-09 09:05:00"),
                       searchHit("m-7", "TEXT", "你 好", "2026-03-09 09:06:00"),
                       searchHit("m-8", "TEXT", "大家好，你好吗", "2026-03-09 09:07:00")})
        << QStringList{"09:07  大家好，你好吗"} << "共 1 条结果";
    QTest::newRow("no hit") << searchPage({}) << QStringList() << "未找到相关消息";
    // The service returned a hit, yet no row remains after filtering. The hint must then read as
    // for an empty answer, not as a count of zero.
    QTest::newRow("no hit that shows the word")
        << searchPage({searchHit("m-9", "TEXT", "再见", "2026-03-09 09:05:00")}) << QStringList() << "未找到相关消息";
    // The service's own message is appended to the failure prefix.
    QTest::newRow("refused") << ZvTest::HttpReply::envelope(403, QJsonValue(), "无权查看该会话") << QStringList()
                             << "搜索失败: 无权查看该会话";
    // The HTTP status is 200 while the code in the body is 500: the body decides, and this has to
    // count as a failure even with no message to show.
    QTest::newRow("refused without a reason") << ZvTest::HttpReply::json(200, QJsonObject{{"code", 500}})
                                              << QStringList() << "*";
    QTest::newRow("connection dropped") << ZvTest::HttpReply::closeWithoutAnswer() << QStringList() << "*";
}

void ChatActionsTest::searchResults()
{
    QFETCH(ZvTest::HttpReply, reply);
    QFETCH(QStringList, rows);
    QFETCH(QString, hint);
    ChatActions::Page f;
    QVERIFY(f.start(true));
    f.server.route("GET", SearchPath, reply);
    f.openSearch();
    SearchDialog d(searchDialogs(*f.page).value(0));
    QVERIFY(d.dialog);
    // A planted row standing for an earlier result, so that the clearing of the list at the start
    // of a search becomes visible.
    d.list->addItem(QStringLiteral("earlier"));

    d.search(QStringLiteral("  你好 "));
    // Checked before the event loop has had a turn, so no reply can have arrived: the list is
    // emptied and the progress hint set as part of the key press itself.
    QCOMPARE(d.list->count(), 0);
    QCOMPARE(d.hint->text(), QStringLiteral("搜索中..."));
    // Waits for any change of the hint and not for the expected text, so that a wrong outcome
    // fails at the comparison below, with both texts shown, and not as a timeout.
    QTRY_VERIFY_WITH_TIMEOUT(d.hint->text() != QStringLiteral("搜索中..."), 10000);
    QCOMPARE(d.rows(), rows);
    if (hint == QLatin1String("*")) {
        // A failure says so, whatever its reason; it is never the empty result.
        QVERIFY2(d.hint->text().startsWith(QStringLiteral("搜索失败")), qPrintable(d.hint->text()));
    } else {
        QCOMPARE(d.hint->text(), hint);
    }
    // value(0) yields an empty record if nothing was requested, and the comparisons then fail
    // without an index error.
    const QUrlQuery query = f.requestsTo(SearchPath).value(0).query;
    QCOMPARE(query.queryItemValue(QStringLiteral("threadUid")), QStringLiteral("t-1"));
    // The box held "  你好 ", so the word is expected without the spaces around it. Full decoding is
    // needed because the characters travel percent-encoded.
    QCOMPARE(query.queryItemValue(QStringLiteral("searchText"), QUrl::FullyDecoded), QStringLiteral("你好"));
    QCOMPARE(query.queryItemValue(QStringLiteral("pageNumber")), QStringLiteral("0"));
    QCOMPARE(query.queryItemValue(QStringLiteral("pageSize")), QStringLiteral("50"));
    QStringList uids;
    // Each row keeps its message's uid under Qt::UserRole, apart from the text it shows.
    for (int i = 0; i < d.list->count(); ++i)
        uids << d.list->item(i)->data(Qt::UserRole).toString();
    QCOMPARE(uids.size(), rows.size());
    // The first uid depends on the data row. In the case of hits that do not show the word it must
    // be m-8, the third hit of the reply, which proves that a row's uid comes from its own message
    // and not from its position in the answer.
    if (!uids.isEmpty())
        QVERIFY(uids.first() == QLatin1String("m-1") || uids.first() == QLatin1String("m-4")
                || uids.first() == QLatin1String("m-8"));
}

namespace {

// A reply that quotes a visitor's message, as the service stores and sends it.
QJsonObject quoteReplyJson()
{
    // The own text sits in an inner "content" next to the quoted text and the quoted sender, all
    // inside the message's outer "content". The tests use this shape to tell the reply's words
    // from the quoted ones and from key names.
    return QJsonObject{{"uid", "m-q"},
                       {"type", "QUOTATION"},
                       {"status", "SENT"},
                       {"content", QJsonObject{{"quotedContent", "排队排了很久"},
                                               {"quotedSenderName", "访客"},
                                               {"quotedSenderUid", "v-1"},
                                               {"content", "日志已经看过了，稍后回复"}}},
                       {"createdAt", "2026-03-09 09:30:00"},
                       {"threadUid", "t-1"},
                       {"userUid", "u-1"},
                       {"userName", "客服小王"}};
}

} // namespace

void ChatActionsTest::aQuoteReplyIsFoundByItsOwnText_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("hint");
    const QStringList reply{QStringLiteral("09:30  日志已经看过了，稍后回复")};
    QTest::newRow("a word of its own text") << "日志" << reply << "共 1 条结果";
    // The two words are separated by other text in the message, so the keyword is taken word by
    // word and not as one phrase.
    QTest::newRow("two words of it, apart") << "日志 回复" << reply << "共 1 条结果";
    // The scripted service returns the hit for a key name too. Leaving it out is the page's work.
    QTest::newRow("a key name of the quoted part") << "quotedSenderName" << QStringList() << "未找到相关消息";
    QTest::newRow("another key name") << "quotedContent" << QStringList() << "未找到相关消息";
}

// The service matches the reply's stored JSON for any of these words; the list shows the reply by
// its own text, and only for words of that text.
void ChatActionsTest::aQuoteReplyIsFoundByItsOwnText()
{
    QFETCH(QString, keyword);
    QFETCH(QStringList, rows);
    QFETCH(QString, hint);
    ChatActions::Page f;
    QVERIFY(f.start(true));
    // The same hit is returned whatever the keyword, so any difference between the data rows comes
    // from the page's filter and not from the server.
    f.server.route("GET", SearchPath, searchPage({quoteReplyJson()}));
    f.openSearch();
    SearchDialog d(searchDialogs(*f.page).value(0));
    QVERIFY(d.dialog);
    d.search(keyword);
    QTRY_VERIFY_WITH_TIMEOUT(d.hint->text() != QStringLiteral("搜索中..."), 10000);
    QCOMPARE(d.rows(), rows);
    QCOMPARE(d.hint->text(), hint);
}

// The words that find a card are more than the words its row shows. An order's row names its title
// alone, yet the order is found by its number and status as well.
void ChatActionsTest::aCardIsFoundByTheWordsItShows_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QJsonObject>("content");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("row"); // empty: not listed

    const QJsonObject order{{"orderTitle", "保温杯 500ml x2"}, {"orderUid", "O-20260309-118"},
                            {"statusText", "已发货"}, {"totalAmount", 59}};
    const QString orderRow = QStringLiteral("09:05  [订单] 保温杯 500ml x2");
    const QJsonObject link{{"title", "退货入口"}, {"url", "https://shop.test/return"}};
    const QString linkRow = QStringLiteral("09:05  [链接] 退货入口");
    const QJsonObject note{{"name", "刘女士"}, {"content", "明天上午请回电，地址：文三路 100 号"}};
    const QString noteRow = QStringLiteral("09:05  留言 刘女士 明天上午请回电，地址：文三路 100 号");
    // 300 characters, the number to call back at their end.
    const QString callBack = QStringLiteral("您好，我").append(QStringLiteral("保温杯盖子漏水").repeated(40))
                                 .append(QStringLiteral("，请回电 13900001111"));
    const QJsonObject ticket{{"title", "无法登录"}, {"ticketNumber", "T-1024"}, {"status", "处理中"}};
    const QString ticketRow = QStringLiteral("09:05  工单卡片 无法登录 工单号: T-1024 状态: 处理中");

    // The number is not part of the expected row, which shows that matching does not run on the
    // shortened line.
    QTest::newRow("an order by its number") << "ORDER" << order << "O-20260309-118" << orderRow;
    QTest::newRow("an order by its title") << "ORDER" << order << "保温杯" << orderRow;
    QTest::newRow("an order by two of its words") << "ORDER" << order << "保温杯 已发货" << orderRow;
    // One word matches and the other does not: all words of the keyword are required.
    QTest::newRow("an order by one of its words and one it lacks") << "ORDER" << order << "保温杯 退货" << QString();
    QTest::newRow("an order by a key of its content") << "ORDER" << order << "orderUid" << QString();
    QTest::newRow("a link by its title") << "LINK" << link << "退货入口" << linkRow;
    // The address is not in the row either, yet it finds the link, while the address of a picture
    // further down finds nothing.
    QTest::newRow("a link by its address") << "LINK" << link << "shop.test" << linkRow;
    QTest::newRow("a left message by its message") << "LEAVE_MSG" << note << "回电" << noteRow;
    QTest::newRow("a left message by its writer") << "LEAVE_MSG" << note << "刘女士" << noteRow;
    // The message is 4 + 40 × 7 + 16 = 300 characters and the keyword is its last 11, far behind
    // the 50 the row shows. Matching therefore has to use the full text, while the expected row is
    // built with the eliding helper.
    QTest::newRow("a left message by the end of 300 characters")
        << "LEAVE_MSG" << QJsonObject{{"name", "刘女士"}, {"content", callBack}} << "13900001111"
        << QStringLiteral("09:05  ") + Helpers::elideCharacterSafe(QStringLiteral("留言 刘女士 ") + callBack, 50, "...");
    QTest::newRow("a left message by a key of its content") << "LEAVE_MSG" << note << "content" << QString();
    QTest::newRow("a ticket by its number") << "TICKET" << ticket << "T-1024" << ticketRow;
    // The stored number has a capital T, so matching ignores case.
    QTest::newRow("a ticket by its number in small letters") << "TICKET" << ticket << "t-1024" << ticketRow;
    QTest::newRow("a picture by its address")
        << "IMAGE" << QJsonObject{{"url", "http://127.0.0.1:9/退货/a.png"}} << "退货" << QString();
}

// The service finds a card by what it stores; the list shows it when its bubble shows every word
// of the keyword, in the line its row names it by, and never for words only its content holds.
void ChatActionsTest::aCardIsFoundByTheWordsItShows()
{
    QFETCH(QString, type);
    QFETCH(QJsonObject, content);
    QFETCH(QString, keyword);
    QFETCH(QString, row);
    ChatActions::Page f;
    QVERIFY(f.start(true));
    f.server.route("GET", SearchPath, searchPage({searchHit("m-1", type, content, "2026-03-09 09:05:00")}));
    f.openSearch();
    SearchDialog d(searchDialogs(*f.page).value(0));
    QVERIFY(d.dialog);
    d.search(keyword);
    QTRY_VERIFY_WITH_TIMEOUT(d.hint->text() != QStringLiteral("搜索中..."), 10000);
    QCOMPARE(d.rows(), row.isEmpty() ? QStringList() : QStringList{row});
    // The count follows the filter as well: a hit that is left out gives the text for no result.
    QCOMPARE(d.hint->text(), row.isEmpty() ? QStringLiteral("未找到相关消息") : QStringLiteral("共 1 条结果"));
}

void ChatActionsTest::aQuoteReplyCopiesAndQuotesItsOwnText()
{
    ChatActions::Page f;
    // Must be set before start(), which loads it, so that the reply is on screen with a bubble
    // whose menu can be opened.
    f.history = QJsonArray{quoteReplyJson()};
    QVERIFY(f.start(true));
    MessageBubble *bubble = f.in->bubble(QStringLiteral("m-q"));
    QVERIFY(bubble);
    const QString own = QStringLiteral("日志已经看过了，稍后回复");

    // Cleared first, so that the check below cannot pass on text some other program or test left
    // there.
    QApplication::clipboard()->clear();
    // Opens the context menu and picks the named entry, and returns which entries were seen and
    // enabled. The clipboard is read afterwards to confirm that the pick took effect.
    const BubbleFixture::MenuSeen seen = BubbleFixture::openMenu(bubble, QStringLiteral("复制"));
    QVERIFY(seen.opened);
    QVERIFY(seen.enabled.value(QStringLiteral("复制")));
    QCOMPARE(QApplication::clipboard()->text(), own);

    // Quoted in turn, it is quoted by its own text.
    BubbleFixture::openMenu(f.in->bubble(QStringLiteral("m-q")), QStringLiteral("引用回复"));
    QVERIFY(f.in->quoteBar()->isVisible());
    // The quote bar shows the sender's name, a colon and the text. The words this reply itself
    // quotes must not appear there.
    QCOMPARE(f.in->quoteLabel()->text(), QStringLiteral("客服小王: ") + own);
    f.in->inputEdit()->setPlainText(QStringLiteral("好的"));
    f.in->sendButton()->click();
    QVERIFY(f.waitForRequestsTo(ChatFlow::RestSendPath, 1));
    const QJsonObject sent = sentMessage(f.requestsTo(ChatFlow::RestSendPath).at(0));
    // The quoted text in the outgoing message has to be the readable sentence, not the stored JSON
    // of the message it quotes.
    QCOMPARE(sent.value("content").toObject().value("quotedContent").toString(), own);
}

// The keyword is empty once trimmed, so nothing at all may happen: the earlier row stays, the hint
// stays, and no request goes out.
void ChatActionsTest::searchOfSpacesStartsNothing()
{
    ChatActions::Page f;
    QVERIFY(f.start(true));
    f.openSearch();
    SearchDialog d(searchDialogs(*f.page).value(0));
    d.list->addItem(QStringLiteral("earlier"));
    d.search(QStringLiteral("   "));
    // Time for a wrongly started request to reach the server. Without it the count below would be
    // read too early to mean anything.
    QTest::qWait(50);
    QCOMPARE(d.rows(), QStringList{"earlier"});
    QCOMPARE(d.hint->text(), QStringLiteral("输入关键词后按回车搜索"));
    QCOMPARE(f.requestsTo(SearchPath).size(), 0);
}

void ChatActionsTest::searchGoesToTheThreadOpenAtReturn()
{
    ChatActions::Page f;
    QVERIFY(f.start(true));
    f.server.route("GET", SearchPath, searchPage({}));
    f.openSearch();
    SearchDialog d(searchDialogs(*f.page).value(0));
    // Changes the open thread behind the dialog's back. The request must carry t-2 although the
    // dialog was opened on t-1, so the thread is read at Return and not remembered from the
    // opening.
    f.in->currentThread() = ThreadPtr::create(QStringLiteral("t-2"));
    d.search(QStringLiteral("单号"));
    QVERIFY(f.waitForRequestsTo(SearchPath, 1));
    QCOMPARE(f.requestsTo(SearchPath).first().query.queryItemValue(QStringLiteral("threadUid")), QStringLiteral("t-2"));

    // With no thread open any more, a search does nothing.
    f.in->currentThread().reset();
    d.search(QStringLiteral("单号"));
    QTest::qWait(50);
    QCOMPARE(f.requestsTo(SearchPath).size(), 1);
}

void ChatActionsTest::searchReplyAfterTheDialogClosedDoesNothing()
{
    ChatActions::Page f;
    QVERIFY(f.start(true));
    // A held reply makes the order certain: the server has the request, the dialog closes, and
    // only then is the answer sent.
    f.server.route("GET", SearchPath,
                   searchPage({searchHit("m-1", "TEXT", "你好", "2026-03-09 09:05:00")}).held());
    f.openSearch();
    SearchDialog d(searchDialogs(*f.page).value(0));
    d.search(QStringLiteral("你好"));
    // Waits until the request has really arrived. If the dialog closed before that, the late reply
    // this test is about might never exist.
    QVERIFY(f.server.waitForHeld(1, 10000));
    d.dialog->close();
    // Deletion on close is deferred, so the event loop has to run before the pointer turns null.
    // QTRY_VERIFY runs it.
    QTRY_VERIFY(!d.dialog);
    f.server.releaseAll();
    // The reply finds its list gone; with the sanitizers on, a touch of it would fail here.
    QTest::qWait(200);
    QVERIFY(searchDialogs(*f.page).isEmpty());
}

void ChatActionsTest::anAnswerToAReplacedSearchChangesNothing_data()
{
    QTest::addColumn<QString>("change"); // what the user does while the search of "底价" in t-1 is on its way
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("hint");
    QTest::newRow("other words") << "words" << QStringList{"09:30  合同已盖章"} << "共 1 条结果";
    QTest::newRow("another thread searched") << "thread" << QStringList() << "未找到相关消息";
    // Opening another thread does not just ignore the late answer: the dialog goes back to its
    // first hint with an empty list, because nothing has been searched in the new thread.
    QTest::newRow("another thread opened") << "open" << QStringList() << "输入关键词后按回车搜索";
    QTest::newRow("another user signed in") << "user" << QStringList{"09:30  合同已盖章"} << "共 1 条结果";
}

// The user searches "底价" in t-1 and, before its slow answer comes, searches other words, opens
// t-2 (and searches it or not), or signs out for another user who searches t-1 anew: the late
// answer changes nothing; the dialog shows what the words in its box found in the thread open.
void ChatActionsTest::anAnswerToAReplacedSearchChangesNothing()
{
    QFETCH(QString, change);
    QFETCH(QStringList, rows);
    QFETCH(QString, hint);
    ChatActions::Page f;
    QVERIFY(f.start(true));
    // Answers searches alone and passes on any other path. The t-1 search for "底价" is held,
    // another word in t-1 gets the contract message at once, and any other thread gets an empty
    // page.
    f.server.setHandler([](const ZvTest::HttpRequestRecord &r) -> std::optional<ZvTest::HttpReply> {
        if (r.path != SearchPath)
            return std::nullopt;
        const QString words = r.query.queryItemValue(QStringLiteral("searchText"), QUrl::FullyDecoded);
        // Tested before the words, because the "thread" case repeats the same word in t-2. In the
        // other order that second search would be held too and its result never shown.
        if (r.query.queryItemValue(QStringLiteral("threadUid")) != QLatin1String("t-1"))
            return searchPage({});
        if (words == QStringLiteral("底价"))
            return searchPage({searchHit("m-1", "TEXT", "客户甲的底价：每吨 4800 元", "2026-03-09 09:00:00")}).held();
        return searchPage({searchHit("m-2", "TEXT", "合同已盖章", "2026-03-09 09:30:00")});
    });
    f.openSearch();
    SearchDialog d(searchDialogs(*f.page).value(0));
    QVERIFY(d.dialog);
    d.search(QStringLiteral("底价"));
    QVERIFY(f.server.waitForHeld(1, 10000));

    if (change == QLatin1String("words")) {
        d.search(QStringLiteral("合同"));
    } else if (change == QLatin1String("thread") || change == QLatin1String("open")) {
        f.in->selectThread(ChatActions::Page::makeThread(QStringLiteral("t-2"), QStringLiteral("会话二")));
        // Without this second search the case is "open", where the dialog must show its starting
        // state.
        if (change == QLatin1String("thread"))
            d.search(QStringLiteral("底价"));
    } else {
        // Changing the user closes the old dialog. The thread then has to be selected again and a
        // new dialog opened before the second user can search.
        f.page->setCurrentUser(ChatFlow::user(QStringLiteral("u-2")));
        QTRY_VERIFY(!d.dialog);
        f.in->selectThread(f.thread);
        f.openSearch();
        // Built anew because the list, box and hint of the previous value belonged to the deleted
        // dialog.
        d = SearchDialog(searchDialogs(*f.page).value(0));
        QVERIFY(d.dialog);
        d.search(QStringLiteral("合同"));
    }
    // Lets the newer search finish first, so that the late answer meets a settled result it could
    // overwrite. In the "open" case there is no newer search to wait for.
    if (change != QLatin1String("open"))
        QTRY_COMPARE_WITH_TIMEOUT(d.hint->text(), hint, 10000);

    // Created only now, so that a newer search whose result is already on screen is not mistaken
    // for the late answer.
    QSignalSpy finished(&f.client, &HttpClient::requestFinished);
    f.server.releaseAll();
    // Other requests, such as a thread's history, may finish in the same period, so the search
    // path has to be found in the first argument of a recorded call.
    const auto answered = [&finished] {
        return std::any_of(finished.cbegin(), finished.cend(),
                           [](const QList<QVariant> &call) { return call.at(0).toString().contains(SearchPath); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(answered(), 10000);
    QCOMPARE(d.rows(), rows);
    QCOMPARE(d.hint->text(), hint);
}

void ChatActionsTest::clickedHitScrollsItsBubbleIntoView()
{
    ChatActions::Page f;
    // Counts down because the history comes newest first. The minute is padded to two digits, so
    // message 3 gets 09:03:00. Forty messages are enough to make the view scroll, which the wait
    // below confirms.
    for (int i = 40; i >= 1; --i)
        f.history.append(ChatFlow::messageJson(QStringLiteral("m-%1").arg(i), QStringLiteral("消息 %1").arg(i),
                                                QStringLiteral("2026-03-09 09:%1:00").arg(i, 2, 10, QLatin1Char('0'))));
    QVERIFY(f.start(true));
    QScrollBar *bar = f.in->chatScrollArea()->verticalScrollBar();
    // The scroll range is known once the bubbles are laid out, so the test waits until the view
    // rests at its bottom before taking that as the starting point.
    QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());
    f.server.route("GET", SearchPath,
                   searchPage({searchHit("m-3", "TEXT", "消息 3", "2026-03-09 09:03:00"),
                               searchHit("gone", "TEXT", "这条消息早已不在", "2026-03-01 09:03:00")}));
    f.openSearch();
    SearchDialog d(searchDialogs(*f.page).value(0));
    d.search(QStringLiteral("消息"));
    QTRY_COMPARE_WITH_TIMEOUT(d.list->count(), 2, 10000);

    // A hit that is not shown moves nothing.
    const int bottom = bar->value();
    // The second hit has no bubble in the loaded history. The click is sent as the list's own
    // signal, with no need for the row to be on screen.
    d.list->itemClicked(d.list->item(1));
    QCOMPARE(bar->value(), bottom);

    d.list->itemClicked(d.list->item(0));
    QVERIFY(bar->value() < bottom);
    MessageBubble *bubble = f.in->bubble(QStringLiteral("m-3"));
    // The top of the bubble relative to the visible part of the chat, so 0 would mean flush with
    // its upper edge.
    const int top = bubble->mapTo(f.in->chatScrollArea()->viewport(), QPoint(0, 0)).y();
    QCOMPARE(top, 80); // scrolled down to it from below: 80 pixels of margin above
    QVERIFY(d.dialog->isVisible());
}

// A recall counts when thread, message and writer all fit. The last two rows change one of these
// each and must leave the list and its count alone.
void ChatActionsTest::aRecalledHitLeavesTheOpenSearch_data()
{
    QTest::addColumn<QString>("recall"); // "thread:message:recaller", or "own" for the user's 撤回 of m-2
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("hint");
    // Newest first, as the service lists them.
    const QStringList all{"09:02  第三条", "09:01  我们的第二条", "09:00  第一条"};
    QTest::newRow("its writer takes it back") << "t-1:m-1:visitor-1" << all.mid(0, 2) << "共 2 条结果";
    QTest::newRow("the user takes theirs back") << "own" << QStringList{all.at(0), all.at(2)} << "共 2 条结果";
    QTest::newRow("someone else names it") << "t-1:m-1:intruder" << all << "共 3 条结果";
    QTest::newRow("named in another thread") << "t-2:m-1:visitor-1" << all << "共 3 条结果";
}

// An open search lists what its writer has taken back no more, without a new search.
void ChatActionsTest::aRecalledHitLeavesTheOpenSearch()
{
    QFETCH(QString, recall);
    QFETCH(QStringList, rows);
    QFETCH(QString, hint);
    ChatActions::Page f;
    f.history = threeMessages();
    QVERIFY(f.start(true));
    // The search returns the same three messages as the history, so each hit also has a bubble in
    // the view.
    f.server.route("GET", SearchPath, searchPage(threeMessages()));
    f.server.route("POST", RecallPath, ZvTest::HttpReply::envelope(200, QJsonValue()));
    f.openSearch();
    SearchDialog d(searchDialogs(*f.page).value(0));
    QVERIFY(d.dialog);
    // This character occurs in all three texts, so no hit is lost to the filter before the recall.
    d.search(QStringLiteral("第"));
    QTRY_VERIFY_WITH_TIMEOUT(d.hint->text() != QStringLiteral("搜索中..."), 10000);
    QCOMPARE(d.rows().size(), 3);

    if (recall == QLatin1String("own")) {
        MessageBubble *ours = f.in->bubble(QStringLiteral("m-2"));
        // The user's own recall goes through the bubble and the REST route, while the others
        // arrive as reports through the page's slot. Both have to reach the open dialog.
        emit ours->recallRequested(ours->message());
    } else {
        const QStringList parts = recall.split(QLatin1Char(':'));
        f.page->onMessageRecalled(parts.at(0), parts.at(1), parts.at(2));
    }
    // Compared without waiting: the row has to go together with the recall itself and, for the
    // user's own, before the service has answered.
    QCOMPARE(d.rows(), rows);
    QCOMPARE(d.hint->text(), hint);
    // Still the one search, so the list was corrected in place and not fetched again.
    QCOMPARE(f.requestsTo(SearchPath).size(), 1);
}

// The view shows a different set of messages from the one the search listed, so a bubble for the
// hit may be missing or may belong to another message with the same uid. Thread and writer have to
// come from the hit itself.
void ChatActionsTest::aRecallTakesItsHitFromTheSearchWhateverTheViewHolds_data()
{
    // When the user opens thread t-2, which holds an m-1 of its own by the same writer: never,
    // before the recall or after it, once the search has listed t-1's hits.
    QTest::addColumn<QString>("leaves");
    QTest::addColumn<QString>("recall"); // "thread:message:recaller"
    QTest::addColumn<QString>("gone");   // the row that goes; empty: none
    QTest::newRow("older than the view's page, by its writer") << "never" << "t-1:m-0:visitor-1" << "08:59  第零条";
    QTest::newRow("older than the view's page, named by someone else") << "never" << "t-1:m-0:intruder" << "";
    QTest::newRow("of a thread left, by its writer") << "before" << "t-1:m-1:visitor-1" << "09:00  第一条";
    QTest::newRow("of a thread left, named by someone else") << "before" << "t-1:m-1:intruder" << "";
    // t-2's own m-1 goes, wherever it is heard first.
    QTest::newRow("the same uid recalled in the thread open now") << "before" << "t-2:m-1:visitor-1" << "";
    QTest::newRow("the same uid recalled in another thread before its message came")
        << "after" << "t-2:m-1:visitor-1" << "";
}

// The search of t-1 lists a hit older than the history page the view shows, and hits of a thread
// the user may leave while the dialog stays open: the writer's recall takes the hit out all the
// same, and the count with it; no one else's does, nor a recall of the same uid in another thread.
void ChatActionsTest::aRecallTakesItsHitFromTheSearchWhateverTheViewHolds()
{
    QFETCH(QString, leaves);
    QFETCH(QString, recall);
    QFETCH(QString, gone);
    ChatActions::Page f;
    f.history = threeMessages();
    QVERIFY(f.start(true));
    QJsonArray hits = threeMessages();
    // An older message added to the hits but not to the history, so the search knows it and the
    // view does not.
    hits.append(ChatFlow::messageJson("m-0", "第零条", "2026-03-09 08:59:00"));
    f.server.route("GET", SearchPath, searchPage(hits));
    f.openSearch();
    SearchDialog d(searchDialogs(*f.page).value(0));
    QVERIFY(d.dialog);
    d.search(QStringLiteral("第"));
    QTRY_COMPARE_WITH_TIMEOUT(d.hint->text(), QStringLiteral("共 4 条结果"), 10000);
    const QStringList all = d.rows();
    // Secures that precondition: with a bubble for m-0 on screen the first two cases would prove
    // nothing.
    QVERIFY(!f.in->bubble(QStringLiteral("m-0")));

    // True once t-2's history shows its m-1.
    const auto openSecondThread = [&f] {
        f.server.route("GET", ChatFlow::HistoryPath,
                       ChatFlow::historyPage({ChatFlow::messageJson("m-1", "别处的第一条", "2026-03-09 10:00:00",
                                                                    "visitor-1", "t-2")}));
        f.in->selectThread(ChatActions::Page::makeThread(QStringLiteral("t-2"), QStringLiteral("会话二")));
        return QTest::qWaitFor([&f] { return f.log().contains(QStringLiteral("INFO === loadMessages 完成 ===")); },
                               10000)
            && f.in->bubble(QStringLiteral("m-1"))
            && f.in->bubble(QStringLiteral("m-1"))->message()->threadUid == QLatin1String("t-2");
    };
    if (leaves == QLatin1String("before"))
        QVERIFY(openSecondThread());
    // Taken after a possible switch to t-2, so that it describes the view as it is at the moment
    // of the recall.
    const QStringList outline = f.in->chatOutline();
    const QStringList parts = recall.split(QLatin1Char(':'));
    f.page->onMessageRecalled(parts.at(0), parts.at(1), parts.at(2));
    // Here the recall came before its message was loaded. It has to be remembered, and applied
    // when t-2's history brings m-1.
    if (leaves == QLatin1String("after"))
        QVERIFY(openSecondThread());

    QStringList rows = all;
    // An empty string matches no row, so in the cases where nothing goes the list stays at four.
    // Otherwise one row goes and the hint must read 3.
    rows.removeOne(gone);
    QCOMPARE(d.rows(), rows);
    QCOMPARE(d.hint->text(), QStringLiteral("共 %1 条结果").arg(rows.size()));
    // A recall in t-2 must turn t-2's m-1 into a notice and leave t-1's hit of the same uid in the
    // list. For a recall in t-1 the current view has to stay as it was.
    if (parts.at(0) == QLatin1String("t-2")) {
        // The recall was applied where it was heard: only there.
        QTRY_VERIFY(showsRecallNotice(f.in->bubble(QStringLiteral("m-1"))));
    } else {
        QCOMPARE(f.in->chatOutline(), outline);
    }
    QCOMPARE(f.requestsTo(SearchPath).size(), 1);
}

// The recall is shown at once and taken back if the service does not accept it, so the column says
// whether the message must return. A lost connection counts as a refusal.
void ChatActionsTest::recallOverRest_data()
{
    QTest::addColumn<ZvTest::HttpReply>("reply");
    QTest::addColumn<bool>("restored");
    QTest::newRow("accepted") << ZvTest::HttpReply::envelope(200, QJsonValue()) << false;
    QTest::newRow("refused") << ZvTest::HttpReply::envelope(403, QJsonValue(), "超过两分钟，无法撤回") << true;
    QTest::newRow("connection dropped") << ZvTest::HttpReply::closeWithoutAnswer() << true;
}

void ChatActionsTest::recallOverRest()
{
    QFETCH(ZvTest::HttpReply, reply);
    QFETCH(bool, restored);
    ChatActions::Page f;
    f.history = threeMessages();
    QVERIFY(f.start(true));
    // The thread's row previews the message to be recalled.
    const QJsonObject newest = threeMessages().at(1).toObject();
    QVERIFY(f.loadFirstPage(QJsonArray{ChatFlow::threadJson("t-1", "会话一", QString(), {{"lastMessage", newest}})},
                            1, true));
    // Looks the row up again at each call, so a row that has been rebuilt in between does not
    // leave a stale pointer behind.
    const auto preview = [&f] {
        return f.in->rows().first()->findChild<QLabel *>(QStringLiteral("messageLabel"))->text();
    };
    QCOMPARE(preview(), QStringLiteral("我们的第二条"));
    // Cleared here because the last check expects the recall to be the first line of the log.
    Zorvanta::LogSink::clear();
    // A reply is held until the notice was looked at; a dropped connection cannot be held.
    const bool held = reply.fault == ZvTest::HttpReply::Fault::None;
    f.server.route("POST", RecallPath, held ? reply.held() : reply);
    const QStringList outline = f.in->chatOutline();
    MessageBubble *ours = f.in->bubble(QStringLiteral("m-2"));
    // A shared pointer to the message, kept because its bubble is about to be replaced. The test
    // needs the same message object to check that its state changes and is restored.
    const MessagePtr message = ours->message();
    QVERIFY(ours->isSent());

    // Nothing waits between this signal and the checks on the bubble, so they prove that the
    // notice does not depend on the answer.
    emit ours->recallRequested(message);
    // At once, in its place, before the service answers.
    QCOMPARE(f.in->chatOutline(), outline);
    MessageBubble *notice = f.in->bubble(QStringLiteral("m-2"));
    // The old pointer is compared as an address and not used any further, since the notice is a
    // new bubble.
    QVERIFY(notice != ours);
    QVERIFY(showsRecallNotice(notice));
    // The shared message changes too, not just its bubble, and so the failure case has a status to
    // put back.
    QCOMPARE(message->status, MessageStatus::RECALLED);
    QVERIFY(f.waitForRequestsTo(RecallPath, 1));
    QCOMPARE(f.requestsTo(RecallPath).first().jsonBody(), (QJsonObject{{"uid", "m-2"}}));
    QCOMPARE(preview(), QStringLiteral("消息撤回"));

    // Has nothing to release in the dropped case. There the failure may arrive at any time, which
    // is why the checks below poll.
    f.server.releaseAll();
    if (restored) {
        // The row shows the message again too.
        QTRY_COMPARE_WITH_TIMEOUT(preview(), QStringLiteral("我们的第二条"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!showsRecallNotice(f.in->bubble(QStringLiteral("m-2"))), 10000);
        MessageBubble *back = f.in->bubble(QStringLiteral("m-2"));
        QVERIFY(back->isSent());
        // The very same message object returns in a new bubble, with its type and status as before
        // and the single tick of a sent message.
        QCOMPARE(back->message(), message);
        QCOMPARE(message->type, MessageType::TEXT);
        QCOMPARE(message->status, MessageStatus::SENT);
        QCOMPARE(ChatFlow::statusMark(back), QStringLiteral("✓"));
        // Exactly one warning: the failure must not be reported twice.
        QCOMPARE(f.log().filter(QStringLiteral("撤回消息失败")).size(), 1);
        QVERIFY(f.log().filter(QStringLiteral("撤回消息失败")).first().startsWith(QStringLiteral("WARN ")));
    } else {
        QVERIFY(f.waitForRequestsTo(RecallPath, 1));
        // An accepted recall changes nothing visible, so there is no event to wait for. The pause
        // gives a wrong restoration the time to show up.
        QTest::qWait(100);
        QVERIFY(showsRecallNotice(f.in->bubble(QStringLiteral("m-2"))));
        QCOMPARE(preview(), QStringLiteral("消息撤回"));
        QVERIFY(f.log().filter(QStringLiteral("撤回消息失败")).isEmpty());
    }
    QCOMPARE(f.in->chatOutline(), outline);
    QCOMPARE(f.log().first(), QStringLiteral("INFO 撤回消息: m-2"));
}

// With no API there is no way to send the recall, so the message must not turn into a notice at
// all. This differs from a failed request, where the notice appears and is taken back.
void ChatActionsTest::recallWithNoRouteChangesNothing()
{
    ChatActions::Page f;
    f.history = threeMessages();
    QVERIFY(f.start(true));
    f.page->setMessageApi(nullptr);
    LogSink::clear();
    MessageBubble *ours = f.in->bubble(QStringLiteral("m-2"));
    emit ours->recallRequested(ours->message());
    // The same pointer means that the bubble was not even replaced for a moment.
    QCOMPARE(f.in->bubble(QStringLiteral("m-2")), ours);
    QCOMPARE(ours->message()->type, MessageType::TEXT);
    // Two lines: the request to recall and then the warning that it failed. The whole log is
    // printed if the count is wrong.
    QVERIFY2(f.log().size() == 2, qPrintable(f.log().join('\n')));
    QVERIFY2(f.log().at(1).startsWith(QStringLiteral("WARN 撤回消息失败")), qPrintable(f.log().join('\n')));

    // Nor without a signed-in user: not even a log line.
    f.page->setMessageApi(f.messageApi.get());
    // Clears the page's own user pointer without the rest of a sign-out, so the API is present and
    // the user is the one thing missing.
    f.in->currentUser().reset();
    LogSink::clear();
    emit ours->recallRequested(ours->message());
    QCOMPARE(f.log(), QStringList());
    QCOMPARE(f.in->bubble(QStringLiteral("m-2")), ours);
}

// The name is the start of the trimmed text, at most 30 units, while the content is kept whole and
// untrimmed. The table covers where the two part.
void ChatActionsTest::favourite_data()
{
    QTest::addColumn<MessagePtr>("message");
    QTest::addColumn<QString>("meanwhile"); // between the choice and its turn: "-", "signed out" or "t-2 opened"
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("content");
    // 45 characters: the name must be the first 30, the content all of them.
    const QString long45 = QStringLiteral("这是一条很长的消息，用来检查收藏名称只取前三十个字符，后面的部分不会出现在名称里面的");
    QTest::newRow("45 characters") << textMessage("m-1", long45) << "-" << long45.left(30) << long45;
    // Trimming leaves nothing for a name, so a fixed one takes its place. The content is still the
    // three spaces.
    QTest::newRow("spaces only") << textMessage("m-2", "   ") << "-" << "收藏消息" << "   ";
    const QString json = QStringLiteral("{\"url\":\"http://127.0.0.1:9/files/a.png\",\"label\":\"a.png\"}");
    auto image = MessagePtr::create(QStringLiteral("m-3"));
    image->setType(QStringLiteral("IMAGE"));
    image->setContent(json);
    QTest::newRow("JSON content") << image << "-" << json.left(30) << json;
    // The raw content is emptied after setContent() so that the message has none. Both name and
    // content then fall back to the short label of its type.
    auto noRaw = MessagePtr::create(QStringLiteral("m-4"));
    noRaw->setType(QStringLiteral("IMAGE"));
    noRaw->setContent(QStringLiteral("http://127.0.0.1:9/files/b.png"));
    noRaw->rawContent.clear();
    QTest::newRow("no raw content") << noRaw << "-" << "[图片]" << "[图片]";
    // The 29 letters are followed by an emoji of two units, the 30th and 31st. A cut at 30 would
    // halve it, so the name ends after 29.
    const QString emojiAtTheCut = QString(29, QLatin1Char('x')) + QStringLiteral("😀尾");
    QTest::newRow("emoji at the cut") << textMessage("m-5", emojiAtTheCut) << "-" << QString(29, QLatin1Char('x'))
                                      << emojiAtTheCut;
    QTest::newRow("nobody signed in") << textMessage("m-6", " 你好 ") << "signed out" << "你好" << " 你好 ";
    QTest::newRow("another thread opened") << textMessage("m-7", "t-1 的消息") << "t-2 opened" << "t-1 的消息"
                                           << "t-1 的消息";
}

void ChatActionsTest::favourite()
{
    QFETCH(MessagePtr, message);
    QFETCH(QString, meanwhile);
    QFETCH(QString, name);
    QFETCH(QString, content);
    ChatActions::Page f;
    f.history = threeMessages();
    QVERIFY(f.start());
    f.server.route("POST", FavoritePath, ZvTest::HttpReply::envelope(200, QJsonValue()));
    // Fetched before the thread may change, because the page no longer finds m-1 once t-2 is open.
    // The bubble just sends the signal here: the message is the one from the data row.
    MessageBubble *bubble = f.in->bubble(QStringLiteral("m-1"));
    if (meanwhile == QLatin1String("signed out"))
        f.in->currentUser().reset();
    if (meanwhile == QLatin1String("t-2 opened")) {
        f.in->selectThread(ChatActions::Page::makeThread(QStringLiteral("t-2"), QStringLiteral("会话二")));
        QVERIFY(!f.in->bubble(QStringLiteral("m-1")));
        // Drops the lines written by the thread change, so that the first line left is the one
        // about the favourite.
        LogSink::clear();
    }

    emit bubble->favoriteRequested(message);
    if (meanwhile == QLatin1String("signed out")) {
        // Chosen by the user who has signed out since: nothing is kept for anyone.
        QTest::qWait(100);
        QVERIFY(f.requestsTo(FavoritePath).isEmpty());
        QCOMPARE(f.log().constLast(), QStringLiteral("INFO 会话或用户已切换，不再收藏: ") + message->uid);
        return;
    }
    // Whichever thread is open now, the favourite names the message and its own thread.
    QVERIFY(f.waitForRequestsTo(FavoritePath, 1));
    // The sender travels as a string of compact JSON inside the JSON body. QJsonObject keeps its
    // keys sorted, so building it the same way gives a text that can be compared directly.
    const QJsonObject sender{{"uid", message->userUid}, {"nickname", message->userName}, {"avatar", message->userAvatar}};
    const QJsonObject expected{
        {"type", "MESSAGE"},
        {"name", name},
        {"content", content},
        {"messageType", message->getTypeString()},
        {"messageStatus", message->getStatusString()},
        {"messageSender", QString::fromUtf8(QJsonDocument(sender).toJson(QJsonDocument::Compact))},
        {"messageChannel", "HTTP"},
        {"originalMessageUid", message->uid},
        {"originalThreadUid", message->threadUid},
        {"userUid", "u-1"},
        {"channel", "HTTP"},
    };
    // Compares the whole body, so a field too many fails as surely as a missing or wrong one.
    QCOMPARE(f.requestsTo(FavoritePath).first().jsonBody(), expected);
    // (t-2's history may log meanwhile.)
    QTRY_VERIFY_WITH_TIMEOUT(f.log().contains(QStringLiteral("INFO 消息收藏成功")), 10000);
    QCOMPARE(f.log().first(), QStringLiteral("INFO 收藏消息: ") + message->uid);
}

void ChatActionsTest::favouriteOutcomes_data()
{
    QTest::addColumn<ZvTest::HttpReply>("reply");
    QTest::addColumn<QString>("line");
    QTest::newRow("refused") << ZvTest::HttpReply::envelope(409, QJsonValue(), "已经收藏过了")
                             << "WARN 消息收藏失败: 已经收藏过了";
    // The code must be the number 200. The same digits as a string are not accepted, and the
    // failure carries the message from the body.
    QTest::newRow("code as text") << ZvTest::HttpReply::json(200, QJsonObject{{"code", "200"}, {"message", "?"}})
                                  << "WARN 消息收藏失败: ?";
    // Ends after the prefix because the rest is the network layer's own wording. The test compares
    // the start of the line for that reason.
    QTest::newRow("connection dropped") << ZvTest::HttpReply::closeWithoutAnswer() << "WARN 消息收藏网络错误: ";
}

void ChatActionsTest::favouriteOutcomes()
{
    QFETCH(ZvTest::HttpReply, reply);
    QFETCH(QString, line);
    ChatActions::Page f;
    f.history = threeMessages();
    QVERIFY(f.start());
    f.server.route("POST", FavoritePath, reply);
    MessageBubble *bubble = f.in->bubble(QStringLiteral("m-1"));
    emit bubble->favoriteRequested(bubble->message());
    // Two lines: the choice to favourite and its outcome. Waiting for the count also waits for the
    // reply.
    QTRY_COMPARE_WITH_TIMEOUT(f.log().size(), 2, 10000);
    QVERIFY2(f.log().at(1).startsWith(line), qPrintable(f.log().at(1)));
    QCOMPARE(f.user.asked, QStringList()); // no box

    // Without an HTTP client nothing is asked of anybody.
    f.page->setHttpClient(nullptr);
    LogSink::clear();
    emit bubble->favoriteRequested(bubble->message());
    QCOMPARE(f.log(), QStringList());
}

// The chooser offers the loaded threads except the open one, regardless of what the thread list is
// filtered by.
void ChatActionsTest::forwardChooserListsTheOtherLoadedThreads()
{
    ChatActions::Page f;
    f.history = threeMessages();
    QVERIFY(f.start());
    QVERIFY(f.loadFirstPage(QJsonArray{ChatFlow::threadJson("t-1", "会话一"), ChatFlow::threadJson("t-2", "robot"),
                                       ChatFlow::threadJson("t-3", "售后群")},
                            3, true));
    f.in->searchEdit()->setText(QStringLiteral("售后")); // the list filter does not apply
    QStringList rows;
    QStringList uids;
    QSize dialogSize;
    // Plays the user while the chooser is open: it receives the dialog, reads its rows and rejects
    // it. The results are stored outside, because the dialog is not at hand after the callback.
    f.user.onDialog = [&](QDialog *dialog) {
        dialogSize = dialog->size();
        auto *list = dialog->findChild<QListWidget *>();
        for (int i = 0; i < list->count(); ++i) {
            rows << list->item(i)->text();
            uids << list->item(i)->data(Qt::UserRole).toString();
        }
        return int(QDialog::Rejected);
    };
    MessageBubble *bubble = f.in->bubble(QStringLiteral("m-1"));
    emit bubble->forwardRequested(bubble->message());
    // Polled because the chooser does not have to be open by the time the signal returns.
    QTRY_COMPARE(f.user.asked, QStringList{"dialog|选择转发会话"});
    QCOMPARE(uids, (QStringList{"t-2", "t-3"}));
    // "robot" is expected under its translated display name, and other titles as they are.
    QCOMPARE(rows, (QStringList{I18nManager::translateDisplayName("robot"), "售后群"}));
    // Guards the comparison above: if the translation left the name unchanged, that check would
    // pass without proving anything.
    QVERIFY(rows.first() != QLatin1String("robot"));
    QCOMPARE(f.log().constLast(), QStringLiteral("INFO 转发消息: m-1"));
    QCOMPARE(dialogSize, QSize(360, 480));
    QTest::qWait(50);
    // A rejected chooser must send nothing.
    QVERIFY(f.requestsTo(ChatFlow::RestSendPath).isEmpty());
}

// Structured content is forwarded as JSON, while a text is forwarded as a string even if it could
// be parsed. The type decides between the two, not the look of the content.
void ChatActionsTest::forwardedContent_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("raw"); // "-" for a message whose raw content is empty
    QTest::addColumn<QJsonValue>("content");
    QTest::newRow("JSON object") << "IMAGE" << "{\"url\":\"http://127.0.0.1:9/x/a.png\",\"label\":\"a.png\"}"
                                 << QJsonValue(QJsonObject{{"url", "http://127.0.0.1:9/x/a.png"}, {"label", "a.png"}});
    QTest::newRow("JSON array") << "IMAGE" << "[1,\"二\"]" << QJsonValue(QJsonArray{1, "二"});
    // A text goes as the text it shows, whatever it looks like.
    QTest::newRow("text that is a JSON array") << "TEXT" << "[1,\"二\"]" << QJsonValue("[1,\"二\"]");
    QTest::newRow("text that is a JSON object")
        << "TEXT" << R"({"code":500,"msg":"timeout"})" << QJsonValue(R"({"code":500,"msg":"timeout"})");
    // The exception among texts that look like JSON: the text wrapped in an object is unpacked to
    // "hi", unlike the object with "code" and "msg" above, which stays as written.
    QTest::newRow("text in its wrapped form") << "TEXT" << R"({"text":"hi"})" << QJsonValue("hi");
    QTest::newRow("plain text") << "TEXT" << "你好 {不是 JSON" << QJsonValue("你好 {不是 JSON");
    QTest::newRow("JSON text that is a string") << "TEXT" << "\"引号\"" << QJsonValue("\"引号\"");
    // With no raw content left, the type's short label is sent as plain text.
    QTest::newRow("no raw content") << "IMAGE" << "-" << QJsonValue("[图片]");
}

void ChatActionsTest::forwardedContent()
{
    QFETCH(QString, type);
    QFETCH(QString, raw);
    QFETCH(QJsonValue, content);
    ChatActions::Page f;
    f.history = threeMessages();
    QVERIFY(f.start());
    QVERIFY(f.loadFirstPage(QJsonArray{ChatFlow::threadJson("t-1", "会话一"),
                                       ChatFlow::threadJson("t-2", "订单咨询", "org/agent/t-2",
                                                            {{"orgUid", "org-9"}, {"type", "GROUP"}})},
                            2, true));
    // This message is not in the view. The bubble of m-1 merely sends the signal, so what goes out
    // must come from the signal's argument.
    auto message = MessagePtr::create(QStringLiteral("src-1"));
    message->threadUid = QStringLiteral("t-1");
    message->setType(type);
    message->setContent(raw == QLatin1String("-") ? QStringLiteral("http://127.0.0.1:9/x/b.png") : raw);
    if (raw == QLatin1String("-"))
        message->rawContent.clear();
    f.user.onDialog = [](QDialog *dialog) {
        auto *list = dialog->findChild<QListWidget *>();
        // The open thread t-1 is not listed, so row 0 is t-2. Accepting is left to the dialog's
        // own handler, whose result is returned.
        emit list->itemDoubleClicked(list->item(0));
        return dialog->result();
    };
    const QStringList outline = f.in->chatOutline();
    emit f.in->bubble(QStringLiteral("m-1"))->forwardRequested(message);

    QVERIFY(f.waitForRequestsTo(ChatFlow::RestSendPath, 1));
    const QJsonObject sent = sentMessage(f.requestsTo(ChatFlow::RestSendPath).first());
    // Compared as JSON values, so an object sent as its text would fail, and so would a text sent
    // as an object.
    QCOMPARE(sent.value("content"), content);
    QCOMPARE(sent.value("type").toString(), type);
    QCOMPARE(sent.value("threadUid").toString(), QStringLiteral("t-2"));
    QCOMPARE(sent.value("thread").toObject().value("type").toString(), QStringLiteral("GROUP"));
    QCOMPARE(sent.value("userUid").toString(), QStringLiteral("u-1"));
    QCOMPARE(sent.value("status").toString(), QStringLiteral("SENDING"));
    // The extra field is itself a JSON string, with the organisation taken from the target thread
    // and not from the source message.
    QCOMPARE(sent.value("extra").toString(), QStringLiteral("{\"orgUid\":\"org-9\"}"));
    // The forwarded copy is a new message. Reusing the source's uid would give two messages in
    // different threads one identity.
    QVERIFY(sent.value("uid").toString() != message->uid);
    QVERIFY(!sent.value("uid").toString().contains(QLatin1Char('{')));
    // Nothing shows in the open thread, and the list stays as it was.
    QCOMPARE(f.in->chatOutline(), outline);
    QCOMPARE(f.in->rowUids(), (QStringList{"t-1", "t-2"}));
}

// The chooser's rows can outlive the threads they name, so the thread is looked up by its uid at
// the double-click and not kept from the opening.
void ChatActionsTest::forwardLooksTheThreadUpAtTheDoubleClick()
{
    ChatActions::Page f;
    f.history = threeMessages();
    QVERIFY(f.start());
    QVERIFY(f.loadFirstPage(QJsonArray{ChatFlow::threadJson("t-1", "会话一"), ChatFlow::threadJson("t-2", "二"),
                                       ChatFlow::threadJson("t-3", "三")},
                            3, true));
    QList<int> results;
    f.user.onDialog = [&](QDialog *dialog) {
        auto *list = dialog->findChild<QListWidget *>();
        // The threads reloaded while the dialog was open: t-2 is gone, t-3 has a new record.
        auto renewed = ChatActions::Page::makeThread(QStringLiteral("t-3"), QStringLiteral("三"));
        renewed->orgUid = QStringLiteral("org-new");
        // Replaces the page's threads while the dialog still shows its old rows, so row 0 now
        // names a thread the page no longer has.
        f.page->setThreads({f.in->threads().first(), renewed});
        emit list->itemDoubleClicked(list->item(0)); // t-2
        // Still QDialog's initial result, Rejected, since a thread that is gone must not close the
        // chooser.
        results << dialog->result();
        emit list->itemDoubleClicked(list->item(1)); // t-3
        results << dialog->result();
        return dialog->result();
    };
    MessageBubble *bubble = f.in->bubble(QStringLiteral("m-1"));
    emit bubble->forwardRequested(bubble->message());
    // The first double-click is ignored and the second accepted, in that order.
    QTRY_COMPARE(results, (QList<int>{QDialog::Rejected, QDialog::Accepted}));
    QVERIFY(f.waitForRequestsTo(ChatFlow::RestSendPath, 1));
    QTest::qWait(50);
    QCOMPARE(f.requestsTo(ChatFlow::RestSendPath).size(), 1);
    const QJsonObject sent = sentMessage(f.requestsTo(ChatFlow::RestSendPath).first());
    QCOMPARE(sent.value("threadUid").toString(), QStringLiteral("t-3"));
    // "org-new" exists in the renewed record only, so this shows that the current thread was used
    // and not the one the chooser was filled from.
    QCOMPARE(sent.value("extra").toString(), QStringLiteral("{\"orgUid\":\"org-new\"}"));

    // Signed out meanwhile: the double-click accepts and nothing goes out.
    f.user.onDialog = [&](QDialog *dialog) {
        f.in->currentUser().reset();
        emit dialog->findChild<QListWidget *>()->itemDoubleClicked(dialog->findChild<QListWidget *>()->item(0));
        return dialog->result();
    };
    // The record of questions already holds the first chooser, so the wait is for one entry more
    // than before.
    const qsizetype asked = f.user.asked.size();
    emit bubble->forwardRequested(bubble->message());
    QTRY_COMPARE(f.user.asked.size(), asked + 1);
    QTest::qWait(50);
    QCOMPARE(f.requestsTo(ChatFlow::RestSendPath).size(), 1);
}

void ChatActionsTest::enterForwardsToTheRowChosenInTheChooser_data()
{
    QTest::addColumn<int>("clicked"); // the row clicked once; -1: none
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("target"); // the thread forwarded to; empty: none
    QTest::newRow("row clicked, Return") << 1 << int(Qt::Key_Return) << "t-3";
    QTest::newRow("row clicked, keypad Enter") << 0 << int(Qt::Key_Enter) << "t-2";
    QTest::newRow("no row chosen, Return") << -1 << int(Qt::Key_Return) << "";
}

// A thread clicked once in the chooser and Enter pressed: the message goes to it, once, as at a
// double-click. With no row chosen Enter does nothing, and the chooser stays for the choice.
void ChatActionsTest::enterForwardsToTheRowChosenInTheChooser()
{
    QFETCH(int, clicked);
    QFETCH(int, key);
    QFETCH(QString, target);
    ChatActions::Page f;
    f.history = threeMessages();
    QVERIFY(f.start());
    QVERIFY(f.loadFirstPage(QJsonArray{ChatFlow::threadJson("t-1", "会话一"), ChatFlow::threadJson("t-2", "二"),
                                       ChatFlow::threadJson("t-3", "三")},
                            3, true));
    bool pressed = false;
    bool stayed = false;
    f.user.onDialog = [&](QDialog *dialog) {
        // Shown for real, because mouse and key events need a visible, laid-out list to hit the
        // right row.
        dialog->show();
        if (!QTest::qWaitForWindowExposed(dialog))
            return int(QDialog::Rejected);
        auto *list = dialog->findChild<QListWidget *>();
        // The click goes to the viewport, where a list view receives its mouse events, at the
        // centre of the row.
        if (clicked >= 0)
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                              list->visualItemRect(list->item(clicked)).center());
        // The keypad modifier comes with Qt::Key_Enter as it does from a real keypad, which tells
        // that key apart from Return.
        QTest::keyClick(list, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        pressed = true;
        // Read before the test closes the dialog itself, so it records whether the key press alone
        // closed it.
        stayed = dialog->isVisible();
        if (stayed)
            dialog->reject(); // the user gives up
        return dialog->result();
    };
    MessageBubble *bubble = f.in->bubble(QStringLiteral("m-1"));
    emit bubble->forwardRequested(bubble->message());
    // Also fails if the dialog was never exposed, in which case the callback leaves before
    // pressing the key.
    QTRY_VERIFY(pressed);
    QCOMPARE(f.user.asked, QStringList{"dialog|选择转发会话"});
    QCOMPARE(stayed, target.isEmpty());
    if (target.isEmpty()) {
        QTest::qWait(100);
        QVERIFY(f.requestsTo(ChatFlow::RestSendPath).isEmpty());
        return;
    }
    QVERIFY(f.waitForRequestsTo(ChatFlow::RestSendPath, 1));
    // Leaves time for a second send. Enter can reach the chooser by more than one signal, and the
    // message has to go out once.
    QTest::qWait(100);
    QCOMPARE(f.requestsTo(ChatFlow::RestSendPath).size(), 1);
    const QJsonObject sent = sentMessage(f.requestsTo(ChatFlow::RestSendPath).first());
    QCOMPARE(sent.value("threadUid").toString(), target);
    QCOMPARE(sent.value("content"), QJsonValue("第一条"));
    QCOMPARE(sent.value("userUid").toString(), QStringLiteral("u-1"));
}

void ChatActionsTest::aMessageRecalledWhileTheChooserIsOpenIsNotForwarded_data()
{
    QTest::addColumn<QString>("recaller"); // who takes m-1 back while the user chooses
    // An attempted recall by someone other than the writer has no effect, so that message is still
    // forwarded.
    QTest::addColumn<bool>("forwarded");
    QTest::newRow("its writer") << "visitor-1" << false;
    QTest::newRow("another member, who cannot") << "intruder" << true;
}

// 转发 is chosen, the message is recalled while the chooser is open, then a thread is chosen: a
// message its writer took back reaches no one else, and the user is told why nothing went.
void ChatActionsTest::aMessageRecalledWhileTheChooserIsOpenIsNotForwarded()
{
    QFETCH(QString, recaller);
    QFETCH(bool, forwarded);
    ChatActions::Page f;
    f.history = threeMessages();
    QVERIFY(f.start());
    QVERIFY(f.loadFirstPage(QJsonArray{ChatFlow::threadJson("t-1", "会话一"), ChatFlow::threadJson("t-2", "王强")},
                            2, true));
    f.user.onDialog = [&](QDialog *dialog) {
        // The recall is applied before the choice, so the check has to be made when the row is
        // chosen and not when forwarding was asked for.
        f.page->onMessageRecalled(QStringLiteral("t-1"), QStringLiteral("m-1"), recaller);
        auto *list = dialog->findChild<QListWidget *>();
        emit list->itemDoubleClicked(list->item(0));
        return dialog->result();
    };
    MessageBubble *bubble = f.in->bubble(QStringLiteral("m-1"));
    emit bubble->forwardRequested(bubble->message());
    // Filtered to dialogs because the warning box is recorded in the same list in the refused
    // case.
    QTRY_COMPARE(f.user.asked.filter(QStringLiteral("dialog|")), QStringList{"dialog|选择转发会话"});

    if (forwarded) {
        QVERIFY(f.waitForRequestsTo(ChatFlow::RestSendPath, 1));
        const QJsonObject sent = sentMessage(f.requestsTo(ChatFlow::RestSendPath).first());
        QCOMPARE(sent.value("type").toString(), QStringLiteral("TEXT"));
        QCOMPARE(sent.value("content"), QJsonValue("第一条"));
        QCOMPARE(f.user.boxes(), QStringList());
        return;
    }
    // An entry is the kind of box, its title and its text, joined by bars.
    QTRY_COMPARE(f.user.boxes(), QStringList{"warn|转发失败|消息已撤回，无法转发"});
    QTest::qWait(100);
    QVERIFY(f.requestsTo(ChatFlow::RestSendPath).isEmpty());
    QVERIFY(f.log().contains(QStringLiteral("INFO 消息已撤回，不再转发: m-1")));
}

// A receipt can raise the state of a message but not lower it, and it applies when the thread uid
// matches exactly.
void ChatActionsTest::receipts_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QStringList>("receipts"); // "READ", "DELIVERED", or "other:READ" for another thread
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("mark");
    QTest::newRow("SENT then READ") << "SENT" << QStringList{"READ"} << "READ" << "✓✓";
    // Receipts may arrive out of order. A later DELIVERED must not take back the READ.
    QTest::newRow("READ then DELIVERED") << "SENT" << QStringList{"READ", "DELIVERED"} << "READ" << "✓✓";
    // A delivery receipt proves that the message arrived, so it overrides an earlier failure.
    QTest::newRow("DELIVERED over FAILED") << "FAILED" << QStringList{"DELIVERED"} << "DELIVERED" << "✓✓";
    QTest::newRow("another thread") << "SENT" << QStringList{"other:READ"} << "SENT" << "✓";
    QTest::newRow("thread uid differs in case") << "SENT" << QStringList{"T-1:READ"} << "SENT" << "✓";
}

void ChatActionsTest::receipts()
{
    QFETCH(QString, initial);
    QFETCH(QStringList, receipts);
    QFETCH(QString, status);
    QFETCH(QString, mark);
    ChatActions::Page f;
    QJsonObject ours = ChatFlow::messageJson("m-2", "我们的", "2026-03-09 09:01:00", "u-1");
    ours.insert("status", initial);
    f.history = QJsonArray{ours};
    QVERIFY(f.start());
    for (const QString &receipt : std::as_const(receipts)) {
        // "other:READ" splits into the thread "other" and the kind "READ". A receipt with no colon
        // means t-1, and the last section, index -1, is then the whole string.
        const QString thread = receipt.contains(QLatin1Char(':')) ? receipt.section(QLatin1Char(':'), 0, 0)
                                                                  : QStringLiteral("t-1");
        const QString kind = receipt.section(QLatin1Char(':'), -1);
        if (kind == QLatin1String("READ"))
            f.page->onReadReceiptReceived(thread, QStringLiteral("m-2"));
        else
            f.page->onDeliveredReceiptReceived(thread, QStringLiteral("m-2"));
    }
    // A receipt for a message that is not shown changes nothing.
    f.page->onReadReceiptReceived(QStringLiteral("t-1"), QStringLiteral("unknown"));
    MessageBubble *bubble = f.in->bubble(QStringLiteral("m-2"));
    QCOMPARE(bubble->message()->getStatusString(), status);
    QCOMPARE(ChatFlow::statusMark(bubble), mark);
    // Still two entries for the one message, so no receipt has added anything to the chat, not
    // even the one for an unknown uid.
    QCOMPARE(f.in->chatOutline().size(), 2);
}

void ChatActionsTest::recallReportedForTheOpenThreadOnly()
{
    ChatActions::Page f;
    f.history = threeMessages();
    QVERIFY(f.start());
    const QStringList outline = f.in->chatOutline();
    MessageBubble *first = f.in->bubble(QStringLiteral("m-1"));
    // Same uid and writer but another thread: the bubble must not even be replaced.
    f.page->onMessageRecalled(QStringLiteral("t-2"), QStringLiteral("m-1"), QStringLiteral("visitor-1"));
    QCOMPARE(f.in->bubble(QStringLiteral("m-1")), first);

    f.page->onMessageRecalled(QStringLiteral("t-1"), QStringLiteral("m-1"), QStringLiteral("visitor-1"));
    QVERIFY(showsRecallNotice(f.in->bubble(QStringLiteral("m-1"))));
    QCOMPARE(f.in->chatOutline(), outline);
    // The new bubble is in the index: a later action finds it.
    f.page->onMessageRecalled(QStringLiteral("t-1"), QStringLiteral("m-1"), QStringLiteral("visitor-1"));
    QVERIFY(showsRecallNotice(f.in->bubble(QStringLiteral("m-1"))));
    QCOMPARE(f.in->chatOutline(), outline);
    QCOMPARE(f.requestsTo(RecallPath).size(), 0); // reported, not sent
}

// The service may leave the thread out of a thread's newest message. The recall must reach the row
// in both forms, so the page has to know the thread from the record that holds the message.
void ChatActionsTest::aRecallOfAListedThreadsNewestMessageShowsInItsRow_data()
{
    QTest::addColumn<bool>("namesItsThread"); // the thread's page names the thread in its newest message
    QTest::newRow("named") << true;
    QTest::newRow("not named") << false;
}

// Thread t-1 is open; t-2's row shows its newest message. Its writer's recall heard on t-1
// changes nothing; heard on t-2 it shows in t-2's row, however the page gave the message.
void ChatActionsTest::aRecallOfAListedThreadsNewestMessageShowsInItsRow()
{
    QFETCH(bool, namesItsThread);
    ChatActions::Page f;
    f.history = threeMessages();
    QVERIFY(f.start(true));
    QJsonObject newest = ChatFlow::messageJson("n-1", "旧的报价", "2026-03-09 09:00:00", "visitor-1", "t-2");
    if (!namesItsThread)
        newest.remove("threadUid");
    QVERIFY(f.loadFirstPage(QJsonArray{ChatFlow::threadJson("t-1", "会话一"),
                                       ChatFlow::threadJson("t-2", "王强", QString(), {{"lastMessage", newest}})},
                            2, true));
    // Finds the row by uid and not by position, as the order of the list is not what is tested. An
    // empty result means that there is no such row.
    const auto preview = [&f] {
        for (ThreadListItem *row : f.in->rows()) {
            if (row->thread()->uid == QLatin1String("t-2"))
                return row->findChild<QLabel *>(QStringLiteral("messageLabel"))->text();
        }
        return QString();
    };
    QCOMPARE(preview(), QStringLiteral("旧的报价"));

    f.page->onMessageRecalled(QStringLiteral("t-1"), QStringLiteral("n-1"), QStringLiteral("visitor-1"));
    QCOMPARE(preview(), QStringLiteral("旧的报价"));
    // The recall heard on t-1 must not be kept under t-2. Recalls are remembered by thread and uid
    // together, and the last two checks show it from the other side.
    QVERIFY(!f.in->session().isRecalled(QStringLiteral("t-2"), QStringLiteral("n-1")));

    f.page->onMessageRecalled(QStringLiteral("t-2"), QStringLiteral("n-1"), QStringLiteral("visitor-1"));
    // Polled, since the row is allowed to catch up after the recall has been applied.
    QTRY_COMPARE(preview(), QStringLiteral("消息撤回"));
    QVERIFY(f.in->session().isRecalled(QStringLiteral("t-2"), QStringLiteral("n-1")));
    QVERIFY(!f.in->session().isRecalled(QStringLiteral("t-1"), QStringLiteral("n-1")));
}

// Supplies main() with a QApplication, which the widgets need. The moc include that follows is
// required because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(ChatActionsTest)
#include "tst_chat_actions.moc"
