/*
 * Drives the favourites section of a MePage against a local HTTP test server and checks what a
 * user would see: rows, status line, paging, preview, thumbnail, links, deletion and drawing time.
 * Fixture ties server, client, page and access object together. A test sets up a reply first, then
 * starts the request with a section change, a click or a setter, and waits for the loading flag or
 * a count of finished replies before it compares. Held replies stop a request midway, which is how
 * in-flight state and late answers are examined. Config, the log sink and the theme are shared by
 * the whole process, so initTestCase() and init() prepare them and the theme test runs last.
 */
#include "core/Config.h"
#include "core/LogSink.h"
#include "core/Theme.h"
#include "network/HttpClient.h"
#include "platform/MemoryCredentialStore.h"
#include "support/CostComparison.h"
#include "support/HttpTestServer.h"
#include "support/SettingsSandbox.h"
#include "support/SinkMessages.h"
#include "support/TextContrast.h"
#include "ui/chat/BubbleRender.h"
#include "ui/main/MePage.h"
#include "ui/main/MePageAccess.h"
#include "support/ImageBytes.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include <memory>

using namespace Zorvanta;
using ZvTest::HttpReply;

namespace {

const QString QueryPath = QStringLiteral("/api/v1/favorite/query/org");
const QString DeletePath = QStringLiteral("/api/v1/favorite/delete");
// Placeholder for the server's address. The _data() functions run before a Fixture listens, so
// their rows carry this mark and preview() replaces it with the real base, which ends in a slash:
// "%BASE%pic.png" is requested as "/pic.png".
const QString Base = QStringLiteral("%BASE%");

QByteArray pngOf(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor("#4F8EF7"));
    const QByteArray bytes = ZvTest::encoded(image);
    return bytes;
}

