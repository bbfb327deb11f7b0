/*
 * Builds real ThreadListItem widgets and checks what their labels, menus, signals and painted
 * pixels show for a given thread. Most tests run from a table: a function ending in _data fills
 * it, and the slot of the matching name runs once per row, making a thread with makeThread and
 * usually wrapping it in a Row. Avatar tests talk to a local HTTP server whose routes init() lays
 * down afresh before each run, while PeerFetcher is shared by the whole process, so a picture
 * fetched in one case can still be held in a later one. Menu tests send context-menu events
 * straight to a row and act on whichever popup the application reports as active. The theme and
 * the API address are process-wide too, so init() sets both again each time.
 */
#include "core/Config.h"
#include "core/Helpers.h"
#include "core/Theme.h"
#include "network/ReplySizeLimit.h"
#include "platform/MemoryCredentialStore.h"
#include "support/HttpTestServer.h"
#include "support/SettingsSandbox.h"
#include "ui/chat/BubbleRender.h"
#include "ui/chat/ChatPage.h"
#include "ui/chat/ChatPageAccess.h"
#include "ui/chat/LabelDrawing.h"
#include "ui/chat/ThreadListItem.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/PeerFetcher.h"
#include "support/ImageBytes.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace Zorvanta;
using ZvTest::HttpReply;
using ZvTest::HttpTestServer;

namespace {

QByteArray pngBytes(const QSize &size, const QColor &colour)
{
    QImage image(size, QImage::Format_ARGB32);
    // A QImage built from a size alone holds uninitialised memory, so it is filled before it is
    // encoded.
    image.fill(colour);
    const QByteArray bytes = ZvTest::encoded(image);
    return bytes;
}

// Nickname and title are both set, so a case changes only the field it is about. The nickname
// "alice" is why the avatar tests expect the letter A whenever no picture is shown.
ThreadPtr makeThread(const QString &uid = QStringLiteral("t1"))
{
    auto thread = ThreadPtr::create(uid);
    thread->title = QStringLiteral("标题");
    thread->userNickname = QStringLiteral("alice");
    return thread;
}

// A row on screen with its labels at hand.
struct Row
{
    // The item has no parent widget, so showing it opens a window of its own and it is destroyed
    // together with this struct.
    std::unique_ptr<ThreadListItem> item = std::make_unique<ThreadListItem>();

    // Without a thread the item is left as constructed, which the click and menu tests use to see
    // how an empty row behaves. With one, the size is set first, so the thread is drawn into a row
    // already 300 by 70.
    explicit Row(const ThreadPtr &thread = ThreadPtr())
    {
        item->resize(300, 70);
        if (thread)
            item->setThread(thread);
    }
    // The labels are found by object name. The name must be one the row gives to a QLabel:
    // findChild returns null for any other, and the helpers below use the result directly.
    QLabel *label(const char *name) const { return item->findChild<QLabel *>(QLatin1String(name)); }
    QString text(const char *name) const { return label(name)->text(); }
    // The letter stands while the photo comes: settled once the row waits for nothing.
    bool avatarSettled() const
    {
        // The second half rules out a blank avatar: once nothing is awaited, the label must hold
        // either a letter or a picture.
        return !PeerFetcher::shared()->isWaiting(label("avatarLabel"))
               && (!label("avatarLabel")->text().isEmpty() || !label("avatarLabel")->pixmap().isNull());
    }
    bool showsPicture() const { return !label("avatarLabel")->pixmap().isNull(); }
    QString letter() const { return label("avatarLabel")->text(); }
};

// Right-clicks the row; once its menu shows, records its entries, triggers the entry at `index`
// (none when negative) and closes it; returns once what was chosen has run.
void answerRowMenu(QWidget *row, int index, QStringList *seenTexts)
{
    // The flag is shared between the timer's lambda and the wait below, so it lives as long as
    // either of them still needs it.
    auto looked = std::make_shared<bool>(false);
    // Queued before the event is sent, so it runs on the first event-loop turn after that, whether
    // the menu spins a loop of its own or the wait below does the turning.
    QTimer::singleShot(0, [index, seenTexts, looked] {
        *looked = true;
        // With no popup open the flag is already set, so the wait ends at once and seenTexts stays
        // as the caller passed it.
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *action : menu->actions())
            *seenTexts << action->text();
        // The index counts menu entries from 0 and must be below their number, since at() does no
        // fallback for a position that is out of range.
        if (index >= 0)
            menu->actions().at(index)->trigger();
        // Triggering an action from code runs it but leaves the popup open, so the menu is closed
        // explicitly, also when nothing was chosen.
        menu->close();
    });
    // The event carries the point both in the row's coordinates and on the screen. sendEvent
    // delivers it directly, so the result doesn't depend on where the real pointer is.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(50, 30), row->mapToGlobal(QPoint(50, 30)));
    QCoreApplication::sendEvent(row, &event);
    // No menu, no choice: the caller finds nothing chosen.
    if (!QTest::qWaitFor([looked] { return *looked; }, 5000))
        return;
    // The choice runs on the turn after the menu's.
    QCoreApplication::processEvents();
    // A second pass gives work queued during the first one, such as a zero timer started there,
    // its turn before the caller looks at the result.
    QCoreApplication::processEvents();
}

// Sends the row a right-click's context-menu event; returns the row's menu when it is open once
// the event has returned. A menu run in a loop of its own holds the event until it closes: the
// guard closes it and sets `heldTheEvent`, so that fault fails rather than hangs.
QMenu *openRowMenu(ThreadListItem *row, bool *heldTheEvent)
{
    *heldTheEvent = false;
    QTimer guard;
    guard.setSingleShot(true);
    // The connection has no context object but goes away with the guard, which is local, so the
    // lambda can't run after this function has returned.
    QObject::connect(&guard, &QTimer::timeout, [heldTheEvent] {
        *heldTheEvent = true;
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
    });
    // Nothing between start and stop turns the event loop here. The timeout can therefore fire
    // only inside a loop run by the event's handler, which is exactly the case heldTheEvent
    // reports.
    guard.start(5000);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(50, 30), row->mapToGlobal(QPoint(50, 30)));
    QCoreApplication::sendEvent(row, &event);
    guard.stop();
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    // An active popup is not enough: it must also be the one the row itself reports through
    // menu(). Otherwise the caller gets null and its QVERIFY fails.
    return menu && row->menu() == menu ? menu : nullptr;
}

// The texts come in menu order, the same order the tests index with actions().at(): 0 is the entry
// for pinning, 1 the one for muting.
QStringList entryTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << action->text();
    return texts;
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order they are
// declared. A slot ending in _data is not run as a test of its own; it is tied to its test by name
// alone, so renaming one of the two without the other leaves QFETCH with no columns to read.
class ThreadListItemTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before every test. init() below runs before each test function and again before
    // each row of its table.
    void initTestCase();
    void init();

    void badge_data();
    void badge();
    void preview_data();
    void preview();
    void newestMessageReadsAsItsKindOnOneLine_data();
    void newestMessageReadsAsItsKindOnOneLine();
    void fileLineKeepsItsExtensionAtAnyWidth_data();
    void fileLineKeepsItsExtensionAtAnyWidth();
    void queueTemplate_data();
    void queueTemplate();
    void queueWaitTime_data();
    void queueWaitTime();
    void time_data();
    void time();
    void title_data();
    void title();
    void letter_data();
    void letter();
    void marks();
    void longTextsKeepTheTimeInView();
    void textsThatDoNotFitEndWithAnEllipsis_data();
    void textsThatDoNotFitEndWithAnEllipsis();
    void hugeNameIsBoundedBeforeItsLabel_data();
    void hugeNameIsBoundedBeforeItsLabel();
    void updateLastMessageRedraws();

    void avatarAddress_data();
    void avatarAddress();
    void avatarThatIsNoPictureShowsTheLetter_data();
    void avatarThatIsNoPictureShowsTheLetter();
    void replyForAnAvatarTheThreadNoLongerHasShowsTheLetter();
    void rowsSharingAnAddressShareOneDownload();

    void onlyTheLeftButtonOpens_data();
    void onlyTheLeftButtonOpens();
    void selection();
    void contextMenu_data();
    void contextMenu();
    void contextMenuNeedsAThread();
    void rowRebuiltAwayWhileItsMenuIsOpen();
    void aRightClickReturnsWithTheMenuOpen();
    void theMenuStaysWhileItsRowMoves_data();
    void theMenuStaysWhileItsRowMoves();
    void aRowMadeAgainTakesTheMenuOver();
    void rowPainting_data();
    void rowPainting();
    void themeChangeRestyles();
    void rowInTheThreadPanelTakesNoPanelBorders();

