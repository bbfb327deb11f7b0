// What a service says in a refusal reaches the user as text on every path: a status line keeps
// to its two lines (the whole in its tooltip) and the list beside it keeps its room; a message
// box shows its first lines as text and stays on the screen, the whole in its details.
#include "core/Config.h"
#include "core/PeerText.h"
#include "network/HttpClient.h"
#include "network/MessageApi.h"
#include "network/ThreadApi.h"
#include "platform/MemoryCredentialStore.h"
#include "platform/SystemTray.h"
#include "support/HttpTestServer.h"
#include "support/SettingsSandbox.h"
#include "ui/chat/ChatActionsFixture.h"
#include "ui/login/LoginFixture.h"
#include "ui/main/ContactsFixture.h"
#include "ui/main/MainWindow.h"
#include "ui/main/MePage.h"
#include "ui/main/MePageAccess.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/StatusLine.h"

#include <QApplication>
#include <QDialog>
#include <QGlyphRun>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QRawFont>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QtMath>
#include <QtTest>

#include <memory>

using namespace Zorvanta;
using ZvTest::HttpReply;

namespace {

// A refusal as the service sends it.
HttpReply refusal(const QString &message)
{
    // The data is null, so the message is all that the reply has to tell the user.
    return HttpReply::envelope(400, QJsonValue::Null, message);
}

// The next message box shown, as it was shown; the box is closed as soon as it is seen.
struct BoxWatch
{
    // The watch must exist before the action that opens the box, since a modal box may not return
    // control until it is closed. The timer keeps firing inside the box's own event loop.
    QTimer poll;
    bool seen = false;
    // The starting value differs from the PlainText that checkBox() asks for, so an untouched
    // field cannot pass for a good one.
    Qt::TextFormat format = Qt::AutoText;
    QString text;
    QString details;
    QSize size;
    QRect screen;

    BoxWatch()
    {
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [this] {
            // Other modal windows fail the cast and are left alone; the timer simply looks again
            // 20 ms later.
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            seen = true;
            // Everything is copied before done(), because the box may be gone once it is closed.
            format = box->textFormat();
            text = box->text();
            details = box->detailedText();
            // The larger value counts in each direction: a box of 400 x 200 with a hint of 380 x
            // 260 is recorded as 400 x 260.
            size = box->size().expandedTo(box->sizeHint());
            screen = box->screen()->availableGeometry();
            // The timer stops before the box closes, so a box that follows cannot overwrite what
            // was recorded.
            poll.stop();
            box->done(QMessageBox::Ok);
        });
        poll.start();
    }
};

// The height a line of text takes in the fonts that draw its glyphs (a Chinese text in a Latin
// font is drawn in a taller fallback), and, in `ink`, the height its glyphs cover.
qreal laidHeight(const QFont &font, const QString &text, qreal *ink = nullptr)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // The line may hold as many columns as the text has units, so the text is never wrapped and
    // the height is that of a single line.
    line.setNumColumns(int(text.size()));
    layout.endLayout();
    if (ink) {
        QRectF covered;
        // There is a separate run for each font used, so a line that mixes the label's font with a
        // fallback is measured with both.
        for (const QGlyphRun &run : layout.glyphRuns()) {
            const QRawFont raw = run.rawFont();
            const QList<QPointF> positions = run.positions();
            const QList<quint32> glyphs = run.glyphIndexes();
            // A glyph's rectangle is relative to its own origin, so it is moved to its place in
            // the line before it is joined to the others.
            for (qsizetype i = 0; i < glyphs.size(); ++i)
                covered |= raw.boundingRect(glyphs.at(i)).translated(positions.at(i));
        }
        *ink = covered.height();
    }
    return line.height();
}