// QJsonObject keeps its keys sorted, so the compact text is predictable: the expected raw contents
// in preview_data() rely on "imageUrl" coming before "text".
QString json(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// One record as the query returns it. The uid key is present even when uid is empty; a test that
// needs the key absent removes it afterwards.
QJsonObject favorite(const QString &uid, const QString &name, const QString &content = QStringLiteral("文本"),
                     const QString &messageType = QStringLiteral("TEXT"))
{
    return QJsonObject{{"uid", uid},
                       {"type", "MESSAGE"},
                       {"name", name},
                       {"createdAt", "2024-05-01 10:00:00"},
                       {"content", content},
                       {"messageType", messageType}};
}

// What a rich-text label reads as, line breaks and spaces included.
QString shownText(const QLabel *label)
{
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// The text expected in a list row: type in brackets, name, a line break, then the creation time.
// It repeats the fixed type and date of favorite(), so both must change together.
QString rowText(const QString &name)
{
    return QStringLiteral("[MESSAGE] %1\n2024-05-01 10:00:00").arg(name);
}

// A page of favourites; "last" is left out when undefined.
HttpReply pageReply(const QJsonArray &content, const QJsonValue &number, const QJsonValue &last)
{
    QJsonObject data{{"content", content}};
    // An undefined number leaves the key out, which is how a test checks that the page falls back
    // to the page number it asked for.
    if (!number.isUndefined())
        data.insert("number", number);
    if (!last.isUndefined())
        data.insert("last", last);
    return HttpReply::envelope(200, data);
}

// The HTTP status is 200 and the failure lies in the envelope's code, so the request succeeds at
// transport level and is refused at service level.
HttpReply refused(const QString &message = QStringLiteral("busy"))
{
    return HttpReply::json(200, QJsonObject{{"code", 500}, {"message", message}});
}

// The section's visible state, to compare before and after a late reply.
struct Snapshot
{
    QStringList rows;
    QString status;
    bool loading;
    int page;
    bool moreVisible;
    bool moreEnabled;
    // Compares all six fields. A field added to the struct must be added here and in describe(),
    // or a change in it goes unnoticed.
    bool operator==(const Snapshot &o) const
    {
        return rows == o.rows && status == o.status && loading == o.loading && page == o.page
               && moreVisible == o.moreVisible && moreEnabled == o.moreEnabled;
    }
};

QString describe(const Snapshot &s)
{
    return QStringLiteral("rows=[%1] status=%2 loading=%3 page=%4 more=%5/%6")
        .arg(s.rows.join(QLatin1Char(',')), s.status)
        .arg(s.loading)
        .arg(s.page)
        .arg(s.moreVisible)
        .arg(s.moreEnabled);
}

// Takes the place of the desktop's link handler. QDesktopServices calls open() by its name through
// the meta-object system, so it has to stay a slot with this signature in a Q_OBJECT class.
class LinkCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

// The service, an HTTP client on it, and a Me page with both inputs, shown.
struct Fixture
{
    ZvTest::HttpTestServer server;
    HttpClient client;
    std::unique_ptr<MePage> page;
    std::unique_ptr<MePageAccess> in;
    QSignalSpy *finished = nullptr;

    // Returns false when the server can't listen or the window isn't exposed in time, so callers
    // wrap it in QVERIFY. With withInputs false the page gets neither client nor user, and the
    // test supplies them itself.
    bool start(bool withInputs = true)
    {
        if (!server.listen())
            return false;
        // The base address is read after listen() succeeded, and the client is configured before
        // the page receives it.
        client.setBaseUrl(server.baseUrl());
        client.setAccessToken(QStringLiteral("tok"));
        // The spy is attached before the page exists, so its count covers the requests from the
        // first one on. repliesArrived() compares against this running total, not against replies
        // since the last wait.
        finished = new QSignalSpy(&client, &HttpClient::requestFinished);
        page = std::make_unique<MePage>();
        in = std::make_unique<MePageAccess>(*page);
        if (withInputs) {
            page->setHttpClient(&client);
            page->setCurrentUser(user(QStringLiteral("u1")));
        }
        page->resize(900, 700);
        page->show();
        // The tests ask child widgets for isVisible(), which is true only while their window is
        // shown too.
        return QTest::qWaitForWindowExposed(page.get());
    }
    ~Fixture()
    {
        // The page goes first, while the client, the server and the spy it may still cause signals
        // on are alive. The members are destroyed after this body.
        page.reset();
        delete finished;
    }

    static UserPtr user(const QString &uid)
    {
        auto u = UserPtr::create(uid);
        u->username = uid;
        return u;
    }
    QString base() const { return server.baseUrl(); }

    // Opens the favourites section and waits until the load it starts has ended.
    bool openAndSettle(const HttpReply &reply)
    {
        // The reply has to be waiting before the row changes, because selecting row 3, the
        // favourites section, starts the load.
        server.enqueue(reply);
        in->sections()->setCurrentRow(3);
        return settle();
    }
    bool settle()
    {
        // Returns at once if nothing is loading, so it is meaningful only after an action that
        // sets the loading flag before returning. It tells that the load ended, not that it
        // succeeded; ten seconds is the limit.
        return QTest::qWaitFor([this] { return !in->loading(); }, 10000);
    }
    // Waits until n REST replies (favourites pages and deletions) have reached the client.
    bool repliesArrived(int n) { return QTest::qWaitFor([this, n] { return finished->size() >= n; }, 10000); }

    QStringList rows() const
    {
        QStringList texts;
        for (int row = 0; row < in->favorites()->count(); ++row)
            texts << in->favorites()->item(row)->text();
        return texts;
    }
    // The visibility value depends on the window: once the page is hidden, moreVisible is false
    // whatever the button's own state. Snapshots are comparable only if the page was shown or
    // hidden alike for both.
    Snapshot snapshot() const
    {
        return {rows(), in->status()->text(), in->loading(), in->favoritePage(),
                in->loadMore()->isVisible(), in->loadMore()->isEnabled()};
    }
    // Keeps the list queries and leaves out deletions and picture downloads, which requestCount()
    // would include.
    QList<ZvTest::HttpRequestRecord> queries() const
    {
        QList<ZvTest::HttpRequestRecord> found;
        for (const auto &request : server.requests()) {
            if (request.path == QueryPath)
                found << request;
        }
        return found;
    }
};

// The favourites page settled on three rows of that name, checked before they are drawn (an uncut
// name freezes the drawing rather than failing), then drawn.
void settleAndDraw(Fixture &f, const QString &name)
{
    // A failing check here returns from this helper, not from the test that called it. Callers
    // therefore ask QTest::currentTestFailed() before they go on.
    QVERIFY(f.settle());
    // The rows are compared with the name cut by BubbleRender::bounded(), the limit the page is
    // expected to apply; a short name is expected as that function returns it.
    QCOMPARE(f.rows(), QStringList(3, rowText(BubbleRender::bounded(name))));
    f.page->grab();
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with init() before each test
// function and each of its data rows. A slot ending in _data supplies the rows for the slot of the
// same name without that ending.
class MeFavoritesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void firstOpenLoadsAndALoadedSectionStays();
    void failedFirstLoadIsRetriedOnReturn();
    void lastDecidesLoadMore_data();
    void lastDecidesLoadMore();
    void furtherPagesAppendWithoutRepeats();
    void refreshRestartsWhileLoading();
    void lateRepliesChangeNothing_data();
    void lateRepliesChangeNothing();
    void failures_data();
    void failures();
    void preview_data();
    void preview();
    void savedTextsShowAsTyped_data();
    void savedTextsShowAsTyped();
    void thumbnailFailures_data();
    void thumbnailFailures();
    void staleThumbnailStaysOut();
    void linksOpenOnlyOnTheWeb();
    void deletion();
    void aDoubleClickDeletesOnlyTheChosenFavourite();
    void refusedDeletion();
    void deletionAnsweredAfterAReloadIsDropped();
    void newUserWithTheSectionOpen_data();
    void newUserWithTheSectionOpen();
    void inputsInEitherOrder_data();
    void inputsInEitherOrder();
    void hugeNamesShowAndResizeAsShortOnes();
    // Last: it puts the application's theme sheet in place.
    void theLinkReadsInEitherTheme_data();
    void theLinkReadsInEitherTheme();

private:
    // Held by the test object so that it lasts for all tests, not just for initTestCase().
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
};

void MeFavoritesTest::initTestCase()
{
    // The names come first because QSettings derives its default location from them, and Config is
    // used below.
    QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("zorvanta-me-favorites-test"));
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    // The in-memory store is put in place before Config is first used here, so saving does not go
    // through another credential store.
    Config::useCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
    // The list queries and deletions are expected to carry this uid. Several tests give the page
    // another user without changing Config, and the query still says u1.
    Config::instance()->setUserUid(QStringLiteral("u1"));
    Config::instance()->save();
}

void MeFavoritesTest::init()
{
    // Several tests read the last message or count messages; without clearing, entries from an
    // earlier test or data row would be counted as well.
    LogSink::clear();
}

void MeFavoritesTest::firstOpenLoadsAndALoadedSectionStays()
{
    Fixture f;
    QVERIFY(f.start());
    // Showing the page with client and user set loads nothing by itself; the first request comes
    // with the section.
    QCOMPARE(f.server.requestCount(), 0);

    // The second name contains markup and has to appear in the row as typed. Holding the reply
    // gives the test time to see the loading state.
    f.server.enqueue(pageReply({favorite("f1", "第一条"), favorite("f2", "<b>x</b>")}, 0, true).held());
    f.in->sections()->setCurrentRow(3);
    QVERIFY(f.server.waitForHeld(1));
    QCOMPARE(f.in->status()->text(), QStringLiteral("正在加载…"));
    QVERIFY(f.in->loading());
    QVERIFY(!f.in->loadMore()->isEnabled());
    const ZvTest::HttpRequestRecord request = f.server.heldRequest(0);
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path, QueryPath);
    // Pages are numbered from 0 and hold ten entries. The comparison is on the raw query, so
    // parameter order is part of what is checked.
    QCOMPARE(request.rawQuery, QByteArray("pageNumber=0&pageSize=10&userUid=u1"));
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok"));

    f.server.releaseAll();
    QVERIFY(f.settle());
    QCOMPARE(f.rows(), (QStringList{rowText("第一条"), rowText("<b>x</b>")}));
    QCOMPARE(f.in->favorites()->item(1)->sizeHint(), QSize(200, 64));
    QCOMPARE(f.in->status()->text(), QStringLiteral("2 项收藏"));
    QCOMPARE(f.in->status()->textFormat(), Qt::PlainText);
    QCOMPARE(f.in->favoritePage(), 0);
    QVERIFY(!f.in->loadMore()->isVisible());
    // Rows are listed but none is chosen, so there is nothing to delete yet.
    QVERIFY(!f.in->deleteButton()->isEnabled());

    // Coming back to a loaded section keeps its rows; activation reloads from the first page.
    f.in->sections()->setCurrentRow(0);
    f.in->sections()->setCurrentRow(3);
    // A wrongly sent request needs time to reach the server; comparing at once would pass even if
    // one were on its way.
    QTest::qWait(100);
    QCOMPARE(f.server.requestCount(), 1);
    f.server.enqueue(pageReply({favorite("f3", "新的")}, 0, true));
    f.page->onPageActivated();
    QVERIFY(f.settle());
    QCOMPARE(f.server.requestCount(), 2);
    QCOMPARE(f.rows(), QStringList{rowText("新的")});

    // Activation on another section loads nothing.
    f.in->sections()->setCurrentRow(1);
    f.page->onPageActivated();
    QTest::qWait(100);
    QCOMPARE(f.server.requestCount(), 2);
}

