/*
 * Drives real message bubbles against a local HTTP server and checks which addresses they ask for,
 * what their avatar and picture labels show, and how the preview turns and saves a picture. A test
 * typically sets a reply handler, builds a row, then waits for a label to change; a reply made
 * with `held()` stays at the server until `releaseAll()`, which opens the moment between request
 * and answer to inspection. The save dialog and the warning box are replaced once for the whole
 * run by lambdas that read the chosen path from members and write the proposed name and the
 * warnings back. Those members, the server's handler, the theme and the shared fetcher carry over
 * between tests, so `init()` has to reset them before each one.
 */
#include "core/Config.h"
#include "core/FileDialogs.h"
#include "core/I18nManager.h"
#include "core/Theme.h"
#include "platform/MemoryCredentialStore.h"
#include "support/AnnouncingPng.h"
#include "support/CostComparison.h"
#include "support/HttpTestServer.h"
#include "support/ImageBytes.h"
#include "support/LiveHeap.h"
#include "support/OwnPeers.h"
#include "support/SettingsSandbox.h"
#include "ui/chat/BubbleFixture.h"
#include "ui/chat/BubbleWidget.h"
#include "ui/chat/MessageBubble.h"
#include "ui/chat/MessageBubbleAccess.h"
#include "ui/common/PeerFetcher.h"

#include <QDeadlineTimer>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

using namespace Zorvanta;
using namespace BubbleFixture;
using ZvTest::HttpReply;
using ZvTest::HttpTestServer;

namespace {

// The address goes in unescaped, so it must hold no quote or backslash. Percent escapes in it
// survive, because a single `arg` call does not scan the text it has just put in.
QString imageJson(const QString &url)
{
    return QStringLiteral(R"({"url":"%1"})").arg(url);
}

// Matches the whole caption, so the lookup hangs on the exact Chinese text of the dialog's
// buttons. Null when no button carries it.
QPushButton *button(QWidget *dialog, const QString &text)
{
    const auto buttons = dialog->findChildren<QPushButton *>();
    auto it = std::find_if(buttons.begin(), buttons.end(), [&](QPushButton *b) { return b->text() == text; });
    return it == buttons.end() ? nullptr : *it;
}

// The preview's picture is the label set as the scroll area's widget. Its pixmap stays null until
// the preview has decoded its own copy, which is how the tests tell a shown picture from an opened
// dialog.
QLabel *previewLabel(QWidget *dialog)
{
    auto *area = dialog->findChild<QScrollArea *>();
    return area ? qobject_cast<QLabel *>(area->widget()) : nullptr;
}

// Clicks the picture; inside the preview's own event loop runs `steps`, then closes it.
// False when no preview opened.
bool runPreview(QLabel *picture, const std::function<void(QDialog *)> &steps)
{
    // The timer below writes to this local by reference, so it has to fire before the function
    // returns.
    bool opened = false;
    // Queued before the click, because the click does not return while a preview is open: its
    // handler sits in the dialog's modal loop, and that loop is what fires this timer.
    QTimer::singleShot(0, [&opened, &steps] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        opened = true;
        // A failing check in `steps` returns only from `steps`. The guard still rejects the
        // dialog, without which the modal loop would go on and the click below would never return.
        auto close = qScopeGuard([dialog] { dialog->reject(); });
        steps(dialog);
    });
    QTest::mouseClick(picture, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // When the click opened nothing, no loop has run yet. This turn fires the timer while `opened`
    // and `steps` still exist, so it finds no dialog and leaves the result false.
    QCoreApplication::processEvents();
    return opened;
}

// Opens the picture's preview and, once it shows the picture, clicks 下载.
bool saveOnceShown(QLabel *picture)
{
    // A timeout in here leaves only the lambda: the download is not clicked and the test is marked
    // failed, yet the function still returns true because a preview did open.
    return runPreview(picture, [](QDialog *dialog) {
        QTRY_VERIFY(!previewLabel(dialog)->pixmap().isNull());
        button(dialog, QStringLiteral("下载"))->click();
    });
}

// A QLabel holds either text or a pixmap and drops one when given the other, so a non-null pixmap
// also means that the bracket text or the letter has gone.
bool showsPicture(QLabel *label)
{
    return !label->pixmap().isNull();
}

// The chat view's column as the chat page builds it: a resizable scroll area whose widget stacks
// the rows above a trailing stretch, with a text row above the ones a test adds.
struct ChatColumn
{
    QScrollArea area;
    // Owned by the scroll area once `setWidget` has run, and the layout in turn by this widget. It
    // is declared before `layout` because that member's initializer uses it.
    QWidget *rows = new QWidget;
    QVBoxLayout *layout = new QVBoxLayout(rows);

