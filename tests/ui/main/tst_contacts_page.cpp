/*
 * Drives the contacts page through its widgets against a scripted member service and checks what
 * it requests, lists, shows in the detail and logs. A test scripts the replies first, since
 * signing in starts the first load, then acts on the page through the fixture and waits for a
 * status text or a finished reply before comparing. Replies can be held and released later, which
 * fixes the order in which answers and user actions meet. The page, client and service belong to a
 * fixture rebuilt around each run, while settings and the credential store are set up once for the
 * whole program. The last two tests compare the drawing time of huge and short texts instead of
 * checking one fixed duration.
 */
#include "core/Config.h"
#include "core/LogSink.h"
#include "platform/MemoryCredentialStore.h"
#include "support/CostComparison.h"
#include "support/SettingsSandbox.h"
#include "ui/chat/BubbleRender.h"
#include "ui/common/ElidedLabel.h"
#include "ui/main/ContactsFixture.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace Zorvanta;
using namespace ContactsTest;

namespace {

// The tests compare this text directly after a click, with no event loop turn between, so the page
// has to set it synchronously when it starts a request.
const QString Loading = QStringLiteral("正在加载…");

// A member service that answers the n-th directory request with the n-th page (the last one
// again after that).
void servePages(Service &service, const QString &path, const QList<QJsonObject> &pages)
{
    // The counter sits behind a shared pointer because the handler outlives this call and a
    // non-mutable lambda cannot change its own captures. With two pages, requests 0, 1 and 2 read
    // indexes 0, 1 and 1. An empty list gives index -1, for which QList::value returns an empty
    // object.
    auto served = std::make_shared<int>(0);
    service.on(path, [pages, served](const HttpRequestRecord &) {
        const QJsonObject page = pages.value(qMin(*served, int(pages.size()) - 1));
        ++*served;
        return accepted(page);
    });
}

// Keeps the part of each row text before the first line break, so "产品组\n3 位成员" gives "产品组". A row
// without a subtitle has no break and is returned whole.
QStringList titles(const QStringList &rowTexts)
{
    QStringList result;
    for (const QString &text : rowTexts)
        result << text.section(QLatin1Char('\n'), 0, 0);
    return result;
}

// What a stale reply must leave alone.
struct DirectoryState
{
    // The order of these fields is the order of the braced list in of(), which fills the struct by
    // position. A new field has to be added at the same place there, and also in operator== and
    // toString, or a change in it goes unnoticed or unprinted.
    QStringList rows;
    QString status;
    bool loading = false;
    int currentPage = 0;
    bool moreVisible = false;
    bool moreEnabled = false;
    QString title;

    static DirectoryState of(const ContactsPageAccess &in)
    {
        // Reads the widgets at the moment of the call and copies their values, so a snapshot taken
        // before a reply can be compared with one taken after it.
        return {in.rowTexts(),           in.statusLabel()->text(),      in.loading(),
                in.currentPage(),        in.loadMoreButton()->isVisible(), in.loadMoreButton()->isEnabled(),
                in.titleLabel()->text()};
    }
    bool operator==(const DirectoryState &o) const
    {
        return rows == o.rows && status == o.status && loading == o.loading
               && currentPage == o.currentPage && moreVisible == o.moreVisible
               && moreEnabled == o.moreEnabled && title == o.title;
    }
};

// QCOMPARE finds this overload through the argument's namespace and prints both states with it
// when they differ, so it has to stay beside the type. The returned buffer comes from
// QTest::toString and is freed by Qt Test.
char *toString(const DirectoryState &s)
{
    return QTest::toString(QStringLiteral("rows=[%1] status=%2 loading=%3 page=%4 more=%5/%6 title=%7")
                               .arg(s.rows.join(','), s.status)
                               .arg(s.loading)
                               .arg(s.currentPage)
                               .arg(s.moreVisible)
                               .arg(s.moreEnabled)
                               .arg(s.title));
}

// The time three resizes of the page take, each drawn.
qint64 timedResizes(QWidget *page)
{
    // Returns the sum for all three widths in milliseconds. Resizing to the current size would do
    // nothing, so each width differs from the one before it, also across calls: one call ends at
    // 1000 and the next begins at 700. Events are processed for the layout to follow, and grab()
    // forces the drawing to happen inside the timed span.
    QElapsedTimer timer;
    timer.start();
    for (int width : {700, 1300, 1000}) {
        page->resize(width, 700);
        QCoreApplication::processEvents();
        page->grab();
    }
    return timer.elapsed();
}

// Refresh clicked: the page says it loads, then the status, with the first row's text when one is
// given (checked before the rows are drawn: an uncut value freezes the drawing rather than
// failing), then the page is drawn.
void listAndDraw(PageFixture &fx, const QString &status, const QString &firstRow)
{
    // A failing check in this helper returns from the helper alone, and the test goes on. The
    // callers therefore ask QTest::currentTestFailed() before they judge the times measured around
    // it.
    fx.in->refreshButton()->click();
    QCOMPARE(fx.in->statusLabel()->text(), Loading);
    // The limit is a generous minute so that a slow page ends up as a measured time to compare
    // rather than as a timeout here.
    QVERIFY(fx.waitForStatus(status, 60000));
    // A null string, not merely an empty one, skips the row check. The refusal test passes
    // QString() because a refused first page has no row to compare.
    if (!firstRow.isNull())
        QCOMPARE(fx.in->rowTexts().value(0), firstRow);
    fx.page->grab();
}

// The first row shows the name on its first line and as much of the description as fits on the
// second, elided when cut.
void checkFirstRowShown(PageFixture &fx, const QString &description, bool cut)
{
    // The cast is needed for shownText(), what is actually drawn, as opposed to text(), the full
    // value the label holds. The test compares both: text() has to be the bounded description, and
    // shownText() may be shorter still because of the label's width.
    auto *label = dynamic_cast<ElidedLabel *>(fx.in->rowTextLabel(0));
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("成员 m1\n") + BubbleRender::bounded(description));
    const QStringList lines = label->shownText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.first(), QStringLiteral("成员 m1"));
    // With cut false nothing is demanded of the ending, so a short description that happens to be
    // elided would not fail here.
    if (cut)
        QVERIFY2(lines.last().endsWith(QStringLiteral("…")), qPrintable(lines.last()));
}

} // namespace