// The heights of the runs of rows of the label's picture that hold ink, the faintest edge of a
// glyph among it: one run a drawn line.
QList<int> inkRuns(QLabel *label)
{
    const QImage picture = label->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // The top left pixel stands for the background, which requires that no glyph reaches that
    // corner.
    const QColor ground = picture.pixelColor(0, 0);
    const auto away = [&](int x, int y) {
        const QColor c = picture.pixelColor(x, y);
        // The differences of the four channels are added up: opaque black on opaque white gives 3
        // * 255 = 765.
        return qAbs(c.red() - ground.red()) + qAbs(c.green() - ground.green()) + qAbs(c.blue() - ground.blue())
            + qAbs(c.alpha() - ground.alpha());
    };
    // The strongest contrast in the picture sets the scale, so the test for ink works with pale
    // text as well as with dark.
    int strongest = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            strongest = std::max(strongest, away(x, y));
    }
    const auto inked = [&](int y) {
        for (int x = 0; x < picture.width(); ++x) {
            // A pixel is ink above a tenth of the strongest contrast: with 765 a difference of 77
            // counts and one of 76 does not. In a blank picture both sides are 0 and no row is
            // inked.
            if (away(x, y) * 10 > strongest)
                return true;
        }
        return false;
    };
    QList<int> runs;
    int run = 0;
    // Neighbouring inked rows form one run and a blank row ends it: 12 inked rows, 3 blank and 11
    // inked give 12 and 11. A line with a blank row right across its glyphs would count as two
    // runs.
    for (int y = 0; y < picture.height(); ++y) {
        if (inked(y)) {
            ++run;
        } else if (run > 0) {
            runs << run;
            run = 0;
        }
    }
    // Ink that reaches the last row has no blank row after it to close the run.
    if (run > 0)
        runs << run;
    return runs;
}

// The line holds its text as text, on at most two lines, each drawn whole, the whole of it when
// asked.
void checkLine(QLabel *line, const QString &whole)
{
    // text() must still give the whole message although only a part is drawn. A failed check
    // returns from this helper alone: the test is marked as failed, but the calling method goes
    // on.
    QCOMPARE(line->text(), whole);
    QCOMPARE(line->textFormat(), Qt::PlainText);
    auto *elided = qobject_cast<ElidedLabel *>(line);
    QVERIFY(elided);
    // shownText() is what is really drawn, after cutting, with a line feed between its lines.
    const QStringList shown = elided->shownText().split(QLatin1Char('\n'));
    QVERIFY2(shown.size() <= 2, qPrintable(elided->shownText()));
    // The room its lines need, in the fonts that draw them, against the room they get.
    qreal need = 0;
    QList<qreal> inks;
    for (const QString &text : shown) {
        qreal ink = 0;
        // The heights are added up for the room needed, while the ink of each line is kept apart
        // to be compared with its own run below.
        need += laidHeight(line->font(), text, &ink);
        inks << ink;
    }
    const QMargins frame = line->contentsMargins();
    // QLabel's margin lies on all four sides, so it is taken off twice, besides the contents
    // margins. A height of 44 with 2 above, 2 below and no margin leaves 40.
    const int room = line->height() - frame.top() - frame.bottom() - 2 * line->margin();
    const QString rooms = QStringLiteral("%1 px for %2 lines that need %3 px (font %4 px)")
                              .arg(room).arg(shown.size()).arg(need).arg(QFontInfo(line->font()).pixelSize());
    QVERIFY2(room >= need, qPrintable(rooms));
    // More than 4 px to spare would be taken from the list beside the line. If the lines need 37
    // px, a room from 37 to 41 passes.
    QVERIFY2(room <= need + 4, qPrintable(rooms));
    // And each is drawn in it with all its glyphs' height: none is cut at the top or the bottom.
    const QList<int> runs = inkRuns(line);
    // Equal counts also make it possible to use one index for both lists in the loop below.
    QCOMPARE(runs.size(), shown.size());
    for (int i = 0; i < runs.size(); ++i) {
        // One pixel is allowed because glyph heights are fractions and rows are not: an ink of
        // 14.6 accepts 14 rows but not 13.
        QVERIFY2(runs.at(i) >= inks.at(i) - 1,
                 qPrintable(QStringLiteral("line %1 drawn %2 px high, its glyphs %3 px")
                                .arg(i + 1).arg(runs.at(i)).arg(inks.at(i))));
    }
    // A label that asked for the full width of a long message would stretch the window that holds
    // it.
    QVERIFY2(line->sizeHint().width() < 1000, qPrintable(QStringLiteral("asks for %1 px").arg(line->sizeHint().width())));

    // Two lines cannot hold it all: the rest is under the pointer, as much of it as the screen
    // shows, the tooltip's beginning on the screen.
    if (whole.size() > 500) {
        // The event is sent directly, so neither the real pointer nor the usual delay before a
        // tooltip plays a part.
        QHelpEvent ask(QEvent::ToolTip, QPoint(2, 2), line->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(line, &ask);
        QTextDocument tip;
        // The tooltip is read back through a document, so escaped characters become plain again
        // and can be compared with the message.
        tip.setHtml(QToolTip::text());
        const QString shown = tip.toPlainText();
        // Either the whole text is there or a beginning of it followed by "…", which chopped(1)
        // takes off before the comparison.
        QVERIFY2(shown == whole || (shown.endsWith(QStringLiteral("…")) && whole.startsWith(shown.chopped(1))),
                 qPrintable(shown.left(80)));
        QWidget *label = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            // Qt shows its tooltip in a top-level label that goes by this object name.
            if (widget->objectName() == QLatin1String("qtooltip_label") && widget->isVisible())
                label = widget;
        }
        QVERIFY(label);
        const QRect screen = label->screen()->availableGeometry();
        QVERIFY2(screen.contains(label->geometry()),
                 qPrintable(QStringLiteral("tooltip at %1,%2 of %3 x %4 on a screen of %5 x %6")
                                .arg(label->x()).arg(label->y()).arg(label->width()).arg(label->height())
                                .arg(screen.width()).arg(screen.height())));
        // The tooltip belongs to the whole application, so it is hidden before anything else is
        // checked.
        QToolTip::hideText();
    }
}