    explicit ChatColumn(const UserPtr &me)
    {
        // With this the area gives `rows` the viewport's size or its minimum size, whichever is
        // larger. A row whose hint grows gets its room this way; a fixed widget would keep its old
        // height and squeeze the row.
        area.setWidgetResizable(true);
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area.resize(700, 600);
        area.setWidget(rows);
        layout->setContentsMargins(18, 18, 18, 18);
        layout->setSpacing(12);
        // The stretch goes in before any row, since `add()` places rows relative to it.
        layout->addStretch();
        add(makeMessage(MessageType::TEXT, QStringLiteral("you"), QStringLiteral("请看这张图")), me);
    }
    MessageBubble *add(const MessagePtr &message, const UserPtr &me)
    {
        auto *row = new MessageBubble(message, me, rows);
        // Inserts just above the stretch: with the stretch and the first text row the count is 2,
        // so the next bubble goes to index 1, between them. Appending instead would put it below
        // the stretch, at the bottom of the view.
        layout->insertWidget(layout->count() - 1, row);
        return row;
    }
};

QString sizeText(const QSize &size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// What of a row is cut off, empty when nothing is: the content must be at least its size hint
// and lie inside the bubble, the time below it inside the bubble, the bubble inside the row.
QString whatIsCut(MessageBubble *row)
{
    MessageBubbleAccess in(*row);
    const QLabel *content = in.contentLabel();
    const QWidget *bubble = in.bubbleWidget();
    const QLabel *time = in.timeLabel();
    const QSize hint = content->sizeHint();
    // The checks go from the inside out and the first that fails is reported, so a content label
    // squeezed by its bubble is named as such and not as a fault of the outer boxes.
    if (content->width() < hint.width() || content->height() < hint.height())
        return QStringLiteral("content %1 under its hint %2").arg(sizeText(content->size()), sizeText(hint));
    if (!bubble->rect().contains(content->geometry()))
        return QStringLiteral("content reaches out of a bubble of %1").arg(sizeText(bubble->size()));
    // A hidden time label takes no room and is passed over. `QRect::bottom()` is the last row
    // inside the rectangle: content 40 high at y 0 ends at 39, so a time label starting at 40 is
    // below it.
    if (!time->isHidden() && (time->y() < content->geometry().bottom() || !bubble->rect().contains(time->geometry())))
        return QStringLiteral("time not below the content inside the bubble");
    // The content and time were compared in the bubble's coordinates; the bubble's own corner has
    // to be mapped to the row's before the two can be compared.
    if (!row->rect().contains(QRect(bubble->mapTo(row, QPoint(0, 0)), bubble->size())))
        return QStringLiteral("bubble reaches out of a row of %1").arg(sizeText(row->size()));
    return QString();
}

// Runs the event loop one turn at a time until `done`; bounded.
bool turnUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QTimer wake;
    // `WaitForMoreEvents` sleeps until something happens. This timer guarantees an event about
    // every 10 ms, so the deadline is looked at even when nothing else is going on.
    wake.start(10);
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // One turn per check lets a caller see the state in the very turn its condition came true,
        // before later turns bring queued layout work.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace

// Qt Test runs the private slots in their declared order: `initTestCase` once, `init` and
// `cleanup` around each data row, and a slot ending in `_data` to supply the rows of the test it
// is named after.
class BubbleMediaTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void avatarRequests_data();
    void avatarRequests();
    void imageRequests_data();
    void imageRequests();

    void avatarIsTheRoundedCentreSquare();
    void fallbackLetter_data();
    void fallbackLetter();
    void thumbnail_data();
    void thumbnail();
    void failedImage_data();
    void failedImage();
    void contentArrivingAfterLayoutGrowsTheRow_data();
    void contentArrivingAfterLayoutGrowsTheRow();
    void receiptAndThemeSwitchKeepThePicture();
    void newerPictureWins();

    void previewFitsAndTurns();
    void previewSaves_data();
    void previewSaves();
    void previewProposesABaseName_data();
    void previewProposesABaseName();
    void aProposedPictureNameFitsAndEndsInItsFormat_data();
    void aProposedPictureNameFitsAndEndsInItsFormat();
    void aTypedNameGetsThePicturesSuffixWhereItsOwnIsNoFormats_data();
    void aTypedNameGetsThePicturesSuffixWhereItsOwnIsNoFormats();
    void onlyASaveThatWroteMovesTheNextDialog();
    void downloadBeforeThePictureShows_data();
    void downloadBeforeThePictureShows();
    void aFailedPictureRefusesItsDownload();

    void picturesAreKeptAtTheSizeShown();
    void previewShowsTheWholePicture();
    void aHugePictureOpensAndTurnsInThePreviewAsASmallOneDoes();
    void bubblesShareOneDownloadAndOneShape();
    void removedBubbleLeavesItsDownloadsSent();
    void aStalledAvatarShowsTheLetterMeanwhile_data();
    void aStalledAvatarShowsTheLetterMeanwhile();
    void aFailedPictureIsAskedAgainWhenShownAfterAWhile();
    void aClickOnAPictureOnItsWayBringsItFirst();
    void aBubbleNamesItsSenderForItsAvatarAndItsPicture_data();
    void aBubbleNamesItsSenderForItsAvatarAndItsPicture();

private:
    // The base address ends in a slash, so the path's own leading one is cut: "/img/a.png" becomes
    // the base followed by "img/a.png".
    QString url(const QString &path) const { return m_server->baseUrl() + path.mid(1); }
    // The default sender makes a received row; "me" as sender makes an own one, with the user's
    // avatar and a delivery mark.
    MessagePtr imageMessage(const QString &address, const QString &sender = QStringLiteral("you")) const
    {
        return makeMessage(MessageType::IMAGE, sender, imageJson(address));
    }
    // Repeats are kept, so tests can count how often one address was asked and not just whether it
    // was.
    QStringList requestedPaths() const
    {
        QStringList paths;
        for (const auto &request : m_server->requests())
            paths << request.path;
        return paths;
    }

    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
    std::unique_ptr<HttpTestServer> m_server;
    // Holds picture.png, which the local-file rows point at, and also the saves of two preview
    // tests. It lives for the whole run, so a name used twice would let an older file pass for a
    // new save.
    QTemporaryDir m_dir;
    // The marked picture, 40 x 20, as PNG bytes. Its 2:1 shape is why a thumbnail of it comes out
    // at 240 x 120.
    QByteArray m_png;
    // Made once and not renewed by `init()`, so a field changed on it stays changed for the tests
    // that follow.
    UserPtr m_me;
    // What the replaced save dialog answers while `m_saveFolder` is empty. Left empty itself, it
    // stands for a user who cancels.
    QString m_savePath;
    // When set, it wins over `m_savePath`: the answer becomes this folder joined with whatever
    // name the bubble proposed.
    QString m_saveFolder;
    // Written only by the replaced save dialog, so a value still empty after a download click
    // shows that no path was asked for.
    QString m_proposedName;
    // One "title|text" entry for each warning box, in the order they were raised.
    QStringList m_boxes;
};

void BubbleMediaTest::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("zorvanta-bubble-media-test"));
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    // Put in place before `init()` first touches `Config::instance()`, so the configuration works
    // with a store in memory.
    Config::useCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
    m_server = std::make_unique<HttpTestServer>();
    QVERIFY(m_server->listen());
    // The same bytes serve as the default reply and as picture.png on disk. The rows with a local
    // path thus name a picture that exists and decodes, and a refusal there cannot come from a bad
    // file.
    m_png = imageBytes(markedImage(QSize(40, 20)), "PNG");
    QFile file(m_dir.filePath(QStringLiteral("picture.png")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(m_png);
    m_me = makeUser();

    MessageBubble::Prompts prompts;
    // The lambdas are handed to the class, not to one bubble, and capture this object, so they
    // answer for each bubble made in the run. The proposed name is recorded before the answer is
    // chosen, hence also when the answer is a cancel.
    prompts.saveFileName = [this](QWidget *, const QString &, const QString &proposed, const QString &) {
        m_proposedName = proposed;
        // A folder: the user takes the proposed name there.
        return m_saveFolder.isEmpty() ? m_savePath : QDir(m_saveFolder).filePath(proposed);
    };
    prompts.warn = [this](QWidget *, const QString &title, const QString &text) {
        m_boxes << title + QLatin1Char('|') + text;
    };
    MessageBubble::setPrompts(prompts);
}

void BubbleMediaTest::init()
{
    // Some tests end in the dark theme, so the light one is set again here.
    Theme::setTheme(Light);
    // Rows without a base clear this address, so it is set anew each time. Relative addresses are
    // resolved under it: "uploads/a.png" is asked as "/api/uploads/a.png".
    Config::instance()->setApiUrl(m_server->baseUrl() + QStringLiteral("api"));
    m_server->clearScript();
    m_server->clearRequests();
    // A fresh fetcher (it goes with its network manager): tests serve other pictures at the same
    // paths, and what one test kept would answer the next one's request.
    delete PeerFetcher::shared()->parent();
    // Every picture path the tests name serves the marked picture, unless a test says otherwise.
    const QByteArray png = m_png;
    m_server->setHandler([png](const ZvTest::HttpRequestRecord &request) -> std::optional<HttpReply> {
        if (request.path.endsWith(QLatin1String(".png")) || request.path.endsWith(QLatin1String("passwd")))
            return HttpReply::raw(200, png, "image/png");
        // No reply from the handler leaves the path to the server's own answer, which the rows
        // naming a missing picture rely on to fail.
        return std::nullopt;
    });
    m_savePath.clear();
    m_saveFolder.clear();
    m_proposedName.clear();
    m_boxes.clear();
}

void BubbleMediaTest::cleanup()
{
    // Downloads left behind by a failed check must not reach the next test.
    m_server->releaseAll();
    // A download goes on after its bubble is deleted and still counts as in flight, so the limit
    // is `Grace` plus five seconds and not the usual short wait.
    QTRY_COMPARE_WITH_TIMEOUT(PeerFetcher::shared()->downloadsInFlight(), 0, PeerFetcher::Grace + 5000);
}

void BubbleMediaTest::avatarRequests_data()
{
    // The avatar column holds short forms that the test expands: "data:" becomes the picture
    // inline, "file:" and "path:" the one on disk as a URL or a plain path, and "$/" the server's
    // base address.
    QTest::addColumn<bool>("withBase");
    QTest::addColumn<QString>("avatar");
    QTest::addColumn<QString>("requested"); // empty: nothing may be asked
    QTest::addColumn<bool>("picture");

    QTest::newRow("empty: the letter") << true << "" << "" << false;
    QTest::newRow("NULL: the letter") << true << "NULL" << "" << false;
    QTest::newRow("relative") << true << "uploads/a.png" << "/api/uploads/a.png" << true;
    QTest::newRow("from the root") << true << "/files/a.png" << "/files/a.png" << true;
    QTest::newRow("http") << true << "$/x.png" << "/x.png" << true;
    // The address is asked for and fails, so the request must be there and the letter must stay.
    QTest::newRow("not found") << true << "/missing.gif" << "/missing.gif" << false;
    QTest::newRow("inline data") << true << "data:" << "" << true;
    // The file exists and is a good picture, so the expected letter shows that the local address
    // itself is turned down.
    QTest::newRow("file URL of a picture") << true << "file:" << "" << false;
    QTest::newRow("blob") << true << "blob:$/x.png" << "" << false;
    QTest::newRow("other scheme") << true << "ftp://127.0.0.1/x.png" << "" << false;
    // With no base there is nothing to resolve a root path against. It must not fall back to the
    // disk, where this very path leads to a readable picture.
    QTest::newRow("absolute path, no base") << false << "path:" << "" << false;
    QTest::newRow("relative, no base") << false << "uploads/a.png" << "" << false;
}

void BubbleMediaTest::avatarRequests()
{
    QFETCH(bool, withBase);
    QFETCH(QString, avatar);
    QFETCH(QString, requested);
    QFETCH(bool, picture);

    const QString filePath = m_dir.filePath(QStringLiteral("picture.png"));
    if (avatar == QLatin1String("data:"))
        avatar = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(m_png.toBase64());
    else if (avatar == QLatin1String("file:"))
        avatar = QUrl::fromLocalFile(filePath).toString();
    else if (avatar == QLatin1String("path:"))
        avatar = filePath;
    // Base64 text has no dollar sign, so an inline picture passes through the replacement
    // unchanged.
    avatar.replace(QLatin1String("$/"), m_server->baseUrl());
    // Has to come before the row is made: a bubble works out its addresses and sends its requests
    // while it is being built.
    if (!withBase)
        Config::instance()->setApiUrl(QString());

    MessagePtr message = makeMessage(MessageType::TEXT, "you");
    message->userAvatar = avatar;
    Row row = Row::of(message, m_me);
    QLabel *label = MessageBubbleAccess(*row.bubble).avatarLabel();
    if (picture) {
        QTRY_VERIFY(showsPicture(label));
        QCOMPARE(label->text(), QString());
    } else {
        // The message is given no sender name here, so the letter is that of the fixture's default
        // message.
        QTRY_COMPARE(label->text(), QStringLiteral("N"));
        QVERIFY(!showsPicture(label));
    }
    // The letter stands while a face is on the way: wait for the request, not for the letter.
    if (requested.isEmpty()) {
        // Nothing signals a request that is not made, so the test gives a wrong one 50 ms to turn
        // up.
        QTest::qWait(50);
        QCOMPARE(requestedPaths(), QStringList());
    } else {
        // Compares the whole list, so a second request, for the same avatar or any other address,
        // fails as well.
        QTRY_COMPARE(requestedPaths(), QStringList{requested});
    }
}

void BubbleMediaTest::imageRequests_data()
{
    // The short forms are those of the avatar rows, plus "#" for the server's port, which a
    // network path needs because it carries its host but takes its scheme from the base.
    QTest::addColumn<bool>("withBase");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("requested"); // empty: nothing may be asked

    QTest::newRow("relative") << true << "uploads/a.png" << "/api/uploads/a.png";
    QTest::newRow("from the root") << true << "/files/a.png" << "/files/a.png";
    QTest::newRow("http") << true << "$/x.png" << "/x.png";
    QTest::newRow("network path") << true << "//127.0.0.1:#/n.png" << "/n.png";
    // Unlike an avatar, a message picture given inline is not shown; the row expects the bracket
    // text to stay.
    QTest::newRow("inline data") << true << "data:" << "";
    QTest::newRow("file URL of a picture") << true << "file:" << "";
    QTest::newRow("blob") << true << "blob:$/x.png" << "";
    QTest::newRow("absolute path, no base") << false << "path:" << "";
    QTest::newRow("relative, no base") << false << "uploads/a.png" << "";
}

void BubbleMediaTest::imageRequests()
{
    QFETCH(bool, withBase);
    QFETCH(QString, address);
    QFETCH(QString, requested);

    const QString filePath = m_dir.filePath(QStringLiteral("picture.png"));
    if (address == QLatin1String("data:"))
        address = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(m_png.toBase64());
    else if (address == QLatin1String("file:"))
        address = QUrl::fromLocalFile(filePath).toString();
    else if (address == QLatin1String("path:"))
        address = filePath;
    address.replace(QLatin1String("$/"), m_server->baseUrl());
    address.replace(QLatin1String("#"), QString::number(m_server->port()));
    if (!withBase)
        Config::instance()->setApiUrl(QString());

    // Own rows ask nothing for the avatar when the user has none and there is no base.
    Row row = Row::of(imageMessage(address, "me"), m_me);
    MessageBubbleAccess in(*row.bubble);
    if (requested.isEmpty()) {
        QTest::qWait(50);
        // A refused address leaves the bracket text standing. The failure text belongs to a
        // download that was tried and went wrong.
        QCOMPARE(in.contentLabel()->text(), QStringLiteral("[图片] "));
        QVERIFY(!showsPicture(in.contentLabel()));
        QVERIFY(in.imageUrl().isEmpty());
        // The own row's default avatar may be asked, and so may an earlier row's that was given
        // up after its request had left: only the picture's address matters here.
        QStringList paths = requestedPaths();
        paths.removeAll(QStringLiteral("/avatars/default_avatar.png"));
        QVERIFY2(paths.isEmpty(), qPrintable(paths.join(',')));
        return;
    }
    QTRY_VERIFY(showsPicture(in.contentLabel()));
    // Checks for presence and not for the whole list, because the own row's default avatar may
    // have been asked too.
    QVERIFY(requestedPaths().contains(requested));
}

void BubbleMediaTest::avatarIsTheRoundedCentreSquare()
{
    // Blue, red, blue in three upright bands: the centre square is all red.
    QImage bands(120, 40, QImage::Format_RGB32);
    // In a 120 x 40 picture the centre square spans x 40 to 79, exactly the band painted red
    // below.
    bands.fill(Qt::blue);
    for (int y = 0; y < 40; ++y) {
        for (int x = 40; x < 80; ++x)
            bands.setPixelColor(x, y, Qt::red);
    }
    m_server->setHandler([bytes = imageBytes(bands, "PNG")](const ZvTest::HttpRequestRecord &) {
        return std::optional<HttpReply>(HttpReply::raw(200, bytes, "image/png"));
    });
    MessagePtr message = makeMessage(MessageType::TEXT, "you");
    message->userAvatar = QStringLiteral("bands.png");
    Row row = Row::of(message, m_me);
    QLabel *label = MessageBubbleAccess(*row.bubble).avatarLabel();
    QTRY_VERIFY(showsPicture(label));

    const QImage avatar = label->pixmap().toImage();
    QCOMPARE(avatar.size(), QSize(36, 36));
    // The outer two points catch a picture squeezed whole into the square. Shrunk from 120 to 36,
    // x 2 would show source column 7 and x 33 column 110, both blue.
    for (const QPoint &point : {QPoint(18, 18), QPoint(2, 18), QPoint(33, 18)})
        QCOMPARE(avatar.pixelColor(point), QColor(Qt::red));
    // A transparent corner shows that the rounding cuts the picture itself and leaves the chat's
    // background visible there.
    QCOMPARE(avatar.pixelColor(0, 0).alpha(), 0);
    QCOMPARE(label->alignment(), Qt::AlignCenter);
}

void BubbleMediaTest::fallbackLetter_data()
{
    QTest::addColumn<bool>("own");
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<QString>("senderName");
    QTest::addColumn<QString>("letter");

    QTest::newRow("own: nickname") << true << "lily" << "" << "L";
    QTest::newRow("own: username when no nickname") << true << "" << "" << "Z";
    QTest::newRow("sender name") << false << "" << "  bob" << "B";
    // Translated at run time, so the row holds whichever language the manager is set to.
    QTest::newRow("robot: translated name")
        << false << "" << "robot" << I18nManager::translateDisplayName("robot").left(1).toUpper();
    // The thumb and its skin tone are two code points and four UTF-16 units that show as one sign.
    // Taking the first unit would leave half a surrogate pair.
    QTest::newRow("an emoji whole") << false << "" << "👍🏽 ok" << "👍🏽";
    QTest::newRow("markup is a letter") << false << "" << "<b>x</b>" << "<";
    QTest::newRow("nothing") << false << "" << "" << "?";
    // The override has no shape of its own. Taken as the letter it would leave the avatar blank,
    // so the first visible character counts.
    QTest::newRow("after a direction override") << false << "" << "\u202Emallory" << "M";
    QTest::newRow("own, after a zero-width space") << true << "\u200Blily" << "" << "L";
    // With the invisible marks skipped nothing is left, so the row falls back to the same question
    // mark as an empty name.
    QTest::newRow("only invisible marks") << false << "" << "\u200B\u202E" << "?";
}

void BubbleMediaTest::fallbackLetter()
{
    QFETCH(bool, own);
    QFETCH(QString, nickname);
    QFETCH(QString, senderName);
    QFETCH(QString, letter);

    // A user of its own, since the nickname and avatar set here must not reach the shared `m_me`.
    UserPtr me = makeUser();
    me->nickname = nickname;
    // The default handler serves no ".jpg", so whichever side the row is on, no picture comes to
    // cover the letter.
    me->avatar = QStringLiteral("/missing.jpg");
    MessagePtr message = makeMessage(MessageType::TEXT, own ? "me" : "you");
    message->userName = senderName;
    message->userAvatar = QStringLiteral("/missing.jpg");
    Row row = Row::of(message, me);
    QLabel *label = MessageBubbleAccess(*row.bubble).avatarLabel();
    QTRY_COMPARE(label->text(), letter);
    // Plain text keeps a letter such as "<" from being read as the start of markup, which a label
    // left to detect its format might do.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QVERIFY(!label->isHidden());
}

void BubbleMediaTest::thumbnail_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("thumbnail");
    // The picture is scaled to fit a 240 x 240 box by the smaller of the two ratios: 240 / 1000 =
    // 0.24 against 240 / 500 = 0.48, so 1000 x 500 becomes 240 x 120.
    QTest::newRow("wide, PNG") << QSize(1000, 500) << QByteArray("PNG") << QSize(240, 120);
    // The ratio may be above one: 240 / 100 = 2.4 enlarges both sides to 240.
    QTest::newRow("small, enlarged") << QSize(100, 100) << QByteArray("PNG") << QSize(240, 240);
    QTest::newRow("tall, JPEG") << QSize(300, 600) << QByteArray("JPEG") << QSize(120, 240);
}

