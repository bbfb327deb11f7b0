/*
 * Checks the card that a chat bubble shows for a file message: its name, badge, size line and
 * buttons, its colours under both themes, and what its download leaves on disk. Message JSON goes
 * through helpers that point its addresses at a local HTTP server and build a bubble, whose parts
 * are then looked up in the widget tree. Clicking download asks a replaceable save prompt for a
 * path, and the request then goes through a fetcher shared by the process. The prompt answers from
 * fields of the test object, so a test sets the path and the server's reply before it clicks.
 * Those fields, the theme and the server's record are reset before each test.
 */
#include "core/Config.h"
#include "core/Theme.h"
#include "platform/MemoryCredentialStore.h"
#include "support/FileSizeLimit.h"
#include "support/HttpTestServer.h"
#include "support/SettingsSandbox.h"
#include "support/TextContrast.h"
#include "ui/chat/BubbleFixture.h"
#include "ui/chat/BubbleRender.h"
#include "ui/chat/FileMessageBubble.h"
#include "ui/chat/MessageBubbleAccess.h"
#include "ui/chat/ModalPlayer.h"
#include "ui/common/PeerFetcher.h"

#include <QClipboard>
#include <QFile>
#include <QFrame>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>

using namespace Zorvanta;
using namespace BubbleFixture;
using ZvTest::HttpReply;
using ZvTest::HttpTestServer;

namespace {

// The card's parts, found by their object names.
struct Card
{
    // Null when the bubble has no card; the other pointers then stay null too.
    QWidget *card = nullptr;
    QLabel *badge = nullptr;
    QLabel *name = nullptr;
    // Null when the message gives neither a size nor an address.
    QLabel *sizeLine = nullptr;
    // The separator and both buttons are null when the message has no address, so tests check them
    // or use a message that has one.
    QFrame *separator = nullptr;
    QPushButton *copy = nullptr;
    QPushButton *download = nullptr;

    // Takes a snapshot of plain pointers: it must be built after the bubble, and its pointers end
    // with the bubble.
    explicit Card(MessageBubble *bubble)
    {
        card = bubble->findChild<QWidget *>(QStringLiteral("fileCard"));
        if (!card)
            return;
        badge = card->findChild<QLabel *>(QStringLiteral("fileBadge"));
        name = card->findChild<QLabel *>(QStringLiteral("fileNameLabel"));
        sizeLine = card->findChild<QLabel *>(QStringLiteral("fileSizeLabel"));
        for (QFrame *frame : card->findChildren<QFrame *>()) {
            // QLabel derives from QFrame, so the search returns the badge and the text labels as
            // well; they are left out before the shape is looked at.
            if (!qobject_cast<QLabel *>(frame) && frame->frameShape() == QFrame::HLine)
                separator = frame;
        }
        for (QPushButton *button : card->findChildren<QPushButton *>()) {
            // The buttons are told apart by their captions. A changed caption leaves the pointer
            // null here rather than picking the wrong button.
            if (button->text() == QStringLiteral("复制链接"))
                copy = button;
            else if (button->text() == QStringLiteral("下载"))
                download = button;
        }
    }
};

} // namespace

// One server, one set of prompts and one user serve the whole run, while rows and cards are built
// anew in each test.
class FileCardTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void card_data();
    void card();
    void peerTextOnTheCardStaysText();
    void longNameKeepsItsExtensionAndSize();
    void systemRowGetsNoCard();
    void theRuleStaysFaintOnTheCard_data();
    void theRuleStaysFaintOnTheCard();
    void theCardFollowsASwitchedTheme_data();
    void theCardFollowsASwitchedTheme();
    void copyLinkCopiesTheAddressAsSent();
    void download_data();
    void download();
    void proposedName_data();
    void proposedName();
    void downloadGoesWithItsBubble();
    void theSaveDialogStaysWhenTheViewDropsItsCard();
    void fullDiskLeavesTheChosenFileAsItWas_data();
    void fullDiskLeavesTheChosenFileAsItWas();