private:
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
    std::unique_ptr<HttpTestServer> m_server;
    // The directory exists from construction and is deleted with the test object, so the picture
    // file written into it is there for every avatar case.
    QTemporaryDir m_dir;
    // One encoded picture serves the server's replies, the file on disk and the data address, so
    // whatever differs between the avatar cases lies in the address or the reply.
    QByteArray m_png;
};

void ThreadListItemTest::initTestCase()
{
    // A QSettings opened without names of its own takes them from the application, so both are set
    // before the sandbox is made and before Config is used.
    QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("zorvanta-thread-row-test"));
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    // The in-memory store is installed before init() first asks for Config::instance().
    Config::useCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
    m_server = std::make_unique<HttpTestServer>();
    // A failed check here keeps Qt Test from running the tests at all, so none of them runs
    // against a server that isn't listening.
    QVERIFY(m_server->listen());
    m_png = pngBytes(QSize(80, 40), Qt::red);
    // A real, decodable picture on disk makes the local-file cases meaningful: when such an
    // address shows only the letter, the reason can't be a missing or broken file. The QFile
    // closes and flushes as it leaves scope, before any test runs.
    QFile file(m_dir.filePath(QStringLiteral("avatar.png")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(m_png);
}

void ThreadListItemTest::init()
{
    // The painting and theme tests can leave the dark theme on, and the theme is global.
    Theme::setTheme(Light);
    // Some avatar cases clear this address, so it is restored each time. With "api" as its path,
    // an avatar "avatars/a.png" is asked for at /api/avatars/a.png, while "/avatars/a.png" goes to
    // the server's root.
    Config::instance()->setApiUrl(m_server->baseUrl() + QStringLiteral("api"));
    // Clearing comes before the routes are added below; the other way round would drop them. The
    // request log is emptied as well, because tests compare its whole content and count.
    m_server->clearScript();
    m_server->clearRequests();
    const HttpReply png = HttpReply::raw(200, m_png, "image/png");
    for (const char *path : {"/api/avatars/a.png", "/avatars/a.png", "/x.png", "/y.png"})
        m_server->route("GET", QString::fromLatin1(path), png);
}

void ThreadListItemTest::badge_data()
{
    QTest::addColumn<int>("unread");
    QTest::addColumn<bool>("muted");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("text");
    // An invalid QSize, which is what QSize() makes, marks the rows where no dot is expected; the
    // test then checks the bounds of a numbered badge instead.
    QTest::addColumn<QSize>("dotSize");

    QTest::newRow("none") << 0 << false << false << "" << QSize();
    QTest::newRow("negative") << -3 << false << false << "" << QSize();
    QTest::newRow("five") << 5 << false << true << "5" << QSize();
    QTest::newRow("99") << 99 << false << true << "99" << QSize();
    // The first count that is capped: 99 is still written out, and 100 becomes "99+".
    QTest::newRow("100") << 100 << false << true << "99+" << QSize();
    QTest::newRow("thousands") << 4321 << false << true << "99+" << QSize();
    QTest::newRow("muted: a dot") << 5 << true << true << "" << QSize(8, 8);
    // Muting decides before the number does, so even 500 unread gives the plain dot and no "99+".
    QTest::newRow("muted with many: a dot") << 500 << true << true << "" << QSize(8, 8);
    QTest::newRow("muted without unread") << 0 << true << false << "" << QSize();
}

void ThreadListItemTest::badge()
{
    QFETCH(int, unread);
    QFETCH(bool, muted);
    QFETCH(bool, shown);
    QFETCH(QString, text);
    QFETCH(QSize, dotSize);

    ThreadPtr thread = makeThread();
    thread->unreadCount = unread;
    thread->isMuted = muted;
    Row row(thread);
    // isVisible() is true only when every ancestor is shown as well, so the row has to be on
    // screen before the badge can be asked.
    row.item->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.item.get()));
    QLabel *badge = row.label("unreadBadge");
    QCOMPARE(badge->isVisible(), shown);
    if (!shown)
        return;
    QCOMPARE(badge->text(), text);
    if (dotSize.isValid()) {
        QCOMPARE(badge->size(), dotSize);
    } else {
        // A badge with text is at most 16 pixels high and at least 16 wide, so a single digit
        // isn't squeezed narrower than that, while "99+" may widen it.
        QVERIFY(badge->height() <= 16);
        QVERIFY(badge->width() >= 16);
    }
    // Over the avatar's upper right corner.
    QLabel *avatar = row.label("avatarLabel");
    QVERIFY(badge->geometry().intersects(avatar->geometry()));
    // The right edge stays put and the badge grows to the left. QRect::right() is x + width - 1,
    // so the 8-pixel dot starts at x 38 and a badge 16 wide starts at x 30.
    QCOMPARE(badge->geometry().right(), 45);
    QCOMPARE(badge->y(), 0);
}

void ThreadListItemTest::preview_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("lastMessage");
    QTest::addColumn<QString>("shown");

    const QString thirty = QString(30, QLatin1Char('x'));
    const QString face = QStringLiteral("\U0001F600");
    QTest::newRow("plain") << "hello" << "" << "hello";
    QTest::newRow("nothing at all") << "" << "" << "暂无消息";
    QTest::newRow("30 units whole") << thirty << "" << thirty;
    QTest::newRow("31 units cut to 30") << thirty + "y" << "" << thirty + "...";
    // The limit counts UTF-16 units. Here 29 letters are followed by a face of two units, so a cut
    // at 30 would fall between its halves; the whole face is dropped and 29 letters remain.
    QTest::newRow("cut never splits a pair")
        << QString(29, QLatin1Char('a')) + face + "b" << "" << QString(29, QLatin1Char('a')) + "...";
    // With 28 letters the face takes units 29 and 30 and just fits, so it stays and only the "b"
    // after it is cut.
    QTest::newRow("pair that fits before the cut")
        << QString(28, QLatin1Char('a')) + face + "b" << "" << QString(28, QLatin1Char('a')) + face + "...";
    QTest::newRow("last message wins over the thread's content") << "old" << "new" << "new";
    // JSON in a text message is what somebody typed and is left alone. The rows that follow put
    // similar JSON into the thread's own content, where it is searched for known keys.
    QTest::newRow("text message that is JSON shows as typed")
        << "" << R"({"title":"hi","text":"json?"})" << R"({"title":"hi","text":"json?"})";
    // A key whose value is blank counts as absent, so the search goes on to the next key. A number
    // does the same in the row after this one.
    QTest::newRow("blank content key, text key wins") << R"({"content":"  ","text":"from text"})" << ""
                                                       << "from text";
    QTest::newRow("numeric content, preview wins") << R"({"content":5,"preview":"from preview"})" << ""
                                                   << "from preview";
    // Blankness is judged without the spaces, but the value that wins is shown with them.
    QTest::newRow("winner is kept untrimmed") << R"({"message":"  spaced  "})" << "" << "  spaced  ";
    QTest::newRow("key order: content before text") << R"({"text":"t","content":"c"})" << "" << "c";
    QTest::newRow("candidate translated") << R"({"translatedText":"i18n.queue.imminent"})" << ""
                                          << "即将接入";
    QTest::newRow("object without the keys shows itself") << R"({"a":1})" << "" << R"({"a":1})";
    QTest::newRow("array shows itself") << R"(["x"])" << "" << R"(["x"])";
    // The bare template key has no queue figures to go with it and so reads as a general sentence.
    // The same key inside an object is filled with numbers, as the queueTemplate rows show.
    QTest::newRow("quoted template key") << R"("i18n.queue.tip.template")" << "" << "客服即将为您服务，请稍候...";
    QTest::newRow("bare template key") << "i18n.queue.tip.template" << "" << "客服即将为您服务，请稍候...";
    QTest::newRow("quoted text loses its quotes") << R"("hi there")" << "" << "hi there";
    // Removing quotes needs an opening and a closing one. In a text of one character the same mark
    // would have to be both, so it stays.
    QTest::newRow("a lone quote stays") << "\"" << "" << "\"";
    QTest::newRow("markup stays text") << "<b>x</b>" << "" << "<b>x</b>";
}