void MeFavoritesTest::failedFirstLoadIsRetriedOnReturn()
{
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(f.openAndSettle(refused()));
    QCOMPARE(f.in->status()->text(), QStringLiteral("操作失败：busy"));
    // A page number of -1 means that no page has been loaded. The same return to the section that
    // sends nothing after a successful load has to send a new query here.
    QCOMPARE(f.in->favoritePage(), -1);

    // The section must be left first: choosing the row that is already current emits no change and
    // so starts nothing.
    f.in->sections()->setCurrentRow(2);
    f.server.enqueue(pageReply({favorite("f1", "一")}, 0, true));
    f.in->sections()->setCurrentRow(3);
    QVERIFY(f.settle());
    QCOMPARE(f.queries().size(), 2);
    QCOMPARE(f.queries().last().rawQuery, QByteArray("pageNumber=0&pageSize=10&userUid=u1"));
    QCOMPARE(f.rows(), QStringList{rowText("一")});
}

void MeFavoritesTest::lastDecidesLoadMore_data()
{
    QTest::addColumn<QJsonValue>("last");
    QTest::addColumn<bool>("offered");
    QTest::newRow("last false") << QJsonValue(false) << true;
    QTest::newRow("last true") << QJsonValue(true) << false;
    // The undefined value makes pageReply() omit the key. Absent and wrongly typed flags both
    // count as the end of the list; a real false is needed to offer more.
    QTest::newRow("last missing") << QJsonValue(QJsonValue::Undefined) << false;
    QTest::newRow("last not a flag") << QJsonValue(QStringLiteral("false")) << false;
}

void MeFavoritesTest::lastDecidesLoadMore()
{
    QFETCH(QJsonValue, last);
    QFETCH(bool, offered);
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(f.openAndSettle(pageReply({favorite("f1", "一")}, 0, last)));
    QCOMPARE(f.in->loadMore()->isVisible(), offered);
    // Enabled follows loading, not the last flag: after a finished load the button is enabled even
    // when it is hidden.
    QVERIFY(f.in->loadMore()->isEnabled());
}

void MeFavoritesTest::furtherPagesAppendWithoutRepeats()
{
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(f.openAndSettle(pageReply({favorite("f1", "一"), favorite("f2", "二")}, 0, false)));

    // Two kinds of unusable identifier are tried, a missing key here and an empty string in the
    // page below. Neither entry may be listed.
    QJsonObject noUid = favorite("", "无标识");
    noUid.remove("uid");
    // Of these five entries one is new. f2 repeats the first page, two have no usable uid, and the
    // second f3 repeats the first within the same page, so two rows become three. The first
    // occurrence keeps its name: "二" stays and "二again" is dropped.
    f.server.enqueue(pageReply({favorite("f2", "二again"), noUid, favorite("", "空标识"), favorite("f3", "三"),
                                favorite("f3", "三again")},
                               QJsonValue::Undefined, QJsonValue::Undefined)
                         .held());
    f.in->loadMore()->click();
    QVERIFY(f.server.waitForHeld(1));
    QCOMPARE(f.server.heldRequest(0).rawQuery, QByteArray("pageNumber=1&pageSize=10&userUid=u1"));
    // While a page is under way, "加载更多" does nothing.
    QVERIFY(!f.in->loadMore()->isEnabled());
    f.in->loadMore()->click();
    QTest::qWait(100);
    // The count is the first load plus the held second page; the click on the disabled button
    // added none.
    QCOMPARE(f.server.requestCount(), 2);
    QCOMPARE(f.rows().size(), 2);

    f.server.releaseAll();
    QVERIFY(f.settle());
    QCOMPARE(f.rows(), (QStringList{rowText("一"), rowText("二"), rowText("三")}));
    QCOMPARE(f.in->favoritePage(), 1); // no "number": the requested page
    QCOMPARE(f.in->status()->text(), QStringLiteral("3 项收藏"));
    QVERIFY(!f.in->loadMore()->isVisible());
}

void MeFavoritesTest::refreshRestartsWhileLoading()
{
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(f.openAndSettle(pageReply({favorite("f1", "一")}, 0, false)));
    // This reply is taken by the page request, so the next one queued goes to the refresh.
    f.server.enqueue(pageReply({favorite("f2", "二")}, 1, false).held());
    f.in->loadMore()->click();
    QVERIFY(f.server.waitForHeld(1));

    f.server.enqueue(pageReply({favorite("f9", "九")}, 0, true));
    f.in->refresh()->click();
    // The old rows are gone as soon as refresh is clicked, before the new page arrives.
    QVERIFY(f.rows().isEmpty());
    QVERIFY(!f.in->loadMore()->isVisible());
    QVERIFY(f.settle());
    QCOMPARE(f.queries().last().rawQuery, QByteArray("pageNumber=0&pageSize=10&userUid=u1"));
    QCOMPARE(f.rows(), QStringList{rowText("九")});

    f.server.releaseAll();
    // Three replies are the first load, the refresh and the superseded page. Waiting for the third
    // is what makes the last comparison meaningful: f2 has come back and still is not listed.
    QVERIFY(f.repliesArrived(3));
    QCOMPARE(f.rows(), QStringList{rowText("九")});
}

void MeFavoritesTest::lateRepliesChangeNothing_data()
{
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("lateFails");
    QTest::newRow("page after a refresh") << "refresh" << false;
    QTest::newRow("failure after a refresh") << "refresh" << true;
    QTest::newRow("page after a new user") << "user" << false;
    QTest::newRow("failure after a new user") << "user" << true;
}

void MeFavoritesTest::lateRepliesChangeNothing()
{
    QFETCH(QString, after);
    QFETCH(bool, lateFails);
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(f.openAndSettle(pageReply({favorite("f1", "一")}, 0, false)));

    // Both outcomes are tried because each could do harm in its own way: a late page could add
    // rows or move the page number, a late failure could overwrite the status or write a log
    // entry.
    f.server.enqueue((lateFails ? refused() : pageReply({favorite("f2", "二")}, 1, true)).held());
    f.in->loadMore()->click();
    QVERIFY(f.server.waitForHeld(1));
    if (after == QLatin1String("refresh")) {
        // The refresh is held as well, so the section is still loading when the snapshot is taken.
        // Otherwise its own reply could change the state between the two snapshots.
        f.server.enqueue(pageReply({favorite("f3", "三")}, 0, false).held());
        f.in->refresh()->click();
        QVERIFY(f.server.waitForHeld(2));
    } else {
        // A visible page would reload for the new user; hidden, it only resets, so the late reply
        // is the one thing that could change the state.
        f.page->hide();
        f.page->setCurrentUser(Fixture::user(QStringLiteral("u2")));
    }
    const Snapshot before = f.snapshot();
    // Messages logged before this point are dropped, so the check below concerns the late reply
    // alone.
    LogSink::clear();

    // Index 0 is the older request, the page asked for by the load-more button. A held refresh
    // stays held until the end.
    f.server.release(0);
    QVERIFY(f.repliesArrived(2));
    QTest::qWait(50);
    const Snapshot now = f.snapshot();
    QVERIFY2(now == before, qPrintable(describe(now) + QStringLiteral(" was ") + describe(before)));
    QVERIFY(ZvTest::sinkMessages(QStringLiteral("MePage")).isEmpty());
    f.server.releaseAll();
}