void BubbleMediaTest::thumbnail()
{
    QFETCH(QSize, picture);
    QFETCH(QByteArray, format);
    QFETCH(QSize, thumbnail);
    m_server->setHandler([bytes = imageBytes(markedImage(picture), format)](const ZvTest::HttpRequestRecord &) {
        // Neither the content type nor the suffixless path tells the format, so it has to be
        // recognised from the bytes.
        return std::optional<HttpReply>(HttpReply::raw(200, bytes, "application/octet-stream"));
    });
    Row row = Row::of(imageMessage(QStringLiteral("uploads/p")), m_me);
    MessageBubbleAccess in(*row.bubble);
    QLabel *content = in.contentLabel();
    // No event has been processed since the row was built, so this sees the text it starts with,
    // even though the server answers at once.
    QCOMPARE(content->text(), QStringLiteral("[图片] "));
    QTRY_VERIFY(showsPicture(content));

    QCOMPARE(content->pixmap().size(), thumbnail);
    // Equal minimum and maximum sizes fix the label at the thumbnail's size, so a layout can
    // neither stretch nor squeeze it.
    QCOMPARE(content->minimumSize(), thumbnail);
    QCOMPARE(content->maximumSize(), thumbnail);
    QCOMPARE(content->text(), QString());
    QCOMPARE(content->cursor().shape(), Qt::PointingHandCursor);
    // The JPEG row has no alpha channel of its own, so the transparent corner must come from the
    // shaping.
    QCOMPARE(content->pixmap().toImage().pixelColor(0, 0).alpha(), 0);
    QCOMPARE(in.imageUrl(), m_server->baseUrl() + QStringLiteral("api/uploads/p"));
    // No bubble is painted around the picture.
    QCOMPARE(in.bubbleWidget()->m_fillColor.alpha(), 0);
    QCOMPARE(in.bubbleWidget()->m_borderColor.alpha(), 0);
    QCOMPARE(in.bubbleWidget()->m_tailSide, 0);
}

void BubbleMediaTest::failedImage_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::newRow("not found") << HttpReply::raw(404, "no", "text/plain");
    QTest::newRow("no picture") << HttpReply::raw(200, "not a picture at all", "image/png");
    // The bytes begin as a good picture and then stop, so showing the part that came would be
    // wrong.
    QTest::newRow("cut short") << HttpReply::cutMidBody(m_png);
    // Refused from its header alone, before any pixel is decoded.
    QTest::newRow("announces 30000 x 30000") << HttpReply::raw(200, ZvTest::announcingPng(30000, 30000), "image/png");
}

void BubbleMediaTest::failedImage()
{
    QFETCH(HttpReply, reply);
    // Only the picture's address gets the bad reply; an avatar request goes to the server's own
    // answer.
    m_server->setHandler([reply](const ZvTest::HttpRequestRecord &request) -> std::optional<HttpReply> {
        if (request.path == QLatin1String("/api/broken"))
            return reply;
        return std::nullopt;
    });
    Row row = Row::of(imageMessage(QStringLiteral("broken")), m_me);
    MessageBubbleAccess in(*row.bubble);
    QLabel *content = in.contentLabel();
    QTRY_COMPARE(content->text(), QStringLiteral("[图片加载失败]"));
    QVERIFY(!showsPicture(content));
    QCOMPARE(content->cursor().shape(), Qt::ArrowCursor);
    // The address is dropped with the failure, and the click further down then has no picture to
    // open.
    QCOMPARE(in.imageUrl(), QString());

    // The window is really shown before the click, so that a preview not opening is due to the
    // failed picture and not to a hidden label.
    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    QVERIFY(!runPreview(content, [](QDialog *) {}));
}

void BubbleMediaTest::contentArrivingAfterLayoutGrowsTheRow_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<int>("theme");
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QSize>("thumbnail");      // empty: the failure text
    QTest::addColumn<bool>("pictureBefore");  // an earlier rendering showed a picture

    // 320 x 200 fits the 240 box at a ratio of 0.75, which gives the 240 x 150 the picture rows
    // expect.
    const HttpReply photo = HttpReply::raw(200, imageBytes(markedImage(QSize(320, 200)), "PNG"), "image/png");
    const HttpReply missing = HttpReply::raw(404, "no", "text/plain");
    QTest::newRow("picture, received") << "you" << int(Light) << photo << QSize(240, 150) << false;
    QTest::newRow("picture, own, dark") << "me" << int(Dark) << photo << QSize(240, 150) << false;
    QTest::newRow("failure, received, dark") << "you" << int(Dark) << missing << QSize() << false;
    QTest::newRow("failure, own") << "me" << int(Light) << missing << QSize() << false;
    // An earlier picture has fixed the label at the thumbnail's size. This row checks that the
    // failure text which replaces it is freed from that size again.
    QTest::newRow("failure after a picture") << "you" << int(Light) << missing << QSize() << true;
}