private:
    // Takes its text by value because replace() works in place. The server's base address ends in
    // a slash, so "$/a.pdf" becomes that address followed by "a.pdf". It needs a listening server,
    // which initTestCase() provides.
    QString expand(QString text) const
    {
        return text.replace(QLatin1String("$/"), m_server->baseUrl());
    }
    // The sender's avatar is inline, so the peer sees only what the card asks.
    Row fileRow(const QString &raw) const
    {
        MessagePtr message = makeMessage(MessageType::FILE, QStringLiteral("you"), expand(raw));
        message->userAvatar = QStringLiteral("data:,");
        return Row::of<FileMessageBubble>(message, m_me);
    }

    // A card with a size and an address, from a peer or sent by me ("me"), on screen.
    Row shownFileRow(const QString &sender) const
    {
        // "me" is swapped for the uid of the user the row is built for, which makes the message
        // one of the user's own; another sender goes in as given.
        MessagePtr message = makeMessage(MessageType::FILE, sender == QLatin1String("me") ? m_me->uid : sender,
                                         expand(R"({"name":"a.pdf","url":"$/a.pdf","size":2048})"));
        message->userAvatar = QStringLiteral("data:,");
        Row row = Row::of<FileMessageBubble>(message, m_me);
        // Shown here because the theme tests read pixels and the hover test needs a window.
        // fileRow() leaves its row hidden, which is enough for reading text and clicking.
        row.column->show();
        return row;
    }

    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
    std::unique_ptr<HttpTestServer> m_server;
    QTemporaryDir m_dir;
    UserPtr m_me;
    // The answer the save prompt gives. Empty, as init() leaves it, it acts like a cancelled
    // dialog.
    QString m_savePath;
    // The file name the card last offered to the prompt, recorded even when the prompt is then
    // cancelled.
    QString m_proposedName;
    // How many times the prompt ran since init(), which shows that one click asks once.
    int m_asked = 0;
    // A copy of the installed prompts, so that the test which needs the real dialog can put them
    // back.
    MessageBubble::Prompts m_prompts;
};

void FileCardTest::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("zorvanta-file-card-test"));
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    // Set before init() first uses the Config instance.
    Config::useCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
    m_server = std::make_unique<HttpTestServer>();
    QVERIFY(m_server->listen());
    m_me = makeUser();
    MessageBubble::Prompts prompts;
    // Runs in place of the save dialog. It gives the chosen path only for the expected caption and
    // an empty filter; with anything else it acts as cancelled, and the download tests fail
    // because nothing is written.
    prompts.saveFileName = [this](QWidget *, const QString &caption, const QString &proposed, const QString &filter) {
        ++m_asked;
        m_proposedName = proposed;
        if (caption != QStringLiteral("保存文件") || !filter.isEmpty())
            return QString();
        return m_savePath;
    };
    m_prompts = prompts;
    MessageBubble::setPrompts(prompts);
}

void FileCardTest::init()
{
    Theme::setTheme(Light);
    // The API address ends in "api" without a slash. download_data() counts on that: "files/a.bin"
    // has to be requested as "/api/files/a.bin".
    Config::instance()->setApiUrl(m_server->baseUrl() + QStringLiteral("api"));
    m_server->clearScript();
    // Tests compare the exact number of requests, so each has to start from none.
    m_server->clearRequests();
    m_savePath.clear();
    m_proposedName.clear();
    m_asked = 0;
}