void MeFavoritesTest::failures_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("message");

    // The service's message is shown and logged as typed, which is why the status label has to be
    // plain text.
    QTest::newRow("refused with markup") << refused(QStringLiteral("<b>busy</b>")) << "<b>busy</b>";
    QTest::newRow("refused without message")
        << HttpReply::json(200, QJsonObject{{"code", 500}}) << "服务器返回无效响应";
    QTest::newRow("page without a list")
        << HttpReply::envelope(200, QJsonObject{{"content", "x"}}) << "服务器返回无效分页数据";
    // The empty expectation means that the wording comes from the network layer and isn't fixed
    // here; failures() then requires just the prefix and some text after it.
    QTest::newRow("connection closed") << HttpReply::closeWithoutAnswer() << "";
}

void MeFavoritesTest::failures()
{
    QFETCH(HttpReply, reply);
    QFETCH(QString, message);
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(f.openAndSettle(pageReply({favorite("f1", "一")}, 0, false)));

    // Qt asks a second time when the peer closed without a byte.
    f.server.route("GET", QueryPath, reply);
    f.in->loadMore()->click();
    QVERIFY(f.settle());

    const QString status = f.in->status()->text();
    // The prefix is five characters long, four ideographs and the full-width colon, so a size
    // above 5 proves that a reason follows. The same 5 strips the prefix for the log comparison
    // below.
    QVERIFY2(status.startsWith(QStringLiteral("操作失败：")) && status.size() > 5, qPrintable(status));
    if (!message.isEmpty())
        QCOMPARE(status, QStringLiteral("操作失败：") + message);
    QCOMPARE(f.in->status()->textFormat(), Qt::PlainText);
    QCOMPARE(ZvTest::sinkMessages(QStringLiteral("MePage")).last(), QStringLiteral("ERROR ") + status.mid(5));
    QCOMPARE(f.rows(), QStringList{rowText("一")});
    // A failed further page leaves the rows, the page number and the button as they were, so the
    // user can try again.
    QCOMPARE(f.in->favoritePage(), 0);
    QVERIFY(f.in->loadMore()->isVisible());
    QVERIFY(f.in->loadMore()->isEnabled());
}

void MeFavoritesTest::preview_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("messageType");
    QTest::addColumn<QString>("preview");
    QTest::addColumn<bool>("thumbnail");

    const QString image = QStringLiteral("<a href=\"%BASE%pic.png\" style=\"color:#0000FF\">查看图片</a>");
    const QString file = QStringLiteral("<a href=\"https://files.example/a.pdf\" style=\"color:#0000FF\">%1</a>");
    // Rows whose expected preview starts with "<a " are compared as markup, the others as the text
    // a reader sees. The last column tells whether a picture is shown and downloaded too.
    QTest::newRow("plain text: markup shown as typed") << "你好 <b>x</b>" << "TEXT" << "你好 <b>x</b>" << false;
    QTest::newRow("the wrapped form of a text") << json({{"text", "a & b"}}) << "TEXT" << "a & b" << false;
    QTest::newRow("object without text: the raw content")
        << json({{"url", "x"}}) << "TEXT" << "{\"url\":\"x\"}" << false;
    // A saved message wraps its type and content in one object and comes with an empty
    // messageType. The inner content may be an object, as here, or a JSON string, as in the next
    // row.
    QTest::newRow("saved message, inner object")
        << json({{"type", "TEXT"}, {"content", QJsonObject{{"text", "里面"}}}}) << "" << "里面" << false;
    QTest::newRow("saved message, kind and inner text from inside")
        << json({{"type", "IMAGE"}, {"content", json({{"imageUrl", Base + "pic.png"}})}}) << "" << image << true;
    // The record's messageType beats the type inside the content. Read as a text, the inner object
    // has a second key beside "text", so it isn't the wrapped form and is shown whole.
    QTest::newRow("saved message, its own kind wins: a text as typed")
        << json({{"type", "IMAGE"}, {"content", QJsonObject{{"imageUrl", Base + "pic.png"}, {"text", "t"}}}})
        << "TEXT" << "{\"imageUrl\":\"" + Base + "pic.png\",\"text\":\"t\"}" << false;
    QTest::newRow("IMAGE http link") << json({{"imageUrl", Base + "pic.png"}}) << "IMAGE" << image << true;
    QTest::newRow("IMAGE address under url") << json({{"url", Base + "pic.png"}}) << "IMAGE" << image << true;
    QTest::newRow("IMAGE link with quotes is escaped")
        << json({{"imageUrl", Base + "pic.png?a=\"b\"&c"}}) << "IMAGE"
        << "<a href=\"%BASE%pic.png?a=&quot;b&quot;&amp;c\" style=\"color:#0000FF\">查看图片</a>" << true;
    // An image address that isn't a web link gives no anchor and no download. The preview falls
    // back to the text field, or to the raw content when there is none, as the next row shows.
    QTest::newRow("IMAGE file link: the text")
        << json({{"imageUrl", "file:///etc/passwd"}, {"text", "<看>"}}) << "IMAGE" << "<看>" << false;
    QTest::newRow("IMAGE javascript link: the raw content")
        << json({{"imageUrl", "javascript:alert(1)"}}) << "IMAGE"
        << "{\"imageUrl\":\"javascript:alert(1)\"}" << false;
    QTest::newRow("kind is case-sensitive: an unknown kind reads as a text")
        << json({{"imageUrl", Base + "pic.png"}, {"text", "小写"}}) << "image"
        << "{\"imageUrl\":\"" + Base + "pic.png\",\"text\":\"小写\"}" << false;
    // The file name is put inside markup, so it must be escaped; an absent or empty name is
    // replaced by a fixed label in the next two rows.
    QTest::newRow("FILE with a name")
        << json({{"fileUrl", "https://files.example/a.pdf"}, {"fileName", "<b>r</b>.pdf"}}) << "FILE"
        << file.arg("&lt;b&gt;r&lt;/b&gt;.pdf") << false;
    QTest::newRow("FILE without a name")
        << json({{"fileUrl", "https://files.example/a.pdf"}}) << "FILE" << file.arg("打开文件") << false;
    QTest::newRow("FILE with an empty name")
        << json({{"fileUrl", "https://files.example/a.pdf"}, {"fileName", ""}}) << "FILE" << file.arg("打开文件")
        << false;
}