void BubbleMediaTest::contentArrivingAfterLayoutGrowsTheRow()
{
    QFETCH(QString, sender);
    QFETCH(int, theme);
    QFETCH(HttpReply, reply);
    QFETCH(QSize, thumbnail);
    QFETCH(bool, pictureBefore);
    Theme::setTheme(ThemeType(theme));
    m_server->setHandler([reply, png = m_png](const ZvTest::HttpRequestRecord &request) -> std::optional<HttpReply> {
        // Held, so that the row can be shown and laid out around its bracket text before the
        // content lands.
        if (request.path == QLatin1String("/api/late.png"))
            return HttpReply(reply).held();
        if (request.path == QLatin1String("/api/early.png"))
            return HttpReply::raw(200, png, "image/png");
        return std::nullopt;
    });
    ChatColumn column(m_me);
    MessagePtr message = imageMessage(pictureBefore ? QStringLiteral("early.png") : QStringLiteral("late.png"), sender);
    message->createdAt = QDateTime::currentDateTime();
    MessageBubble *row = column.add(message, m_me);
    MessageBubbleAccess in(*row);
    QLabel *content = in.contentLabel();
    column.area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&column.area));
    if (pictureBefore) {
        QTRY_VERIFY(showsPicture(content));
        // The new content goes into a copy, which leaves the message that the row was built from
        // as it was.
        auto changed = MessagePtr::create(*message);
        changed->setContent(imageJson(QStringLiteral("late.png")));
        row->updateMessage(changed);
    }
    // The late request must have reached the server before the hints are read, or an earlier
    // rendering could still be on screen.
    QVERIFY(m_server->waitForHeld(1));
    // Laid out around the bracket text first.
    QTRY_COMPARE(whatIsCut(row), QString());
    QCOMPARE(content->text(), QStringLiteral("[图片] "));
    // Both hints are taken while the bracket text shows. They are the starting point that the
    // growth is measured from below.
    const QSize rowHint = row->sizeHint();
    const QSize bubbleHint = in.bubbleWidget()->sizeHint();

    m_server->releaseAll();
    const bool picture = thumbnail.isValid();
    // Turned by hand and not with `QTRY_VERIFY`, because the hints below must be read in the turn
    // the content arrives, before the layout has had time to catch up by itself.
    QVERIFY(turnUntil([&] { return picture ? showsPicture(content) : content->text() != QStringLiteral("[图片] "); }));
    if (picture)
        QCOMPARE(content->pixmap().size(), thumbnail);
    else
        QCOMPARE(content->text(), QStringLiteral("[图片加载失败]"));
    // In the turn the content lands, the row already asks for room for it and the time below:
    // its size hint follows its bubble's.
    const int footer = in.timeLabel()->sizeHint().height();
    QVERIFY(in.bubbleWidget()->sizeHint().height() >= content->sizeHint().height() + footer);
    // The row must grow by exactly what its bubble grows. If the bubble's hint went from 40 to
    // 190, a row that asked for 70 before must now ask for 220.
    QCOMPARE(row->sizeHint().height(), rowHint.height() + in.bubbleWidget()->sizeHint().height() - bubbleHint.height());
    // In width it covers the bubble, whose growth a wider name above it may hide.
    const QMargins around = in.mainLayout()->contentsMargins();
    // Adds up what stands side by side in the row: left margin, avatar, spacing, bubble and right
    // margin. A lower bound is enough here, since the name above may need more.
    QVERIFY(row->sizeHint().width() >= around.left() + in.avatarLabel()->width() + in.mainLayout()->spacing()
                                           + in.bubbleWidget()->sizeHint().width() + around.right());

    // The column gives it that room.
    QTRY_COMPARE(whatIsCut(row), QString());
    QVERIFY(row->height() >= row->sizeHint().height());
    if (picture)
        return;
    // The text has a box of its own size, not the picture's, in the theme's text colour.
    QCOMPARE(content->size(), content->sizeHint());
    // A label still fixed at the width of an earlier 240-wide thumbnail would fail here.
    QVERIFY(content->width() < 240);
    const QString sheet = content->styleSheet();
    // The colour is read from the current theme, so the dark row also checks that the failure text
    // is not left in the light theme's colour.
    QVERIFY2(sheet.contains(QStringLiteral("color: %1;").arg(Theme::primaryTextColor())), qPrintable(sheet));
    QVERIFY(sheet.contains(QLatin1String("padding: 10px 14px;")));
}

void BubbleMediaTest::receiptAndThemeSwitchKeepThePicture()
{
    // The picture is served once; every later download of it fails.
    int served = 0;
    m_server->setHandler([png = m_png, &served](const ZvTest::HttpRequestRecord &request) -> std::optional<HttpReply> {
        // The counter moves only for this address. The first request gets the picture and a second
        // one would get a 500, turning an unneeded reload into a visible failure.
        if (request.path == QLatin1String("/api/again.png"))
            return served++ == 0 ? HttpReply::raw(200, png, "image/png") : HttpReply::raw(500, "gone", "text/plain");
        if (request.path == QLatin1String("/api/later.png"))
            return HttpReply::raw(200, png, "image/png");
        return std::nullopt;
    });
    MessagePtr message = imageMessage(QStringLiteral("again.png"), QStringLiteral("me"));
    message->status = MessageStatus::SENT;
    Row row = Row::of(message, m_me);
    MessageBubbleAccess in(*row.bubble);
    QLabel *content = in.contentLabel();
    QTRY_VERIFY(showsPicture(content));
    // A pixmap's cache key stays with it and its copies, and a newly made pixmap gets another.
    // Comparing keys therefore tells whether the picture was replaced by an equal-looking one.
    const qint64 picture = content->pixmap().cacheKey();
    QCOMPARE(in.statusLabel()->text(), QStringLiteral("✓"));

    message->status = MessageStatus::READ;
    // The same message object comes back with its status changed and its content as before, so
    // only the mark has to be redrawn.
    row.bubble->updateMessage(message);
    QCOMPARE(in.statusLabel()->text(), QStringLiteral("✓✓"));
    Theme::setTheme(Dark);
    // A picture asked for after both arrives after anything they would have asked for.
    Row later = Row::of(imageMessage(QStringLiteral("later.png")), m_me);
    QTRY_VERIFY(showsPicture(MessageBubbleAccess(*later.bubble).contentLabel()));
    // A count of one rules out a reload that was started and then ignored, which the unchanged
    // pixmap alone would not show.
    QCOMPARE(requestedPaths().count(QStringLiteral("/api/again.png")), 1);
    QCOMPARE(content->pixmap().cacheKey(), picture);
    QVERIFY(!in.imageUrl().isEmpty());
    QCOMPARE(in.bubbleWidget()->m_fillColor, QColor(Qt::transparent));
    QCOMPARE(in.statusLabel()->text(), QStringLiteral("✓✓"));
}

void BubbleMediaTest::newerPictureWins()
{
    // The first address is held; the message then changes to a second, which arrives at once.
    m_server->setHandler([png = m_png](const ZvTest::HttpRequestRecord &request) -> std::optional<HttpReply> {
        // 30 x 60 gives a 120 x 240 thumbnail and the second picture one of 240 x 120, so the size
        // alone tells which of them is on screen.
        if (request.path == QLatin1String("/api/first.png"))
            return HttpReply::raw(200, imageBytes(markedImage(QSize(30, 60)), "PNG"), "image/png").held();
        if (request.path == QLatin1String("/api/second.png"))
            return HttpReply::raw(200, png, "image/png");
        return std::nullopt;
    });
    MessagePtr message = imageMessage(QStringLiteral("first.png"));
    Row row = Row::of(message, m_me);
    MessageBubbleAccess in(*row.bubble);
    // The first download has to be under way before the message changes; otherwise there would be
    // no late answer to ignore.
    QVERIFY(m_server->waitForHeld(1));
    auto changed = MessagePtr::create(*message);
    changed->setContent(imageJson(QStringLiteral("second.png")));
    row.bubble->updateMessage(changed);
    QTRY_COMPARE(in.contentLabel()->pixmap().size(), QSize(240, 120));
    QCOMPARE(in.imageUrl(), m_server->baseUrl() + QStringLiteral("api/second.png"));

    // The first picture was asked for a rendering that is gone: it never lands.
    m_server->releaseAll();
    // A picture that must not land gives no signal, so the released reply gets 100 ms to do its
    // harm.
    QTest::qWait(100);
    QCOMPARE(in.contentLabel()->pixmap().size(), QSize(240, 120));
    QCOMPARE(in.imageUrl(), m_server->baseUrl() + QStringLiteral("api/second.png"));
}

void BubbleMediaTest::previewFitsAndTurns()
{
    Row row = Row::of(imageMessage(QStringLiteral("p.png")), m_me);
    MessageBubbleAccess in(*row.bubble);
    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    QTRY_VERIFY(showsPicture(in.contentLabel()));

    const bool opened = runPreview(in.contentLabel(), [](QDialog *dialog) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("图片预览"));
        QCOMPARE(dialog->size(), QSize(900, 700));
        QLabel *label = previewLabel(dialog);
        QVERIFY(label);
        QVERIFY(button(dialog, QStringLiteral("旋转")) && button(dialog, QStringLiteral("下载")));
        QCOMPARE(button(dialog, QStringLiteral("旋转"))->height(), 32);
        const QSize viewport = dialog->findChild<QScrollArea *>()->viewport()->size();
        // A small picture is enlarged to fit, keeping its 2:1 shape.
        QTRY_VERIFY(label->pixmap().width() > 40);
        const QSize fitted = label->pixmap().size();
        // A fitted picture touches the viewport on at least one pair of sides; the 2:1 check below
        // allows two pixels for rounding.
        QVERIFY(fitted.width() == viewport.width() || fitted.height() == viewport.height());
        QVERIFY(qAbs(fitted.width() - 2 * fitted.height()) <= 2);

        button(dialog, QStringLiteral("旋转"))->click();
        // Read straight after the click with no waiting: the turn is done within the button's
        // handler.
        const QSize turned = label->pixmap().size();
        QVERIFY(qAbs(2 * turned.width() - turned.height()) <= 2);
        // The viewport is wider than it is high, so a picture standing upright after the turn is
        // limited by the height.
        QCOMPARE(turned.height(), viewport.height());
    });
    QVERIFY(opened);
    // The bubble's picture is not turned with the dialog's.
    QCOMPARE(in.contentLabel()->pixmap().size(), QSize(240, 120));
}

void BubbleMediaTest::previewSaves_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("turns");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("size");
    // `red` and `blue` are points in the saved picture, after its turns, where those colours must
    // be found.
    QTest::addColumn<QPoint>("red");
    QTest::addColumn<QPoint>("blue");
    QTest::addColumn<bool>("original"); // the served bytes themselves
    QTest::addColumn<QByteArray>("served");

    // One turn goes clockwise: point (x, y) of the 40 x 20 picture moves to (19 - y, x). Red at
    // (5, 5) thus comes to (14, 5), beside the (15, 5) looked at here.
    QTest::newRow("png, one turn") << "turned.png" << 1 << QByteArray("png") << QSize(20, 40)
                                   << QPoint(15, 5) << QPoint(5, 5) << false << QByteArray("png");
    // With no suffix at all, the file is expected at the name exactly as typed. A further suffix
    // is added where the typed one is no picture format, which another test covers.
    QTest::newRow("no suffix: png") << "plain" << 0 << QByteArray("png") << QSize(40, 20)
                                    << QPoint(5, 5) << QPoint(30, 15) << true << QByteArray("png");
    QTest::newRow("jpg, two turns") << "half.jpg" << 2 << QByteArray("jpeg") << QSize(40, 20)
                                    << QPoint(35, 15) << QPoint(5, 5) << false << QByteArray("png");
    // Not turned, yet not the served bytes: a PNG saved under a JPEG suffix has to be encoded
    // anew.
    QTest::newRow("jpg, upright") << "upright.jpg" << 0 << QByteArray("jpeg") << QSize(40, 20)
                                  << QPoint(5, 5) << QPoint(30, 15) << false << QByteArray("png");
    // Four turns bring the picture back upright, so the served bytes are right again and must be
    // written as they came.
    QTest::newRow("png, four turns") << "whole.png" << 4 << QByteArray("png") << QSize(40, 20)
                                     << QPoint(5, 5) << QPoint(30, 15) << true << QByteArray("png");
    // Three turns clockwise equal one the other way: (x, y) goes to (y, 39 - x), which takes red
    // from (5, 5) to (5, 34).
    QTest::newRow("webp, three turns") << "back.webp" << 3 << QByteArray("webp") << QSize(20, 40)
                                       << QPoint(5, 35) << QPoint(15, 5) << false << QByteArray("png");
    // Qt's own PNG encoding would come out the same encoded anew; a JPEG would not.
    QTest::newRow("jpeg untouched, as it came") << "same.jpg" << 0 << QByteArray("jpeg") << QSize(40, 20) << QPoint(5, 5)
                                                << QPoint(30, 15) << true << QByteArray("jpeg");
    QTest::newRow("no path chosen") << "" << 1 << QByteArray() << QSize() << QPoint() << QPoint() << false << QByteArray("png");
    QTest::newRow("a folder that is not there") << "missing/p.png" << 0 << QByteArray() << QSize() << QPoint()
                                                << QPoint() << false << QByteArray("png");
}