// The list beside the line lost at most one line's height to it.
void checkListKept(QWidget *list, int before, const QLabel *line)
{
    // The first 40 units are enough to bring in the fallback font, and the height is rounded up to
    // whole pixels.
    const int oneLine = qCeil(laidHeight(line->font(), line->text().left(40)));
    // One more pixel is allowed for rounding: a list of 300 px beside a line of 18 px may shrink
    // to 281.
    QVERIFY2(list->height() >= before - oneLine - 1,
             qPrintable(QStringLiteral("list %1 px high, was %2").arg(list->height()).arg(before)));
}

// The box holds at most what any peer text is cut to.
void checkBox(const BoxWatch &box, const QString &text)
{
    // The expected text goes through the same limit, so a very long message is compared in its
    // bounded form.
    const QString whole = PeerText::bounded(text);
    QVERIFY(box.seen);
    QCOMPARE(box.format, Qt::PlainText);
    QVERIFY2(box.screen.width() >= box.size.width() && box.screen.height() >= box.size.height(),
             qPrintable(QStringLiteral("box %1 x %2").arg(box.size.width()).arg(box.size.height())));
    // Two forms are accepted: the whole text with no details, or a beginning that ends in "…" with
    // the whole text in the details.
    if (box.text == whole) {
        QCOMPARE(box.details, QString());
    } else {
        QVERIFY2(box.text.endsWith(QStringLiteral("…")) && whole.startsWith(box.text.chopped(1)), qPrintable(box.text));
        QCOMPARE(box.details, whole);
    }
}

} // namespace

// One test body serves all the paths: its rows pair a path with a message, and a private method
// for each path builds its own page or window, provokes the refusal and hands the result to
// checkLine() or checkBox(). The sandbox and the folder of files are shared.
class ServiceTextTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusalsShowAsTextWithinTheirLine_data();
    void refusalsShowAsTextWithinTheirLine();
    void aStatusLineAtItsMinimumDrawsOneWholeLine_data();
    void aStatusLineAtItsMinimumDrawsOneWholeLine();

private:
    void searchHint(const QString &message);
    void uploadRefusal(const QString &message);
    void contactsStatus(const QString &message);
    void pickerStatus(const QString &message);
    void favoritesStatus(const QString &message);
    void threadListBox(const QString &message);
    void signInLine(const QString &message);

    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
    QTemporaryDir m_files;
};

void ServiceTextTest::initTestCase()
{
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    ChatFlow::prepare();
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // The picture must really exist, or the markup would have nothing to show even when read as
    // rich text. Qt Test runs this function before it asks for the rows, so the path is valid
    // there.
    QVERIFY(picture.save(m_files.filePath(QStringLiteral("local.png"))));
}