void MeFavoritesTest::preview()
{
    QFETCH(QString, content);
    QFETCH(QString, messageType);
    QFETCH(QString, preview);
    QFETCH(bool, thumbnail);

    Fixture f;
    QVERIFY(f.start());
    // The picture has its own route, so its request does not use up a reply from the queue. It is
    // set before the row is chosen, because choosing starts the download.
    f.server.route("GET", QStringLiteral("/pic.png"), HttpReply::raw(200, pngOf(200, 100), "image/png"));
    // Content and expectation get the same base, so the link compares exactly.
    content.replace(Base, f.base());
    preview.replace(Base, f.base());
    QVERIFY(f.openAndSettle(pageReply({favorite("f1", "一", content, messageType)}, 0, true)));

    f.in->favorites()->setCurrentRow(0);
    // A link as its markup; a text as it reads.
    if (preview.startsWith(QLatin1String("<a ")))
        QCOMPARE(f.in->preview()->text(), preview);
    else
        QCOMPARE(shownText(f.in->preview()).remove(QChar(0x200B)), preview);
    QCOMPARE(f.in->preview()->textFormat(), Qt::RichText);
    QVERIFY(f.in->deleteButton()->isEnabled());
    QCOMPARE(f.in->thumbnail()->isVisible(), thumbnail);
    if (!thumbnail) {
        // Gives an unwanted picture request time to arrive; the one request counted is the list
        // query.
        QTest::qWait(50);
        QCOMPARE(f.server.requestCount(), 1);
        return;
    }
    QVERIFY(QTest::qWaitFor([&f] { return !f.in->thumbnail()->pixmap().isNull(); }, 10000));
    // The 200 by 100 picture is shown at 160 by 80, scaled down with its 2:1 shape kept.
    QCOMPARE(f.in->thumbnail()->pixmap().size(), QSize(160, 80));
    const ZvTest::HttpRequestRecord picture = f.server.lastRequest();
    QCOMPARE(picture.path, QStringLiteral("/pic.png"));
    // The access token goes with calls to the service's API, not with picture downloads, even
    // though both reach the same server here.
    QVERIFY(!picture.hasHeader("Authorization"));

    // No row: nothing previewed, nothing to delete.
    f.in->favorites()->setCurrentRow(-1);
    QCOMPARE(f.in->preview()->text(), QString());
    QVERIFY(!f.in->thumbnail()->isVisible());
    QVERIFY(!f.in->deleteButton()->isEnabled());
}

void MeFavoritesTest::theLinkReadsInEitherTheme_data()
{
    QTest::addColumn<int>("from");
    // The theme travels as an int and is cast back to ThemeType in the test, so the enum needn't
    // be registered as a metatype.
    QTest::newRow("light, then dark") << int(Light);
    QTest::newRow("dark, then light") << int(Dark);
}

// The preview's link reads on the page it lies on, in the theme it was shown in and after a switch.
void MeFavoritesTest::theLinkReadsInEitherTheme()
{
    QFETCH(int, from);
    // A failing check returns early, so a scope guard rather than a final statement puts the light
    // theme back.
    const auto restore = qScopeGuard([] { Theme::setTheme(Light); });
    Theme::setTheme(ThemeType(from));
    Fixture f;
    QVERIFY(f.start());
    f.server.route("GET", QStringLiteral("/pic.png"), HttpReply::raw(200, pngOf(200, 100), "image/png"));
    const QString content = json({{"imageUrl", f.base() + "pic.png"}});
    QVERIFY(f.openAndSettle(pageReply({favorite("f1", "一", content, "IMAGE")}, 0, true)));
    f.in->favorites()->setCurrentRow(0);

    // Starting from Light the loop runs Light, Dark; starting from Dark it runs Dark, Light. The
    // first pass checks the theme the preview was made in, the second checks it after a switch.
    for (const ThemeType theme : {ThemeType(from), ThemeType(from == int(Light) ? Dark : Light)}) {
        Theme::setTheme(theme);
        QLabel *preview = f.in->preview();
        QTextDocument document;
        document.setHtml(preview->text());
        // The first fragment of the first block is the link itself. Its colour is read from the
        // label's current markup, so the second pass sees whether that markup followed the theme.
        const QTextCharFormat format = document.begin().begin().fragment().charFormat();
        QVERIFY(format.isAnchor());
        const QColor ink = format.foreground().color();
        // The background is taken from the drawn page, since the colour behind the label may come
        // from a parent widget or a style sheet.
        const QImage picture = f.page->grab().toImage();
        const QColor ground = ZvTest::colourBehind(preview, f.page.get(), picture);
        QVERIFY(ground.isValid());
        // Proves that the theme change reached the drawn page. Otherwise the contrast could be
        // measured twice on the same background.
        QCOMPARE(ground.lightness() < 128, theme == Dark);
        const double ratio = ZvTest::contrastRatio(ink, ground);
        QVERIFY2(ratio >= 4.5,
                 qPrintable(QStringLiteral("%1 on %2 is %3:1").arg(ink.name(), ground.name()).arg(ratio)));
    }
}

void MeFavoritesTest::savedTextsShowAsTyped_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("shown");
    const QString logLine = QStringLiteral(R"({"text":"ok","error":"disk full on /var"})");
    // A second key beside "text" means that this isn't the wrapped form, so nothing is unwrapped
    // and the error field stays readable.
    QTest::newRow("JSON-looking text, as typed") << logLine << logLine;
    // A typed text that is itself the wrapped form travels wrapped once more.
    QTest::newRow("the exact wrapped form, unwrapped once")
        << json({{"text", R"({"text":"ok"})"}}) << QStringLiteral(R"({"text":"ok"})");
    // HTML collapses runs of spaces and line breaks, so this row fails if the preview passes such
    // a text to the label without preserving them.
    const QString indented = QStringLiteral("订单状态：\n    已付款\n\t待发货\n\n请稍候");
    QTest::newRow("line breaks and indentation kept") << indented << indented;
    // 1 << 20 is 1,048,576 characters. The expected preview is the first 3000 of them and an
    // ellipsis, 3001 in all.
    const QString mega(1 << 20, QLatin1Char('x'));
    QTest::newRow("1 MB, bounded like a bubble's text")
        << mega << QString(3000, QLatin1Char('x')) + QStringLiteral("…");
}

// The 收藏 section shows a saved text as the chat showed it.
void MeFavoritesTest::savedTextsShowAsTyped()
{
    QFETCH(QString, content);
    QFETCH(QString, shown);
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(f.openAndSettle(pageReply({favorite("f1", "一", content, "TEXT")}, 0, true)));
    f.in->favorites()->setCurrentRow(0);
    QLabel *preview = f.in->preview();
    // Break marks aside: they let a long run wrap, and are not copied.
    QCOMPARE(shownText(preview).remove(QChar(0x200B)), shown);
    QCOMPARE(preview->textFormat(), Qt::RichText);
    QVERIFY(preview->wordWrap());
    // Laid out within the section, however long the text.
    QVERIFY(preview->width() <= f.page->width());
    // The length is taken with the break marks still in, because they count as characters in the
    // label; without them the selection would end short.
    preview->setSelection(0, int(shownText(preview).size()));
    // An emptied clipboard makes sure that the text compared below was put there by this copy.
    QApplication::clipboard()->clear();
    QTest::keySequence(preview, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), shown);
}