void FileCardTest::card_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("badge");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QString>("sizeLine"); // empty: no line
    QTest::addColumn<bool>("buttons");

    const QColor grey("#8C8C8C");
    // With no name in the message, the last part of the address is used, percent-decoded and
    // without its query and fragment. 2048 bytes are 2 × 1024, shown as 2.0 KB.
    QTest::newRow("name from an encoded address")
        << R"({"url":"$/files/%E6%8A%A5%E5%91%8A.pdf?sig=1#p2","size":2048})" << "报告.pdf" << "PDF" << 12
        << QColor("#F5222D") << "2.0 KB" << true;
    QTest::newRow("last suffix only") << R"({"name":"archive.tar.gz","size":5})" << "archive.tar.gz" << "GZ" << 12
                                      << grey << "5 B" << false;
    // The size may also come as a string: 1048576 is 1024 × 1024, so 1.0 MB. Four letters are
    // drawn at 10 pixels, where up to three get 12.
    QTest::newRow("four letters, smaller") << R"({"name":"slides.pptx","url":"$/s","size":"1048576"})"
                                           << "slides.pptx" << "PPTX" << 10 << QColor("#FA8C16") << "1.0 MB" << true;
    // The badge keeps the first four letters of a longer suffix. The colour stays grey, as for
    // other suffixes without a colour of their own.
    QTest::newRow("cut to four") << R"({"name":"notes.markdown","size":1})" << "notes.markdown" << "MARK" << 10
                                 << grey << "1 B" << false;
    QTest::newRow("suffix in any case") << R"({"name":"Plan.DOCX","size":1})" << "Plan.DOCX" << "DOCX" << 10
                                        << QColor("#1890FF") << "1 B" << false;
    // "filename" is accepted where "name" is absent.
    QTest::newRow("text file") << R"({"filename":"b.txt","size":1})" << "b.txt" << "TXT" << 12
                               << QColor("#1890FF") << "1 B" << false;
    QTest::newRow("sheet") << R"({"name":"d.csv","size":1})" << "d.csv" << "CSV" << 12 << QColor("#52C41A")
                           << "1 B" << false;
    QTest::newRow("archive") << R"({"name":"a.7z","size":1})" << "a.7z" << "7Z" << 12 << QColor("#07C160")
                             << "1 B" << false;
    QTest::newRow("keynote") << R"({"name":"k.key","size":1})" << "k.key" << "KEY" << 12 << QColor("#FA8C16")
                             << "1 B" << false;
    // With an address but no size, the size line tells the user to use the button below instead.
    QTest::newRow("no size: the hint") << R"({"name":"n.pdf","url":"$/n.pdf"})" << "n.pdf" << "PDF" << 12
                                       << QColor("#F5222D") << "点击底部按钮下载" << true;
    // A size that cannot be read as a number counts as no size, so the hint appears here as well.
    QTest::newRow("size not a number") << R"({"name":"n.zip","url":"$/n","size":"big"})" << "n.zip" << "ZIP"
                                       << 12 << QColor("#07C160") << "点击底部按钮下载" << true;
    QTest::newRow("no suffix") << R"({"name":"README","size":3})" << "README" << "FILE" << 12 << grey << "3 B"
                               << false;
    // An empty message still gets a card, with a fallback name and badge, but with no size line
    // and no buttons.
    QTest::newRow("nothing usable") << "" << "未知文件" << "FILE" << 12 << grey << "" << false;
}

void FileCardTest::card()
{
    QFETCH(QString, raw);
    QFETCH(QString, name);
    QFETCH(QString, badge);
    QFETCH(int, pixelSize);
    QFETCH(QColor, colour);
    QFETCH(QString, sizeLine);
    QFETCH(bool, buttons);

    Row row = fileRow(raw);
    MessageBubbleAccess in(*row.bubble);
    Card card(row.bubble);
    QVERIFY(card.card && card.badge && card.name);
    // At the top of the bubble, above the hidden content label and the time row.
    QCOMPARE(in.bubbleLayout()->indexOf(card.card), 0);
    QCOMPARE(card.card->parentWidget(), in.bubbleWidget());
    QVERIFY(in.contentLabel()->isHidden());

    QCOMPARE(card.name->text(), name);
    // The badge is a picture whose letters cannot be read back, so its text and letter size are
    // checked through the functions that work them out from the name.
    QCOMPARE(FileMessageBubble::badgeText(name), badge);
    QCOMPARE(FileMessageBubble::badgePixelSize(name), pixelSize);
    const QImage badgeImage = card.badge->pixmap().toImage();
    QCOMPARE(badgeImage.size(), QSize(40, 40));
    // Halfway across and near the top, above the letters, so this pixel shows the plain fill. The
    // corner pixel checked next is transparent, because the badge is not a full square.
    QCOMPARE(badgeImage.pixelColor(20, 3), colour);
    QCOMPARE(badgeImage.pixelColor(0, 0).alpha(), 0);
    // A missing label compares as the empty string, which is how the data rows write "no line".
    QCOMPARE(card.sizeLine ? card.sizeLine->text() : QString(), sizeLine);
    QCOMPARE(card.separator != nullptr, buttons);
    QCOMPARE(card.copy != nullptr, buttons);
    QCOMPARE(card.download != nullptr, buttons);
    if (buttons)
        QCOMPARE(card.download->cursor().shape(), Qt::PointingHandCursor);
}