// Qt Test runs the private slots in the order declared and calls a slot with the suffix _data
// first to fill the table of the slot it is named after. init() and cleanup() surround each table
// row, so rows share no page, requests or held replies.
class ContactsPageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void inputs_data();
    void inputs();
    void categories_data();
    void categories();
    void searchWaitsForTheLastKeystroke();
    void clearingSearchLoadsWithoutKeyword();
    void staleReplies_data();
    void staleReplies();
    void pages_data();
    void pages();
    void loadMoreOnlyWhenIdle();
    void failures_data();
    void failures();
    void detail_data();
    void detail();
    void peerTextIsPlain();
    void hugeNameIsBoundedBeforeItsLabels_data();
    void hugeNameIsBoundedBeforeItsLabels();
    void detailAvatarKeepsTheLatestRow();
    void hugeDescriptionsShowAndResizeAsShortOnes();
    void hugeRefusalShowsAsAShortOne();

private:
    // Kept for the whole run, from initTestCase() until the test object is destroyed, whereas the
    // fixture below lasts for one table row.
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
    std::unique_ptr<PageFixture> m_fx;
};

void ContactsPageTest::initTestCase()
{
    // QSettings built without arguments takes its location from these two names, so they are set
    // before the sandbox, the credential store and the first page exist.
    QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("zorvanta-contacts-page-test"));
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    Config::useCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
}

void ContactsPageTest::init()
{
    // Several tests count log lines and expect exactly none or one, so lines left by an earlier
    // run have to be gone before the new page is built.
    LogSink::clear();
    m_fx = std::make_unique<PageFixture>();
    // When a check fails in init(), Qt Test skips the test function, so the tests can rely on a
    // started fixture without checking it themselves.
    QVERIFY(m_fx->start());
}

void ContactsPageTest::cleanup()
{
    // Destroying the fixture here matters for the order: the assignment in init() builds the new
    // fixture before it drops the old one, so without this reset two pages and two services would
    // exist at the same time.
    m_fx.reset();
}

// The page loads once it has a client, a user and is on screen or activated, whatever the order;
// with one of them missing nothing is sent and nothing is reported, whatever the user does.
void ContactsPageTest::inputs_data()
{
    // The words are interpreted by the chain of comparisons in inputs(). A word that has no branch
    // there is passed over silently, so a new kind of step needs its branch as well as its row.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("loads");

    // The last step of a loading row has to be the one that starts the load, because inputs()
    // demands zero requests after each earlier step. So a user set after the client loads at once,
    // while in the next row the client set after the user does not, and activation is needed. In
    // the third row, showing the page is likewise not enough before it is activated.
    QTest::newRow("client, then user") << QStringList{"client", "user"} << true;
    QTest::newRow("user, client, activation") << QStringList{"user", "client", "activate"} << true;
    QTest::newRow("hidden, then shown and activated")
        << QStringList{"hide", "client", "user", "show", "activate"} << true;
    QTest::newRow("user only") << QStringList{"user", "activate"} << false;
    QTest::newRow("client only") << QStringList{"client", "activate"} << false;
    QTest::newRow("null user") << QStringList{"client", "null user", "activate"} << false;
    QTest::newRow("nothing") << QStringList{"activate"} << false;
}

void ContactsPageTest::inputs()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, loads);
    PageFixture &fx = *m_fx;
    // Both directories are ready to answer, so in the rows that must not load, a silent page is
    // the page's own doing and not a lack of replies.
    fx.service.on(MemberQuery, accepted(pageOf({member("m1", "甲")}, {{"last", true}})));
    fx.service.on(GroupQuery, accepted(pageOf({group("g1", "群", 2)}, {{"last", true}})));

    for (const QString &step : steps) {
        if (step == "client")
            fx.page->setHttpClient(fx.client.get());
        else if (step == "user")
            fx.page->setCurrentUser(PageFixture::user("me1"));
        else if (step == "null user")
            fx.page->setCurrentUser(UserPtr());
        else if (step == "activate")
            fx.page->onPageActivated();
        else if (step == "hide")
            fx.page->hide();
        else if (step == "show")
            fx.page->show();
        // Each input alone starts nothing until the last one needed.
        if (step != steps.last()) {
            // A request goes out through the event loop, so the count is read after a short run of
            // it; read at once it could be zero even though a request was about to leave.
            QTest::qWait(20);
            QCOMPARE(fx.service.server.requestCount(), 0);
        }
    }

    if (loads) {
        QVERIFY(fx.waitForStatus("已加载 1 / 1"));
        QCOMPARE(fx.in->rowTexts(), QStringList{"甲"});
        // Activation after the first page does not load again.
        fx.page->onPageActivated();
        // Gives a second request time to arrive, then the count has to be still 1. A check made
        // straight after the activation would pass whether or not another load had begun.
        QTest::qWait(100);
        QCOMPARE(fx.service.countOf(MemberQuery), 1);
        return;
    }

    // Whatever the user does, nothing goes out and nothing is reported.
    fx.in->refreshButton()->click();
    fx.in->loadMoreButton()->click();
    QTest::keyClicks(fx.in->searchEdit(), "abc");
    fx.in->selectCategory(3);
    fx.in->refreshButton()->click();
    fx.in->selectCategory(0);
    QTest::keyClicks(fx.in->searchEdit(), "d");
    // The typed letters start a delayed search, so the wait gives that delay time to end before
    // the requests are counted. The clicks and category changes above have had their chance by
    // then too.
    QTest::qWait(450);
    QCOMPARE(fx.service.server.requestCount(), 0);
    QCOMPARE(fx.in->statusLabel()->text(), QString());
    QCOMPARE(fx.in->directoryList()->count(), 0);
    QCOMPARE(fx.in->nameLabel()->text(), QStringLiteral("选择成员或群组查看详情"));
    QCOMPARE(logLinesWith("ContactsPage", ""), 0);
}

void ContactsPageTest::categories_data()
{
    // An empty path marks a category without a directory. categories() derives from it whether the
    // search field, refresh button and list are shown and whether one request or none is expected.
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("placeholder");
    QTest::addColumn<bool>("createShown");

    QTest::newRow("members") << 0 << "组织成员" << MemberQuery << "已加载 1 / 1" << "搜索成员" << false;
    QTest::newRow("external contacts") << 1 << "外部联系人" << QString() << "即将推出" << "搜索成员" << false;
    QTest::newRow("new contacts") << 2 << "新的联系人" << QString() << "即将推出" << "搜索成员" << false;
    QTest::newRow("groups") << 3 << "我的群组" << GroupQuery << "已加载 1 / 1" << "搜索群组" << true;
}