void MeFavoritesTest::thumbnailFailures_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<bool>("withClient");
    QTest::newRow("body is no picture") << HttpReply::raw(200, "not a picture") << true;
    QTest::newRow("not found") << HttpReply::raw(404, "gone") << true;
    QTest::newRow("no client: no picture asked for") << HttpReply::raw(200, pngOf(10, 10), "image/png") << false;
}

void MeFavoritesTest::thumbnailFailures()
{
    QFETCH(HttpReply, reply);
    QFETCH(bool, withClient);
    Fixture f;
    QVERIFY(f.start());
    f.server.route("GET", QStringLiteral("/pic.png"), reply);
    const QString content = json({{"imageUrl", f.base() + "pic.png"}});
    QVERIFY(f.openAndSettle(pageReply({favorite("f1", "一", content, "IMAGE")}, 0, true)));
    // The client is removed after the list has loaded and before the row is chosen, so the preview
    // has an image link but no means of fetching it.
    if (!withClient)
        f.page->setHttpClient(nullptr);

    f.in->favorites()->setCurrentRow(0);
    QVERIFY(f.in->preview()->text().contains(QStringLiteral("查看图片")));
    if (!withClient) {
        QTest::qWait(100);
        QVERIFY(!f.in->thumbnail()->isVisible());
        QCOMPARE(f.server.requestCount(), 1);
        return;
    }
    // Waits for a text rather than a pixmap: on failure the thumbnail label shows a message in the
    // picture's place.
    QVERIFY(QTest::qWaitFor([&f] { return !f.in->thumbnail()->text().isEmpty(); }, 10000));
    QCOMPARE(f.in->thumbnail()->text(), QStringLiteral("图片加载失败"));
    QVERIFY(f.in->thumbnail()->pixmap().isNull());
    const QStringList warnings = ZvTest::sinkMessages(QStringLiteral("Favorite"));
    // Exactly one warning is expected, under the category "Favorite" and not the "MePage" used for
    // failed loads.
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith(QStringLiteral("WARN 收藏图片加载失败：")), qPrintable(warnings.first()));
}

void MeFavoritesTest::staleThumbnailStaysOut()
{
    Fixture f;
    QVERIFY(f.start());
    const QByteArray png = pngOf(40, 40);
    // Both pictures are held, so the test decides whether a download ends before or after the
    // choice has moved on.
    f.server.route("GET", QStringLiteral("/a.png"), HttpReply::raw(200, png, "image/png").held());
    f.server.route("GET", QStringLiteral("/b.png"), HttpReply::raw(200, png, "image/png").held());
    QVERIFY(f.openAndSettle(pageReply({favorite("A", "甲", json({{"imageUrl", f.base() + "a.png"}}), "IMAGE"),
                                       favorite("T", "文", "文本"),
                                       favorite("B", "乙", json({{"imageUrl", f.base() + "b.png"}}), "IMAGE")},
                                      0, true)));
    QLabel *thumbnail = f.in->thumbnail();

    f.in->favorites()->setCurrentRow(0);
    QVERIFY(f.server.waitForHeld(1));
    // A text is chosen while A's picture is still under way. When it arrives it must neither show
    // nor leave anything in the hidden label.
    f.in->favorites()->setCurrentRow(1);
    QVERIFY(!thumbnail->isVisible());
    f.server.release(0);
    QTest::qWait(200);
    QVERIFY(thumbnail->pixmap().isNull());
    QVERIFY(thumbnail->text().isEmpty());

    // A's download ended for no one and was kept: A comes back with no request.
    f.in->favorites()->setCurrentRow(2);
    // A's reply has been released, so the one held now is B's and it has index 0.
    QVERIFY(f.server.waitForHeld(1));
    f.in->favorites()->setCurrentRow(0);
    QVERIFY(QTest::qWaitFor([thumbnail] { return !thumbnail->pixmap().isNull(); }, 10000));
    // Both files are the same bytes, so pixels or size couldn't tell them apart. The cache key
    // changes when the label gets another pixmap, which reveals B's picture even though it looks
    // like A's.
    const qint64 shown = thumbnail->pixmap().cacheKey();
    f.server.release(0); // B's picture, while A is chosen
    QTest::qWait(200);
    QCOMPARE(thumbnail->pixmap().cacheKey(), shown);
    int asked = 0;
    for (const auto &request : f.server.requests())
        asked += request.path == QLatin1String("/a.png");
    // Choosing A twice asked the server for its picture once.
    QCOMPARE(asked, 1);
}

