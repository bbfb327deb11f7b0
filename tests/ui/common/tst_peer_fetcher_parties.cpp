#include "FetcherTest.h"

#include "network/PeerAddress.h"
#include "support/OwnPeers.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

using namespace Zorvanta;
using ZvTest::HttpReply;
using ZvTest::HttpTestServer;
using ZvTest::OwnPeers;

// How the fetcher's places are shared among those who named the pictures (a message's sender):
// peers that trickle pictures on many hosts under one sender uid or many, and the user's
// pictures and avatars on screen beside them.
class PeerFetcherPartiesTest : public FetcherTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void aPartyOnScreenGetsAPlaceBeforeAnotherHoldsMore_data();
    void aPartyOnScreenGetsAPlaceBeforeAnotherHoldsMore();
    void aWantedPictureAndAnAvatarComeWhateverAPeerNames_data();
    void aWantedPictureAndAnAvatarComeWhateverAPeerNames();
};

void PeerFetcherPartiesTest::initTestCase()
{
    startPeer(QStringLiteral("zorvanta-peer-fetcher-parties-test"));
}

void PeerFetcherPartiesTest::init()
{
    renewFetcher();
}

void PeerFetcherPartiesTest::aPartyOnScreenGetsAPlaceBeforeAnotherHoldsMore_data()
{
    QTest::addColumn<int>("uids");
    QTest::addColumn<bool>("holdersOnScreen");
    QTest::addColumn<int>("taken");
    // The holders' first sender named the new sender's pictures first, by widgets off screen.
    QTest::addColumn<bool>("namedFirst");
    QTest::newRow("16 senders hold one place each, off screen") << 16 << false << 1 << false;
    QTest::newRow("two senders hold eight each, off screen") << 2 << false << 3 << false;
    QTest::newRow("one sender holds every place, on screen") << 1 << true << 3 << false;
    QTest::newRow("one sender holds every place, on screen, and named the pictures first")
        << 1 << true << 3 << true;
}