void BubbleMediaTest::previewSaves()
{
    QFETCH(QString, fileName);
    QFETCH(int, turns);
    QFETCH(QByteArray, format);
    QFETCH(QSize, size);
    QFETCH(QPoint, red);
    QFETCH(QPoint, blue);
    QFETCH(bool, original);
    QFETCH(QByteArray, served);

    const QByteArray bytes = served == "png" ? m_png : imageBytes(markedImage(QSize(40, 20)), "JPEG");
    const QString name = served == "png" ? QStringLiteral("p.png") : QStringLiteral("p.jpg");
    m_server->setHandler([bytes](const ZvTest::HttpRequestRecord &) {
        return std::optional<HttpReply>(HttpReply::raw(200, bytes, "image/png"));
    });
    QTemporaryDir folder;
    // An empty path is the answer of a cancelled dialog; nothing may be written and no box may
    // appear.
    m_savePath = fileName.isEmpty() ? QString() : folder.filePath(fileName);
    Row row = Row::of(imageMessage(name), m_me);
    QLabel *content = MessageBubbleAccess(*row.bubble).contentLabel();
    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    QTRY_VERIFY(showsPicture(content));

    QVERIFY(runPreview(content, [turns](QDialog *dialog) {
        QTRY_VERIFY(!previewLabel(dialog)->pixmap().isNull());
        for (int i = 0; i < turns; ++i)
            button(dialog, QStringLiteral("旋转"))->click();
        button(dialog, QStringLiteral("下载"))->click();
    }));
    // Holds for the cancelled row too, because the name is proposed before the user answers.
    QCOMPARE(m_proposedName, name);
    // The rows without a format are the two in which no file may appear.
    if (format.isEmpty()) {
        // A refusal is told once the save has run off the window's thread.
        if (fileName.isEmpty())
            QTest::qWait(100);
        else
            QTRY_VERIFY(!m_boxes.isEmpty());
        QVERIFY(QDir(folder.path()).isEmpty());
        if (fileName.isEmpty()) {
            QCOMPARE(m_boxes, QStringList());
            return;
        }
        // The box names the path and why.
        QCOMPARE(m_boxes.size(), 1);
        const QString told = QStringLiteral("保存失败|图片未能保存到: %1\n原因: ").arg(m_savePath);
        // The text must go on after the cause label, so an empty reason fails.
        QVERIFY2(m_boxes.first().startsWith(told) && m_boxes.first().size() > told.size(), qPrintable(m_boxes.first()));
        return;
    }
    // Written off the window's thread, and in place only once whole.
    QTRY_VERIFY(QFile::exists(m_savePath));
    QCOMPARE(m_boxes, QStringList());
    QFile file(m_savePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Compared both ways: rows marked false require the bytes to differ, which proves that a turn
    // or a change of format really was encoded.
    QCOMPARE(file.readAll() == bytes, original);
    QImageReader reader(m_savePath);
    QCOMPARE(reader.format(), format);
    const QImage saved = reader.read();
    QCOMPARE(saved.size(), size);
    // JPEG and WebP may shift colours a little, so each channel may be off by up to 59.
    const auto near = [](const QColor &a, const QColor &b) {
        return qAbs(a.red() - b.red()) < 60 && qAbs(a.green() - b.green()) < 60 && qAbs(a.blue() - b.blue()) < 60;
    };
    QVERIFY(near(saved.pixelColor(red), Qt::red));
    QVERIFY(near(saved.pixelColor(blue), Qt::blue));
    // Beyond the sampled points, the picture turned four times must match the original pixel for
    // pixel. Both are brought to one pixel format first, as a difference in format alone would
    // make equal pictures compare unequal.
    if (turns == 4)
        QCOMPARE(QImage(m_savePath).convertToFormat(QImage::Format_RGB32), markedImage(QSize(40, 20)));
}

void BubbleMediaTest::previewProposesABaseName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("proposed");
    QTest::newRow("plain") << "/img/photo.jpg" << "photo.jpg";
    QTest::newRow("suffix in capitals") << "/img/photo.JPEG" << "photo.JPEG";
    // Decoded, the path ends in "../../etc/passwd". Only the part after the last slash is kept,
    // and as it has no suffix the picture's ".png" is added.
    QTest::newRow("encoded climb") << "/img/%2E%2E%2F%2E%2E%2Fetc%2Fpasswd" << "passwd.png";
    // Backslashes count as separators too, so the climb is cut off even where the system does not
    // treat them as such.
    QTest::newRow("climb with backslashes") << "/img/..%5C..%5Cevil.png" << "evil.png";
    // The leading dot is dropped, since a file named with one would be hidden on Unix-like
    // systems.
    QTest::newRow("dot file") << "/img/.bashrc.png" << "bashrc.png";
    // Dropping the leading dots of "...png" leaves "png", a name without a suffix, which then gets
    // ".png".
    QTest::newRow("only dots") << "/img/...png" << "png.png";
    // A path ending in a slash has no last part, so a stock name is proposed.
    QTest::newRow("folder") << "/img/x.png/" << "image.png";
    // Shown as "cute...exe.png" by the override; it ends in ".exe", which no picture is written as.
    QTest::newRow("newline, ESC and a direction override") << "/img/cute%E2%80%AEgnp.exe%0A%1B"
                                                            << "cutegnp.exe.png";
    // The isolates, the direction marks and the zero-width space are all removed, including the
    // mark after the suffix, which would otherwise keep ".png" from being the end of the name.
    QTest::newRow("isolates, marks and zero widths") << "/img/%E2%81%A6a%E2%80%8Eb%E2%80%8B%E2%81%A9.png%E2%80%8F"
                                                     << "ab.png";
    QTest::newRow("a suffix no picture is written as") << "/img/report.svg" << "report.svg.png";
}

void BubbleMediaTest::previewProposesABaseName()
{
    QFETCH(QString, path);
    QFETCH(QString, proposed);
    Row row = Row::of(imageMessage(url(path)), m_me);
    QLabel *content = MessageBubbleAccess(*row.bubble).contentLabel();
    // Answers each path with the picture, because names such as "report.svg" get none from the
    // default handler.
    m_server->setHandler([png = m_png](const ZvTest::HttpRequestRecord &) {
        return std::optional<HttpReply>(HttpReply::raw(200, png, "image/png"));
    });
    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    QTRY_VERIFY(showsPicture(content));
    // `m_savePath` is empty here, so the dialog is answered as cancelled: only the proposed name
    // matters and nothing is written.
    QVERIFY(runPreview(content, [](QDialog *dialog) { button(dialog, QStringLiteral("下载"))->click(); }));
    QCOMPARE(m_proposedName, proposed);
    // Asked of the function directly: a name of dots alone leaves nothing, so the fallback given
    // as second argument is used.
    QCOMPARE(MessageBubbleAccess::proposedSaveName(QStringLiteral(".."), QStringLiteral("x")), QStringLiteral("x"));
}

void BubbleMediaTest::aProposedPictureNameFitsAndEndsInItsFormat_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    // 300 bytes, over the 255 a file system takes.
    const QString minutes = QStringLiteral("会议纪要").repeated(25);
    QTest::newRow("a 300-byte name") << minutes + QStringLiteral(".png") << QByteArray("png") << minutes.left(20)
                                     << QStringLiteral(".png");
    QTest::newRow("a 300-byte name of a JPEG with another suffix")
        << minutes + QStringLiteral(".txt") << QByteArray("jpeg") << minutes.left(20) << QStringLiteral(".jpg");
    // The dot after the "a" does not turn the long rest into a suffix to be kept whole. It is cut
    // like any long name, and the expected end shows the cut falling between characters.
    QTest::newRow("a long suffix is part of the name") << QStringLiteral("a.") + minutes << QByteArray("png")
                                                         << QStringLiteral("a.会议") << QStringLiteral("纪要.png");
    // "16" is no picture format, so it counts as part of the name and the real suffix follows it.
    // An empty `end` matches any name, which leaves `start` to carry the whole expected one.
    QTest::newRow("a dated name of a JPEG") << QStringLiteral("meeting 12.16") << QByteArray("jpeg")
                                            << QStringLiteral("meeting 12.16.jpg") << QString();
    QTest::newRow("a dated name of a PNG") << QStringLiteral("meeting 12.16") << QByteArray("png")
                                           << QStringLiteral("meeting 12.16.png") << QString();
    // A suffix that already fits the format is kept in the case it was written in.
    QTest::newRow("a JPEG named as one") << QStringLiteral("photo.JPG") << QByteArray("jpeg")
                                         << QStringLiteral("photo.JPG") << QString();
}

// The name proposed for a picture, taken as it is, saves the picture: it fits a file system
// and ends in a suffix the picture is written as, its own format's where it had none.
void BubbleMediaTest::aProposedPictureNameFitsAndEndsInItsFormat()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    QFETCH(QString, start);
    QFETCH(QString, end);
    const QByteArray served = imageBytes(markedImage(QSize(40, 20)), format.constData());
    m_server->setHandler([served](const ZvTest::HttpRequestRecord &) {
        return std::optional<HttpReply>(HttpReply::raw(200, served, "application/octet-stream"));
    });
    QTemporaryDir folder;
    // Makes the replaced dialog accept the proposed name as it is, inside this folder.
    m_saveFolder = folder.path();
    // The name is percent-encoded as a whole, so its Chinese characters and spaces travel in a
    // valid address and the bubble has to decode them.
    Row row = Row::of(imageMessage(url(QStringLiteral("/img/") + QString::fromLatin1(QUrl::toPercentEncoding(name)))), m_me);
    QLabel *content = MessageBubbleAccess(*row.bubble).contentLabel();
    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    QTRY_VERIFY(showsPicture(content));
    QVERIFY(saveOnceShown(content));

    QVERIFY2(m_proposedName.startsWith(start) && m_proposedName.endsWith(end), qPrintable(m_proposedName));
    // The limit is in bytes and not in characters, hence the name in its encoded form: 100 Chinese
    // characters already take 300 bytes in UTF-8.
    QVERIFY2(QFile::encodeName(m_proposedName).size() <= 255, qPrintable(m_proposedName));
    const QString saved = folder.filePath(m_proposedName);
    // Either a file or a warning ends the wait, so a failed save is reported by its box in the
    // next check and not by a timeout.
    QTRY_VERIFY2(QFile::exists(saved) || !m_boxes.isEmpty(), qPrintable(saved));
    QCOMPARE(m_boxes, QStringList());
    QImageReader reader(saved);
    QCOMPARE(reader.format(), format);
    QCOMPARE(reader.read().size(), QSize(40, 20));
    // Untouched and in its own format: written as it came.
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), served);
}