void ServiceTextTest::refusalsShowAsTextWithinTheirLine_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");
    // Markup that, read as rich text, shows a local picture and grows its label.
    const QString markup = QStringLiteral("<img src=\"%1\" width=900 height=600>")
                               .arg(QUrl::fromLocalFile(m_files.filePath(QStringLiteral("local.png"))).toString());
    const QString sentence = QStringLiteral("服务暂时不可用，请稍后再试。");
    // The sentence has 14 units. For a limit of 3000 the division gives 214, one more makes 215
    // repeats or 3010 units, and left() cuts them to exactly 3000.
    const QString long3000 = sentence.repeated(PeerText::ShownUnits / sentence.size() + 1).left(PeerText::ShownUnits);
    for (const char *path : {"search hint", "upload refusal", "contacts status", "picker status",
                             "favourites status", "thread list box", "sign-in line"}) {
        QTest::addRow("%s, markup", path) << QString::fromLatin1(path) << markup;
        QTest::addRow("%s, 3000 units", path) << QString::fromLatin1(path) << long3000;
    }
}

void ServiceTextTest::refusalsShowAsTextWithinTheirLine()
{
    QFETCH(QString, path);
    QFETCH(QString, message);
    // The names must match those in the rows letter for letter, since any name not listed ends up
    // in signInLine().
    if (path == QLatin1String("search hint"))
        searchHint(message);
    else if (path == QLatin1String("upload refusal"))
        uploadRefusal(message);
    else if (path == QLatin1String("contacts status"))
        contactsStatus(message);
    else if (path == QLatin1String("picker status"))
        pickerStatus(message);
    else if (path == QLatin1String("favourites status"))
        favoritesStatus(message);
    else if (path == QLatin1String("thread list box"))
        threadListBox(message);
    else
        signInLine(message);
}

void ServiceTextTest::aStatusLineAtItsMinimumDrawsOneWholeLine_data()
{
    QTest::addColumn<QString>("text");
    // A Chinese text in a Latin font is drawn in a fallback taller than the label's own font.
    QTest::newRow("Chinese") << QStringLiteral("服务暂时不可用，请稍后再试。").repeated(6);
    // The repeats make the text too long for the 300 px line, as the test needs one that has to be
    // cut.
    QTest::newRow("Latin") << QStringLiteral("The service is busy, try again later. ").repeated(6);
}

// A two-line status line squeezed to its minimum height still draws one line, whole, cut with
// "…": the minimum is one line in the fonts that draw it.
void ServiceTextTest::aStatusLineAtItsMinimumDrawsOneWholeLine()
{
    QFETCH(QString, text);
    StatusLine line(text, nullptr);
    line.resize(300, line.minimumSizeHint().height());
    line.show();
    QVERIFY(QTest::qWaitForWindowExposed(&line));
    // The hint is asked for again because showing the label can settle its font and style, and
    // with them its minimum height.
    QCOMPARE(line.height(), line.minimumSizeHint().height());
    // A line feed would mean that two lines were squeezed into the room of one.
    QVERIFY2(line.shownText().endsWith(QStringLiteral("…")) && !line.shownText().contains(QLatin1Char('\n')),
             qPrintable(line.shownText()));
    // Both texts are shorter than 500 units, 84 and 228, so the tooltip part of checkLine() is not
    // reached here.
    checkLine(&line, text);
}

