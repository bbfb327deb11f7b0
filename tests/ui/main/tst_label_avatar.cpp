/*
 * Checks how an avatar label gets its content: a letter from the display name at once, then a
 * rounded picture if the address can be fetched and decoded. The loading tests hand
 * loadLabelAvatar() a label, a PeerFetcher and an address, serve pictures from a local Service,
 * and let the event loop run until the pixmap is set or the failure is logged. init() builds a new
 * service, network manager and fetcher for each run and points the API address at that service, so
 * request counts start afresh and relative addresses resolve to it. The rules for the display name
 * are tested apart, on plain JSON records.
 */
#include "core/Config.h"
#include "core/LogSink.h"
#include "platform/MemoryCredentialStore.h"
#include "support/SettingsSandbox.h"
#include "ui/main/ContactsFixture.h"
#include "ui/common/LabelAvatar.h"
#include "ui/common/PeerFetcher.h"
#include "ui/main/MemberDisplayName.h"
#include "support/ImageBytes.h"

#include <QLabel>
#include <QNetworkAccessManager>
#include <QtTest>

#include <memory>

using namespace Zorvanta;
using namespace ContactsTest;

class LabelAvatarTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void memberDisplayName_data();
    void memberDisplayName();
    void letter_data();
    void letter();
    void onlyWebAddressesAreFetched_data();
    void onlyWebAddressesAreFetched();
    void pictureIsARoundedSquareAtThePixelRatio_data();
    void pictureIsARoundedSquareAtThePixelRatio();
    void staleRepliesLeaveTheLabelAlone();
    void undecodableBodyKeepsTheLetter_data();
    void undecodableBodyKeepsTheLetter();

private:
    // A label on screen, as the pages show theirs.
    std::unique_ptr<QLabel> shownLabel(int side = 72);

    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
    // Members are destroyed in reverse order, so the fetcher goes before the manager it was given,
    // and the manager before the service that answers it.
    std::unique_ptr<Service> m_service;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    std::unique_ptr<PeerFetcher> m_fetcher;
};

void LabelAvatarTest::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("zorvanta-label-avatar-test"));
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    // Put in place before init() first asks for Config::instance(), so credentials stay in memory
    // during the tests.
    Config::useCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
}

void LabelAvatarTest::init()
{
    LogSink::clear();
    // The fetcher was built on a raw pointer to the old manager, so it has to go before the next
    // line replaces that manager.
    m_fetcher.reset();
    m_manager = std::make_unique<QNetworkAccessManager>();
    m_fetcher = std::make_unique<PeerFetcher>(m_manager.get());
    m_service = std::make_unique<Service>();
    // The base address is read after the start, when the server is up. A failed check in init()
    // makes Qt Test skip the test function.
    QVERIFY(m_service->start());
    Config::instance()->setApiUrl(m_service->server.baseUrl());
}

// The caller owns the label and can destroy it early by resetting the pointer, as
// staleRepliesLeaveTheLabelAlone() does. The result is null when the window is not exposed in
// time, so callers verify it before use.
std::unique_ptr<QLabel> LabelAvatarTest::shownLabel(int side)
{
    auto label = std::make_unique<QLabel>();
    label->setFixedSize(side, side);
    label->show();
    if (!QTest::qWaitForWindowExposed(label.get()))
        return nullptr;
    return label;
}

void LabelAvatarTest::memberDisplayName_data()
{
    QTest::addColumn<QJsonObject>("record");
    QTest::addColumn<QString>("name");

    const QJsonObject user{{"nickname", "用户名"}};
    QTest::newRow("own nickname first") << QJsonObject{{"nickname", "昵称"}, {"user", user}, {"email", "e@x"}} << "昵称";
    // An empty string counts as absent, so the search goes on to the next field; "then mobile"
    // checks the same for e-mail.
    QTest::newRow("then the user's nickname") << QJsonObject{{"nickname", ""}, {"user", user}, {"email", "e@x"}} << "用户名";
    QTest::newRow("then e-mail") << QJsonObject{{"email", "e@x"}, {"mobile", "139"}} << "e@x";
    QTest::newRow("then mobile") << QJsonObject{{"email", ""}, {"mobile", "139"}} << "139";
    // Values of the wrong type are passed over too: a string where an object belongs and a number
    // for the mobile. With nothing left the name is "-".
    QTest::newRow("nothing") << QJsonObject{{"user", "not an object"}, {"mobile", 139}} << "-";
    QTest::newRow("trimmed") << QJsonObject{{"nickname", "  甲 "}} << "甲";
    // Reserved names are replaced by display texts whichever field they came from: here the
    // record's own nickname, in the next row the user's.
    QTest::newRow("robot") << QJsonObject{{"nickname", "Robot"}} << "默认机器人";
    QTest::newRow("agent from the user") << QJsonObject{{"user", QJsonObject{{"nickname", "agent"}}}} << "默认客服";
    QTest::newRow("catalogue key") << QJsonObject{{"email", "i18n.typing"}} << "正在输入...";
}