void BubbleMediaTest::aTypedNameGetsThePicturesSuffixWhereItsOwnIsNoFormats_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("format"); // the picture's own
    QTest::addColumn<QString>("savedAs");
    QTest::newRow("a dated name of a JPEG") << "meeting 12.16" << QByteArray("jpeg") << "meeting 12.16.jpg";
    QTest::newRow("a dated name of a PNG") << "meeting 12.16" << QByteArray("png") << "meeting 12.16.png";
    QTest::newRow("a program's suffix") << "p.exe" << QByteArray("png") << "p.exe.png";
    // 245 bytes: it fits a file system as typed, not with the suffix.
    const QString minutes = QStringLiteral("会议纪要").repeated(20);
    // The typed name has 240 + 5 = 245 bytes. The expected one has 240 + 4 + 4 = 248: the last
    // digit of ".2016" is given up and ".jpg" follows.
    QTest::newRow("a long name cut for the suffix") << minutes + QStringLiteral(".2016") << QByteArray("jpeg")
                                                    << minutes + QStringLiteral(".201.jpg");
}

// A name the user types whose suffix is no format a picture is written in is saved with the
// picture's own suffix added, as it came, and nothing is written at the name as typed.
void BubbleMediaTest::aTypedNameGetsThePicturesSuffixWhereItsOwnIsNoFormats()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, format);
    QFETCH(QString, savedAs);
    const QByteArray served = imageBytes(markedImage(QSize(40, 20)), format.constData());
    m_server->setHandler([served](const ZvTest::HttpRequestRecord &) {
        return std::optional<HttpReply>(HttpReply::raw(200, served, "application/octet-stream"));
    });
    QTemporaryDir folder;
    m_savePath = folder.filePath(typed);
    // The address says ".png" even in the JPEG rows, so the added suffix has to come from the
    // format of the bytes.
    Row row = Row::of(imageMessage(QStringLiteral("p.png")), m_me);
    QLabel *content = MessageBubbleAccess(*row.bubble).contentLabel();
    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    QTRY_VERIFY(showsPicture(content));
    QVERIFY(saveOnceShown(content));

    // The save has ended once it is told: a written one moves the next dialog, a failed one a box.
    const QString there = QDir(folder.path()).absolutePath();
    QTRY_VERIFY(FileDialogs::saveFolder() == there || !m_boxes.isEmpty());
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join(QLatin1Char('\n'))));
    // Hidden files are listed too, so neither a file at the typed name nor a leftover from the
    // writing can go unnoticed.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{savedAs});
    QFile file(folder.filePath(savedAs));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), served);
}

// A save whose picture could not be written (there, a folder stands at the chosen path) does
// not become where the next save dialog opens; one that wrote does.
void BubbleMediaTest::onlyASaveThatWroteMovesTheNextDialog()
{
    QTemporaryDir before;
    // Gives the dialogs a known folder to start from, so the failed save below has something it
    // could wrongly replace.
    FileDialogs::savedTo(before.filePath(QStringLiteral("earlier.png")));
    QTemporaryDir folder;
    // A folder already has this name, so the write fails only after a path has been chosen in the
    // ordinary way.
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("taken.png")));
    Row row = Row::of(imageMessage(QStringLiteral("p.png")), m_me);
    QLabel *content = MessageBubbleAccess(*row.bubble).contentLabel();
    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    QTRY_VERIFY(showsPicture(content));
    // Used twice on the same bubble, each time with the path that `m_savePath` holds at that
    // moment.
    const auto save = [&] {
        return runPreview(content, [](QDialog *dialog) {
            QTRY_VERIFY(!previewLabel(dialog)->pixmap().isNull());
            button(dialog, QStringLiteral("下载"))->click();
        });
    };

    m_savePath = folder.filePath(QStringLiteral("taken.png"));
    QVERIFY(save());
    // The box marks the end of the failed save; only after it can the unchanged folder be trusted
    // as the result.
    QTRY_COMPARE(m_boxes.size(), 1);
    QCOMPARE(FileDialogs::saveFolder(), QDir(before.path()).absolutePath());

    m_savePath = folder.filePath(QStringLiteral("kept.png"));
    QVERIFY(save());
    QTRY_VERIFY(QFile::exists(m_savePath));
    // Waited for separately, because the file may be in place a moment before its folder is
    // recorded.
    QTRY_COMPARE(FileDialogs::saveFolder(), QDir(folder.path()).absolutePath());
    // Still the one box from the first save, so the second raised none.
    QCOMPARE(m_boxes.size(), 1);
}

void BubbleMediaTest::downloadBeforeThePictureShows_data()
{
    QTest::addColumn<bool>("turnFirst");
    QTest::newRow("下载 at once") << false;
    QTest::newRow("旋转 before the picture shows") << true;
}

// 下载 clicked as the preview of a large picture opens, before its own copy is decoded, saves the
// whole picture from the bytes the thumbnail came from, as they came; 旋转 clicked before the
// picture shows turns nothing, neither the save nor the preview.
void BubbleMediaTest::downloadBeforeThePictureShows()
{
    QFETCH(bool, turnFirst);
    const QByteArray large = ZvTest::flatPicture(QSize(6000, 3000));
    m_server->setHandler([large](const ZvTest::HttpRequestRecord &) {
        return std::optional<HttpReply>(HttpReply::raw(200, large, "image/png"));
    });
    Row row = Row::of(imageMessage(QStringLiteral("large.png")), m_me);
    QLabel *content = MessageBubbleAccess(*row.bubble).contentLabel();
    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    // The thumbnail of an 18-megapixel picture may take a slow machine a while, hence 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(showsPicture(content), 30000);
    QTemporaryDir folder;
    m_savePath = folder.filePath(QStringLiteral("large.png"));

    QVERIFY(runPreview(content, [turnFirst](QDialog *dialog) {
        QLabel *label = previewLabel(dialog);
        // Makes sure that the clicks below come before the preview has its picture; otherwise the
        // test would pass without touching the case it is for.
        QVERIFY(label->pixmap().isNull());
        if (turnFirst)
            button(dialog, QStringLiteral("旋转"))->click();
        button(dialog, QStringLiteral("下载"))->click();
        // The dialog is kept open until its picture arrives, so that an early turn applied late
        // would be seen.
        QTRY_VERIFY_WITH_TIMEOUT(!label->pixmap().isNull(), 30000);
        // The picture is 6000 x 3000, so wider than high means that it was not turned.
        QVERIFY(label->pixmap().width() > label->pixmap().height());
    }));
    QCOMPARE(m_proposedName, QStringLiteral("large.png"));
    // Waited for after the preview has closed: a save under way has to outlive the dialog that
    // started it.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_savePath), 30000);
    QFile saved(m_savePath);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll() == large);
    QCOMPARE(m_boxes, QStringList());
}

// The preview could not have its picture (the kept bytes gone, the peer now refusing): it says so,
// and 下载 is disabled, saying why, instead of asking for a path and saving nothing.
void BubbleMediaTest::aFailedPictureRefusesItsDownload()
{
    Row row = Row::of(imageMessage(QStringLiteral("gone.png")), m_me);
    QLabel *content = MessageBubbleAccess(*row.bubble).contentLabel();
    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    QTRY_VERIFY(showsPicture(content));
    // Drops the bytes kept from the thumbnail's download. The preview then has to ask the server
    // again and gets the 404 set below.
    delete PeerFetcher::shared()->parent();
    m_server->setHandler([](const ZvTest::HttpRequestRecord &) {
        return std::optional<HttpReply>(HttpReply::raw(404, "gone", "text/plain"));
    });
    QTemporaryDir folder;
    m_savePath = folder.filePath(QStringLiteral("gone.png"));

    QVERIFY(runPreview(content, [](QDialog *dialog) {
        QTRY_COMPARE(previewLabel(dialog)->text(), QStringLiteral("[图片加载失败]"));
        QPushButton *download = button(dialog, QStringLiteral("下载"));
        QVERIFY(!download->isEnabled());
        QVERIFY(!download->toolTip().isEmpty());
        QTest::mouseClick(download, Qt::LeftButton);
        // Tried by mouse and by call: a disabled button ignores both, and neither may reach the
        // save.
        download->click();
    }));
    QTest::qWait(100);
    // Still empty, so the save dialog was not even opened.
    QCOMPARE(m_proposedName, QString());
    QVERIFY(QDir(folder.path()).isEmpty());
}

// A 4000 x 4000 picture is a few KB on the wire and 61 MiB as a pixmap of its own size: three
// kept so would take near three times the bound, shown they take under 1 MiB.
void BubbleMediaTest::picturesAreKeptAtTheSizeShown()
{
    // One bit per pixel and a single value keep the file tiny, while a decoded pixmap of 32 bits
    // per pixel would take 4000 x 4000 x 4 = 64,000,000 bytes.
    QImage huge(4000, 4000, QImage::Format_Mono);
    huge.fill(0);
    const QByteArray png = imageBytes(huge, "PNG");
    // Guards the premise: if the served bytes were large, the heap figure would measure them and
    // not the pixmaps.
    QVERIFY(png.size() < 64 * 1024);
    m_server->setHandler([png](const ZvTest::HttpRequestRecord &) {
        return std::optional<HttpReply>(HttpReply::raw(200, png, "image/png"));
    });
    // An inline address with no data: the own avatar asks the server for nothing and holds no
    // picture that would count in the measurement.
    m_me->avatar = QStringLiteral("data:,");
    auto column = std::make_unique<QWidget>();
    column->resize(700, 400);
    const qint64 before = ZvTest::liveHeapBytes();
    std::vector<MessageBubble *> bubbles;
    // Three different addresses, so that the bubbles cannot share one picture and each keeps its
    // own.
    for (int i = 0; i < 3; ++i)
        bubbles.push_back(new MessageBubble(imageMessage(QStringLiteral("huge-%1.png").arg(i), "me"), m_me, column.get()));
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(bubbles.begin(), bubbles.end(),
                                         [](MessageBubble *bubble) {
                                             return showsPicture(MessageBubbleAccess(*bubble).contentLabel());
                                         }),
                             60000);
    const qint64 grown = ZvTest::liveHeapBytes() - before;
    // The shift by 20 turns bytes into MiB for the message.
    QVERIFY2(grown < 64 * 1024 * 1024, qPrintable(QStringLiteral("heap grew by %1 MiB").arg(grown >> 20)));
    QCOMPARE(MessageBubbleAccess(*bubbles.front()).contentLabel()->pixmap().size(), QSize(240, 240));
}