void ContactsPageTest::categories()
{
    QFETCH(int, row);
    QFETCH(QString, title);
    QFETCH(QString, path);
    QFETCH(QString, status);
    QFETCH(QString, placeholder);
    QFETCH(bool, createShown);
    PageFixture &fx = *m_fx;
    // The member page says it is not the last, so the load-more button is on screen before the
    // switch to rows 1, 2 and 3 and its disappearance means something. Member and group share one
    // avatar address, so the single held reply serves whichever record is selected first.
    QJsonObject withAvatar = member("m1", "甲", "u1", {{"avatar", fx.service.url("/avatars/m1.png")}});
    fx.service.on(MemberQuery, accepted(pageOf({withAvatar}, {{"last", false}, {"totalElements", 1}})));
    QJsonObject groupWithAvatar = group("g1", "群", 2);
    groupWithAvatar.insert("avatar", fx.service.url("/avatars/m1.png"));
    fx.service.on(GroupQuery, accepted(pageOf({groupWithAvatar}, {{"last", true}})));
    fx.service.on("/avatars/m1.png", HttpReply::raw(200, pngOf(Qt::red), "image/png"));
    // Holding the picture keeps the detail's avatar request open over the category switch. It is
    // released at the end of the test, when the detail it was meant for has been cleared.
    fx.service.hold("/avatars/m1.png");
    fx.signIn();
    // Start from another supported category, so that every row is a change.
    if (row == 0)
        fx.in->selectCategory(3);
    QVERIFY(fx.waitForStatus("已加载 1 / 1"));
    // This leaves a delayed search for "ab" pending when the category changes. The switch has to
    // cancel it, which the wait and the request count further down show.
    QTest::keyClicks(fx.in->searchEdit(), "ab");
    fx.in->selectRow(0);
    QVERIFY(fx.in->avatarLabel()->isVisible());
    // The loads made so far are forgotten, so the counts below cover what the switch itself sent.
    fx.service.server.clearRequests();

    fx.in->selectCategory(row);
    QCOMPARE(fx.in->titleLabel()->text(), title);
    QCOMPARE(fx.in->titleLabel()->property("windowDragZone").toBool(), true);
    // The switch empties the field without a search of its own, and the detail with it.
    QCOMPARE(fx.in->searchEdit()->text(), QString());
    QCOMPARE(fx.in->searchEdit()->placeholderText(), placeholder);
    QVERIFY(fx.in->selectedRecord().isEmpty());
    QCOMPARE(fx.in->avatarLabel()->property("avatarUrl").toString(), QString());
    QVERIFY(!fx.in->avatarLabel()->isVisible());
    QCOMPARE(fx.in->nameLabel()->text(), QStringLiteral("选择成员或群组查看详情"));
    QCOMPARE(fx.in->detailLabel()->text(), QString());
    QVERIFY(!fx.in->sendMessageButton()->isVisible());
    QVERIFY(!fx.in->groupActionsPanel()->isVisible());
    QVERIFY(!fx.in->loadMoreButton()->isVisible());

    const bool supported = !path.isEmpty();
    QCOMPARE(fx.in->searchEdit()->isVisible(), supported);
    QCOMPARE(fx.in->refreshButton()->isVisible(), supported);
    QCOMPARE(fx.in->directoryList()->isVisible(), supported);
    QCOMPARE(fx.in->createGroupButton()->isVisible(), createShown);
    QVERIFY(fx.waitForStatus(status));
    // A search for "ab" that survived the switch would go out during this wait and raise the count
    // from 1 to 2, or from 0 to 1 for a category without a directory.
    QTest::qWait(400);
    const int expected = supported ? 1 : 0;
    QCOMPARE(fx.service.countOf(MemberQuery) + fx.service.countOf(GroupQuery), expected);
    if (supported) {
        QCOMPARE(fx.service.countOf(path), 1);
        // The query is compared whole, so a leftover searchText=ab or a page number other than 0
        // would show up here.
        QCOMPARE(fx.service.requestsTo(path).first().rawQuery, QByteArray("pageNumber=0&pageSize=20"));
    }
    // The held avatar of the cleared detail arrives and changes nothing.
    fx.service.server.releaseAll();
    QTest::qWait(100);
    QVERIFY(fx.in->avatarLabel()->pixmap().isNull());
}

void ContactsPageTest::searchWaitsForTheLastKeystroke()
{
    PageFixture &fx = *m_fx;
    // The reply is made from the keyword in the request: "abc" gives the row "成员abc" and no
    // keyword gives "成员". The row on screen thereby tells which search it belongs to.
    fx.service.on(MemberQuery, [](const HttpRequestRecord &request) {
        const QString search = request.query.queryItemValue("searchText");
        return accepted(pageOf({member("m-" + search, "成员" + search)}, {{"last", false}}));
    });
    fx.signIn();
    QVERIFY(fx.waitForStatus("已加载 1 / 1"));
    QVERIFY(fx.in->loadMoreButton()->isEnabled());

    // The keys come 100 ms apart, each before the delay started by the previous one has ended. If
    // a key did not restart the delay, a request for "a" or "ab" would go out and the total would
    // pass 2.
    QTest::keyClick(fx.in->searchEdit(), 'a');
    QTest::qWait(100);
    QTest::keyClick(fx.in->searchEdit(), 'b');
    QTest::qWait(100);
    QTest::keyClick(fx.in->searchEdit(), 'c');
    // Meanwhile the old rows stay and paging waits.
    QCOMPARE(fx.in->rowTexts(), QStringList{"成员"});
    QVERIFY(!fx.in->loadMoreButton()->isEnabled());
    QCOMPARE(fx.service.countOf(MemberQuery), 1);

    QTRY_COMPARE_WITH_TIMEOUT(fx.service.countOf(MemberQuery), 2, 3000);
    QVERIFY(fx.waitForStatus("已加载 1 / 1"));
    // The count reached 2 above, but a further request could still follow, so the test waits again
    // before it demands exactly two.
    QTest::qWait(400);
    const auto sent = fx.service.requestsTo(MemberQuery);
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.last().rawQuery, QByteArray("pageNumber=0&pageSize=20&searchText=abc"));
    QCOMPARE(fx.in->rowTexts(), QStringList{"成员abc"});
}