void FileCardTest::peerTextOnTheCardStaysText()
{
    // The name holds markup and a "%2". A label that guessed its format would show bold text, and
    // a line filled by one arg() call after another would put the size in place of the name's own
    // "%2".
    Row row = fileRow(R"({"name":"<b>x</b> %2.txt","size":2048})");
    Card card(row.bubble);
    QCOMPARE(card.name->textFormat(), Qt::PlainText);
    QCOMPARE(card.name->text(), QStringLiteral("<b>x</b> %2.txt"));
    // The hidden content label got the whole name too, filled in one pass.
    QCOMPARE(MessageBubbleAccess(*row.bubble).contentLabel()->text(),
             QStringLiteral("[文件] <b>x</b> %2.txt (2.0 KB)"));
}

void FileCardTest::longNameKeepsItsExtensionAndSize()
{
    // Four characters 1500 times and a five-character suffix make 6005, far too long to show
    // whole. The cut has to fall in the middle, so that the start, the last words and the
    // extension all stay readable.
    const QString name = QStringLiteral("年度报告").repeated(1500) + QStringLiteral(".docx");
    Row row = fileRow(QStringLiteral(R"({"name":"%1","size":2048,"url":"$/f"})").arg(name));
    Card card(row.bubble);
    const QString shown = BubbleRender::copiedSelection(card.name->text());
    QVERIFY(shown.startsWith(QStringLiteral("年度报告")));
    QVERIFY2(shown.endsWith(QStringLiteral("报告.docx")), qPrintable(shown.right(20)));
    QVERIFY(shown.contains(QStringLiteral("…")));
    // Counted in UTF-16 units with the ellipsis included, so the limit covers the shortened text
    // as a whole.
    QVERIFY(shown.size() <= BubbleRender::ShownTextUnits);
    QCOMPARE(card.badge != nullptr, true);
    QVERIFY(card.sizeLine && !card.sizeLine->isHidden());
    QCOMPARE(card.sizeLine->text(), QStringLiteral("2.0 KB"));
    // The bubble's own line too, hidden behind the card.
    QVERIFY(BubbleRender::copiedSelection(MessageBubbleAccess(*row.bubble).contentLabel()->text())
                .endsWith(QStringLiteral(".docx (2.0 KB)")));
}

void FileCardTest::systemRowGetsNoCard()
{
    // The bubble class is the one for files, but the message type is a notice. The type decides:
    // no card is made, and the ordinary content label stays visible instead of being hidden behind
    // one.
    Row row = Row::of<FileMessageBubble>(makeMessage(MessageType::NOTICE, "you", R"({"name":"a.pdf"})"), m_me);
    QVERIFY(!Card(row.bubble).card);
    QVERIFY(!MessageBubbleAccess(*row.bubble).contentLabel()->isHidden());
}

void FileCardTest::theRuleStaysFaintOnTheCard_data()
{
    QTest::addColumn<int>("theme");
    QTest::addColumn<QString>("sender");
    QTest::newRow("light, received") << int(Light) << "you";
    QTest::newRow("light, sent") << int(Light) << "me";
    QTest::newRow("dark, received") << int(Dark) << "you";
    QTest::newRow("dark, sent") << int(Dark) << "me";
}