void ServiceTextTest::searchHint(const QString &message)
{
    ChatActions::Page f;
    QVERIFY(f.start(true));
    f.server.route("GET", QStringLiteral("/api/v1/message/query"), refusal(message));
    f.openSearch();
    QDialog *dialog = nullptr;
    // The dialog is recognised by its Chinese title, so this path relies on the client running in
    // that language.
    for (QDialog *d : f.page->findChildren<QDialog *>())
        if (d->windowTitle() == QStringLiteral("搜索消息"))
            dialog = d;
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    auto *list = dialog->findChild<QListWidget *>();
    // This takes the first label found in the dialog; one placed ahead of the hint would be
    // checked in its stead.
    auto *hint = dialog->findChild<QLabel *>();
    const int before = list->height();

    auto *keyword = dialog->findChild<QLineEdit *>();
    keyword->setText(QStringLiteral("你好"));
    QTest::keyClick(keyword, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(hint->text().startsWith(QStringLiteral("搜索失败")), 10000);
    // The new text may have left a layout request in the queue. It is handled here so that the
    // heights measured next are the final ones.
    QCoreApplication::processEvents();
    checkLine(hint, QStringLiteral("搜索失败: ") + message);
    // The dialog must not grow to make room for the message.
    QCOMPARE(dialog->size(), QSize(420, 420));
    checkListKept(list, before, hint);
}

void ServiceTextTest::uploadRefusal(const QString &message)
{
    ChatActions::Page f;
    QVERIFY(f.start());
    // The page's own box, not the test's stand-in for it.
    ChatPage::Prompts prompts = f.user.make();
    // Only the warning comes from a freshly built page with its own prompts; the other answers
    // stay those of the fixture. That page lives no longer than this statement.
    prompts.warn = ChatPageAccess(*std::make_unique<ChatPage>()).prompts().warn;
    f.page->setPrompts(prompts);
    f.server.route("POST", QStringLiteral("/api/v1/upload/file"), refusal(message));
    f.user.files = QStringList{f.files.png(QStringLiteral("shot.png"))};

    // The watch starts before the click, so that the box is caught even if the upload fails at
    // once.
    BoxWatch box;
    f.click(QStringLiteral("文件"));
    QTRY_VERIFY_WITH_TIMEOUT(box.seen, 10000);
    checkBox(box, message);
}

void ServiceTextTest::contactsStatus(const QString &message)
{
    ContactsTest::PageFixture f;
    QVERIFY(f.start());
    f.service.on(ContactsTest::MemberQuery,
                 ContactsTest::accepted(ContactsTest::pageOf({ContactsTest::member("m1", "李娜")})));
    f.signIn();
    // The first query succeeds, which gives a filled list and a short status line as the starting
    // point for the height.
    QVERIFY(f.waitForStatus(QStringLiteral("已加载 1 / 1")));
    QCoreApplication::processEvents();
    QListWidget *list = f.in->directoryList();
    const int before = list->height();

    // The same query is now answered with the refusal, so the refresh below fails while the
    // earlier list is on show.
    f.service.on(ContactsTest::MemberQuery, refusal(message));
    f.in->refreshButton()->click();
    const QString whole = QStringLiteral("操作失败：%1（可点击刷新重试）").arg(message);
    QVERIFY(f.waitForStatus(whole));
    QCoreApplication::processEvents();
    checkLine(f.in->statusLabel(), whole);
    checkListKept(list, before, f.in->statusLabel());
}

void ServiceTextTest::pickerStatus(const QString &message)
{
    ContactsTest::PageFixture f;
    QVERIFY(f.start());
    f.service.on(ContactsTest::GroupQuery,
                 ContactsTest::accepted(ContactsTest::pageOf({ContactsTest::group("g1", "产品组", 3)})));
    f.signIn();
    f.in->selectCategory(3);
    // The group has to be listed before the picker is opened, so that its answer does not get
    // mixed up with what follows.
    QTRY_COMPARE_WITH_TIMEOUT(f.in->directoryList()->count(), 1, 5000);
    f.service.on(ContactsTest::MemberQuery, refusal(message));
    // The refusal is held back so that the list can be measured while the picker is open and its
    // status line does not yet show the message.
    f.service.hold(ContactsTest::MemberQuery);
    f.in->createGroupButton()->click();
    QDialog *picker = f.picker();
    QVERIFY(picker);
    QVERIFY(QTest::qWaitForWindowExposed(picker));
    auto *list = picker->findChild<QListWidget *>(QStringLiteral("pickerList"));
    auto *status = picker->findChild<QLabel *>(QStringLiteral("pickerStatus"));
    // The request has reached the server and waits there, so releaseAll() has something to let go.
    QVERIFY(f.service.server.waitForHeld(1));
    const int before = list->height();

    f.service.server.releaseAll();
    // The picker shows the message without any words in front of it, unlike the other status
    // lines.
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), message, 5000);
    QCoreApplication::processEvents();
    checkLine(status, message);
    checkListKept(list, before, status);
}