void ThreadListItemTest::preview()
{
    QFETCH(QString, content);
    QFETCH(QString, lastMessage);
    QFETCH(QString, shown);

    ThreadPtr thread = makeThread();
    thread->content = content;
    // An empty column means a thread with no last message at all, not one whose last message is
    // empty.
    if (!lastMessage.isEmpty()) {
        auto message = MessagePtr::create();
        message->setContent(lastMessage);
        thread->lastMessage = message;
    }
    Row row(thread);
    QCOMPARE(row.text("messageLabel"), shown);
    // A QLabel left on automatic format would render text that looks like markup, so the format is
    // checked along with the text.
    QCOMPARE(row.label("messageLabel")->textFormat(), Qt::PlainText);
}

void ThreadListItemTest::newestMessageReadsAsItsKindOnOneLine_data()
{
    QTest::addColumn<QString>("type");    // the newest message's, or empty for the thread's content alone
    QTest::addColumn<QString>("content"); // as the service sends it: text, or a content object's JSON
    QTest::addColumn<QString>("shown");

    QTest::newRow("a quote reply shows its own text")
        << "QUOTATION" << R"({"quotedContent":"原文","quotedSenderName":"访客","content":"好的，马上处理"})"
        << "好的，马上处理";
    QTest::newRow("a file shows its name")
        << "FILE" << R"({"url":"http://127.0.0.1:9/files/a.pdf","name":"报价单.pdf","size":2048,"type":"application/pdf"})"
        << "[文件] 报价单.pdf";
    QTest::newRow("a file without a name") << "FILE" << R"({"url":"http://127.0.0.1:9/files/a.pdf"})" << "[文件]";
    // The name is cut to its first 12 characters, an ellipsis and its last 12, which makes 25.
    // With the 5 of "[文件] " in front the line comes to exactly 30, so the preview's own limit
    // doesn't cut it again and the extension survives.
    QTest::newRow("a long file name is cut in its middle")
        << "FILE" << R"({"name":"quarterly-sales-report-2024-final-v2.xlsx","size":2048})"
        << "[文件] quarterly-sa…inal-v2.xlsx";
    // 2994 characters and ".pdf" make a name of 2998. Its last 12 characters are 8 of the repeated
    // one plus the extension's 4, the same 12 + 1 + 12 shape as in the row above.
    QTest::newRow("a file name at the bubble's bound keeps its extension")
        << "FILE" << QStringLiteral(R"({"name":"%1.pdf","size":2048})").arg(QStringLiteral("报").repeated(2994))
        << QStringLiteral("[文件] %1…%2.pdf").arg(QStringLiteral("报").repeated(12), QStringLiteral("报").repeated(8));
    QTest::newRow("a picture") << "IMAGE" << R"({"url":"http://127.0.0.1:9/p.png","label":"截图.png"})"
                               << "[图片] 截图.png";
    QTest::newRow("goods by their name") << "GOODS" << R"({"title":"客服耳机 Pro","goodsUid":"g-1","price":199})"
                                         << "[商品] 客服耳机 Pro";
    QTest::newRow("an order by its title") << "ORDER" << R"({"orderTitle":"耳机订单","orderUid":"o-1"})"
                                           << "[订单] 耳机订单";
    QTest::newRow("a link by its title") << "LINK" << R"({"url":"https://a.example/x","title":"使用说明"})"
                                         << "[链接] 使用说明";
    // The "\r\n" pair turns into one space, not two.
    QTest::newRow("three lines read as one") << "TEXT" << "第一行\n第二行\r\n第三行" << "第一行 第二行 第三行";
    // The content "m-0" is not shown: a recalled message reads as a fixed text whatever it
    // carries.
    QTest::newRow("a recalled message reads as its bubble") << "RECALL" << "m-0" << "消息撤回";
    // In this raw string the \n is two characters that the JSON parser turns into a line break, so
    // the break appears only after the content object has been decoded.
    QTest::newRow("a welcome's lines read as one") << "WELCOME" << R"({"content":"欢迎光临\n有什么可以帮您"})"
                                                   << "欢迎光临 有什么可以帮您";
    QTest::newRow("a card's lines read as one") << "NOTICE" << R"({"title":"系统维护","content":"今晚十点停机"})"
                                                << "🔔 系统维护 今晚十点停机";
    QTest::newRow("content lines of the service read as one") << "" << "第一行\n第二行" << "第一行 第二行";
    QTest::newRow("a content object of the service reads as its preview")
        << "" << R"({"latitude":"31.2","longitude":"121.4","address":"上海市徐汇区"})" << "[位置] 上海市徐汇区";
}

// The row shows what the newest message's bubble shows, by its kind, on one line.
void ThreadListItemTest::newestMessageReadsAsItsKindOnOneLine()
{
    QFETCH(QString, type);
    QFETCH(QString, content);
    QFETCH(QString, shown);
    ThreadPtr thread = makeThread();
    if (type.isEmpty()) {
        // The thread is given no message here, so the row has only the thread's own content to
        // work from.
        thread->content = content;
    } else {
        // In the message's JSON form, its content as text, as a page or a publication brings it.
        const Message message = Message::fromJson(
            QJsonObject{{"uid", "m-1"}, {"type", type}, {"content", content}, {"createdAt", "2025-06-18 10:00:00"}});
        thread->updateLastMessage(MessagePtr::create(message));
    }
    Row row(thread);
    // The table holds the whole line, and one longer than 30 units is cut here as the preview does
    // it. The two long file names come to exactly 30 and stay whole.
    const QString expected = shown.size() > 30 ? shown.left(30) + "..." : shown;
    QCOMPARE(row.text("messageLabel"), expected);
}

void ThreadListItemTest::fileLineKeepsItsExtensionAtAnyWidth_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("end"); // what the drawn line ends with
    QTest::newRow("a file keeps its extension")
        << "FILE" << R"({"name":"Quarterly Sales Report Q4 FINAL.xlsx","size":1})" << ".xlsx";
    // The same words sent as a text lose their end, extension included, which shows that the
    // middle cut belongs to files and not to every long line.
    QTest::newRow("a text is cut at its end") << "TEXT" << "Quarterly Sales Report Q4 FINAL.xlsx" << "…";
}

// However narrow the row, a file's line is cut in its middle: its kind and its extension show.
void ThreadListItemTest::fileLineKeepsItsExtensionAtAnyWidth()
{
    QFETCH(QString, type);
    QFETCH(QString, content);
    QFETCH(QString, end);
    ThreadPtr thread = makeThread();
    thread->updateLastMessage(MessagePtr::create(Message::fromJson(
        QJsonObject{{"uid", "m-1"}, {"type", type}, {"content", content}, {"createdAt", "2025-06-18 10:00:00"}})));
    Row row(thread);
    // Narrowed from the 300 pixels Row sets, so that the line can no longer fit in its label.
    row.item->resize(190, 70);
    row.item->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.item.get()));
    auto *line = qobject_cast<ElidedLabel *>(row.label("messageLabel"));
    QVERIFY(line);
    // shownText() is the line as cut for the label's width; text() is still what the row put in.
    const QString drawn = line->shownText();
    // Both parts are needed for the file case: the label's full text ends with ".xlsx" too, so the
    // ending alone would pass even if nothing had been cut.
    QVERIFY2(drawn != line->text() && drawn.endsWith(end), qPrintable(drawn));
    if (type == QLatin1String("FILE"))
        QVERIFY(drawn.startsWith(QStringLiteral("[文件]")));
}

void ThreadListItemTest::queueTemplate_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("shown");

    // 61 seconds are over one minute and round up to 2 minutes. With no position given, the queue
    // size of 3 stands in for it.
    QTest::newRow("only queueSize fills position")
        << R"({"content":"i18n.queue.tip.template","queueSize":3,"waitSeconds":61})"
        << "您前面还有 3 人排队，预计等待 约 2 分钟，请耐心等候。";
    QTest::newRow("position wins over queueSize")
        << R"({"content":"i18n.queue.tip.template","position":2,"queueSize":7,"waitSeconds":5})"
        << "您前面还有 2 人排队，预计等待 约 5 秒，请耐心等候。";
    // Inside an object the template is filled even when no figures came: the position falls back
    // to 0 and the wait to the "imminent" text.
    QTest::newRow("neither gives 0, no seconds give imminent")
        << R"({"preview":"i18n.queue.tip.template"})" << "您前面还有 0 人排队，预计等待 即将接入，请耐心等候。";
    // A position of 1.5 is passed over, not rounded, and the queue size is used in its place.
    QTest::newRow("a fractional position is no integer")
        << R"({"content":"i18n.queue.tip.template","position":1.5,"queueSize":4})"
        << "您前面还有 4 人排队，预计等待 即将接入，请耐心等候。";
    QTest::newRow("an integral float is an integer")
        << R"({"content":"i18n.queue.tip.template","position":6.0})"
        << "您前面还有 6 人排队，预计等待 即将接入，请耐心等候。";
}