// The rule above the card's buttons parts them from the name as drawn: no bright line across a
// dark card.
void FileCardTest::theRuleStaysFaintOnTheCard()
{
    QFETCH(int, theme);
    QFETCH(QString, sender);
    // Set before the row is built, so this test covers a card made in the theme it is shown in;
    // theCardFollowsASwitchedTheme() covers the change.
    Theme::setTheme(ThemeType(theme));
    Row row = shownFileRow(sender);
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    Card card(row.bubble);
    QVERIFY(card.separator);
    // The card draws no ground of its own: the bubble's fill lies behind it.
    QWidget *top = row.column.get();
    // The whole window is grabbed and positions are mapped to it, because a picture of the card
    // alone would lack the bubble's fill behind it.
    const QImage image = top->grab().toImage();
    const QRect line(card.separator->mapTo(top, QPoint(0, 0)), card.separator->size());
    // The ground is sampled at the middle of the rule's width, one pixel below the last row of the
    // size label, where neither text nor rule is drawn.
    const QColor ground =
        image.pixelColor(line.center().x(), card.sizeLine->mapTo(top, QPoint(0, card.sizeLine->height())).y());
    // The line's pixel that stands out most from the card.
    QColor rule = ground;
    // The frame may be taller than the line drawn in it, so each of its rows is looked at and the
    // one with the strongest contrast is judged.
    for (int y = line.top(); y <= line.bottom(); ++y) {
        const QColor c = image.pixelColor(line.center().x(), y);
        if (ZvTest::contrastRatio(c, ground) > ZvTest::contrastRatio(rule, ground))
            rule = c;
    }
    // Without this, a rule that was not drawn at all would pass the test for faintness.
    QVERIFY(rule != ground);
    const double ratio = ZvTest::contrastRatio(rule, ground);
    QVERIFY2(ratio < 2.0, qPrintable(QStringLiteral("rule %1 on %2: %3").arg(rule.name(), ground.name()).arg(ratio)));
}

void FileCardTest::theCardFollowsASwitchedTheme_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("sender");
    QTest::newRow("light to dark, received") << int(Light) << "you";
    QTest::newRow("light to dark, sent") << int(Light) << "me";
    QTest::newRow("dark to light, received") << int(Dark) << "you";
    QTest::newRow("dark to light, sent") << int(Dark) << "me";
}

// A card built in one theme and shown in the other: its name and buttons read on the bubble's new
// fill, and a hovered button's ground is no light block on a dark card.
void FileCardTest::theCardFollowsASwitchedTheme()
{
    QFETCH(int, from);
    QFETCH(QString, sender);
    Theme::setTheme(ThemeType(from));
    Row row = shownFileRow(sender);
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    Card card(row.bubble);
    QVERIFY(card.name && card.copy && card.download);

    // True when the theme switched to is the dark one, that is, when the card was built in the
    // light one.
    const bool dark = from == int(Light);
    // The row is already on screen and is not rebuilt, so the colours read below are those the
    // card took on by itself.
    Theme::setTheme(dark ? Dark : Light);
    QWidget *top = row.column.get();
    const QImage image = top->grab().toImage();
    const QColor ground = ZvTest::colourBehind(card.name, top, image);
    QVERIFY(ground.isValid());
    // The fill is the new theme's: dark under a dark theme, light under a light one.
    QCOMPARE(ground.lightness() < 128, dark);
    // Returns a result instead of using QVERIFY inside, since that macro only returns from the
    // function it stands in and would not end the test. The warning names the colours that failed.
    const auto reads = [&ground](const QString &what, const QColor &ink, const QColor &behind) {
        const double ratio = ZvTest::contrastRatio(ink, behind);
        if (ratio >= 4.5)
            return true;
        qWarning("%s: %s on %s is %.2f:1", qPrintable(what), qPrintable(ink.name()), qPrintable(behind.name()), ratio);
        return false;
    };
    QVERIFY(reads(QStringLiteral("name"), card.name->palette().color(card.name->foregroundRole()), ground));
    for (QPushButton *button : {card.copy, card.download}) {
        // The same ink is judged twice, on the card's fill and then on the ground the button shows
        // while hovered.
        const QColor ink = button->palette().color(QPalette::ButtonText);
        QVERIFY(reads(button->text(), ink, ground));
        // Hovered: the ground the style draws behind its text.
        QTest::mouseMove(button, button->rect().center());
        // The move is handled as an event, so the hover state may come a little later; a picture
        // taken too early would show the button at rest.
        QVERIFY(QTest::qWaitFor([button] { return button->underMouse(); }, 2000));
        // Grabbed anew for each button, since the first picture shows neither of them hovered.
        const QImage hovered = top->grab().toImage();
        const QColor hover = ZvTest::colourBehind(button, top, hovered);
        QVERIFY(reads(button->text() + QStringLiteral(" hovered"), ink, hover));
        // Asked for in the dark theme alone: a light ground under a hovered button is expected on
        // a light card.
        if (dark)
            QVERIFY2(hover.lightness() < 128, qPrintable(hover.name()));
    }
}