void ContactsPageTest::clearingSearchLoadsWithoutKeyword()
{
    PageFixture &fx = *m_fx;
    fx.service.on(MemberQuery, accepted(pageOf({member("m1", "甲")})));
    fx.signIn();
    QVERIFY(fx.waitForStatus("已加载 1 / 1"));
    // Typing two blanks still sends a second request, though without a keyword. It has to be seen
    // before the field is cleared, since clearing it during the delay could merge both changes
    // into one request and the count would stop at 2.
    QTest::keyClicks(fx.in->searchEdit(), "  ");
    QTRY_COMPARE_WITH_TIMEOUT(fx.service.countOf(MemberQuery), 2, 3000);

    fx.in->searchEdit()->clear();
    QTRY_COMPARE_WITH_TIMEOUT(fx.service.countOf(MemberQuery), 3, 3000);
    // Blank keywords are left out; the API trims what is typed.
    for (const HttpRequestRecord &request : fx.service.requestsTo(MemberQuery))
        QCOMPARE(request.rawQuery, QByteArray("pageNumber=0&pageSize=20"));
}

// A reply or failure that arrives after the user moved on touches nothing, not even loading.
void ContactsPageTest::staleReplies_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("staleFails");
    // Five actions, each with a late success and a late failure, make ten rows. The wording
    // matters to staleReplies(), which compares the action text and recognises the paging case by
    // its beginning "load more".
    for (const char *action : {"category", "typed key", "refresh", "new user", "load more, then refresh"}) {
        QTest::addRow("%s, stale success", action) << QString(action) << false;
        QTest::addRow("%s, stale failure", action) << QString(action) << true;
    }
}

void ContactsPageTest::staleReplies()
{
    QFETCH(QString, action);
    QFETCH(bool, staleFails);
    PageFixture &fx = *m_fx;
    const bool viaLoadMore = action.startsWith("load more");
    auto served = std::make_shared<int>(0);
    // The request that goes stale: the first one, or the load-more one.
    const int staleIndex = viaLoadMore ? 1 : 0;
    // Each answer carries its request's number, starting at 0, so the row shown tells which reply
    // won. For a plain refresh the stale request is 0 and the new one 1, hence "第1次". With paging,
    // 0 is the first page, 1 the stale next page and 2 the refresh, hence "第2次".
    fx.service.on(MemberQuery, [served, staleIndex, staleFails](const HttpRequestRecord &) {
        const int n = (*served)++;
        if (n == staleIndex && staleFails)
            return HttpReply::envelope(500, QJsonValue::Undefined, "旧的失败");
        return accepted(pageOf({member(QString("m%1").arg(n), QString("第%1次").arg(n))},
                               {{"last", false}, {"totalElements", 9}}));
    });
    fx.service.on(GroupQuery, accepted(pageOf({group("g1", "群", 2)})));
    // In the paging case the first page has to arrive before there is a button to click, so
    // holding starts after it. In the other cases the very first request is the stale one and is
    // held from the beginning.
    if (!viaLoadMore)
        fx.service.hold(MemberQuery);
    fx.service.hold(GroupQuery);
    fx.signIn();
    if (viaLoadMore) {
        QVERIFY(fx.waitForStatus("已加载 1 / 9"));
        fx.service.hold(MemberQuery);
        fx.in->loadMoreButton()->click();
    }
    QVERIFY(fx.service.server.waitForHeld(1));

    if (action == "category") {
        fx.in->selectCategory(3);
    } else if (action == "typed key") {
        // The key press is all that happens here: with the timer stopped no newer request follows,
        // which is why newRequests is 0 for this action and the test ends after the comparison.
        QTest::keyClick(fx.in->searchEdit(), 'x');
        // Before the debounce ends: the keystroke alone makes the reply stale.
        fx.in->searchTimer()->stop();
    } else if (action == "new user") {
        fx.page->setCurrentUser(PageFixture::user("me2"));
    } else {
        fx.in->refreshButton()->click();
    }
    const int newRequests = action == "typed key" ? 0 : 1;
    // Both requests have to be held before the snapshot, the stale one and the newer one where
    // there is one. Otherwise the state could still change on its own account after it was
    // recorded.
    QVERIFY(fx.service.server.waitForHeld(1 + newRequests));

    const DirectoryState before = DirectoryState::of(*fx.in);
    // The spy is created before the release, because a signal emitted earlier would be missed and
    // the wait would run out.
    QSignalSpy finished(fx.client.get(), &HttpClient::requestFinished);
    LogSink::clear();
    // Index 0 is the request held first, which is the stale one; the newer request stays held, so
    // any change seen now comes from the stale reply.
    fx.service.server.release(0);
    QVERIFY(fx.waitForReplies(finished, 1));
    // The client reporting the reply finished does not prove that the page has already handled it,
    // so the event loop runs a little longer before the state is compared.
    QTest::qWait(50);
    QCOMPARE(DirectoryState::of(*fx.in), before);
    QCOMPARE(logLinesWith("ContactsPage", "旧的失败"), 0);

    if (newRequests == 0)
        return;
    // The latest request's reply is the one shown.
    fx.service.server.releaseAll();
    QVERIFY(QTest::qWaitFor([&] { return !fx.in->loading(); }, 5000));
    QCOMPARE(fx.in->directoryList()->count(), 1);
    const QString expected = action == "category" ? "群" : viaLoadMore ? "第2次" : "第1次";
    QCOMPARE(titles(fx.in->rowTexts()), QStringList{expected});
}