void ThreadListItemTest::queueTemplate()
{
    QFETCH(QString, content);
    QFETCH(QString, shown);
    ThreadPtr thread = makeThread();
    thread->content = content;
    Row row(thread);
    // The table holds whole sentences, and the expected text gets the row's cut at 30 units. The
    // first row's sentence is exactly 30 long and stays whole; one more digit in either number
    // would have it cut.
    QCOMPARE(row.text("messageLabel"), Helpers::elideCharacterSafe(shown, 30, QStringLiteral("...")));
}

void ThreadListItemTest::queueWaitTime_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("wait");

    QTest::newRow("no seconds") << "{}" << "即将接入";
    QTest::newRow("negative seconds") << R"({"waitSeconds":-1})" << "即将接入";
    // Zero is a real wait and is written out, while a negative number counts as no information and
    // reads like a missing one.
    QTest::newRow("zero seconds") << R"({"waitSeconds":0})" << "约 0 秒";
    QTest::newRow("59 seconds") << R"({"waitSeconds":59})" << "约 59 秒";
    QTest::newRow("60 seconds: one minute") << R"({"waitSeconds":60})" << "约 1 分钟";
    // From 60 seconds on the wait is given in minutes, rounded up: 60 gives 1 and 61 gives 2, so
    // the promised wait is never shorter than the seconds.
    QTest::newRow("61 seconds round up to two") << R"({"waitSeconds":61})" << "约 2 分钟";
    QTest::newRow("seconds as text are no number") << R"({"waitSeconds":"61"})" << "即将接入";
    QTest::newRow("fractional seconds are no integer") << R"({"waitSeconds":61.5})" << "即将接入";
    // A text wait goes before the seconds, and its spaces are trimmed.
    QTest::newRow("waitTime text, trimmed, untranslated") << R"({"waitTime":" 5分钟 ","waitSeconds":1})"
                                                          << "5分钟";
    // The estimate is looked at before waitTime. Blank text falls through to the next source, as
    // the row below shows, and so does a waitTime that isn't text.
    QTest::newRow("estimated wait wins and is translated")
        << R"({"estimatedWaitTime":" i18n.queue.imminent ","waitTime":"x"})" << "即将接入";
    QTest::newRow("blank estimated wait falls through") << R"({"estimatedWaitTime":"  ","waitTime":"y"})"
                                                        << "y";
    QTest::newRow("non-text waitTime is empty") << R"({"waitTime":7,"waitSeconds":3})" << "约 3 秒";
}

void ThreadListItemTest::queueWaitTime()
{
    QFETCH(QString, object);
    QFETCH(QString, wait);
    // The function needs no row, so the object is handed to it directly. Every input here is a
    // JSON object; anything else would reach it as an empty one.
    QCOMPARE(ThreadListItem::formatQueueWaitTime(QJsonDocument::fromJson(object.toUtf8()).object()), wait);
}

void ThreadListItemTest::time_data()
{
    QTest::addColumn<QDateTime>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("today") << QDateTime(QDate(2024, 5, 15), QTime(8, 5)) << "08:05";
    QTest::newRow("today, just after midnight") << QDateTime(QDate(2024, 5, 15), QTime(0, 0)) << "00:00";
    // The calendar day decides, not the hours passed: 23:59 on the 14th is only about ten hours
    // before the test's "now" and still reads as yesterday.
    QTest::newRow("yesterday") << QDateTime(QDate(2024, 5, 14), QTime(23, 59)) << "昨天";
    QTest::newRow("earlier this year") << QDateTime(QDate(2024, 1, 2), QTime(9, 0)) << "1/2";
    // A date ahead of "now" in the same year also drops the year. Month and day carry no leading
    // zeros.
    QTest::newRow("later this year") << QDateTime(QDate(2024, 12, 25), QTime(9, 0)) << "12/25";
    QTest::newRow("last year") << QDateTime(QDate(2023, 12, 31), QTime(23, 0)) << "2023/12/31";
    QTest::newRow("invalid") << QDateTime() << "";
}

void ThreadListItemTest::time()
{
    QFETCH(QDateTime, value);
    QFETCH(QString, text);
    // A fixed "now" keeps the expected texts valid on whatever day the tests run.
    const QDateTime now(QDate(2024, 5, 15), QTime(10, 0));
    QCOMPARE(ThreadListItem::formatTime(value, now), text);
}

void ThreadListItemTest::title_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shown");

    QTest::newRow("robot topic") << "org/robot/1" << "Alice" << "t" << "[机器人] Alice";
    QTest::newRow("agent topic") << "org/agent/1" << "Alice" << "t" << "[一对一] Alice";
    QTest::newRow("group topic") << "org/group/1" << "Alice" << "t" << "[群聊] Alice";
    QTest::newRow("ticket topic") << "org/ticket/1" << "Alice" << "t" << "[工单会话] Alice";
    QTest::newRow("prefix test is case-sensitive") << "ORG/ROBOT/1" << "Alice" << "t" << "Alice";
    // Only some topic kinds have a prefix; with a workgroup topic the name stands alone.
    QTest::newRow("workgroup topic has no prefix") << "org/workgroup/1" << "Alice" << "t" << "Alice";
    QTest::newRow("title without nickname") << "" << "" << "  Team  " << "Team";
    QTest::newRow("robot nickname translated") << "" << "ROBOT" << "t" << "默认机器人";
    QTest::newRow("markup stays text") << "" << "" << "<b>x</b>" << "<b>x</b>";
    // The literal is split after \x1b because a hex escape takes in every hex digit that follows,
    // and "c" and "e" are such digits. The row drops the direction marks, the escape and the line
    // break, leaving "Ali", "ce", "W" and "u" joined together.
    QTest::newRow("direction override, ESC and newline in a nickname")
        << "" << QStringLiteral("\u202EAli\x1b""ce\nW\u2066u\u2069") << "t" << "AliceWu";
    QTest::newRow("zero widths and separators in a title")
        << "" << "" << QStringLiteral("\u200BTe\u2028am\u2029") + QChar(0) << "Team";
    // Whether a nickname is empty is decided after the invisible characters are gone, so this one
    // gives way to the title.
    QTest::newRow("a nickname of nothing that shows: the title")
        << "" << QStringLiteral("\u202E\u200B") << "Team" << "Team";
}

void ThreadListItemTest::title()
{
    QFETCH(QString, topic);
    QFETCH(QString, nickname);
    QFETCH(QString, title);
    QFETCH(QString, shown);

    ThreadPtr thread = makeThread();
    thread->topic = topic;
    thread->userNickname = nickname;
    thread->title = title;
    Row row(thread);
    QCOMPARE(row.text("titleLabel"), shown);
    QCOMPARE(row.label("titleLabel")->textFormat(), Qt::PlainText);
}

void ThreadListItemTest::letter_data()
{
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("letter");

    QTest::newRow("nickname") << "alice" << "t" << "A";
    QTest::newRow("title when no nickname") << "" << "bob" << "B";
    QTest::newRow("trimmed first") << "  zed" << "" << "Z";
    QTest::newRow("chinese") << "澄" << "" << "澄";
    // This letter takes two UTF-16 units, so taking just the first unit would leave half a
    // surrogate pair.
    QTest::newRow("astral letter stays whole") << "\U0001D49Cx" << "" << "\U0001D49C";
    QTest::newRow("emoji stays whole") << "\U0001F600 fan" << "" << "\U0001F600";
    QTest::newRow("markup is a letter") << "<b>x</b>" << "" << "<";
    // The nickname is translated before its first letter is taken: "robot" becomes 默认机器人, so the
    // letter is 默 and not R.
    QTest::newRow("robot translated first") << "robot" << "" << "默";
    QTest::newRow("nothing gives the brand letter") << "" << "   " << "澜";
    // The invisible mark comes first in the string and must be removed before the letter is
    // picked, or the avatar would look blank.
    QTest::newRow("after a direction override") << "\u202Eevil" << "" << "E";
    QTest::newRow("after a zero-width space") << "" << "\u200B客服" << "客";
    QTest::newRow("only invisible marks give the brand letter") << "\u202E\u200B" << "" << "澜";
}