void FileCardTest::copyLinkCopiesTheAddressAsSent()
{
    Row row = fileRow(R"({"name":"a.pdf","url":"files/a.pdf?x=1"})");
    // Emptied first, so that text left by something else cannot pass for the copied address.
    QApplication::clipboard()->clear();
    Card(row.bubble).copy->click();
    // The relative address is copied as the message gave it, not resolved against the API address
    // as a download would be, and copying asks the server for nothing.
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("files/a.pdf?x=1"));
    QCOMPARE(m_server->requestCount(), 0);
}

void FileCardTest::download_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("choosePath");
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("requested"); // empty: nothing may be asked
    QTest::addColumn<bool>("written");

    // The length is given because the first byte is zero, and a plain C string would end there: 2
    // bytes, 9 of text and 1 more make 12. The literal is split after \x01 because the "f" that
    // follows would be read as a further hex digit.
    const HttpReply bytes = HttpReply::raw(200, QByteArray("\x00\x01" "file body" "\xff", 12), "application/octet-stream");
    QTest::newRow("absolute") << "$/files/a.bin" << true << bytes << "/files/a.bin" << true;
    QTest::newRow("relative, on the API base") << "files/a.bin" << true << bytes << "/api/files/a.bin" << true;
    // A leading slash replaces the whole path of the API address, so "/api" is gone here, unlike
    // in the row above.
    QTest::newRow("from the server root") << "/files/a.bin" << true << bytes << "/files/a.bin" << true;
    QTest::newRow("not found writes nothing") << "$/files/a.bin" << true << HttpReply::raw(404, "gone") << "/files/a.bin"
                                              << false;
    QTest::newRow("cut short writes nothing") << "$/files/a.bin" << true << HttpReply::cutMidBody("0123456789")
                                              << "/files/a.bin" << false;
    // Only a marker: the path of the local file is not known until download() has made its folder,
    // and the full address is put in there.
    QTest::newRow("file URL writes nothing") << "file:" << true << bytes << "" << false;
    QTest::newRow("other scheme") << "ftp://127.0.0.1/a.bin" << true << bytes << "" << false;
    // The prompt is still shown once, but its empty answer ends the matter before a request is
    // made.
    QTest::newRow("no path chosen") << "$/files/a.bin" << false << bytes << "" << false;
}

void FileCardTest::download()
{
    QFETCH(QString, address);
    QFETCH(bool, choosePath);
    QFETCH(HttpReply, reply);
    QFETCH(QString, requested);
    QFETCH(bool, written);

    QTemporaryDir folder;
    const QString source = folder.filePath(QStringLiteral("source.bin"));
    QFile sourceFile(source);
    QVERIFY(sourceFile.open(QIODevice::WriteOnly));
    // What a file address would copy if it were followed. The target still holding "earlier" shows
    // that it was not.
    sourceFile.write("local secret");
    sourceFile.close();
    if (address == QLatin1String("file:"))
        address = QUrl::fromLocalFile(source).toString();
    // A file already at the chosen path stays as it was unless the download succeeds.
    const QString target = folder.filePath(QStringLiteral("saved.bin"));
    QFile existing(target);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("earlier");
    existing.close();
    m_savePath = choosePath ? target : QString();
    // The reply is captured by value, since the server outlives this function and its handler may
    // too.
    m_server->setHandler([reply](const ZvTest::HttpRequestRecord &) { return std::optional<HttpReply>(reply); });

    Row row = fileRow(QStringLiteral(R"({"name":"a.bin","url":"%1"})").arg(address));
    Card(row.bubble).download->click();
    // The prompt runs inside click(), so it can be checked at once. It comes before the scheme is
    // judged: the file and ftp rows ask for a path as well.
    QCOMPARE(m_asked, 1);
    QCOMPARE(m_proposedName, QStringLiteral("a.bin"));
    // Over the one fetcher, whose download is gone once handled.
    QVERIFY(row.bubble->findChildren<QNetworkAccessManager *>().isEmpty());
    if (!requested.isEmpty()) {
        QVERIFY(m_server->waitForRequests(1));
        QCOMPARE(m_server->lastRequest().path, requested);
    }
    // The file is settled when the download ends, so its contents are read after this wait. Rows
    // that send no request pass here at once.
    QTRY_COMPARE(PeerFetcher::shared()->downloadsInFlight(), 0);
    const QByteArray expected = written ? reply.body : QByteArray("earlier");
    const auto contents = [&target] {
        QFile saved(target);
        return saved.open(QIODevice::ReadOnly) ? saved.readAll() : QByteArray();
    };
    QCOMPARE(contents(), expected);
    QCOMPARE(m_server->requestCount(), requested.isEmpty() ? 0 : 1);
    // source.bin and saved.bin and nothing else: no partial or temporary file stays behind,
    // whether the download worked or not.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), 2);
}