void ServiceTextTest::favoritesStatus(const QString &message)
{
    ZvTest::HttpTestServer server;
    QVERIFY(server.listen());
    HttpClient client;
    client.setBaseUrl(server.baseUrl());
    client.setAccessToken(QStringLiteral("tok"));
    MePage page;
    MePageAccess in(page);
    page.setHttpClient(&client);
    auto user = UserPtr::create(QStringLiteral("u1"));
    page.setCurrentUser(user);
    page.resize(900, 700);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const QString queryPath = QStringLiteral("/api/v1/favorite/query/org");
    const QJsonObject favorite{{"uid", "f1"}, {"type", "MESSAGE"}, {"name", "一"}, {"content", "文本"}};
    // "last" is false, so the page has reason to ask for more, and the button used below leads to
    // a second query on the same path.
    server.route("GET", queryPath, HttpReply::envelope(200, QJsonObject{{"content", QJsonArray{favorite}}, {"last", false}}));
    in.sections()->setCurrentRow(3);
    QTRY_COMPARE_WITH_TIMEOUT(in.status()->text(), QStringLiteral("1 项收藏"), 10000);
    QCoreApplication::processEvents();
    const int before = in.favorites()->height();

    // The route is replaced only after the first page is shown, so the refusal meets a list whose
    // height is already known.
    server.route("GET", queryPath, refusal(message));
    in.loadMore()->click();
    const QString whole = QStringLiteral("操作失败：") + message;
    QTRY_COMPARE_WITH_TIMEOUT(in.status()->text(), whole, 10000);
    QCoreApplication::processEvents();
    checkLine(in.status(), whole);
    checkListKept(in.favorites(), before, in.status());
}

void ServiceTextTest::threadListBox(const QString &message)
{
    ZvTest::HttpTestServer server;
    QVERIFY(server.listen());
    HttpClient client;
    client.setBaseUrl(server.baseUrl());
    client.setAccessToken(QStringLiteral("tok"));
    MessageApi messageApi(&client);
    ThreadApi threadApi(&client);
    server.route("GET", ChatFlow::ThreadQueryPath, refusal(message));
    // The window is built as if there were no system tray. The probe is shared by the whole
    // process, so it is set before the window exists and given back at the end.
    Platform::setSystemTrayProbe([] { return false; });
    // The window's own boxes.
    MainWindow window;
    window.setHttpClient(&client);
    window.setApis(&messageApi, &threadApi);

    BoxWatch box;
    // Setting the user is what makes the window ask for its threads, so the client, the interfaces
    // and the watch are all in place before it.
    window.setCurrentUser(ChatFlow::user(QStringLiteral("u-1")));
    QTRY_VERIFY_WITH_TIMEOUT(box.seen, 10000);
    checkBox(box, QStringLiteral("加载会话失败: ") + message);
    Platform::setSystemTrayProbe({});
}

void ServiceTextTest::signInLine(const QString &message)
{
    ZvTest::LoginFixture f;
    QVERIFY(f.open());
    const QSize before = f.dialog->size();
    // Only the sign-in request is refused here; for other paths the script has no answer of its
    // own. The message is captured by value because the script is kept by the fixture.
    f.script = [message](const ZvTest::HttpRequestRecord &r) -> std::optional<HttpReply> {
        if (r.path == ZvTest::LoginPath)
            return refusal(message);
        return std::nullopt;
    };
    // Name, password, captcha and consent are all given, so that the click leads to a request and
    // not to a complaint about the form.
    f.in->usernameEdit()->setText(QStringLiteral("alice"));
    f.in->passwordEdit()->setText(QStringLiteral("pw"));
    f.in->accountCaptchaEdit()->setText(QStringLiteral("abcd"));
    f.in->privacyCheckBox()->setChecked(true);
    f.in->accountLoginButton()->click();
    const QString whole = QStringLiteral("登录失败: ") + message;
    QTRY_COMPARE_WITH_TIMEOUT(f.in->messageLabel()->text(), whole, 10000);
    QCoreApplication::processEvents();
    checkLine(f.in->messageLabel(), whole);
    // The message has to fit into the dialog as it was, without making it any larger.
    QCOMPARE(f.dialog->size(), before);
}

// A single row can be run by its tag, as in "refusalsShowAsTextWithinTheirLine:search hint,
// markup".
QTEST_MAIN(ServiceTextTest)
#include "tst_service_text.moc"