void ThreadListItemTest::letter()
{
    QFETCH(QString, nickname);
    QFETCH(QString, title);
    QFETCH(QString, letter);

    ThreadPtr thread = makeThread();
    thread->userNickname = nickname;
    thread->title = title;
    Row row(thread);
    QCOMPARE(row.letter(), letter);
    QCOMPARE(row.label("avatarLabel")->textFormat(), Qt::PlainText);
    QVERIFY(!row.showsPicture());
}

void ThreadListItemTest::marks()
{
    // Either of the two flags alone must bring up the pin, so each is set once without the other.
    // The muted mark is switched on in just one of the cases.
    for (const auto &[pinned, top, muted] : {std::tuple{false, false, false}, std::tuple{true, false, true},
                                             std::tuple{false, true, false}}) {
        ThreadPtr thread = makeThread();
        thread->isPinned = pinned;
        thread->top = top;
        thread->isMuted = muted;
        Row row(thread);
        // No wait for the window is needed here: isVisible() follows show() at once, and nothing
        // painted is examined.
        row.item->show();
        QCOMPARE(row.label("pinnedLabel")->isVisible(), pinned || top);
        QCOMPARE(row.label("mutedLabel")->isVisible(), muted);
        QCOMPARE(row.text("pinnedLabel"), QStringLiteral("📌"));
        QCOMPARE(row.text("mutedLabel"), QStringLiteral("🔇"));
    }
}

void ThreadListItemTest::longTextsKeepTheTimeInView()
{
    ThreadPtr thread = makeThread();
    thread->userNickname = QString(40, QChar(0x6F9C));
    thread->content = QString(40, QChar(0x6D88));
    // The time label needs a date to show, otherwise it would be empty and there would be nothing
    // to keep in view.
    thread->updatedAt = QDateTime::currentDateTime();
    Row row(thread);
    // The list sizes its items from the hint; a row as wide as its text would push the time
    // out of a 300-pixel panel.
    QVERIFY(row.item->sizeHint().width() < 200);
    QCOMPARE(row.item->sizeHint().height(), 70);
    row.item->resize(280, 70);
    row.item->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.item.get()));
    QLabel *time = row.label("timeLabel");
    QVERIFY(!time->text().isEmpty());
    QVERIFY(time->geometry().right() < 280);
    // Being inside the row is not enough: the label must also have the width it asks for, or the
    // time itself would be clipped.
    QVERIFY(time->width() >= time->sizeHint().width());
}

void ThreadListItemTest::textsThatDoNotFitEndWithAnEllipsis_data()
{
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("titleCut");
    QTest::addColumn<bool>("previewCut");
    QTest::newRow("both fit") << "Alice" << "好的" << false << false;
    QTest::newRow("Chinese title") << "智能助手小助理的名字很长很长很长" << "好的" << true << false;
    QTest::newRow("Latin preview") << "Bob" << "Could you please check the delivery status of order" << false << true;
    // Each family is several emoji held together by joiners, and each thumb is a hand plus a skin
    // tone, so a cut by code unit could break one apart. The preview is 12 + 16 = 28 units long,
    // under the limit of 30, so only the label's width cuts it.
    QTest::newRow("emoji sequences at the cut")
        << QStringLiteral("👨‍👩‍👧‍👦").repeated(40) << QStringLiteral("好的").repeated(6) + QStringLiteral("👍🏽").repeated(4)
        << true << true;
    // The 40 characters are first cut to 30 plus "...", which is the label's text; that is still
    // too wide and is cut a second time with "…".
    QTest::newRow("a preview cut at 30 is cut again to fit") << "Eve" << QString(40, QChar(0x6D88)) << false << true;
}

// A title or preview wider than its label is drawn cut between whole characters and ended
// with "…": never a glyph clipped at the label's edge. The label keeps the whole text.
void ThreadListItemTest::textsThatDoNotFitEndWithAnEllipsis()
{
    QFETCH(QString, nickname);
    QFETCH(QString, content);
    QFETCH(bool, titleCut);
    QFETCH(bool, previewCut);
    ThreadPtr thread = makeThread();
    // This topic puts "[一对一] " in front of the nickname, so the prefix takes part of the title's
    // width.
    thread->topic = QStringLiteral("org/agent/1");
    thread->userNickname = nickname;
    thread->content = content;
    thread->updatedAt = QDateTime::currentDateTime();
    Row row(thread);
    row.item->resize(280, 70);
    row.item->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.item.get()));

    for (const auto &[name, cut] : {std::pair("titleLabel", titleCut), std::pair("messageLabel", previewCut)}) {
        QLabel *label = row.label(name);
        const QString whole = label->text();
        // The expected line is worked out from the label's own font and inner width, so the test
        // doesn't depend on which fonts a machine has.
        const QString shown = label->fontMetrics().elidedText(whole, Qt::ElideRight, label->contentsRect().width());
        // Makes sure that each table row really exercises the case it names: a text meant to be
        // cut must not happen to fit, nor the other way round.
        QCOMPARE(shown != whole, cut);
        if (cut) {
            QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
            // Without its last character, the ellipsis, the shown line must be an unchanged
            // beginning of the whole text.
            QVERIFY(whole.startsWith(shown.chopped(1)));
            QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, whole);
            // The number of units kept is the shown length less the ellipsis. Taken as a position
            // in the whole text, it must lie between two user-visible characters.
            graphemes.setPosition(int(shown.size()) - 1);
            QVERIFY2(graphemes.isAtBoundary(), qPrintable(shown));
        }
        // The label's text() stays whole, so it can't tell what is on screen; this compares the
        // drawing itself.
        QVERIFY(drawsAs(label, shown));
    }
}

void ThreadListItemTest::hugeNameIsBoundedBeforeItsLabel_data()
{
    QTest::addColumn<bool>("asTitle");
    QTest::newRow("nickname") << false;
    QTest::newRow("title") << true;
}

// A 1 MB name (350,000 characters) reaches the title label bounded like any other peer value,
// and the label shows it cut with "…".
void ThreadListItemTest::hugeNameIsBoundedBeforeItsLabel()
{
    QFETCH(bool, asTitle);
    const QString name = QStringLiteral("名字").repeated(175000);
    ThreadPtr thread = makeThread();
    if (asTitle) {
        // A nickname goes before the title, so it must be emptied for the long title to be shown.
        thread->userNickname.clear();
        thread->title = name;
    } else {
        thread->userNickname = name;
    }
    Row row(thread);
    row.item->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.item.get()));
    auto *title = static_cast<ElidedLabel *>(row.label("titleLabel"));
    // The bound is applied to the text given to the label, before any fitting to the width, so
    // layout never has to measure the full name.
    QCOMPARE(title->text(), BubbleRender::bounded(name));
    QVERIFY(title->shownText().startsWith(QStringLiteral("名字")));
    QVERIFY(title->shownText().endsWith(QStringLiteral("…")));
    QCOMPARE(row.letter(), QStringLiteral("名"));
}

void ThreadListItemTest::updateLastMessageRedraws()
{
    ThreadPtr thread = makeThread();
    Row row(thread);
    QCOMPARE(row.text("messageLabel"), QStringLiteral("暂无消息"));
    auto message = MessagePtr::create();
    message->setContent(QStringLiteral("latest words"));
    message->createdAt = QDateTime::currentDateTime();
    row.item->updateLastMessage(message);
    // The test and the row share one thread object, so the message given to the row must turn up
    // in the test's own pointer.
    QCOMPARE(thread->lastMessage, message);
    QCOMPARE(row.text("messageLabel"), QStringLiteral("latest words"));
    QCOMPARE(row.text("timeLabel"), message->createdAt.toString(QStringLiteral("HH:mm")));
    // A null message is ignored: the thread keeps the one it had and isn't left without a last
    // message.
    row.item->updateLastMessage(MessagePtr());
    QCOMPARE(thread->lastMessage, message);
}