void BubbleMediaTest::previewShowsTheWholePicture()
{
    m_server->setHandler([bytes = imageBytes(markedImage(QSize(1200, 600)), "PNG")](const ZvTest::HttpRequestRecord &) {
        return std::optional<HttpReply>(HttpReply::raw(200, bytes, "image/png"));
    });
    Row row = Row::of(imageMessage(QStringLiteral("wide.png")), m_me);
    MessageBubbleAccess in(*row.bubble);
    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    QTRY_VERIFY(showsPicture(in.contentLabel()));
    QCOMPARE(in.contentLabel()->pixmap().size(), QSize(240, 120));

    // Were the save taken from the thumbnail, the file would be 240 x 120 instead of the served
    // size.
    m_savePath = m_dir.filePath(QStringLiteral("whole.png"));
    QVERIFY(saveOnceShown(in.contentLabel()));
    // The saved picture is the whole one, taken from the bytes kept from the thumbnail's download.
    QTRY_VERIFY(QFile::exists(m_savePath));
    QCOMPARE(QImage(m_savePath).size(), QSize(1200, 600));
    QCOMPARE(requestedPaths().count(QStringLiteral("/api/wide.png")), 1);
}

// A picture of 7000 x 7000 (under 200 KB on the wire) opens in the preview about as quickly as one
// of 1000 x 1000, the window answering while it is decoded at the size the screen shows; the
// preview then holds about what the screen shows, turns as quickly, and 下载 still saves the
// picture's own bytes.
void BubbleMediaTest::aHugePictureOpensAndTurnsInThePreviewAsASmallOneDoes()
{
    const QByteArray huge = ZvTest::flatPicture(QSize(7000, 7000));
    const QByteArray small = ZvTest::flatPicture(QSize(1000, 1000));
    m_server->setHandler([&](const ZvTest::HttpRequestRecord &request) -> std::optional<HttpReply> {
        if (request.path == QLatin1String("/api/huge.png"))
            return HttpReply::raw(200, huge, "image/png");
        if (request.path == QLatin1String("/api/small.png"))
            return HttpReply::raw(200, small, "image/png");
        return std::nullopt;
    });
    struct Figures
    {
        // The -1 values mean "not reached". `turn` is filled in last, so a negative one tells that
        // the run broke off somewhere before.
        qint64 open = -1; // from the click to the dialog's first turn
        qint64 stall = 0; // the longest turn of its event loop until the picture shows
        qint64 turn = -1;
        qint64 held = 0; // heap grown from before the click to the picture shown
        QSize shown;
    };
    const QSize screen = QGuiApplication::primaryScreen()->availableSize();
    const auto measure = [&](const QString &name, const QString &savedAs) {
        Figures figures;
        Row row = Row::of(imageMessage(name), m_me);
        QLabel *content = MessageBubbleAccess(*row.bubble).contentLabel();
        row.column->show();
        // Figures returned from here keep `turn` at -1, which the caller reports as a picture that
        // never showed.
        if (!QTest::qWaitForWindowExposed(row.column.get())
            || !QTest::qWaitFor([content] { return showsPicture(content); }, 60000))
            return figures;
        m_savePath = m_dir.filePath(savedAs);
        // Taken after the thumbnail is on screen, so that its memory and the kept download are not
        // counted against the preview.
        const qint64 before = ZvTest::liveHeapBytes();
        QElapsedTimer clock;
        clock.start();
        runPreview(content, [&](QDialog *dialog) {
            figures.open = clock.elapsed();
            QLabel *label = previewLabel(dialog);
            qint64 last = clock.elapsed();
            QTimer tick;
            QObject::connect(&tick, &QTimer::timeout, [&] {
                // The timer is due every 10 ms. A gap of 200 ms between two ticks therefore means
                // that the event loop was blocked for about that long and the window did not
                // answer.
                figures.stall = std::max(figures.stall, clock.elapsed() - last);
                last = clock.elapsed();
            });
            tick.start(10);
            if (!QTest::qWaitFor([label] { return !label->pixmap().isNull(); }, 60000))
                return;
            tick.stop();
            // Read before the save and the turn below, since both may allocate memory of their
            // own.
            figures.held = ZvTest::liveHeapBytes() - before;
            figures.shown = label->pixmap().size();
            // Clicked before the turn: the save must take the picture upright, or the bytes
            // written could not be those served.
            button(dialog, QStringLiteral("下载"))->click();
            QElapsedTimer turning;
            turning.start();
            button(dialog, QStringLiteral("旋转"))->click();
            figures.turn = turning.elapsed();
        });
        return figures;
    };
    // Each figure the least of three interleaved runs: the open and turn times are the
    // comparisons' own, the stalls and the heap held gathered beside them.
    Figures smallFigures;
    Figures hugeFigures;
    int round = 0;
    const auto side = [&](const QString &name, Figures &least) -> qint64 {
        // The first round saves under the plain name and later ones under names such as
        // "1-huge.png", so huge.png, checked at the end, comes from the first round alone.
        const Figures figures = measure(name, round == 0 ? name : QStringLiteral("%1-%2").arg(round).arg(name));
        if (figures.turn < 0) {
            QTest::qFail(qPrintable(name + QStringLiteral(" never showed in the preview")), __FILE__, __LINE__);
            return 0;
        }
        // Has to be read before `least.turn` is set. In the first round the stored figures are
        // still the defaults, and a minimum taken with -1 or 0 would stay there.
        const bool first = least.turn < 0;
        least.stall = first ? figures.stall : std::min(least.stall, figures.stall);
        least.turn = first ? figures.turn : std::min(least.turn, figures.turn);
        least.held = first ? figures.held : std::min(least.held, figures.held);
        least.shown = figures.shown;
        return figures.open;
    };
    const ZvTest::Costs opened = ZvTest::compareInterleaved(
        3, [&] { return side(QStringLiteral("small.png"), smallFigures); },
        [&] {
            const qint64 open = side(QStringLiteral("huge.png"), hugeFigures);
            // Advanced by the huge side alone, so each of its runs saves under a name of its own.
            ++round;
            return open;
        });
    // A failure recorded inside the measuring lambdas does not leave this function, so it is asked
    // for here, before the figures are compared.
    if (QTest::currentTestFailed())
        return;
    smallFigures.open = opened.baseline;
    hugeFigures.open = opened.measured;
    const QString figures = QStringLiteral("open %1 / %2 ms, stall %3 / %4 ms, turn %5 / %6 ms, held %7 / %8 KiB "
                                           "(least of 3 interleaved runs)")
                                .arg(hugeFigures.open)
                                .arg(smallFigures.open)
                                .arg(hugeFigures.stall)
                                .arg(smallFigures.stall)
                                .arg(hugeFigures.turn)
                                .arg(smallFigures.turn)
                                .arg(hugeFigures.held / 1024)
                                .arg(smallFigures.held / 1024);
    // Five times the small picture's figure, but at least 300 ms. A baseline of 10 ms allows 300
    // and not 50, so timer noise on a fast machine does not fail the test, while one of 100 ms
    // allows 500.
    const auto within = [](qint64 subject, qint64 baseline) { return subject <= std::max<qint64>(5 * baseline, 300); };
    QVERIFY2(within(hugeFigures.open, smallFigures.open), qPrintable(figures));
    QVERIFY2(within(hugeFigures.stall, smallFigures.stall), qPrintable(figures));
    QVERIFY2(within(hugeFigures.turn, smallFigures.turn), qPrintable(figures));
    // Both decode at the screen's size: the huge one holds no more than the small one, give or
    // take a screen's worth of pixels.
    const qint64 screenBytes = qint64(screen.width()) * screen.height() * 4;
    QVERIFY2(hugeFigures.held <= smallFigures.held + screenBytes, qPrintable(figures));
    QCOMPARE(hugeFigures.shown, smallFigures.shown);

    // 下载 saved the picture as it came, before the turn.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_dir.filePath(QStringLiteral("huge.png"))), 20000);
    QFile saved(m_dir.filePath(QStringLiteral("huge.png")));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll() == huge);
}

void BubbleMediaTest::bubblesShareOneDownloadAndOneShape()
{
    const HttpReply png = HttpReply::raw(200, m_png, "image/png").held();
    m_server->setHandler([png](const ZvTest::HttpRequestRecord &) { return std::optional<HttpReply>(png); });
    auto column = std::make_unique<QWidget>();
    column->resize(700, 400);
    std::vector<MessageBubble *> bubbles;
    // All 300 bubbles name the same two addresses, so 600 labels should lead to two downloads.
    for (int i = 0; i < 300; ++i) {
        MessagePtr message = imageMessage(QStringLiteral("shared/picture.png"), QStringLiteral("sender"));
        message->userAvatar = QStringLiteral("shared/avatar.png");
        bubbles.push_back(new MessageBubble(message, m_me, column.get()));
    }
    QVERIFY(m_server->waitForHeld(2));
    // Both expected requests have arrived by now; the pause gives a third one time to show itself.
    QTest::qWait(100);
    QCOMPARE(m_server->requestCount(), 2);
    QCOMPARE(PeerFetcher::shared()->downloadsInFlight(), 2);
    // No bubble brings a network manager of its own; the downloads run through the shared fetcher.
    QVERIFY(column->findChildren<QNetworkAccessManager *>().isEmpty());

    m_server->releaseAll();
    const auto shown = [&bubbles](bool avatar) {
        return std::all_of(bubbles.begin(), bubbles.end(), [avatar](MessageBubble *bubble) {
            MessageBubbleAccess in(*bubble);
            return showsPicture(avatar ? in.avatarLabel() : in.contentLabel());
        });
    };
    QTRY_VERIFY(shown(true) && shown(false));
    QCOMPARE(m_server->requestCount(), 2);
    // One shape of each kind, handed to every bubble.
    MessageBubbleAccess first(*bubbles.front());
    for (MessageBubble *bubble : bubbles) {
        MessageBubbleAccess in(*bubble);
        // Equal cache keys mean that the labels hold copies of one pixmap, which share its pixels,
        // and not 300 pictures that look the same.
        QCOMPARE(in.avatarLabel()->pixmap().cacheKey(), first.avatarLabel()->pixmap().cacheKey());
        QCOMPARE(in.contentLabel()->pixmap().cacheKey(), first.contentLabel()->pixmap().cacheKey());
    }
}