void ContactsPageTest::pages_data()
{
    // Each row gives the pages in the order they are served, then the state after the last of
    // them: the merged titles, the page number, whether more can be loaded and the status text.
    QTest::addColumn<QList<QJsonObject>>("pages");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("currentPage");
    QTest::addColumn<bool>("more");
    QTest::addColumn<QString>("status");

    const QJsonObject a = member("a", "甲"), b = member("b", "乙"), c = member("c", "丙");
    QTest::newRow("complete page") << QList<QJsonObject>{pageOf({a, b}, {{"number", 0}, {"last", false}, {"totalElements", 9}})}
                                   << QStringList{"甲", "乙"} << 0 << true << "已加载 2 / 9";
    QTest::newRow("no last ends paging") << QList<QJsonObject>{pageOf({a}, {{"number", 0}, {"totalElements", 9}})}
                                         << QStringList{"甲"} << 0 << false << "已加载 1 / 9";
    // The second reply has no number, so the page counts the one it asked for, 1. No total is
    // given either, and the status falls back on the rows held: two rows read "2 / 2".
    QTest::newRow("no number keeps the requested page")
        << QList<QJsonObject>{pageOf({a}, {{"number", 0}, {"last", false}}), pageOf({b}, {{"last", false}})}
        << QStringList{"甲", "乙"} << 1 << true << "已加载 2 / 2";
    // The second request asks for page 1, yet the reply says 5 and that is what currentPage
    // becomes.
    QTest::newRow("number as the server says")
        << QList<QJsonObject>{pageOf({a}, {{"number", 0}, {"last", false}}), pageOf({b}, {{"number", 5}, {"last", true}})}
        << QStringList{"甲", "乙"} << 5 << false << "已加载 2 / 2";
    // The second page repeats b, has one record without a uid and one with an empty uid, and lists
    // c twice. Of its five records just one is added, so the list holds 3 rows against the
    // server's total of 4.
    QTest::newRow("overlapping pages add only new rows")
        << QList<QJsonObject>{pageOf({a, b}, {{"number", 0}, {"last", false}, {"totalElements", 4}}),
                              pageOf({b, QJsonObject{{"nickname", "无编号"}}, QJsonObject{{"uid", ""}}, c, c},
                                     {{"number", 1}, {"last", true}, {"totalElements", 4}})}
        << QStringList{"甲", "乙", "丙"} << 1 << false << "已加载 3 / 4";
    QTest::newRow("empty reset page") << QList<QJsonObject>{pageOf({}, {{"last", false}})}
                                      << QStringList{} << 0 << true << "暂无数据";
    // The strings "3", "false" and "9" are not converted. The number falls back to the requested
    // 0, the missing flag ends paging and the total becomes the one row held.
    QTest::newRow("fields of another type read as absent")
        << QList<QJsonObject>{pageOf({a}, {{"number", "3"}, {"last", "false"}, {"totalElements", "9"}})}
        << QStringList{"甲"} << 0 << false << "已加载 1 / 1";
}

void ContactsPageTest::pages()
{
    QFETCH(QList<QJsonObject>, pages);
    QFETCH(QStringList, rows);
    QFETCH(int, currentPage);
    QFETCH(bool, more);
    QFETCH(QString, status);
    PageFixture &fx = *m_fx;
    servePages(fx.service, MemberQuery, pages);
    // The spy exists before signing in so that the first page is counted as well. Replies are
    // counted instead of waiting for a status because the expected status differs from row to row,
    // and waiting for it would hide a wrong one behind a timeout.
    QSignalSpy finished(fx.client.get(), &HttpClient::requestFinished);
    fx.signIn();
    QVERIFY(fx.waitForReplies(finished, 1));
    // The signal count is cumulative, so after the click for page i the spy must hold i + 1
    // replies. Waiting each time also keeps the clicks apart, as a click during a load would be
    // ignored.
    for (int i = 1; i < pages.size(); ++i) {
        QVERIFY(fx.in->loadMoreButton()->isVisible());
        fx.in->loadMoreButton()->click();
        QVERIFY(fx.waitForReplies(finished, i + 1));
    }

    QCOMPARE(titles(fx.in->rowTexts()), rows);
    QCOMPARE(fx.in->currentPage(), currentPage);
    QCOMPARE(fx.in->hasMore(), more);
    QCOMPARE(fx.in->loadMoreButton()->isVisible(), more);
    QCOMPARE(fx.in->loadMoreButton()->isEnabled(), more);
    QCOMPARE(fx.in->statusLabel()->text(), status);
    QVERIFY(!fx.in->loading());
    // Each further page asks for the one after the last page received.
    const auto sent = fx.service.requestsTo(MemberQuery);
    // As many requests as pages shows that neither the first load nor any click asked twice.
    QCOMPARE(sent.size(), pages.size());
    if (sent.size() > 1)
        QCOMPARE(sent.at(1).query.queryItemValue("pageNumber"), QString("1"));
}

void ContactsPageTest::loadMoreOnlyWhenIdle()
{
    PageFixture &fx = *m_fx;
    fx.service.on(MemberQuery, [](const HttpRequestRecord &request) {
        const QString n = request.query.queryItemValue("pageNumber");
        return accepted(pageOf({member("m" + n, "第" + n + "页")}, {{"number", n.toInt()}, {"last", false}}));
    });
    fx.signIn();
    QVERIFY(fx.waitForStatus("已加载 1 / 1"));
    // Holding starts after the first page has been shown, so that the next page is the request
    // left open during the second click below.
    fx.service.hold(MemberQuery);

    fx.in->loadMoreButton()->click();
    QVERIFY(!fx.in->loadMoreButton()->isEnabled());
    QCOMPARE(fx.in->statusLabel()->text(), Loading);
    // The button is disabled; even a call past it waits for the page under way.
    QMetaObject::invokeMethod(fx.in->loadMoreButton(), "clicked");
    QVERIFY(fx.service.server.waitForHeld(1));
    QTest::qWait(100);
    // The first page and one load-more request make 2; a click that got past the disabled button
    // would make it 3.
    QCOMPARE(fx.service.countOf(MemberQuery), 2);

    fx.service.server.releaseAll();
    QVERIFY(fx.waitForStatus("已加载 2 / 2"));
    QCOMPARE(titles(fx.in->rowTexts()), (QStringList{"第0页", "第1页"}));
    QCOMPARE(fx.in->currentPage(), 1);
}

// A failed request: the translated message on the page and in the log, the rows kept, paging
// offered again where it was.
void ContactsPageTest::failures_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("message"); // empty: the transport's own text
    // The same five failures are run for the first page and for a later one. The beginning of the
    // row name is not mere decoration: failures() reads it to decide whether an initial page is
    // served successfully.
    for (bool reset : {true, false}) {
        const char *when = reset ? "first page" : "next page";
        QTest::addRow("%s: refused with a message", when) << HttpReply::envelope(500, QJsonValue::Undefined, "忙") << "忙";
        QTest::addRow("%s: refused with a catalogue key", when)
            << HttpReply::envelope(403, QJsonValue::Undefined, "i18n.user.not.found") << "用户不存在";
        QTest::addRow("%s: refused without a message", when)
            << HttpReply::json(200, QJsonObject{{"code", 500}}) << "服务器返回无效响应";
        QTest::addRow("%s: page without content", when)
            << accepted(QJsonObject{{"items", QJsonArray()}}) << "服务器返回无效分页数据";
        QTest::addRow("%s: connection closed", when) << HttpReply::closeWithoutAnswer() << "";
    }
}