void ThreadListItemTest::avatarAddress_data()
{
    QTest::addColumn<QString>("avatar");
    QTest::addColumn<bool>("withApiBase");
    // The path the server must see, or empty when no request may be made at all.
    QTest::addColumn<QString>("requested");
    QTest::addColumn<bool>("picture");

    QTest::newRow("empty") << "" << true << "" << false;
    QTest::newRow("null in any case, padded") << " NULL " << true << "" << false;
    QTest::newRow("undefined") << "Undefined" << true << "" << false;
    QTest::newRow("relative path below the API path") << "avatars/a.png" << true << "/api/avatars/a.png" << true;
    QTest::newRow("rooted path at the server root") << "/avatars/a.png" << true << "/avatars/a.png" << true;
    QTest::newRow("relative path without a base") << "avatars/a.png" << false << "" << false;
    QTest::newRow("http as given") << "http://127.0.0.1:%PORT%/x.png" << false << "/x.png" << true;
    // Another picture: the one above is kept, and shown again with no request.
    QTest::newRow("scheme in capitals") << "HTTP://127.0.0.1:%PORT%/y.png" << false << "/y.png" << true;
    QTest::newRow("missing picture") << "/avatars/none.png" << true << "/avatars/none.png" << false;
    // The picture comes out of the address itself, so it shows with no request and without an API
    // address.
    QTest::newRow("data address") << "data:image/png;base64,%BASE64%" << false << "" << true;
    // The file exists and is a valid picture, yet neither a request nor a picture is expected: a
    // file address is not followed.
    QTest::newRow("file address of a real picture") << "file://%FILE%" << true << "" << false;
    QTest::newRow("absolute path of a real picture, no base") << "%FILE%" << false << "" << false;
    // A path that starts with a slash belongs to the server's root. The row therefore asks the
    // server for this very path and does not read the file of that name on disk.
    QTest::newRow("absolute path of a real picture, on the server")
        << "%FILE%" << true << "%FILE%" << false;
    QTest::newRow("other scheme") << "ftp://127.0.0.1:%PORT%/x.png" << true << "" << false;
    QTest::newRow("script scheme") << "javascript:alert(1)" << true << "" << false;
}

void ThreadListItemTest::avatarAddress()
{
    QFETCH(QString, avatar);
    QFETCH(bool, withApiBase);
    QFETCH(QString, requested);
    QFETCH(bool, picture);

    const QString file = m_dir.filePath(QStringLiteral("avatar.png"));
    // The port, the file's location and the encoded picture are known only at run time, so the
    // table carries placeholders. The expected path is filled in the same way as the avatar.
    const auto fill = [&](QString text) {
        return text.replace(QLatin1String("%PORT%"), QString::number(m_server->port()))
            .replace(QLatin1String("%FILE%"), file)
            .replace(QLatin1String("%BASE64%"), QString::fromLatin1(m_png.toBase64()));
    };
    // Cleared before the row is made, because the avatar is looked up when the row gets its
    // thread.
    if (!withApiBase)
        Config::instance()->setApiUrl(QString());

    ThreadPtr thread = makeThread();
    thread->userAvatar = fill(avatar);
    Row row(thread);
    QTRY_VERIFY(row.avatarSettled());
    // Where no request is expected, the row counts as settled straight away. The pause gives a
    // request that was sent after all the time to reach the server's log.
    if (requested.isEmpty())
        QTest::qWait(100);
    QStringList paths;
    for (const auto &request : m_server->requests())
        paths << request.path;
    QCOMPARE(paths, requested.isEmpty() ? QStringList() : QStringList({fill(requested)}));
    QCOMPARE(row.showsPicture(), picture);
    QCOMPARE(row.letter(), picture ? QString() : QStringLiteral("A"));
}

void ThreadListItemTest::avatarThatIsNoPictureShowsTheLetter_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::newRow("bad bytes") << HttpReply::raw(200, "not a picture", "image/png");
    QTest::newRow("not found") << HttpReply::raw(404, "gone");
    QTest::newRow("connection closed") << HttpReply::closeWithoutAnswer();
    QTest::newRow("cut mid-body") << HttpReply::cutMidBody(m_png);
}

void ThreadListItemTest::avatarThatIsNoPictureShowsTheLetter()
{
    QFETCH(HttpReply, reply);
    // The path has to match the API address plus "broken.png", the avatar set on the thread below.
    m_server->route("GET", QStringLiteral("/api/broken.png"), reply);
    ThreadPtr thread = makeThread();
    thread->userAvatar = QStringLiteral("broken.png");
    Row row(thread);
    // Waiting for the fetch to end matters here: the letter is also shown while a download is
    // under way, so seeing it earlier would prove nothing about the bad reply.
    QTRY_VERIFY_WITH_TIMEOUT(row.avatarSettled(), 10000);
    QVERIFY(!row.showsPicture());
    QCOMPARE(row.letter(), QStringLiteral("A"));
}

void ThreadListItemTest::replyForAnAvatarTheThreadNoLongerHasShowsTheLetter()
{
    // The first pass is the control: the held reply does bring the picture when the thread stays,
    // so its absence in the second pass comes from the change of thread.
    for (const bool changed : {false, true}) {
        m_server->clearRequests();
        // A picture of its own each time: a kept one would come with no request.
        const QString name = QStringLiteral("held-%1.png").arg(changed);
        m_server->route("GET", QStringLiteral("/api/") + name, HttpReply::raw(200, m_png, "image/png").held());
        ThreadPtr thread = makeThread();
        thread->userAvatar = name;
        Row row(thread);
        // The request has to be at the server before the row changes threads, otherwise there
        // would be no late reply to ignore.
        QVERIFY(m_server->waitForHeld(1));
        // The letter while the photo is on its way, not an empty square.
        QCOMPARE(row.letter(), QStringLiteral("A"));
        QVERIFY(!row.showsPicture());
        // The row moves on to a thread with no avatar while the first is on its way.
        if (changed)
            row.item->setThread(makeThread(QStringLiteral("t2")));
        m_server->releaseAll();
        // The second thread has no avatar, so the row is settled already. The pause lets the
        // released reply arrive and do whatever it would do.
        if (changed)
            QTest::qWait(100);
        QTRY_VERIFY(row.avatarSettled());
        QCOMPARE(row.showsPicture(), !changed);
        QCOMPARE(row.letter(), changed ? QStringLiteral("A") : QString());
    }
}

void ThreadListItemTest::rowsSharingAnAddressShareOneDownload()
{
    // The reply is held back so that all 100 rows are made while the one download is still open.
    m_server->route("GET", QStringLiteral("/api/shared.png"), HttpReply::raw(200, m_png, "image/png").held());
    std::vector<std::unique_ptr<Row>> rows;
    for (int i = 0; i < 100; ++i) {
        ThreadPtr thread = makeThread(QStringLiteral("t%1").arg(i));
        thread->userAvatar = QStringLiteral("shared.png");
        rows.push_back(std::make_unique<Row>(thread));
    }
    QVERIFY(m_server->waitForHeld(1));
    // Gives further requests time to show up: waitForHeld(1) is satisfied by the first, which by
    // itself doesn't show that there were no others.
    QTest::qWait(200);
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(PeerFetcher::shared()->downloadsInFlight(), 1);

    m_server->releaseAll();
    QTRY_VERIFY(std::all_of(rows.begin(), rows.end(), [](const auto &row) { return row->showsPicture(); }));
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(PeerFetcher::shared()->downloadsInFlight(), 0);
    // A row made later shows the kept photo at once, and nothing is asked again.
    ThreadPtr thread = makeThread();
    thread->userAvatar = QStringLiteral("shared.png");
    Row again(thread);
    // No event loop has turned since the row was made, so the picture must have been set while the
    // thread was being set.
    QVERIFY(again.showsPicture());
    // The wait would reveal a request sent a little later, or a picture that is taken away again.
    QTest::qWait(100);
    QVERIFY(again.showsPicture());
    QCOMPARE(m_server->requestCount(), 1);
}

void ThreadListItemTest::onlyTheLeftButtonOpens_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("clicks");
    QTest::newRow("left") << int(Qt::LeftButton) << 1;
    QTest::newRow("right: the menu's button") << int(Qt::RightButton) << 0;
    QTest::newRow("middle") << int(Qt::MiddleButton) << 0;
}

// A press of any button stays with the row, so the list never moves its own selection.
void ThreadListItemTest::onlyTheLeftButtonOpens()
{
    QFETCH(int, button);
    QFETCH(int, clicks);
    // The row has no thread, so the click signal is seen to depend on the button alone.
    Row row;
    QSignalSpy clicked(row.item.get(), &ThreadListItem::clicked);
    // The event is built by hand because the test needs it afterwards to ask whether it was
    // accepted. No release is sent, so the row must react to the press itself.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 30), row.item->mapToGlobal(QPointF(100, 30)),
                      Qt::MouseButton(button), Qt::MouseButton(button), Qt::NoModifier);
    QCoreApplication::sendEvent(row.item.get(), &press);
    QCOMPARE(clicked.size(), clicks);
    // The plain QWidget handler ignores a press, and an ignored press goes on to the parent.
    // Accepted means that the row kept it, also for the buttons that open nothing.
    QVERIFY(press.isAccepted());
}