void FileCardTest::proposedName_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("proposed");

    // %2E%2E%2F decodes to "../". The card shows the decoded name in full, but only its last part
    // is offered for saving, so a name cannot steer the dialog to another folder.
    QTest::newRow("encoded climb in the address") << R"({"url":"$/files/%2E%2E%2F%2E%2E%2Fetc%2Fpasswd"})"
                                                  << "../../etc/passwd" << "passwd";
    // Once the dots are taken away nothing is left, so the fallback name is offered.
    QTest::newRow("dots only") << R"({"name":"..","url":"$/f"})" << ".." << "未知文件";
    // The leading dot is dropped, so the proposed file is not a hidden one.
    QTest::newRow("dot file") << R"({"name":".bashrc","url":"$/f"})" << ".bashrc" << "bashrc";
    QTest::newRow("folders in the name") << R"({"name":"../x/evil.sh","url":"$/f"})" << "../x/evil.sh" << "evil.sh";
    // The doubled backslash is JSON's way to write one. It and the colon are removed, not treated
    // as folder separators, so "a", "b" and "c.txt" run together.
    QTest::newRow("separators of other systems") << R"({"name":"a\\b:c.txt","url":"$/f"})" << "a\\b:c.txt" << "abc.txt";
}

void FileCardTest::proposedName()
{
    QFETCH(QString, raw);
    QFETCH(QString, shown);
    QFETCH(QString, proposed);
    Row row = fileRow(raw);
    Card card(row.bubble);
    QCOMPARE(card.name->text(), shown);
    // The save path is still empty from init(), so the prompt records the proposed name and
    // cancels, and nothing is downloaded.
    card.download->click();
    QCOMPARE(m_proposedName, proposed);
}

void FileCardTest::downloadGoesWithItsBubble()
{
    QTemporaryDir folder;
    m_savePath = folder.filePath(QStringLiteral("late.bin"));
    m_server->setHandler([](const ZvTest::HttpRequestRecord &) {
        // The reply is held back until releaseAll(), which keeps the download unfinished while the
        // bubble is deleted.
        return std::optional<HttpReply>(HttpReply::raw(200, "late body").held());
    });
    Row row = fileRow(R"({"name":"late.bin","url":"$/late.bin"})");
    Card(row.bubble).download->click();
    // Without this wait the bubble could go before its request reached the server, and the test
    // would no longer cover a download under way.
    QVERIFY(m_server->waitForHeld(1));
    delete row.bubble;
    m_server->releaseAll();
    // That a file does not appear cannot be waited for, so the released body is given a fixed time
    // to arrive and do harm.
    QTest::qWait(100);
    QVERIFY(!QFile::exists(m_savePath));
}