void LabelAvatarTest::memberDisplayName()
{
    QFETCH(QJsonObject, record);
    QFETCH(QString, name);
    // The leading :: is needed because the test method has the same name and would hide the free
    // function.
    QCOMPARE(::memberDisplayName(record), name);
}

void LabelAvatarTest::letter_data()
{
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("letter");
    QTest::newRow("latin") << "alice" << "a";
    QTest::newRow("chinese") << "王小明" << "王";
    // This letter is a surrogate pair, two UTF-16 units, so taking the first QChar would give half
    // a character. The emoji below is two such pairs, thumb and skin tone, and must stay together.
    QTest::newRow("outside the basic plane") << "𝒜lice" << "𝒜";
    QTest::newRow("emoji with a modifier") << "👍🏽ok" << "👍🏽";
    QTest::newRow("empty") << "" << "澜";
    // Invisible marks are skipped before the letter is taken, otherwise the label would look
    // blank. A name made of nothing else gets the same fallback as an empty one.
    QTest::newRow("after a direction override") << "\u202E王小明" << "王";
    QTest::newRow("after a zero-width space") << "\u200Balice" << "a";
    QTest::newRow("only invisible marks") << "\u200B\u202E\uFEFF" << "澜";
}

// The letter is there at once, whole, whether or not a picture follows.
void LabelAvatarTest::letter()
{
    QFETCH(QString, displayName);
    QFETCH(QString, letter);
    QLabel label;
    // Starts with a pixmap, as a reused label would, so the test shows that the old picture is
    // removed.
    label.setPixmap(QPixmap(4, 4));
    // The fetcher is null and no event loop runs before the checks, so the letter has to be set
    // inside the call itself.
    loadLabelAvatar(&label, nullptr, QStringLiteral("http://127.0.0.1:1/a.png"), displayName);
    QCOMPARE(label.text(), letter);
    QVERIFY(label.pixmap().isNull());
}

void LabelAvatarTest::onlyWebAddressesAreFetched_data()
{
    QTest::addColumn<QString>("url"); // "{base}" is the plain local service, "{tls}" its https twin
    // Counts requests at both services together. "fetched" is separate because an inline picture
    // appears with 0 requests.
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("fetched");
    QTest::newRow("http") << "{base}avatars/a.png" << 1 << true;
    QTest::newRow("http, upper-case scheme") << "HTTP://127.0.0.1:{port}/avatars/a.png" << 1 << true;
    QTest::newRow("https") << "{tls}avatars/a.png" << 1 << true;
    // Resolved against the API address that init() set, so it reaches the same path as the
    // "{base}" row.
    QTest::newRow("relative, on the API base") << "avatars/a.png" << 1 << true;
    QTest::newRow("root-relative") << "/avatars/a.png" << 1 << true;
    QTest::newRow("inline") << "{inline}" << 0 << true;
    QTest::newRow("file") << "file:///etc/hostname" << 0 << false;
    QTest::newRow("ftp") << "ftp://127.0.0.1:{port}/a.png" << 0 << false;
    QTest::newRow("empty") << "" << 0 << false;
}