void ThreadListItemTest::selection()
{
    Row row(makeThread());
    QSignalSpy changed(row.item.get(), &ThreadListItem::selectedChanged);
    // A new row is unselected, so this sets the value it already has and must not signal.
    row.item->setSelected(false);
    QCOMPARE(changed.size(), 0);
    row.item->setSelected(true);
    row.item->setSelected(true);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toBool(), true);
    // setProperty returns false for a name that isn't a declared property, so this also proves the
    // declaration. The write must go through the setter, which is why the signal count rises to 2.
    QVERIFY(row.item->setProperty("selected", false));
    QCOMPARE(row.item->property("selected").toBool(), false);
    QCOMPARE(changed.size(), 2);
}

void ThreadListItemTest::contextMenu_data()
{
    QTest::addColumn<bool>("top");
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<bool>("muted");
    QTest::addColumn<int>("entry");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("emitted");

    // The entries say what choosing them will do, not what the state is: an unpinned thread offers
    // to pin, a muted one to unmute.
    QTest::newRow("plain thread, pin") << false << false << false << 0
                                       << QStringList{"置顶会话", "消息免打扰"} << "top";
    QTest::newRow("top thread, unpin") << true << false << false << 0 << QStringList{"取消置顶", "消息免打扰"}
                                       << "top";
    // Either of the two flags is enough for the entry to offer unpinning.
    QTest::newRow("pinned thread, unpin") << false << true << false << 0
                                          << QStringList{"取消置顶", "消息免打扰"} << "top";
    QTest::newRow("muted thread, unmute") << false << false << true << 1
                                          << QStringList{"置顶会话", "取消免打扰"} << "mute";
    QTest::newRow("closed without a choice") << false << false << false << -1
                                             << QStringList{"置顶会话", "消息免打扰"} << "";
}

void ThreadListItemTest::contextMenu()
{
    QFETCH(bool, top);
    QFETCH(bool, pinned);
    QFETCH(bool, muted);
    QFETCH(int, entry);
    QFETCH(QStringList, texts);
    QFETCH(QString, emitted);

    ThreadPtr thread = makeThread();
    thread->top = top;
    thread->isPinned = pinned;
    thread->isMuted = muted;
    Row row(thread);
    row.item->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.item.get()));
    QStringList emittedSignals;
    connect(row.item.get(), &ThreadListItem::toggleTopRequested, this, [&] { emittedSignals << "top"; });
    connect(row.item.get(), &ThreadListItem::toggleMuteRequested, this, [&] { emittedSignals << "mute"; });

    QStringList seen;
    answerRowMenu(row.item.get(), entry, &seen);

    QCOMPARE(seen, texts);
    QCOMPARE(emittedSignals, emitted.isEmpty() ? QStringList() : QStringList({emitted}));
    // The row decides nothing: the flags are the page's to change.
    QCOMPARE(thread->top, top);
    QCOMPARE(thread->isPinned, pinned);
    QCOMPARE(thread->isMuted, muted);
}

void ThreadListItemTest::contextMenuNeedsAThread()
{
    Row row;
    row.item->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.item.get()));
    QStringList seen;
    // With no popup to find, the helper returns before it reads the index, so passing entry 0 asks
    // for nothing here.
    answerRowMenu(row.item.get(), 0, &seen);
    QVERIFY(seen.isEmpty());
}

// The chat page makes its rows again whenever a page or a pin answer arrives, also while the user
// has a row's menu open. A row that goes with its menu open, taken over by no row made again for
// its thread, closes the menu unchosen; the menu, the window's, never reaches into the gone row.
void ThreadListItemTest::rowRebuiltAwayWhileItsMenuIsOpen()
{
    QListWidget list;
    list.resize(300, 200);
    // Handing the row to the list below makes the list its owner, so it is created with new and
    // never deleted by the test.
    auto *row = new ThreadListItem(list.viewport());
    row->setThread(makeThread());
    auto *item = new QListWidgetItem(&list);
    item->setSizeHint(QSize(300, 70));
    list.setItemWidget(item, row);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QPointer<ThreadListItem> guard(row);
    QSignalSpy top(row, &ThreadListItem::toggleTopRequested);

    QPointer<QMenu> menu;
    bool looked = false;
    // Queued before the right-click, so that it runs with the menu already open.
    QTimer::singleShot(0, &list, [&list, &menu, &looked] {
        menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // Clearing the list drops the row's item, and the row is destroyed with it.
        list.clear();
        // The row goes on a later turn; then the user picks an entry, if the menu is still there.
        QTimer::singleShot(50, &list, [&looked] {
            looked = true;
            if (auto *open = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                if (!open->actions().isEmpty())
                    open->actions().at(0)->trigger();
                open->close();
            }
        });
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(50, 30), row->mapToGlobal(QPoint(50, 30)));
    QCoreApplication::sendEvent(row, &event);

    QTRY_VERIFY(looked);
    QVERIFY(guard.isNull());
    QVERIFY(!QApplication::activePopupWidget());
    // The menu is retried for rather than checked once, as it may be deleted on a later turn than
    // the one that closed it.
    QTRY_VERIFY(menu.isNull());
    // The spy outlives the row it watched and keeps its count, so it can still be read here.
    QCOMPARE(top.size(), 0);
    QCOMPARE(list.count(), 0);
}

// The page moves and rebuilds rows while a menu is open: the menu must be an ordinary popup, the
// event answered at once, and not a loop of its own in which the page's work would run nested.
void ThreadListItemTest::aRightClickReturnsWithTheMenuOpen()
{
    Row row(makeThread());
    row.item->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.item.get()));
    bool held = false;
    // The pointer turns null when the menu is destroyed, which is how the last check sees that a
    // closed menu doesn't linger.
    QPointer<QMenu> menu = openRowMenu(row.item.get(), &held);
    QVERIFY2(!held, "the context-menu event returned only once the menu closed");
    QVERIFY(menu);
    QVERIFY(menu->isVisible());
    menu->close();
    QTRY_VERIFY(menu.isNull());
}

void ThreadListItemTest::theMenuStaysWhileItsRowMoves_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("moved down a row") << "move";
    QTest::newRow("hidden, out of view") << "hide";
    QTest::newRow("placed again where it stands") << "same";
    QTest::newRow("made wider in place") << "wider";
}

// A row moved or hidden under its open menu leaves the menu where it opened, and what is chosen
// there acts on the row's thread, once.
void ThreadListItemTest::theMenuStaysWhileItsRowMoves()
{
    QFETCH(QString, change);
    // A plain widget has no layout to put the row back, so the test alone decides where the row
    // stands.
    QWidget list;
    list.resize(320, 300);
    auto *row = new ThreadListItem(&list);
    row->setThread(makeThread());
    row->setGeometry(0, 70, 300, 70);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QSignalSpy mute(row, &ThreadListItem::toggleMuteRequested);
    bool held = false;
    QPointer<QMenu> menu = openRowMenu(row, &held);
    QVERIFY2(!held, "the context-menu event returned only once the menu closed");
    QVERIFY(menu);
    const QPoint opened = menu->pos();

    if (change == QLatin1String("move"))
        row->setGeometry(0, 140, 300, 70);
    else if (change == QLatin1String("hide"))
        row->hide();
    else if (change == QLatin1String("same"))
        row->setGeometry(0, 70, 300, 70);
    else
        row->setGeometry(0, 70, 310, 70);
    // A close that is merely queued by the move or the hide would happen within this pause.
    QTest::qWait(20);
    QVERIFY(menu && menu->isVisible());
    QCOMPARE(menu->pos(), opened);
    // Chosen after the change, so even a hidden row must still pass on the choice.
    menu->actions().at(1)->trigger();
    menu->close();
    QTest::qWait(20);
    QCOMPARE(mute.size(), 1);
    QVERIFY(!QApplication::activePopupWidget());
    QTRY_VERIFY(menu.isNull());
}