// Every place is held by pictures of `uids` senders in turn, each on a host of its own, seen as
// they went out, then scrolled away or still on screen. A new sender's three pictures on screen
// wait: none takes a place before the holders ran the contended time, long enough to tell their
// pace. Then the new sender takes places while another sender holds more than it, off screen, or
// more than half of them on screen: `taken` of its three are asked, and no more. A picture
// counts for whoever waits for it on screen, not for whoever named it first.
void PeerFetcherPartiesTest::aPartyOnScreenGetsAPlaceBeforeAnotherHoldsMore()
{
    QFETCH(int, uids);
    QFETCH(bool, holdersOnScreen);
    QFETCH(int, taken);
    QFETCH(bool, namedFirst);
    const int slice = 2000;
    m_fetcher->setContendedTime(slice);
    // Headers, then nothing: no holder brings more than another, and none ends as stalled here.
    m_fetcher->setLowSpeedTime(600000);
    const PictureShape shape = PictureShape::fitting(QSize(240, 240), 8);
    const HttpReply held = HttpReply::raw(200, m_png, "image/png").heldAfter(0);
    OwnPeers peers;
    std::vector<std::unique_ptr<QLabel>> bubbles;
    std::vector<std::unique_ptr<QLabel>> hidden;
    const auto ask = [&](const QString &party) {
        bubbles.push_back(std::make_unique<QLabel>());
        bubbles.back()->show();
        const QString address = peers.add(held);
        if (address.isEmpty())
            return false;
        if (namedFirst && party == QLatin1String("sender")) {
            hidden.push_back(std::make_unique<QLabel>());
            if (!m_fetcher->picture(address, PeerContent::Picture, shape, hidden.back().get(),
                                    [](const QPixmap &, const QString &) {}, QStringLiteral("peer-0")))
                return false;
        }
        return m_fetcher->picture(address, PeerContent::Picture, shape, bubbles.back().get(),
                                  [](const QPixmap &, const QString &) {}, party);
    };
    for (int i = 0; i < PeerFetcher::MaxRunning; ++i)
        QVERIFY(ask(QStringLiteral("peer-%1").arg(i % uids)));
    QTRY_COMPARE_WITH_TIMEOUT(m_fetcher->sentPictures(), PeerFetcher::MaxRunning, 10000);
    if (!holdersOnScreen) {
        for (const auto &bubble : bubbles)
            bubble->hide();
    }
    const int waiting = 3;
    for (int i = 0; i < waiting; ++i)
        QVERIFY(ask(QStringLiteral("sender")));
    const auto askedNew = [&peers] {
        int count = 0;
        for (int i = PeerFetcher::MaxRunning; i < int(peers.peers.size()); ++i)
            count += peers.at(i).requestCount();
        return count;
    };
    QTest::qWait(slice / 4);
    QCOMPARE(askedNew(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(askedNew(), taken, slice + 10000);
    QTest::qWait(slice);
    QCOMPARE(askedNew(), taken);
    // In the places of as many holders, which wait their turn again.
    QCOMPARE(m_fetcher->sentPictures(), PeerFetcher::MaxRunning);
    QCOMPARE(m_fetcher->queuedPictures(), waiting);
    bubbles.clear();
    hidden.clear();
}

void PeerFetcherPartiesTest::aWantedPictureAndAnAvatarComeWhateverAPeerNames_data()
{
    QTest::addColumn<int>("hosts");
    QTest::addColumn<int>("pieceBytes");
    QTest::addColumn<QList<int>>("wantedKiB");
    QTest::addColumn<QList<int>>("wantedPieces");
    QTest::addColumn<int>("namedEvery");
    QTest::addColumn<int>("namedFor");
    QTest::addColumn<bool>("thread");
    QTest::addColumn<int>("scale");
    QTest::addColumn<int>("burstEvery");
    // The sender uids the peer names its pictures under, in turn.
    QTest::addColumn<int>("uids");
    // Who waits: a new "sender"; the "peer" itself (its first uid); a new sender after the peer
    // named the same addresses first ("peer first"); a thread's "row", which names no sender, for
    // an avatar alone.
    QTest::addColumn<QString>("who");
    QTest::newRow("24 hosts at 6 KB/s") << 24 << 600 << QList<int>{56} << QList<int>{600} << 4000 << 0 << false << 1 << -1 << 1 << "sender";
    QTest::newRow("40 hosts at 1.6 KB/s") << 40 << 160 << QList<int>{56} << QList<int>{600} << 4000 << 0 << false << 1 << -1 << 1 << "sender";
    // 192 KB at 20 KB/s and 1.4 MB at 60 KB/s, the peer's at 32 KB/s: at half the size and
    // time, the 15 s and the contended time halved too.
    QTest::newRow("24 hosts, two pictures scrolled away by a new one a second")
        << 24 << 3200 << QList<int>{192, 1400} << QList<int>{2000, 6000} << 1000 << 40000 << true << 2 << -1 << 1 << "sender";
    // The peer's pictures are bubbles of the thread too, each in view as it comes: the user has
    // seen every one of them.
    QTest::newRow("24 bubbles in a burst, then a new one a second")
        << 24 << 3200 << QList<int>{192, 1400} << QList<int>{2000, 6000} << 1000 << 40000 << true << 2 << 20 << 1 << "sender";
    QTest::newRow("16 bubbles half a second apart, then a new one a second")
        << 16 << 3200 << QList<int>{192} << QList<int>{2000} << 1000 << 20000 << true << 2 << 500 << 1 << "sender";
    QTest::newRow("16 bubbles half a second apart, then nothing")
        << 16 << 3200 << QList<int>{192} << QList<int>{2000} << 0 << 0 << true << 2 << 500 << 1 << "sender";
    // The same, the peer's pictures under several sender uids; a sender's own picture after its
    // own pictures; a picture the peer named first; a thread row's avatar. Each the peer's
    // pictures at 32 KB/s, the user's 192 KB at 20 KB/s, at half the size and time.
    for (const int uids : {2, 4, 16}) {
        QTest::addRow("16 bubbles half a second apart under %d senders, then nothing", uids)
            << 16 << 3200 << QList<int>{192} << QList<int>{2000} << 0 << 0 << true << 2 << 500 << uids << "sender";
    }
    QTest::newRow("16 bubbles half a second apart, then that sender's own picture")
        << 16 << 3200 << QList<int>{192} << QList<int>{2000} << 0 << 0 << true << 2 << 500 << 1 << "peer";
    QTest::newRow("16 bubbles half a second apart, then a picture the peer named first")
        << 16 << 3200 << QList<int>{192} << QList<int>{2000} << 0 << 0 << true << 2 << 500 << 1 << "peer first";
    QTest::newRow("16 bubbles half a second apart under 16 senders, then a new thread's row")
        << 16 << 3200 << QList<int>{} << QList<int>{} << 0 << 0 << true << 2 << 500 << 16 << "row";
    // The rounds of no widget above as bubbles of the thread under 16 sender uids, at half the
    // size and time.
    QTest::newRow("24 bubbles at 6 KB/s half a second apart under 16 senders, then one every 4 s")
        << 24 << 600 << QList<int>{56} << QList<int>{600} << 4000 << 0 << true << 2 << 500 << 16 << "sender";
    QTest::newRow("40 bubbles at 1.6 KB/s half a second apart under 16 senders, then one every 4 s")
        << 40 << 160 << QList<int>{56} << QList<int>{600} << 4000 << 0 << true << 2 << 500 << 16 << "sender";
}

// A peer names a picture on each of many hosts, each trickled for minutes, and one more every
// few seconds. The pictures the user looks at, asked half a second later, come within twice
// their time alone and 15 s, their host asked for each at most twice; an avatar in view comes
// within 5 s. In a thread, what the peer names are bubbles too, each scrolling the view to
// its end, so the user's pictures leave the screen within seconds; the peer's pictures come
// faster than the user's, so that the user's are the slowest off screen: they keep their
// places all the same, and their host is asked for each once. The peer's first pictures are
// named by no widget, or (burstEvery, in ms) as bubbles of the thread that far apart, each seen
// as it comes: the peer and the user's sender are two parties, and the peer's places are shared.
// The peer names its pictures under one sender uid or several in turn; what the user looks at
// may be its own, one it named first, or a thread row's avatar that names no sender.
void PeerFetcherPartiesTest::aWantedPictureAndAnAvatarComeWhateverAPeerNames()
{
    QFETCH(int, hosts);
    QFETCH(int, pieceBytes);
    QFETCH(QList<int>, wantedKiB);
    QFETCH(QList<int>, wantedPieces);
    QFETCH(int, namedEvery);
    QFETCH(int, namedFor);
    QFETCH(bool, thread);
    QFETCH(int, scale);
    QFETCH(int, burstEvery);
    QFETCH(int, uids);
    QFETCH(QString, who);
    const PictureShape shape = PictureShape::fitting(QSize(240, 240), 8);
    int namedCount = 0;
    const auto peer = [&namedCount, uids] { return QStringLiteral("peer-%1").arg(namedCount++ % uids); };
    const QString sender = who == QLatin1String("peer") ? QStringLiteral("peer-0")
        : who == QLatin1String("row")                   ? QString()
                                                        : QStringLiteral("sender");
    const int wantedCount = int(wantedKiB.size());
    HttpTestServer wantedHost;
    QVERIFY(wantedHost.listen());
    QStringList wanted;
    QStringList paths;
    for (int i = 0; i < wantedCount; ++i) {
        const QByteArray body = m_png + QByteArray(wantedKiB.at(i) * 1024 / scale - int(m_png.size()), '\0');
        paths << QStringLiteral("/wanted-%1.png").arg(i);
        wantedHost.route("GET", paths.last(), HttpReply::raw(200, body, "image/png").trickled(wantedPieces.at(i), 100));
        wanted << wantedHost.baseUrl() + paths.last().mid(1);
    }
    m_server->route("GET", QStringLiteral("/face.png"), HttpReply::raw(200, m_png, "image/png"));
    const auto asked = [&wantedHost](const QString &path) {
        const QList<ZvTest::HttpRequestRecord> requests = wantedHost.requests();
        return int(std::count_if(requests.cbegin(), requests.cend(),
                                 [&path](const ZvTest::HttpRequestRecord &request) { return request.path == path; }));
    };

    // Alone, on a fetcher of their own.
    QList<qint64> alone(wantedCount, -1);
    {
        QNetworkAccessManager manager;
        PeerFetcher fetcher(&manager);
        std::vector<std::unique_ptr<QLabel>> bubbles;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < wantedCount; ++i) {
            bubbles.push_back(std::make_unique<QLabel>());
            bubbles.back()->show();
            QVERIFY(fetcher.picture(wanted.at(i), PeerContent::Picture, shape, bubbles.back().get(),
                                    [&alone, &clock, i](const QPixmap &picture, const QString &) {
                                        alone[i] = picture.isNull() ? -2 : clock.elapsed();
                                    }));
        }
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(alone.cbegin(), alone.cend(), [](qint64 at) { return at != -1; }), 60000);
        QVERIFY(std::all_of(alone.cbegin(), alone.cend(), [](qint64 at) { return at >= 0; }));
    }
    wantedHost.clearRequests();
    m_fetcher->setContendedTime(PeerFetcher::ContendedTime / scale);

    // The open thread: bubbles 100 px high, the view showing six and a half, scrolled to the end
    // as each arrives.
    QScrollArea view;
    view.resize(300, 650);
    auto *column = new QWidget;
    column->resize(280, 0);
    view.setWidget(column);
    if (thread)
        view.show();
    int bubblesInThread = 0;
    const auto bubble = [&]() -> QLabel * {
        auto *label = new QLabel(column);
        column->resize(280, 100 * (bubblesInThread + 1));
        label->setGeometry(0, 100 * bubblesInThread++, 240, 100);
        label->show();
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
        return label;
    };

    OwnPeers peers;
    // Trickled for longer than a download may run.
    const QByteArray endless = m_png + QByteArray(std::max(1024 * 1024, pieceBytes * 10 * 150), '\0');
    const HttpReply trickled = HttpReply::raw(200, endless, "image/png").trickled(pieceBytes, 100);
    std::vector<std::unique_ptr<QObject>> named;
    const auto name = [&](QObject *context) {
        const QString address = peers.add(trickled);
        return !address.isEmpty()
            && m_fetcher->picture(address, PeerContent::Picture, shape, context, [](const QPixmap &, const QString &) {},
                                  peer());
    };
    for (int i = 0; i < hosts; ++i) {
        if (burstEvery < 0) {
            named.push_back(std::make_unique<QObject>());
            QVERIFY(name(named.back().get()));
        } else {
            QVERIFY(name(bubble()));
            QTest::qWait(burstEvery / scale);
        }
    }
    if (who == QLatin1String("peer first")) {
        // In bubbles of its own, as the peer's newest messages.
        for (const QString &address : std::as_const(wanted)) {
            QVERIFY(m_fetcher->picture(address, PeerContent::Picture, shape, bubble(),
                                       [](const QPixmap &, const QString &) {}, QStringLiteral("peer-0")));
        }
    }
    QTest::qWait(500);

    QLabel avatar;
    avatar.show();
    std::unique_ptr<QLabel> alongside;
    if (!thread) {
        alongside = std::make_unique<QLabel>();
        alongside->show();
    }
    QList<std::optional<QPixmap>> shown(wantedCount);
    QList<qint64> shownAt(wantedCount, -1);
    qint64 faceAt = -1;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(m_fetcher->picture(url("face.png"), PeerContent::Avatar, PictureShape::covering(36, 6), &avatar,
                               [&](const QPixmap &picture, const QString &) {
                                   faceAt = picture.isNull() ? -1 : clock.elapsed();
                               }, sender));
    for (int i = 0; i < wantedCount; ++i) {
        QVERIFY(m_fetcher->picture(wanted.at(i), PeerContent::Picture, shape, thread ? bubble() : alongside.get(),
                                   [&, i](const QPixmap &picture, const QString &) {
                                       shown[i] = picture;
                                       shownAt[i] = clock.elapsed();
                                   }, sender));
    }
    QTimer namer;
    connect(&namer, &QTimer::timeout, this, [&] {
        if (namedFor > 0 && clock.elapsed() > namedFor / scale) {
            namer.stop();
            return;
        }
        if (thread) {
            (void)name(bubble());
        } else {
            named.push_back(std::make_unique<QObject>());
            (void)name(named.back().get());
        }
    });
    if (namedEvery > 0)
        namer.start(namedEvery / scale);
    QList<qint64> bounds;
    for (const qint64 took : std::as_const(alone))
        bounds << 2 * took + 15000 / scale;
    // A row's avatar alone is looked at as long as a picture would be.
    const qint64 bound = bounds.isEmpty() ? 15000 / scale : *std::max_element(bounds.cbegin(), bounds.cend());
    (void)QTest::qWaitFor([&] {
        return faceAt >= 0 && std::all_of(shown.cbegin(), shown.cend(), [](const auto &one) { return one.has_value(); });
    }, int(bound));
    namer.stop();
    QStringList figures;
    for (int i = 0; i < wantedCount; ++i)
        figures << QStringLiteral("picture %1: %2 ms (alone %3 ms), asked %4 times").arg(i).arg(shownAt.at(i)).arg(alone.at(i)).arg(asked(paths.at(i)));
    figures << QStringLiteral("avatar %1 ms; %2 pictures named").arg(faceAt).arg(peers.peers.size());
    const QString said = figures.join(QStringLiteral("; "));
    qInfo().noquote() << said;
    for (int i = 0; i < wantedCount; ++i) {
        QVERIFY2(shown.at(i).has_value() && !shown.at(i)->isNull(), qPrintable(said));
        QVERIFY2(shownAt.at(i) <= bounds.at(i), qPrintable(said));
        // Shown to the user, it keeps its place.
        QVERIFY2(asked(paths.at(i)) <= (thread ? 1 : 2), qPrintable(said));
    }
    QVERIFY2(faceAt >= 0 && faceAt <= 5000, qPrintable(said));
    named.clear();
}

QTEST_MAIN(PeerFetcherPartiesTest)
#include "tst_peer_fetcher_parties.moc"