void LabelAvatarTest::onlyWebAddressesAreFetched()
{
    QFETCH(QString, url);
    QFETCH(int, requests);
    QFETCH(bool, fetched);
    const HttpReply picture = HttpReply::raw(200, ContactsTest::pngOf(Qt::red), "image/png");
    m_service->on("/avatars/a.png", picture);
    // Exists in every row but is started only for "{tls}"; otherwise it adds 0 to the request
    // count.
    Service tls;
    if (url.startsWith("{tls}")) {
        QVERIFY2(tls.start(true), qPrintable("TLS setup failed: " + tls.server.errorString()));
        tls.on("/avatars/a.png", picture);
        // The peer's certificate is made for this test; only the test trusts it.
        const QSslCertificate certificate = tls.server.certificate();
        // The manager is replaced in init(), so this connection ends with the current run.
        connect(m_manager.get(), &QNetworkAccessManager::sslErrors, this,
                [certificate](QNetworkReply *reply, const QList<QSslError> &errors) {
                    for (const QSslError &error : errors) {
                        // One error about a different certificate is enough to leave the errors
                        // standing, and the request then fails.
                        if (error.certificate() != certificate)
                            return;
                    }
                    reply->ignoreSslErrors(errors);
                });
        url.replace("{tls}", tls.server.baseUrl());
    }
    // Each replace() does nothing when its marker is absent, so one chain serves all rows.
    // "{inline}" becomes a data address with the PNG in Base64.
    url.replace("{base}", m_service->server.baseUrl())
        .replace("{port}", QString::number(m_service->server.port()))
        .replace("{inline}", "data:image/png;base64," + QString::fromLatin1(ContactsTest::pngOf(Qt::red).toBase64()));

    auto label = shownLabel();
    QVERIFY(label);
    loadLabelAvatar(label.get(), m_fetcher.get(), url, QStringLiteral("甲"));
    // Checked before the event loop runs again: the letter stands while the picture is on its way.
    QCOMPARE(label->text(), QStringLiteral("甲"));
    if (fetched) {
        QTRY_VERIFY(!label->pixmap().isNull());
        QCOMPARE(m_service->server.requestCount() + tls.server.requestCount(), requests);
        QCOMPARE(logLinesWith("Avatar", ""), 0);
    } else {
        // There is no event to wait for when nothing should happen, so a fixed time is given in
        // which a wrong request could arrive. A refused address leaves no "Avatar" log line
        // either.
        QTest::qWait(150);
        QCOMPARE(m_service->server.requestCount(), 0);
        QCOMPARE(label->text(), QStringLiteral("甲"));
        QVERIFY(label->pixmap().isNull());
        QCOMPARE(logLinesWith("Avatar", ""), 0);
    }
}

// A 100 by 50 picture: left half red, right half blue, so the centred crop shows both.
void LabelAvatarTest::pictureIsARoundedSquareAtThePixelRatio_data()
{
    QTest::addColumn<int>("side");
    QTest::newRow("detail avatar") << 72;
    QTest::newRow("row avatar") << 36;
}

void LabelAvatarTest::pictureIsARoundedSquareAtThePixelRatio()
{
    QFETCH(int, side);
    QImage source(100, 50, QImage::Format_ARGB32);
    source.fill(Qt::red);
    for (int y = 0; y < 50; ++y) {
        for (int x = 50; x < 100; ++x)
            source.setPixelColor(x, y, Qt::blue);
    }
    const QByteArray png = ZvTest::encoded(source);
    m_service->on("/avatars/wide.png", HttpReply::raw(200, png, "image/png"));

    auto label = shownLabel(side);
    QVERIFY(label);
    loadLabelAvatar(label.get(), m_fetcher.get(), m_service->url("/avatars/wide.png"), "甲");
    QTRY_VERIFY(!label->pixmap().isNull());

    const qreal ratio = label->devicePixelRatioF();
    const QPixmap pixmap = label->pixmap();
    // The pixmap is measured in device pixels: a side of 72 at a ratio of 1.5 gives 108.
    const int deviceSide = qRound(side * ratio);
    QCOMPARE(pixmap.devicePixelRatio(), ratio);
    QCOMPARE(pixmap.size(), QSize(deviceSide, deviceSide));
    const QImage image = pixmap.toImage();
    // Corners cut by the radius of a fifth of the side; the middle of each edge filled.
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    QCOMPARE(image.pixelColor(deviceSide - 1, deviceSide - 1).alpha(), 0);
    QCOMPARE(image.pixelColor(deviceSide / 2, 0).alpha(), 255);
    QCOMPARE(image.pixelColor(0, deviceSide / 2).alpha(), 255);
    // Just inside the radius along the diagonal: transparent for side/5, filled for a smaller one.
    const int inside = qRound(deviceSide / 5.0 * 0.2);
    // With side 72 at ratio 1 the radius is 14.4 and the arc crosses the diagonal about 4.2 pixels
    // in. Pixel 3 (14.4 * 0.2, rounded) lies outside the arc and pixel 5 (14.4 * 0.35, rounded)
    // inside it. A radius of 8 would already fill pixel 3.
    QCOMPARE(image.pixelColor(inside, inside).alpha(), 0);
    const int pastCorner = qRound(deviceSide / 5.0 * 0.35);
    QVERIFY(image.pixelColor(pastCorner, pastCorner).alpha() > 0);
    // Scaled by height and cropped in the middle: red on the left, blue on the right.
    QCOMPARE(image.pixelColor(deviceSide / 4, deviceSide / 2), QColor(Qt::red));
    // With side 72 at ratio 1 the source becomes 144 by 72 and loses 36 columns on each side, so
    // the colours meet at column 36. The samples at 18 and 54 keep clear of any blending there.
    QCOMPARE(image.pixelColor(deviceSide * 3 / 4, deviceSide / 2), QColor(Qt::blue));
}