// The list makes a row again from a newer record of its thread (pinned and muted now) while the
// old row's menu is open: the new row takes the menu over, its entries say what choosing them does
// to the thread now and follow it as the row is drawn again, and only the new row asks.
void ThreadListItemTest::aRowMadeAgainTakesTheMenuOver()
{
    QWidget list;
    list.resize(320, 300);
    auto *before = new ThreadListItem(&list);
    before->setThread(makeThread());
    before->setGeometry(0, 0, 300, 70);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    bool held = false;
    QPointer<QMenu> menu = openRowMenu(before, &held);
    QVERIFY(menu);
    QCOMPARE(entryTexts(menu), (QStringList{"置顶会话", "消息免打扰"}));

    // A second object with the same uid: to the list it is the same thread, but it shares no state
    // with the old row's thread.
    ThreadPtr newer = makeThread();
    newer->top = true;
    newer->isMuted = true;
    auto *after = new ThreadListItem(&list);
    after->setThread(newer);
    after->setGeometry(0, 140, 300, 70);
    after->show();
    // The new row already has its thread, so the entries can be rewritten for it as the menu is
    // handed over.
    after->takeMenu(before);
    QCOMPARE(after->menu(), menu.data());
    QVERIFY(!before->menu());
    QCOMPARE(entryTexts(menu), (QStringList{"取消置顶", "取消免打扰"}));
    newer->top = false;
    // Setting the thread again is what redraws the row, and the open menu must follow: only the
    // pin entry changes back, since the thread is still muted.
    after->setThread(newer);
    QCOMPARE(entryTexts(menu), (QStringList{"置顶会话", "取消免打扰"}));

    QSignalSpy beforeAsks(before, &ThreadListItem::toggleMuteRequested);
    QSignalSpy afterAsks(after, &ThreadListItem::toggleMuteRequested);
    // Destroyed at once and not on a later turn. Having given up the menu, the old row must not
    // take it along.
    delete before;
    QTest::qWait(20);
    QVERIFY(menu && menu->isVisible());
    menu->actions().at(1)->trigger();
    menu->close();
    QCOMPARE(beforeAsks.size(), 0);
    QCOMPARE(afterAsks.size(), 1);
    QTRY_VERIFY(menu.isNull());
}

void ThreadListItemTest::rowPainting_data()
{
    QTest::addColumn<int>("theme");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<bool>("hovered");
    QTest::addColumn<bool>("current");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("separator");

    QTest::newRow("light selected") << int(Light) << true << false << false << QColor("#DADADA") << QColor("#E5E5E5");
    QTest::newRow("light hovered") << int(Light) << false << true << false << QColor("#F0F0F0") << QColor("#E5E5E5");
    // Selection wins over the pointer: the colour is the selected one, not the hover one.
    QTest::newRow("light selected and hovered") << int(Light) << true << true << false << QColor("#DADADA")
                                                << QColor("#E5E5E5");
    QTest::newRow("light current: ringed") << int(Light) << false << false << true << QColor("#F0F0F0")
                                           << QColor("#E5E5E5");
    // On the selected row the keyboard's mark changes nothing: the background stays the selected
    // one and the test expects no ring.
    QTest::newRow("light selected and current: selected") << int(Light) << true << false << true
                                                          << QColor("#DADADA") << QColor("#E5E5E5");
    QTest::newRow("dark selected") << int(Dark) << true << false << false << QColor("#3A3A3A") << QColor("#333333");
    QTest::newRow("dark hovered") << int(Dark) << false << true << false << QColor("#2E2E2E") << QColor("#333333");
    QTest::newRow("dark current: ringed") << int(Dark) << false << false << true << QColor("#2E2E2E")
                                          << QColor("#333333");
}

void ThreadListItemTest::rowPainting()
{
    QFETCH(int, theme);
    QFETCH(bool, selected);
    QFETCH(bool, hovered);
    QFETCH(bool, current);
    QFETCH(QColor, background);
    QFETCH(QColor, separator);

    // The theme is switched before the row is made, so this covers a row built under it; switching
    // under a live row is tested in themeChangeRestyles.
    Theme::setTheme(ThemeType(theme));
    Row row(makeThread());
    row.item->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.item.get()));
    // The pointer may rest over the new window: the row starts unhovered whatever it heard.
    QEvent left(QEvent::Leave);
    QCoreApplication::sendEvent(row.item.get(), &left);
    row.item->setSelected(selected);
    row.item->setCurrent(current);
    if (hovered) {
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), row.item->mapToGlobal(QPointF(10, 10)));
        QCoreApplication::sendEvent(row.item.get(), &enter);
    }
    const QImage image = row.item->grab().toImage();
    // A point near the top that is clear of the ring along y 0 and holds nothing but background.
    QCOMPARE(image.pixelColor(150, 4), background);
    // The row is 300 by 70, so y 69 is its last line. The separator starts at x 68, runs to the
    // last column and is one pixel high; the two checks after these look just left of its start
    // and just above it.
    QCOMPARE(image.pixelColor(68, 69), separator);
    QCOMPARE(image.pixelColor(299, 69), separator);
    QVERIFY(image.pixelColor(67, 69) != separator);
    QVERIFY(image.pixelColor(68, 68) != separator);
    // Two pixels in from the left at half height lies the selected row's bar. The ring of a
    // current row must not reach this far in.
    const QColor edge = image.pixelColor(1, 35);
    QCOMPARE(edge == QColor("#07C160"), selected);
    // The keyboard's ring runs along the top too; the open row has its bar alone.
    QCOMPARE(image.pixelColor(150, 0) == QColor("#07C160"), current && !selected);
    if (hovered) {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(row.item.get(), &leave);
        const QColor after = row.item->grab().toImage().pixelColor(150, 4);
        // Once the pointer has left, the background must change back unless it was selection that
        // set it.
        QCOMPARE(after == background, selected);
    }
    if (current) {
        row.item->setCurrent(false);
        QCOMPARE(row.item->grab().toImage().pixelColor(150, 4) == background, selected);
    }
}

void ThreadListItemTest::themeChangeRestyles()
{
    Row row(makeThread());
    row.item->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.item.get()));
    // init() has put the light theme on, so these are the colours to start from.
    QCOMPARE(row.label("titleLabel")->palette().color(QPalette::WindowText), QColor("#191919"));
    Theme::setTheme(Dark);
    QCOMPARE(row.label("titleLabel")->palette().color(QPalette::WindowText), QColor("#E5E5E5"));
    QCOMPARE(row.label("timeLabel")->palette().color(QPalette::WindowText), QColor("#7A7A7A"));
}

void ThreadListItemTest::rowInTheThreadPanelTakesNoPanelBorders()
{
    // The thread panel's sheet gives every widget inside it a right border and its background.
    ChatPage page;
    page.resize(1000, 400);
    ChatPageAccess in(page);
    auto *row = new ThreadListItem(in.threadList());
    row->setThread(makeThread());
    auto *item = new QListWidgetItem(in.threadList());
    item->setSizeHint(row->sizeHint());
    in.threadList()->setItemWidget(item, row);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // Hovering gives the row a colour of its own, so a label or border painted with the panel's
    // background would stand out from it.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), row->mapToGlobal(QPointF(10, 10)));
    QCoreApplication::sendEvent(row, &enter);

    const QImage image = row->grab().toImage();
    const QColor hover("#F0F0F0");
    for (const char *name : {"titleLabel", "messageLabel", "timeLabel"}) {
        QLabel *label = row->findChild<QLabel *>(QLatin1String(name));
        // The last pixel column of each label at half height, where a right border would be drawn.
        // Finding the hover colour there also shows that the label paints no background of its
        // own.
        const QPoint edge = label->mapTo(row, QPoint(label->width() - 1, label->height() / 2));
        QCOMPARE(image.pixelColor(edge), hover);
    }
    QLabel *avatar = row->findChild<QLabel *>(QStringLiteral("avatarLabel"));
    // Two pixels to the left of the avatar, where anything drawn around it would show.
    const QPoint besideAvatar = avatar->mapTo(row, QPoint(-2, avatar->height() / 2));
    QCOMPARE(image.pixelColor(besideAvatar), hover);
    QCOMPARE(image.pixelColor(row->width() - 1, row->height() / 2), hover);
}

// Makes the QApplication that widgets need and runs the slots. The include below brings in the
// meta-object code, which is necessary because the class with Q_OBJECT is defined in a source file
// and not in a header.
QTEST_MAIN(ThreadListItemTest)
#include "tst_thread_list_item.moc"