void ContactsPageTest::failures()
{
    QFETCH(HttpReply, reply);
    QFETCH(QString, message);
    PageFixture &fx = *m_fx;
    const bool reset = QString(QTest::currentDataTag()).startsWith("first");
    auto served = std::make_shared<int>(0);
    // For a first-page row all requests get the failure. For a next-page row request 0 succeeds
    // with one of five members, and the failure meets the load-more request.
    fx.service.on(MemberQuery, [served, reset, reply](const HttpRequestRecord &) {
        if ((*served)++ == 0 && !reset)
            return accepted(pageOf({member("a", "甲")}, {{"last", false}, {"totalElements", 5}}));
        return reply;
    });
    fx.signIn();
    if (!reset) {
        QVERIFY(fx.waitForStatus("已加载 1 / 5"));
        fx.in->loadMoreButton()->click();
    }

    QVERIFY(QTest::qWaitFor([&] { return fx.in->statusLabel()->text().startsWith("操作失败："); }, 10000));
    const QString status = fx.in->statusLabel()->text();
    QVERIFY2(status.endsWith("（可点击刷新重试）"), qPrintable(status));
    // The prefix "操作失败：" has 5 characters and the suffix "（可点击刷新重试）" has 9, so a status of 15
    // characters around "忙" leaves just "忙". A change to either wording in the page needs these
    // two numbers changed too.
    const QString shown = status.mid(5).chopped(9);
    if (!message.isEmpty())
        QCOMPARE(shown, message);
    QVERIFY(!shown.isEmpty());
    // Exactly one line means the failure is logged, and not once more by a second layer under the
    // same source name.
    QCOMPARE(logLinesWith("ContactsPage", shown), 1);
    QVERIFY(!fx.in->loading());
    QCOMPARE(titles(fx.in->rowTexts()), reset ? QStringList() : QStringList{"甲"});
    // After a failed first page there is nothing to continue, so the button is hidden, though left
    // enabled. After a failed next page it is back on screen and usable for another try.
    QCOMPARE(fx.in->loadMoreButton()->isVisible(), !reset);
    QVERIFY(fx.in->loadMoreButton()->isEnabled());
}

// Rows and detail per kind of record: titles, subtitles, letters and the detail lines.
void ContactsPageTest::detail_data()
{
    // rowText holds the title and, after a line break, the subtitle; detail() takes the expected
    // name in the detail from its first line. sendShown is false for members whose account has no
    // uid.
    QTest::addColumn<int>("category");
    QTest::addColumn<QJsonObject>("record");
    QTest::addColumn<QString>("rowText");
    QTest::addColumn<QString>("letter");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("sendShown");

    QTest::newRow("member with every line")
        << 0
        << member("m1", "王小明", "u1",
                  {{"jobTitle", "经理"}, {"email", "w@example.com"}, {"mobile", "13800000000"},
                   {"jobNo", "A7"}, {"seatNo", "S3"}, {"telephone", "010-1"}, {"status", "ONLINE"},
                   {"description", "i18n.workgroup"}})
        << "王小明\n[工作组]" << "王"
        << "昵称: 王小明\n\n职位: 经理\n\n邮箱: w@example.com\n\n手机号: 13800000000\n\n工号: A7\n\n"
           "座席号: S3\n\n电话: 010-1\n\n状态: ONLINE\n\n描述: [工作组]"
        << true;
    // The title is borrowed from the nested user, but the detail gets no nickname line, since the
    // member record itself has none. The next row goes one step further: the user's nickname is
    // empty, so the mobile number becomes the title.
    QTest::newRow("member known by the user's nickname")
        << 0 << QJsonObject{{"uid", "m2"}, {"email", "x@y"}, {"user", QJsonObject{{"uid", "u2"}, {"nickname", "小红"}}}}
        << "小红" << "小" << "邮箱: x@y" << true;
    QTest::newRow("member known by mobile, without account")
        << 0 << QJsonObject{{"uid", "m3"}, {"mobile", "13900000000"}, {"user", QJsonObject{{"nickname", ""}}}}
        << "13900000000" << "1" << "手机号: 13900000000" << false;
    QTest::newRow("member without any name") << 0 << QJsonObject{{"uid", "m4"}} << "-" << "-" << "" << false;
    // The title and letter use the translated name while the detail line keeps the raw "robot", so
    // the two texts differ on purpose in this row.
    QTest::newRow("robot shown in the chosen language")
        << 0 << member("m5", "robot", "u5") << "默认机器人" << "默" << "昵称: robot" << true;
    // The first character takes two UTF-16 units. Cutting the letter after one unit would leave
    // half a surrogate pair instead of "𝒜".
    QTest::newRow("name outside the basic plane")
        << 0 << member("m6", "𝒜lice", "u6") << "𝒜lice" << "𝒜" << "昵称: 𝒜lice" << true;
    QTest::newRow("values of another type are left out")
        << 0 << member("m7", "甲", "u7", {{"mobile", 138}, {"status", 1}, {"description", QJsonValue::Null}})
        << "甲" << "甲" << "昵称: 甲" << true;
    QTest::newRow("group with every line")
        << 3 << QJsonObject{{"uid", "g1"}, {"name", "产品组"}, {"type", "NORMAL"}, {"memberCount", 3}, {"description", "i18n.group"}}
        << "产品组\n3 位成员" << "产" << "群名称: 产品组\n\n类型: NORMAL\n\n成员数: 3\n\n描述: [群聊]" << true;
    // Missing values are treated differently: the name stays empty in the title and drops out of
    // the detail, the count reads as 0 in both, and the letter falls back on "澜".
    QTest::newRow("group without name or count")
        << 3 << QJsonObject{{"uid", "g2"}} << "\n0 位成员" << "澜" << "成员数: 0" << true;
}