// The view deletes a row (deleteLater, as its bound and a recall do) while the card's real save
// dialog runs: the dialog, which the card once owned and then freed twice, stays open with the
// program going on, and the path chosen after the card went is dropped with its download.
void FileCardTest::theSaveDialogStaysWhenTheViewDropsItsCard()
{
    // With no prompts set, the card opens its real dialog.
    MessageBubble::setPrompts({});
    // A failed QVERIFY returns early, and the guard puts the test's prompts back on that path too,
    // for the tests that follow.
    const auto restore = qScopeGuard([this] { MessageBubble::setPrompts(m_prompts); });
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("after.pdf"));
    Row row = shownFileRow(QStringLiteral("you"));
    QVERIFY(QTest::qWaitForWindowExposed(row.column.get()));
    // Turns null when the bubble is destroyed, which is how the test sees that the deferred delete
    // has really happened.
    const QPointer<MessageBubble> card(row.bubble);
    bool openAfterTheCard = false;
    // Has to exist before the click below, because that click does not return until the dialog is
    // closed; this function acts while the dialog is up.
    ModalPlayer user([&](QWidget *modal) {
        // Also a guarded pointer: if the dialog went away with the card, the checks below would
        // find null instead of reading freed memory.
        const QPointer<QFileDialog> dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog)
            return;
        card->deleteLater();
        // The wait keeps handling events, so the delete is carried out while the dialog is open.
        // The dialog is tested for null before it is asked whether it is visible.
        openAfterTheCard = QTest::qWaitFor([&] { return card.isNull(); }, 5000) && dialog && dialog->isVisible();
        if (dialog)
            ModalPlayer::choose(dialog, path);
    });
    Card(row.bubble).download->click();
    QVERIFY(card.isNull());
    QVERIFY(openAfterTheCard);
    QVERIFY(!QApplication::activeModalWidget());
    QTest::qWait(100);
    // The path was chosen after the card had gone, so there must be neither a file nor, as checked
    // next, a request.
    QVERIFY(!QFile::exists(path));
    QCOMPARE(m_server->requestCount(), 0);
}

void FileCardTest::fullDiskLeavesTheChosenFileAsItWas_data()
{
    QTest::addColumn<int>("bodyBytes");
    QTest::addColumn<int>("pieceBytes"); // 0: the body in one piece, so one write crosses the limit
    // 24 KB against the limit of 16 KB set below, so a single write of the body has to fall short.
    QTest::newRow("one short write") << 24 * 1024 << 0;
    // 32 pieces of 8 KB: two come to exactly 16 KB, and the limit is passed after some of the body
    // has already been taken in.
    QTest::newRow("many writes") << 256 * 1024 << 8 * 1024;
}

// The disk fills up while the card saves: the file the user chose keeps what it held.
void FileCardTest::fullDiskLeavesTheChosenFileAsItWas()
{
    // The parent process starts this same test again in a child under the size limit and passes on
    // its failure text, empty if all went well. The code after this block runs in the child.
    if (!ZvTest::FileSizeLimit::inChild()) {
        const QString failure = ZvTest::FileSizeLimit::runCurrentTestInChild(16 * 1024);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        return;
    }
    QFETCH(int, bodyBytes);
    QFETCH(int, pieceBytes);

    QTemporaryDir folder;
    m_savePath = folder.filePath(QStringLiteral("report.bin"));
    QFile existing(m_savePath);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    // 21 bytes, well under the limit, so preparing the file is not itself affected.
    existing.write("the user's own report");
    existing.close();
    HttpReply reply = HttpReply::raw(200, QByteArray(bodyBytes, 'z'), "application/octet-stream");
    if (pieceBytes > 0)
        reply.trickled(pieceBytes, 2);
    m_server->setHandler([reply](const ZvTest::HttpRequestRecord &) { return std::optional<HttpReply>(reply); });

    Row row = fileRow(R"({"name":"report.bin","url":"$/files/report.bin"})");
    QString failure;
    // The card reports no error, so the same body is also fetched directly with a callback that
    // keeps the error text. It goes to its own file, and the test later looks for the system's
    // "file too large" message in that text.
    QVERIFY(PeerFetcher::shared()->saveFile(m_server->baseUrl() + QStringLiteral("files/report.bin"),
                                            folder.filePath(QStringLiteral("probe.bin")), row.bubble,
                                            [&failure](const QString &error) { failure = error; }));
    Card(row.bubble).download->click();
    // One request from the direct call and one from the card.
    QVERIFY(m_server->waitForRequests(2));
    // Waits for both downloads, so the error text has been delivered and neither is still writing
    // when the folder is read.
    QTRY_COMPARE_WITH_TIMEOUT(PeerFetcher::shared()->downloadsInFlight(), 0, 20000);

    // The fetcher's own outcome for the same body says why; the card itself shows nothing.
    QVERIFY2(failure.contains(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(failure));
    QFile saved(m_savePath);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("the user's own report"));
    // Neither probe.bin nor a temporary file may remain: a failed save clears away what it had
    // written.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("report.bin")});
}

QTEST_MAIN(FileCardTest)
#include "tst_file_card.moc"