// A bubble removed while its pictures are on the way lands nothing; the downloads it sent run to
// their end, for a bubble of the same message made anew (the thread opened again) to join.
void BubbleMediaTest::removedBubbleLeavesItsDownloadsSent()
{
    const HttpReply png = HttpReply::raw(200, m_png, "image/png").held();
    m_server->setHandler([png](const ZvTest::HttpRequestRecord &) { return std::optional<HttpReply>(png); });
    MessagePtr message = imageMessage(QStringLiteral("slow.png"));
    message->userAvatar = QStringLiteral("slow-face.png");
    Row row = Row::of(message, m_me);
    QVERIFY(m_server->waitForHeld(2));
    QCOMPARE(PeerFetcher::shared()->downloadsInFlight(), 2);
    // Deleting a child widget takes it out of its parent, so the row's column does not delete it a
    // second time.
    delete row.bubble;
    QCOMPARE(PeerFetcher::shared()->downloadsInFlight(), 2);

    // Made from the same message while both replies are still held, so the addresses are the same
    // and the new bubble can only join what is already running.
    Row again = Row::of(message, m_me);
    MessageBubbleAccess in(*again.bubble);
    m_server->releaseAll();
    QTRY_VERIFY(showsPicture(in.contentLabel()) && showsPicture(in.avatarLabel()));
    // Still the two requests of the deleted bubble, so nothing was downloaded again.
    QCOMPARE(m_server->requestCount(), 2);
}

void BubbleMediaTest::aStalledAvatarShowsTheLetterMeanwhile_data()
{
    QTest::addColumn<bool>("own");
    QTest::newRow("own row") << true;
    QTest::newRow("received row") << false;
}

// Not an empty square while the face is on its way: the letter, until the face comes.
void BubbleMediaTest::aStalledAvatarShowsTheLetterMeanwhile()
{
    QFETCH(bool, own);
    const HttpReply png = HttpReply::raw(200, m_png, "image/png").held();
    m_server->setHandler([png](const ZvTest::HttpRequestRecord &) { return std::optional<HttpReply>(png); });
    UserPtr me = makeUser();
    me->nickname = QStringLiteral("lily");
    me->avatar = QStringLiteral("stalled-face.png");
    MessagePtr message = makeMessage(MessageType::TEXT, own ? "me" : "you");
    message->userName = QStringLiteral("bob");
    // Both sides get the same held address, so the row's side decides only which name the letter
    // comes from.
    message->userAvatar = me->avatar;
    Row row = Row::of(message, me);
    QLabel *label = MessageBubbleAccess(*row.bubble).avatarLabel();
    // The letter is looked at while the request stands at the server, which is the time it is
    // meant to cover.
    QVERIFY(m_server->waitForHeld(1));
    QCOMPARE(label->text(), own ? QStringLiteral("L") : QStringLiteral("B"));
    QVERIFY(!showsPicture(label));
    m_server->releaseAll();
    QTRY_VERIFY(showsPicture(label));
    QCOMPARE(label->text(), QString());
}

// A bubble that shows a failed picture asks for it again when it is shown again: from memory while
// the failure is fresh, from the peer after that, and then shows what the peer now serves.
void BubbleMediaTest::aFailedPictureIsAskedAgainWhenShownAfterAWhile()
{
    qint64 now = 0;
    PeerFetcher::shared()->setClock([&now] { return now; });
    // Declared after `now`, so it is destroyed first: the fetcher lets go of the clock before the
    // variable that the clock reads goes out of scope, also when a check returns early.
    const auto realClock = qScopeGuard([] { PeerFetcher::shared()->setClock({}); });
    bool serving = false;
    m_server->setHandler([&serving, png = m_png](const ZvTest::HttpRequestRecord &request) -> std::optional<HttpReply> {
        if (request.path != QLatin1String("/api/gone.png") && request.path != QLatin1String("/api/gone-face.png"))
            return std::nullopt;
        return serving ? HttpReply::raw(200, png, "image/png") : HttpReply::raw(404, "no", "text/plain");
    });
    MessagePtr message = imageMessage(QStringLiteral("gone.png"));
    message->userAvatar = QStringLiteral("gone-face.png");
    Row row = Row::of(message, m_me);
    MessageBubbleAccess in(*row.bubble);
    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    QTRY_COMPARE(in.contentLabel()->text(), QStringLiteral("[图片加载失败]"));
    QTRY_COMPARE(in.avatarLabel()->text(), QStringLiteral("N"));
    // One request for the picture and one for the avatar.
    QCOMPARE(m_server->requestCount(), 2);

    // Hiding and showing the column makes the bubble ask again. The clock has not moved, so the
    // remembered failure answers and the server sees nothing new.
    row.column->hide();
    row.column->show();
    QTest::qWait(100);
    QCOMPARE(in.contentLabel()->text(), QStringLiteral("[图片加载失败]"));
    QCOMPARE(m_server->requestCount(), 2);

    serving = true;
    // Moves exactly to the limit: a failure at time 0 is no longer remembered when the clock reads
    // `FailureMemory`.
    now += PeerFetcher::FailureMemory;
    row.column->hide();
    row.column->show();
    QTRY_VERIFY(showsPicture(in.contentLabel()) && showsPicture(in.avatarLabel()));
    // The two failed requests and one new one for each of the two labels.
    QCOMPARE(m_server->requestCount(), 4);
}

// Every place on the host is held by pictures in view, and another in view waits for one. A
// click on a bubble whose picture waits too brings it at once, in the place of the picture asked
// latest; the one that waited before it waits on.
void BubbleMediaTest::aClickOnAPictureOnItsWayBringsItFirst()
{
    const QByteArray png = m_png;
    m_server->setHandler([png](const ZvTest::HttpRequestRecord &request) -> std::optional<HttpReply> {
        if (!request.path.endsWith(QLatin1String(".png")))
            return std::nullopt;
        return HttpReply::raw(200, png, "image/png").held();
    });
    const PictureShape shape = PictureShape::fitting(QSize(240, 240), 8);
    std::vector<std::unique_ptr<QLabel>> shown;
    // Goes to the fetcher directly, without a bubble. The label is shown because pictures in view
    // are what compete here, and the vector keeps it alive for as long as its request.
    const auto showPicture = [&](const QString &name) {
        shown.push_back(std::make_unique<QLabel>());
        shown.back()->show();
        return PeerFetcher::shared()->picture(name, PeerContent::Picture, shape, shown.back().get(),
                                              [](const QPixmap &, const QString &) {});
    };
    for (int i = 0; i < PeerFetcher::MaxPerHost; ++i)
        QVERIFY(showPicture(QStringLiteral("held-%1.png").arg(i)));
    QVERIFY(m_server->waitForHeld(PeerFetcher::MaxPerHost));
    // Asked before the bubble's picture, so without the click it would be next in line when a
    // place came free.
    QVERIFY(showPicture(QStringLiteral("first.png")));

    Row row = Row::of(imageMessage(QStringLiteral("clicked.png")), m_me);
    MessageBubbleAccess in(*row.bubble);
    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    // The bubble's picture must still be waiting, or the click would prove nothing.
    QVERIFY(PeerFetcher::shared()->isWaiting(in.contentLabel()));
    // A plain click and not `runPreview`: while the picture is on its way no preview opens, so the
    // call returns at once.
    QTest::mouseClick(in.contentLabel(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTRY_VERIFY2_WITH_TIMEOUT(requestedPaths().contains(QStringLiteral("/api/clicked.png")),
                              qPrintable(requestedPaths().join(' ')), 5000);
    // The picture asked earlier has still not been sent, so the click moved one picture forward
    // and did not simply raise the limit.
    QVERIFY(!requestedPaths().contains(QStringLiteral("/api/first.png")));
    m_server->releaseAll();
    QTRY_VERIFY(showsPicture(in.contentLabel()));
}

void BubbleMediaTest::aBubbleNamesItsSenderForItsAvatarAndItsPicture_data()
{
    QTest::addColumn<bool>("avatar");
    QTest::newRow("its avatar") << true;
    QTest::newRow("its picture") << false;
}

// Every place is held by pictures on screen that name no sender, as thread rows' avatars do, each
// on a host of its own. A bubble in view names its message's sender for its avatar and for its
// picture: each takes a place from the party that holds them all, within seconds.
void BubbleMediaTest::aBubbleNamesItsSenderForItsAvatarAndItsPicture()
{
    QFETCH(bool, avatar);
    // Set on the current fetcher, which the next `init()` deletes together with the setting.
    PeerFetcher::shared()->setContendedTime(300);
    ZvTest::OwnPeers peers;
    const HttpReply held = HttpReply::raw(200, m_png, "image/png").heldAfter(0);
    const PictureShape shape = PictureShape::covering(36, 6);
    std::vector<std::unique_ptr<QLabel>> rows;
    // One peer for each request keeps the limit per host out of play, so the places run out by the
    // total limit alone.
    for (int i = 0; i < PeerFetcher::MaxRunning; ++i) {
        const QString address = peers.add(held);
        QVERIFY(!address.isEmpty());
        rows.push_back(std::make_unique<QLabel>());
        rows.back()->show();
        QVERIFY(PeerFetcher::shared()->picture(address, PeerContent::Avatar, shape, rows.back().get(),
                                               [](const QPixmap &, const QString &) {}));
    }
    // Each place must really be taken before the bubble asks; with one still free its request
    // would go out in any case.
    QTRY_COMPARE_WITH_TIMEOUT(PeerFetcher::shared()->sentPictures(), PeerFetcher::MaxRunning, 10000);

    // The avatar and the picture get a server each, so the request counts tell which of the two
    // was sent.
    HttpTestServer *faces = peers.addPeer();
    HttpTestServer *pictures = peers.addPeer();
    QVERIFY(faces && pictures);
    MessagePtr message = imageMessage(pictures->baseUrl() + QStringLiteral("photo.png"));
    message->userAvatar = faces->baseUrl() + QStringLiteral("face.png");
    Row row = Row::of(message, m_me);
    row.column->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    HttpTestServer *wanted = avatar ? faces : pictures;
    // Both are asked for in each data row, but only the one under test has to get through. The
    // message gives both counts to show what came instead.
    QVERIFY2(wanted->waitForRequests(1, 5000), qPrintable(QStringLiteral("the avatar asked %1 times, the picture %2")
                                                                .arg(faces->requestCount())
                                                                .arg(pictures->requestCount())));
    rows.clear();
}

// Supplies a `main` with an application object, which the widgets need before any of them is made.
// The class with `Q_OBJECT` is declared in a .cpp, so its moc output has to be included after it.
QTEST_MAIN(BubbleMediaTest)
#include "tst_bubble_media.moc"