void ContactsPageTest::detail()
{
    QFETCH(int, category);
    QFETCH(QJsonObject, record);
    QFETCH(QString, rowText);
    QFETCH(QString, letter);
    QFETCH(QString, detail);
    QFETCH(bool, sendShown);
    PageFixture &fx = *m_fx;
    fx.service.on(category == 3 ? GroupQuery : MemberQuery, accepted(pageOf({record})));
    fx.signIn();
    fx.in->selectCategory(category);
    QVERIFY(fx.waitForStatus("已加载 1 / 1"));

    QCOMPARE(fx.in->rowTexts(), QStringList{rowText});
    // The text is checked twice, as the list reports it and as the label placed in the row holds
    // it, since the two could drift apart.
    QCOMPARE(fx.in->rowTextLabel(0)->text(), rowText);
    QCOMPARE(fx.in->rowAvatar(0)->text(), letter);
    QCOMPARE(fx.in->nameLabel()->text(), QStringLiteral("选择成员或群组查看详情"));

    fx.in->selectRow(0);
    QCOMPARE(fx.in->selectedRecord(), record);
    QCOMPARE(fx.in->nameLabel()->text(), rowText.section('\n', 0, 0));
    QVERIFY(fx.in->avatarLabel()->isVisible());
    QCOMPARE(fx.in->avatarLabel()->text(), letter);
    QCOMPARE(fx.in->detailLabel()->text(), detail);
    QCOMPARE(fx.in->sendMessageButton()->isVisible(), sendShown);
    QVERIFY(fx.in->sendMessageButton()->isEnabled());
    QCOMPARE(fx.in->groupActionsPanel()->isVisible(), category == 3);
}

// Names, descriptions and server messages are the peer's text, never markup.
void ContactsPageTest::peerTextIsPlain()
{
    PageFixture &fx = *m_fx;
    const QJsonObject record = member("m1", "<b>x</b>", "u1", {{"description", "<img src=a>"}});
    auto served = std::make_shared<int>(0);
    // The second request is refused with markup in its message, so that name, description and
    // status line all hold peer text at the same moment.
    fx.service.on(MemberQuery, [served, record](const HttpRequestRecord &) {
        if ((*served)++ == 0)
            return accepted(pageOf({record}, {{"last", false}}));
        return HttpReply::envelope(500, QJsonValue::Undefined, "<i>忙</i>");
    });
    fx.signIn();
    QVERIFY(fx.waitForStatus("已加载 1 / 1"));
    fx.in->selectRow(0);
    fx.in->loadMoreButton()->click();
    QVERIFY(fx.waitForStatus("操作失败：<i>忙</i>（可点击刷新重试）"));

    const QList<QLabel *> labels{fx.in->rowTextLabel(0), fx.in->nameLabel(), fx.in->detailLabel(),
                                 fx.in->statusLabel(), fx.in->titleLabel()};
    // QLabel guesses the format by default and would render "<b>x</b>" as bold text, so the format
    // has to be set explicitly on each label.
    for (QLabel *label : labels)
        QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(fx.in->nameLabel()->text(), QStringLiteral("<b>x</b>"));
    QCOMPARE(fx.in->rowTextLabel(0)->text(), QStringLiteral("<b>x</b>\n<img src=a>"));
    QCOMPARE(fx.in->rowAvatar(0)->text(), QStringLiteral("<"));
}

void ContactsPageTest::hugeNameIsBoundedBeforeItsLabels_data()
{
    QTest::addColumn<int>("category");
    QTest::addColumn<QString>("key");
    QTest::newRow("member") << 0 << "nickname";
    QTest::newRow("group") << 3 << "name";
}

// A 1 MB name (350,000 characters) reaches the row and the detail bounded like any other peer
// value, and both show it cut with "…" on a line of its own.
void ContactsPageTest::hugeNameIsBoundedBeforeItsLabels()
{
    QFETCH(int, category);
    QFETCH(QString, key);
    PageFixture &fx = *m_fx;
    // Two characters repeated 175,000 times make 350,000, and at three bytes each in UTF-8 that is
    // 1,050,000 bytes.
    const QString name = QStringLiteral("名字").repeated(175000);
    // One record serves both kinds: key puts the name in the field that the category reads, and
    // the subtitle comes from the description for a member and from memberCount for a group.
    const QJsonObject record{{"uid", "x1"}, {key, name}, {"description", "客服"}, {"memberCount", 2}};
    fx.service.on(category == 3 ? GroupQuery : MemberQuery, accepted(pageOf({record})));
    fx.signIn();
    fx.in->selectCategory(category);
    QVERIFY(fx.waitForStatus("已加载 1 / 1"));

    const QString bounded = BubbleRender::bounded(name);
    const QString subtitle = category == 3 ? QStringLiteral("2 位成员") : QStringLiteral("客服");
    QCOMPARE(fx.in->rowTexts(), QStringList{bounded + QLatin1Char('\n') + subtitle});
    QCOMPARE(fx.in->rowAvatar(0)->text(), QStringLiteral("名"));
    auto *row = dynamic_cast<ElidedLabel *>(fx.in->rowTextLabel(0));
    QVERIFY(row);
    QCOMPARE(row->text(), bounded + QLatin1Char('\n') + subtitle);
    // The name is elided within its own line. If the whole text were cut at once, the subtitle
    // would vanish behind the long name and there would not be two lines.
    const QStringList lines = row->shownText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.first().startsWith(QStringLiteral("名字")) && lines.first().endsWith(QStringLiteral("…")),
             qPrintable(lines.first()));
    QCOMPARE(lines.last(), subtitle);

    fx.in->selectRow(0);
    auto *detail = dynamic_cast<ElidedLabel *>(fx.in->nameLabel());
    QVERIFY(detail);
    QCOMPARE(detail->text(), bounded);
    QVERIFY(detail->shownText().endsWith(QStringLiteral("…")));
    // The detail repeats the name in a line of its own, so it must use the bounded value too. The
    // 100 characters leave room for the captions and the short description.
    QVERIFY(fx.in->detailLabel()->text().size() < bounded.size() + 100);
}