void LabelAvatarTest::staleRepliesLeaveTheLabelAlone()
{
    m_service->on("/avatars/a.png", HttpReply::raw(200, ContactsTest::pngOf(Qt::red), "image/png"));
    m_service->on("/avatars/b.png", HttpReply::raw(200, ContactsTest::pngOf(Qt::blue), "image/png"));
    // A's answer is kept back until releaseAll(), so the labels can be reused or destroyed while
    // its download is still open.
    m_service->hold("/avatars/a.png");
    const QString a = m_service->url("/avatars/a.png");
    const QString b = m_service->url("/avatars/b.png");

    // Reused label: A's late picture does not replace B's.
    auto label = shownLabel();
    QVERIFY(label);
    loadLabelAvatar(label.get(), m_fetcher.get(), a, "甲");
    QVERIFY(m_service->server.waitForHeld(1));
    // Read by the peer, and then the fetcher hears it went out.
    QTRY_COMPARE(m_fetcher->sentPictures(), 1);
    loadLabelAvatar(label.get(), m_fetcher.get(), b, "乙");
    QTRY_VERIFY(!label->pixmap().isNull());
    // Reused for a name without picture: A's picture does not land on the letter.
    auto other = shownLabel();
    // A's download went out and runs on: the next to ask for it joins it.
    loadLabelAvatar(other.get(), m_fetcher.get(), a, "丙");
    // Still one held request: the second label joined the running download instead of starting
    // another.
    QCOMPARE(m_service->server.heldCount(), 1);
    // An empty address asks for no picture, but it must still cancel this label's wait for A.
    loadLabelAvatar(other.get(), m_fetcher.get(), QString(), "丁");
    // Destroyed label: the reply finds nobody and goes.
    auto gone = shownLabel();
    loadLabelAvatar(gone.get(), m_fetcher.get(), a, "戊");
    QCOMPARE(m_service->server.heldCount(), 1);
    gone.reset();

    // Nobody waits for A any more; its download, sent, runs to its end for no one.
    QCOMPARE(m_fetcher->downloadsInFlight(), 1);
    // From here A's reply arrives with its three former takers gone: one label shows B, one has
    // only a letter, one is destroyed.
    m_service->server.releaseAll();
    QTRY_COMPARE(m_fetcher->downloadsInFlight(), 0);
    // Leaves time for a late delivery to a label, which would otherwise go unseen by the checks
    // below.
    QTest::qWait(50);
    const QImage image = label->pixmap().toImage();
    QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2), QColor(Qt::blue));
    QVERIFY(other->pixmap().isNull());
    QCOMPARE(other->text(), QStringLiteral("丁"));
    QCOMPARE(logLinesWith("Avatar", ""), 0);
    // Every reply is released.
    QTRY_COMPARE(m_manager->findChildren<QNetworkReply *>().size(), 0);
}

void LabelAvatarTest::undecodableBodyKeepsTheLetter_data()
{
    QTest::addColumn<HttpReply>("reply");
    // Three ways to get no picture: a good status with a body that is no image, an error status,
    // and no answer at all. They must end alike, in one log line and the letter kept.
    QTest::newRow("not a picture") << HttpReply::raw(200, "<html>no</html>", "text/html");
    QTest::newRow("not found") << HttpReply::raw(404, "gone");
    QTest::newRow("connection closed") << HttpReply::closeWithoutAnswer();
}

void LabelAvatarTest::undecodableBodyKeepsTheLetter()
{
    QFETCH(HttpReply, reply);
    m_service->on("/avatars/x.png", reply);
    auto label = shownLabel();
    QVERIFY(label);
    loadLabelAvatar(label.get(), m_fetcher.get(), m_service->url("/avatars/x.png"), "甲");
    // The log line also marks the moment when the load has failed, so the label checks after it do
    // not run too early.
    QTRY_COMPARE(logLinesWith("Avatar", "头像加载失败："), 1);
    QVERIFY(label->pixmap().isNull());
    QCOMPARE(label->text(), QStringLiteral("甲"));
    QCOMPARE(logLinesWith("ContactsPage", ""), 0);
}

QTEST_MAIN(LabelAvatarTest)
#include "tst_label_avatar.moc"