void MeFavoritesTest::linksOpenOnlyOnTheWeb()
{
    LinkCatcher catcher;
    // Handlers are registered by scheme for the whole process, so an opened http or https link
    // lands in catcher and no browser starts.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(f.openAndSettle(pageReply({favorite("f1", "一")}, 0, true)));

    // The signal is emitted directly, which tests the page's reaction without having to hit the
    // link with the mouse. The space in the address arrives encoded as %20.
    emit f.in->preview()->linkActivated(QStringLiteral("https://files.example/a b.pdf"));
    QCOMPARE(catcher.opened, QList<QUrl>{QUrl(QStringLiteral("https://files.example/a%20b.pdf"))});
    QCOMPARE(f.in->status()->text(), QStringLiteral("1 项收藏"));

    for (const QString &link : {QStringLiteral("ftp://files.example/a"), QStringLiteral("javascript:alert(1)"),
                                QStringLiteral("file:///etc/passwd")}) {
        // Cleared before each link, so the message has to come from this link and not from the one
        // before.
        f.in->status()->clear();
        emit f.in->preview()->linkActivated(link);
        QCOMPARE(f.in->status()->text(), QStringLiteral("操作失败：无法打开收藏链接"));
    }
    QCOMPARE(catcher.opened.size(), 1);
    QCOMPARE(ZvTest::sinkMessages(QStringLiteral("MePage")).last(), QStringLiteral("ERROR 无法打开收藏链接"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void MeFavoritesTest::deletion()
{
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(f.openAndSettle(pageReply({favorite("f1", "一", "第一"), favorite("f2", "二", "第二")}, 0, true)));
    f.in->favorites()->setCurrentRow(0);

    f.server.enqueue(HttpReply::envelope(200, QJsonValue()).held());
    f.in->deleteButton()->click();
    QVERIFY(f.server.waitForHeld(1));
    // Disabled while the request is under way, so a second click can't send the same deletion
    // again.
    QVERIFY(!f.in->deleteButton()->isEnabled());
    const ZvTest::HttpRequestRecord request = f.server.heldRequest(0);
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, DeletePath);
    QCOMPARE(request.jsonBody(), (QJsonObject{{"uid", "f1"}, {"userUid", "u1"}, {"channel", "HTTP"}}));

    f.server.releaseAll();
    // Two replies are the first load and this deletion. Row and count are then corrected on the
    // page itself, with no new query.
    QVERIFY(f.repliesArrived(2));
    QCOMPARE(f.rows(), QStringList{rowText("二")});
    QCOMPARE(f.in->status()->text(), QStringLiteral("1 项收藏"));
    // Nothing is chosen in the deleted one's place.
    QCOMPARE(f.in->favorites()->currentRow(), -1);
    QCOMPARE(f.in->preview()->text(), QString());
    QVERIFY(!f.in->deleteButton()->isEnabled());

    f.in->favorites()->setCurrentRow(0);
    QCOMPARE(shownText(f.in->preview()), QStringLiteral("第二"));
    QVERIFY(f.in->deleteButton()->isEnabled());
    f.server.enqueue(HttpReply::envelope(200, QJsonValue()));
    f.in->deleteButton()->click();
    QVERIFY(f.repliesArrived(3));
    QVERIFY(f.rows().isEmpty());
    QCOMPARE(f.in->status()->text(), QStringLiteral("暂无收藏"));
    QVERIFY(!f.in->deleteButton()->isEnabled());
    QCOMPARE(f.in->preview()->text(), QString());

    // Nothing chosen: nothing is sent.
    f.in->deleteButton()->setEnabled(true);
    f.in->deleteButton()->click();
    QTest::qWait(50);
    // Three requests in total: one list query and two deletions.
    QCOMPARE(f.server.requestCount(), 3);
}

// The second press of a double click comes after the first delete was answered: it deletes
// nothing, as nothing else was chosen.
void MeFavoritesTest::aDoubleClickDeletesOnlyTheChosenFavourite()
{
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(f.openAndSettle(
        pageReply({favorite("f1", "一", "第一"), favorite("f2", "二", "第二"), favorite("f3", "三", "第三")}, 0, true)));
    // A route answers however many deletions are sent, so a wrongly sent second one would succeed
    // and show up in deleted() and in the rows.
    f.server.route("POST", DeletePath, HttpReply::envelope(200, QJsonValue()));
    const auto deleted = [&f] {
        QStringList uids;
        for (const ZvTest::HttpRequestRecord &request : f.server.requests())
            if (request.path == DeletePath)
                uids << request.jsonBody().value(QLatin1String("uid")).toString();
        return uids;
    };
    // Real mouse events are used, so the choice and the presses go through the same disabled and
    // selection handling as a user's.
    QTest::mouseClick(f.in->favorites()->viewport(), Qt::LeftButton, {},
                      f.in->favorites()->visualItemRect(f.in->favorites()->item(1)).center());
    QCOMPARE(f.in->favorites()->currentRow(), 1);

    QTest::mouseClick(f.in->deleteButton(), Qt::LeftButton);
    QVERIFY(f.repliesArrived(2));
    // The first deletion has been answered and its row removed. If the list had moved the choice
    // to a neighbour, this press would delete that favourite too.
    QTest::mouseClick(f.in->deleteButton(), Qt::LeftButton);
    QTest::qWait(100);
    QCOMPARE(deleted(), QStringList{"f2"});
    QCOMPARE(f.rows(), (QStringList{rowText("一"), rowText("三")}));
    QCOMPARE(f.in->favorites()->currentRow(), -1);
    QVERIFY(!f.in->deleteButton()->isEnabled());

    // A new choice is deleted, and only it.
    QTest::mouseClick(f.in->favorites()->viewport(), Qt::LeftButton, {},
                      f.in->favorites()->visualItemRect(f.in->favorites()->item(1)).center());
    QTest::mouseClick(f.in->deleteButton(), Qt::LeftButton);
    QVERIFY(f.repliesArrived(3));
    QTest::qWait(50);
    // With f2 gone the list is f1, f3, so row 1 is now f3.
    QCOMPARE(deleted(), (QStringList{"f2", "f3"}));
    QCOMPARE(f.rows(), QStringList{rowText("一")});
}

void MeFavoritesTest::refusedDeletion()
{
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(f.openAndSettle(pageReply({favorite("f1", "一")}, 0, true)));
    f.in->favorites()->setCurrentRow(0);
    f.server.enqueue(refused());
    f.in->deleteButton()->click();
    QVERIFY(f.repliesArrived(2));
    // The row is removed on success, not on the click; after a refusal it is still there and
    // chosen, and the button is enabled for another try.
    QCOMPARE(f.rows(), QStringList{rowText("一")});
    QCOMPARE(f.in->status()->text(), QStringLiteral("操作失败：busy"));
    QVERIFY(f.in->deleteButton()->isEnabled());
}

void MeFavoritesTest::deletionAnsweredAfterAReloadIsDropped()
{
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(f.openAndSettle(pageReply({favorite("f1", "一"), favorite("f2", "二")}, 0, true)));
    f.in->favorites()->setCurrentRow(0);
    // The deletion stays unanswered while the list is reloaded, so its success arrives for a list
    // that has since been replaced.
    f.server.enqueue(HttpReply::envelope(200, QJsonValue()).held());
    f.in->deleteButton()->click();
    QVERIFY(f.server.waitForHeld(1));

    f.server.enqueue(pageReply({favorite("f1", "一"), favorite("f2", "二"), favorite("f3", "三")}, 0, true));
    f.in->refresh()->click();
    QVERIFY(f.settle());
    f.server.releaseAll();
    QVERIFY(f.repliesArrived(3));
    QTest::qWait(50);
    // The reloaded list counts as the truth: it still contains f1, and the late answer must
    // neither remove that row nor change the count.
    QCOMPARE(f.rows(), (QStringList{rowText("一"), rowText("二"), rowText("三")}));
    QCOMPARE(f.in->status()->text(), QStringLiteral("3 项收藏"));
}

void MeFavoritesTest::newUserWithTheSectionOpen_data()
{
    QTest::addColumn<bool>("visible");
    QTest::newRow("page on screen: reload") << true;
    QTest::newRow("page hidden: reset only") << false;
}

void MeFavoritesTest::newUserWithTheSectionOpen()
{
    QFETCH(bool, visible);
    Fixture f;
    QVERIFY(f.start());
    // The first page offers more and a row is chosen next, so load-more, preview and delete button
    // all have something to reset when the user changes.
    QVERIFY(f.openAndSettle(pageReply({favorite("f1", "一")}, 0, false)));
    f.in->favorites()->setCurrentRow(0);
    // The counter must rise with the new user. The test compares greater-than, so it doesn't
    // depend on the size of the step.
    const unsigned int generation = f.in->generation();
    if (!visible)
        f.page->hide();

    // Queued before the user changes. A visible page takes it at once; for a hidden page it waits
    // until the page is shown and activated below.
    f.server.enqueue(pageReply({favorite("g1", "新用户的")}, 0, true).held());
    f.page->setCurrentUser(Fixture::user(QStringLiteral("u2")));
    QVERIFY(f.in->generation() > generation);
    QVERIFY(f.rows().isEmpty());
    QVERIFY(!f.in->loadMore()->isVisible());
    QCOMPARE(f.in->preview()->text(), QString());
    QVERIFY(!f.in->deleteButton()->isEnabled());
    if (visible) {
        QVERIFY(f.server.waitForHeld(1));
        // The page's user is now u2 but the query says u1, the uid initTestCase() stored in Config
        // and this test leaves alone.
        QCOMPARE(f.server.heldRequest(0).rawQuery, QByteArray("pageNumber=0&pageSize=10&userUid=u1"));
        QCOMPARE(f.in->status()->text(), QStringLiteral("正在加载…"));
    } else {
        QTest::qWait(100);
        QCOMPARE(f.server.requestCount(), 1);
        QCOMPARE(f.in->status()->text(), QString());
        // Back to the state before the first load, which is what lets the section load afresh
        // later.
        QCOMPARE(f.in->favoritePage(), -1);
        QVERIFY(!f.in->loading());
        // Brought forward by the window, the page loads for the new user.
        f.page->show();
        f.page->onPageActivated();
        QVERIFY(f.server.waitForHeld(1));
    }
    f.server.releaseAll();
    QVERIFY(f.settle());
    QCOMPARE(f.rows(), QStringList{rowText("新用户的")});
}

void MeFavoritesTest::inputsInEitherOrder_data()
{
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("loads");
    // The section is open before the inputs arrive; then the window brings the page forward.
    QTest::newRow("user, then client") << QStringList{"user", "client"} << 1;
    // Two loads: the user's arrival completes the inputs while the section is open, and the
    // activation afterwards loads again. In the row above, the client's arrival starts nothing, so
    // the activation is the one load.
    QTest::newRow("client, then user: the user's arrival loads too") << QStringList{"client", "user"} << 2;
    QTest::newRow("user only") << QStringList{"user"} << 0;
    QTest::newRow("client only") << QStringList{"client"} << 0;
}

void MeFavoritesTest::inputsInEitherOrder()
{
    QFETCH(QStringList, calls);
    QFETCH(int, loads);
    Fixture f;
    QVERIFY(f.start(false));
    // A route and not the queue, since the number of queries differs from row to row and is what
    // the test measures.
    f.server.route("GET", QueryPath, pageReply({favorite("f1", "一")}, 0, true));
    f.in->sections()->setCurrentRow(3);
    for (const QString &call : calls) {
        if (call == QLatin1String("user"))
            f.page->setCurrentUser(Fixture::user(QStringLiteral("u1")));
        else
            f.page->setHttpClient(&f.client);
    }
    // The API object exists exactly when a client was given, whether or not there is a user.
    QCOMPARE(f.in->workspaceApi() != nullptr, calls.contains(QStringLiteral("client")));
    f.page->onPageActivated();
    QVERIFY(f.settle());
    // The first of two loads may be superseded by the second, so loading can end before both
    // replies are in. This waits for both before counting.
    if (loads > 0)
        QVERIFY(f.repliesArrived(loads));
    QTest::qWait(50);
    QCOMPARE(f.queries().size(), loads);
    // Two loads still give one row, because a load from the first page replaces the list.
    QCOMPARE(f.rows().size(), loads > 0 ? 1 : 0);
    QCOMPARE(f.in->status()->text(), loads > 0 ? QStringLiteral("1 项收藏") : QString());
}

// Three favourites named with a megabyte each are listed, and the page resized, in about the
// time three with short names take: a row holds each value cut as any peer value.
void MeFavoritesTest::hugeNamesShowAndResizeAsShortOnes()
{
    Fixture f;
    QVERIFY(f.start());
    // Fourteen characters repeated 25,000 times are 350,000 characters; at three UTF-8 bytes each
    // that is 1,050,000 bytes, above the million checked next.
    const QString huge = QStringLiteral("客户寄回的发票与签收单照片，").repeated(25000);
    QVERIFY(huge.toUtf8().size() >= 1000000);

    const QString brief = QStringLiteral("发票照片");
    bool listed = false;
    // The favourites listed with that name, the time until they are drawn.
    const auto list = [&](const QString &name) -> qint64 {
        // Short names come with the megabyte in a field the page does not read: both sides carry
        // and parse the same bytes, and differ in what is shown.
        QJsonArray favorites;
        for (const char *uid : {"f1", "f2", "f3"}) {
            QJsonObject record = favorite(QLatin1String(uid), name);
            // For a short name the megabyte travels in "padding"; for the huge name the padding is
            // empty.
            record.insert("padding", name == huge ? QString() : huge);
            favorites.append(record);
        }
        f.server.enqueue(pageReply(favorites, 0, true));
        // Started after the records are built, so the time covers request, parsing, listing and
        // drawing but not the test's own preparation.
        QElapsedTimer timer;
        timer.start();
        // std::exchange returns the old value: false on the first call, which opens the section,
        // and true afterwards, when the list is refreshed instead.
        if (!std::exchange(listed, true))
            f.in->sections()->setCurrentRow(3);
        else
            f.in->refresh()->click();
        settleAndDraw(f, name);
        return timer.elapsed();
    };
    const auto resize = [&] {
        QElapsedTimer timer;
        timer.start();
        // Ends at 900, the width Fixture::start() sets, so each measurement begins from the same
        // size.
        for (int width : {600, 1300, 900}) {
            f.page->resize(width, 700);
            // Lets the resize and layout events run before grab() forces a full drawing.
            QCoreApplication::processEvents();
            f.page->grab();
        }
        return timer.elapsed();
    };
    const ZvTest::Costs shown = ZvTest::compareInterleaved(5, 2.5, 300, [&] { return list(brief); }, [&] { return list(huge); });
    // settleAndDraw() can fail inside the measured calls without ending this function; the costs
    // would then mean nothing, so the test stops here.
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(shown.held(), qPrintable(shown.describe("short", "huge")));
    // Each sample lists its names first and returns the time of the resizes alone, so listing
    // isn't part of this comparison.
    const ZvTest::Costs resized = ZvTest::compareInterleaved(
        5, 5, 500, [&] { list(brief); return resize(); }, [&] { list(huge); return resize(); });
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(resized.held(), qPrintable(resized.describe("short", "huge")));
}

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT classes are defined in this source file and not in a header.
QTEST_MAIN(MeFavoritesTest)
#include "tst_me_favorites.moc"