// Row A's late picture must not land in the detail that now shows row B.
void ContactsPageTest::detailAvatarKeepsTheLatestRow()
{
    PageFixture &fx = *m_fx;
    const QString urlA = fx.service.url("/avatars/a.png");
    const QString urlB = fx.service.url("/avatars/b.png");
    fx.service.on(MemberQuery, accepted(pageOf({member("a", "甲", "ua", {{"avatar", urlA}}),
                                                member("b", "乙", "ub", {{"avatar", urlB}})})));
    fx.service.on("/avatars/a.png", HttpReply::raw(200, pngOf(Qt::red), "image/png"));
    fx.service.on("/avatars/b.png", HttpReply::raw(200, pngOf(Qt::blue), "image/png"));
    fx.service.hold("/avatars/a.png");
    fx.signIn();
    QVERIFY(fx.waitForStatus("已加载 2 / 2"));
    // Row B's picture arrives while row A's is held, so the pictures do not depend on each other's
    // order.
    QTRY_VERIFY(!fx.in->rowAvatar(1)->pixmap().isNull());

    fx.in->selectRow(0);
    QVERIFY(fx.service.server.waitForHeld(1)); // row A's and the detail's, in one download
    fx.in->selectRow(1);
    QTRY_VERIFY(!fx.in->avatarLabel()->pixmap().isNull());

    fx.service.server.releaseAll();
    // Row A receiving its picture proves that the late download was delivered, and the detail had
    // the same chance to take it. Without this wait the check below could pass before anything had
    // arrived.
    QTRY_VERIFY(!fx.in->rowAvatar(0)->pixmap().isNull());
    QTest::qWait(50);
    // One pixel in the middle tells the pictures apart, red for A and blue for B, away from
    // whatever is done at the edges.
    const QImage shown = fx.in->avatarLabel()->pixmap().toImage();
    QCOMPARE(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(Qt::blue));
    QCOMPARE(logLinesWith("Avatar", ""), 0);
}

// Three members whose descriptions are a megabyte each are listed, and the page resized, in
// about the time three with short ones take: a row holds the description cut as any peer value.
void ContactsPageTest::hugeDescriptionsShowAndResizeAsShortOnes()
{
    PageFixture &fx = *m_fx;
    // Fifteen characters repeated 23,500 times make 352,500, which is 1,057,500 bytes in UTF-8.
    const QString huge = QStringLiteral("负责华东区大客户的售后与续约，").repeated(23500);
    QVERIFY(huge.toUtf8().size() >= 1000000);
    const QString brief = QStringLiteral("负责华东区大客户");
    QString description;
    // Short descriptions come with the megabyte in a field the page does not read: both sides
    // carry and parse the same bytes, and differ in what is shown.
    fx.service.on(MemberQuery, [&](const HttpRequestRecord &) {
        QJsonArray members;
        const QString padding = description == huge ? QString() : huge;
        for (const char *uid : {"m1", "m2", "m3"})
            members.append(member(uid, QStringLiteral("成员 %1").arg(QLatin1String(uid)), QString(),
                                  {{"description", description}, {"padding", padding}}));
        return accepted(pageOf(members));
    });
    fx.signIn();
    // Three megabytes to carry and parse: as long as listing them again may take.
    QVERIFY(fx.waitForStatus("已加载 3 / 3", 60000));

    // The members listed again with that description, the time until they are drawn.
    const auto list = [&](const QString &text) -> qint64 {
        description = text;
        QElapsedTimer timer;
        timer.start();
        listAndDraw(fx, QStringLiteral("已加载 3 / 3"), QStringLiteral("成员 m1\n") + BubbleRender::bounded(text));
        // The time is taken before the row is inspected, so the checks do not count towards either
        // side.
        const qint64 took = timer.elapsed();
        checkFirstRowShown(fx, text, text == huge);
        return took;
    };
    const ZvTest::Costs shown = ZvTest::compareInterleaved(5, 2.5, 300, [&] { return list(brief); }, [&] { return list(huge); });
    // The checks inside the lambdas end just the helper they stand in, so the comparison runs on
    // after a failure. Stopping here keeps a meaningless timing result from being reported on top
    // of the real cause.
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(shown.held(), qPrintable(shown.describe("short", "huge")));
    // Each round lists the members again first so that the right description is on screen, but
    // discards that time and returns what the three resizes took.
    const ZvTest::Costs resized = ZvTest::compareInterleaved(
        5, 6, 500, [&] { list(brief); return timedResizes(fx.page.get()); }, [&] { list(huge); return timedResizes(fx.page.get()); });
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(resized.held(), qPrintable(resized.describe("short", "huge")));
    // The resizes end at a width of 1000 with the huge description listed last, and the row must
    // still be bounded and elided after being laid out anew.
    checkFirstRowShown(fx, huge, true);
}

// A refusal whose message is a mebibyte shows on the status line, and the page resizes, in about
// the time a short one takes: the line holds the message cut as any peer text.
void ContactsPageTest::hugeRefusalShowsAsAShortOne()
{
    PageFixture &fx = *m_fx;
    // Eleven characters repeated 65,536 times make 720,896, or 2,162,688 bytes in UTF-8, well over
    // the mebibyte demanded below.
    const QString huge = QStringLiteral("服务繁忙，请稍后再试。").repeated(1 << 16);
    QVERIFY(huge.toUtf8().size() >= (1 << 20));
    const QString brief = QStringLiteral("服务繁忙");
    QString message;
    // A short refusal carries the megabyte in a field the page does not read.
    fx.service.on(MemberQuery, [&](const HttpRequestRecord &) {
        return HttpReply::envelope(500, message == huge ? QJsonValue(QJsonValue::Undefined) : QJsonObject{{"padding", huge}},
                                   message);
    });
    fx.signIn();
    // The first refusal is sent while message is still empty, so its wording is not compared; the
    // wait for the prefix just makes sure the first load is over before refresh is clicked.
    QVERIFY(QTest::qWaitFor([&] { return fx.in->statusLabel()->text().startsWith("操作失败："); }, 10000));

    const auto refuse = [&](const QString &text) -> qint64 {
        message = text;
        // The expected status is put together before the timer starts, so bounding the huge text
        // for the comparison is not part of the measured time.
        const QString status = QStringLiteral("操作失败：%1（可点击刷新重试）").arg(BubbleRender::bounded(text));
        QElapsedTimer timer;
        timer.start();
        listAndDraw(fx, status, QString());
        return timer.elapsed();
    };
    const ZvTest::Costs shown = ZvTest::compareInterleaved(5, 2.5, 300, [&] { return refuse(brief); }, [&] { return refuse(huge); });
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(shown.held(), qPrintable(shown.describe("short", "huge")));
    const ZvTest::Costs resized = ZvTest::compareInterleaved(
        5, 3, 500, [&] { refuse(brief); return timedResizes(fx.page.get()); }, [&] { refuse(huge); return timedResizes(fx.page.get()); });
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(resized.held(), qPrintable(resized.describe("short", "huge")));
}

// The test class is declared in a source file, so its generated meta-object code has to be
// included here, after the class, for the program to link.
QTEST_MAIN(ContactsPageTest)
#include "tst_contacts_page.moc"
