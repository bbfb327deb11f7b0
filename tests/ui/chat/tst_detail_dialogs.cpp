/*
 * Opens the goods and order detail dialogs as real widgets and checks their rows, copying, cost to
 * open, size and closing. Row tests turn JSON text into an object, build a dialog on it and read
 * it back through DetailDialogReader against an expected list that starts as "-" throughout. Cost
 * tests time a small and a big object in turn over a shown window, then open the big one once more
 * to check its contents. Two tests click a MessageBubble instead, so the dialog comes from the
 * bubble. The setup in initTestCase must come before any of these.
 */
#include "core/Config.h"
#include "core/Theme.h"
#include "core/User.h"
#include "platform/MemoryCredentialStore.h"
#include "support/CostComparison.h"
#include "support/SettingsSandbox.h"
#include "ui/chat/BubbleRender.h"
#include "ui/chat/MessageBubble.h"
#include "ui/chat/DetailDialogReader.h"
#include "ui/chat/GoodsDetailDialog.h"
#include "ui/chat/OrderDetailDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QPointer>
#include <QtTest>

#include <memory>

using namespace Zorvanta;

namespace {

// The order is part of the test: compareRows wants the form's labels to match this list exactly,
// and a label's index here is its row number. A row added to or moved in the goods dialog needs
// the same change here.
const QStringList GoodsLabels = {"业务商品UID", "店铺业务UID", "标题", "图片", "价格", "数量",
                                 "链接", "navigateToPath", "标签", "描述", "扩展信息"};
// Same contract as GoodsLabels, for the order dialog. Labels must stay unique within a list, since
// expectedValues finds a row by the first match.
const QStringList OrderLabels = {"订单UID", "店铺业务UID", "访客业务UID", "状态", "下单时间",
                                 "支付方式", "订单总额", "商品标题", "商品图片", "商品链接",
                                 "navigateToPath", "商品标签", "商品描述", "收货信息", "扩展信息"};

// Text that is not JSON, or is JSON but not an object, yields an empty object, so a typo in a
// test's literal shows up as a dialog full of "-" rather than as a parse error.
QJsonObject objectOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Every row "-" except those named in "label=value" entries.
QStringList expectedValues(const QStringList &labels, const QStringList &shown)
{
    QStringList values(labels.size(), QStringLiteral("-"));
    for (const QString &entry : shown) {
        // The first "=" splits, so a value may hold more of them:
        // "navigateToPath=/pages/goods?id=1" gives the label "navigateToPath" and the value
        // "/pages/goods?id=1".
        const int split = entry.indexOf(QLatin1Char('='));
        const int row = labels.indexOf(entry.left(split));
        // A label missing from the list gives -1; with assertions on, a misspelt entry stops here
        // before -1 is used as an index.
        Q_ASSERT(row >= 0);
        values[row] = entry.mid(split + 1);
    }
    return values;
}

// QCOMPARE returns from this helper alone when it fails, so a caller with more steps after it
// still runs them; the test is marked failed all the same.
void compareRows(DetailDialogBase &dialog, const QStringList &labels, const QString &header, const QStringList &shown)
{
    DetailDialogReader reader(dialog);
    QCOMPARE(reader.header(), header);
    // Comes before the values: once the labels match, the dialog has as many rows as the list, in
    // the same order, and the loop below can go by index.
    QCOMPARE(reader.labels(), labels);
    const QStringList expected = expectedValues(labels, shown);
    for (int row = 0; row < labels.size(); ++row)
        QCOMPARE(reader.value(row), expected.at(row));
}

// Words of a product text, cut to the given number of UTF-16 units.
QString sampleWords(int units)
{
    const QString words = QStringLiteral("保温杯 500ml 316 不锈钢内胆 12 小时保温 ");
    // The added one makes up for the rounded-down division. The phrase has 28 units, so 1024 units
    // take 1024 / 28 + 1 = 37 copies, 1036 units, cut back to 1024.
    return words.repeated(units / int(words.size()) + 1).left(units);
}

// A window for a dialog to open over, as the chat window is.
struct ShownWindow : QWidget
{
    // Shows itself on construction, but the window system may map it later; call exposed() before
    // relying on it.
    ShownWindow()
    {
        resize(screen()->availableGeometry().size() / 2);
        show();
    }
    // Waits for the window to appear and gives false on a timeout. The cost tests check it before
    // timing, so this window's own showing is not counted in a dialog's time.
    bool exposed() { return QTest::qWaitForWindowExposed(this); }
};

// What a dialog opens at: its own size, less what the screen lacks.
QSize openingSize()
{
    // Each side is limited on its own: an available area of 1366x600 gives 560x600.
    return QSize(560, 640).boundedTo(QGuiApplication::primaryScreen()->availableGeometry().size());
}

// Opens a goods or order dialog on the object over the window, timed until it is drawn; null
// when it never shows.
std::unique_ptr<DetailDialogBase> openTimed(bool order, const QJsonObject &object, QWidget *window, qint64 *elapsed)
{
    QElapsedTimer timer;
    // Starts before the constructor, so that building the rows counts as well as showing and
    // drawing them.
    timer.start();
    std::unique_ptr<DetailDialogBase> dialog;
    if (order)
        dialog = std::make_unique<OrderDetailDialog>(object, window);
    else
        dialog = std::make_unique<GoodsDetailDialog>(object, window);
    dialog->show();
    // A null return leaves *elapsed as it was, so the caller has to test the pointer before using
    // the time.
    if (!QTest::qWaitForWindowExposed(dialog.get()))
        return nullptr;
    // The picture is thrown away. Rendering it forces layout and painting of the whole dialog
    // inside the timed stretch, which exposure alone does not promise.
    dialog->grab();
    *elapsed = timer.elapsed();
    // The caller owns the dialog even though it was given a window as parent. Declare the window
    // first, so that the dialog is destroyed before it; a parent that went first would delete the
    // dialog under this pointer.
    return dialog;
}

// The dialog opened on each object in turn until the big one opens within five times the small
// one's time and a second, each side's least time; a dialog that never shows fails the test.
ZvTest::Costs timedOpenings(bool order, const QJsonObject &baseline, const QJsonObject &measured, QWidget *window)
{
    // The returned dialog is a temporary of the condition, destroyed before the lambda returns: no
    // two timed dialogs are open at once, and tearing one down is not timed.
    const auto open = [&](const QJsonObject &object) -> qint64 {
        qint64 elapsed = 0;
        // QFAIL holds a bare return, which a lambda returning a number cannot use. qFail only
        // records the failure and goes on, so callers must check currentTestFailed() after the
        // timing.
        if (!openTimed(order, object, window, &elapsed))
            QTest::qFail("the dialog never showed", __FILE__, __LINE__);
        return elapsed;
    };
    // Times are in milliseconds. By the bound above, a small object that opens in 40 ms lets the
    // big one take 5 * 40 + 1000 = 1200 ms; the fixed second keeps a very quick baseline from
    // making the limit too tight.
    return ZvTest::compareInterleaved(5, 5, 1000, [&] { return open(baseline); }, [&] { return open(measured); });
}

} // namespace

// Qt Test runs the private slots in the order declared, and a slot named after a test plus "_data"
// fills that test's table first. The two names must stay in step, or the test's QFETCH finds no
// data.
class DetailDialogsTest : public QObject
{
    Q_OBJECT

private slots:
    // Run once by Qt Test, ahead of the first test.
    void initTestCase();

    void goodsRows_data();
    void goodsRows();
    void orderRows_data();
    void orderRows();

    void peerTextIsNeverMarkup();
    void copyTakesTheWholeValue_data();
    void copyTakesTheWholeValue();
    void hugeValuesCostWhatTheyShow_data();
    void hugeValuesCostWhatTheyShow();
    void tagsShowWhatOneValueHolds_data();
    void tagsShowWhatOneValueHolds();
    void openedFromItsBubbleItFitsTheScreen_data();
    void openedFromItsBubbleItFitsTheScreen();
    void closeAcceptsAndEscapeRejects();
    void frame();
    void onlyTheTagRowScrollsSideways_data();
    void onlyTheTagRowScrollsSideways();
    void looksTheSameInBothThemes();

    void bubbleClickOpensItsDialog_data();
    void bubbleClickOpensItsDialog();

private:
    // Created in initTestCase, once the application's names are set, and kept as a member so that
    // it lasts through all the tests.
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
};

void DetailDialogsTest::initTestCase()
{
    // A QSettings made without arguments finds its storage by these two names, so they are set
    // before the sandbox and Config come into play.
    QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("zorvanta-detail-dialogs-test"));
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    // Installed before the first Config::instance() call in this setup, so the instance is not
    // used here without it.
    Config::useCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
    // The bubbles ask for their default avatar on the API base: a closed local port.
    Config::instance()->setApiUrl(QStringLiteral("http://127.0.0.1:9/api"));
}

// The "shown" column names just the rows that are not "-"; an empty list therefore claims that the
// whole form is blank, which catches a value turning up in the wrong row.
void DetailDialogsTest::goodsRows_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QStringList>("shown");

    // "uid" stands in when "goodsUid" is absent. The " [复制]" ending is how the reader reports a
    // row with a copy button.
    QTest::newRow("only uid") << QByteArray(R"({"uid":"g-1"})") << "商品详情" << QStringList{"业务商品UID=g-1 [复制]"};
    QTest::newRow("empty object") << QByteArray("{}") << "商品详情" << QStringList{};
    // "extra" arrives as a string that itself holds JSON. It is shown indented by four spaces,
    // with the final newline that Qt's indented output ends in.
    QTest::newRow("full object")
        << QByteArray(R"({"title":"保温杯","goodsUid":"G100","uid":"ignored","shopUid":"S1",
                          "image":"http://h/p.png","price":12.5,"quantity":2,"url":"http://h/g/1",
                          "navigateToPath":"/pages/goods?id=1","tagList":["热销","包邮"],
                          "description":"316 不锈钢","extra":"{\"sku\":\"A1\"}"})")
        << "保温杯"
        << QStringList{"业务商品UID=G100 [复制]", "店铺业务UID=S1", "标题=保温杯", "图片=http://h/p.png",
                       "价格=¥12.50", "数量=2", "链接=http://h/g/1", "navigateToPath=/pages/goods?id=1",
                       "标签=[热销][包邮]", "描述=316 不锈钢", "扩展信息={\n    \"sku\": \"A1\"\n}\n"};
    // The presence of "goodsUid" decides, not its content: here it is empty, and in the next row a
    // number that reads as empty text, yet "uid" is not used and the row stays "-", without a copy
    // button.
    QTest::newRow("goodsUid present but empty beats uid")
        << QByteArray(R"({"goodsUid":"","uid":"u"})") << "商品详情" << QStringList{};
    QTest::newRow("goodsUid not a string still beats uid")
        << QByteArray(R"({"goodsUid":7,"uid":"u"})") << "商品详情" << QStringList{};
    // The header goes by content instead: an empty title, or one that is not a string, falls back
    // to the fixed text.
    QTest::newRow("empty title: fixed header") << QByteArray(R"({"title":""})") << "商品详情" << QStringList{};
    QTest::newRow("title not a string") << QByteArray(R"({"title":5})") << "商品详情" << QStringList{};

    QTest::newRow("whole price") << QByteArray(R"({"price":3})") << "商品详情" << QStringList{"价格=¥3.00"};
    // A present key always gives an amount in these rows. Text and null are not numbers and read
    // as 0, so they show "¥0.00" where an absent price shows "-".
    QTest::newRow("price as a string") << QByteArray(R"({"price":"12.5"})") << "商品详情" << QStringList{"价格=¥0.00"};
    QTest::newRow("price null is present") << QByteArray(R"({"price":null})") << "商品详情" << QStringList{"价格=¥0.00"};
    QTest::newRow("large price: no grouping")
        << QByteArray(R"({"price":1234567.891})") << "商品详情" << QStringList{"价格=¥1234567.89"};
    // A quantity must be a whole JSON number; 2.5 is not rounded or cut to 2 but reads as 0, as
    // the string in the next row does.
    QTest::newRow("quantity fraction") << QByteArray(R"({"quantity":2.5})") << "商品详情" << QStringList{"数量=0"};
    QTest::newRow("quantity as a string") << QByteArray(R"({"quantity":"2"})") << "商品详情" << QStringList{"数量=0"};
    // 3000000000 is past the largest 32-bit int, 2147483647, so the quantity has to be read as a
    // 64-bit number.
    QTest::newRow("quantity beyond int") << QByteArray(R"({"quantity":3000000000})") << "商品详情"
                                         << QStringList{"数量=3000000000"};

    QTest::newRow("tags: empty array") << QByteArray(R"({"tagList":[]})") << "商品详情" << QStringList{};
    QTest::newRow("tags: a string") << QByteArray(R"({"tagList":"a"})") << "商品详情" << QStringList{};
    // An element that is not a string keeps its place as an empty chip instead of being dropped,
    // so the chips still line up with the array.
    QTest::newRow("tags: a number element is an empty chip")
        << QByteArray(R"({"tagList":[1,"b"]})") << "商品详情" << QStringList{"标签=[][b]"};

    QTest::newRow("extra: plain text unchanged") << QByteArray(R"({"extra":"hello {"})") << "商品详情"
                                                 << QStringList{"扩展信息=hello {"};
    // Each level adds four spaces, and an empty array still opens and closes on separate lines, as
    // Qt writes it. Text is reformatted when it holds an object or array; the scalar "42" below is
    // left alone.
    QTest::newRow("extra: array text indented")
        << QByteArray(R"({"extra":"[1,{\"a\":[]}]"})") << "商品详情"
        << QStringList{"扩展信息=[\n    1,\n    {\n        \"a\": [\n        ]\n    }\n]\n"};
    QTest::newRow("extra: a JSON scalar text unchanged") << QByteArray(R"({"extra":"42"})") << "商品详情"
                                                         << QStringList{"扩展信息=42"};
    // The value must be a string. A nested object is not turned into text, so the row stays "-".
    QTest::newRow("extra: an object, not text") << QByteArray(R"({"extra":{"a":1}})") << "商品详情" << QStringList{};
}

void DetailDialogsTest::goodsRows()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, header);
    QFETCH(QStringList, shown);
    // Never shown: the rows are complete once the constructor returns, and the reader needs no
    // window on screen.
    GoodsDetailDialog dialog(objectOf(json), nullptr);
    compareRows(dialog, GoodsLabels, header, shown);
}

// Most of these cases settle which of two keys wins when an order has its own key and a generic
// one, such as "orderUid" and "uid".
void DetailDialogsTest::orderRows_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("empty object") << QByteArray("{}") << "订单详情" << QStringList{};
    // Both keys of several pairs are given with different values, so "ignored", "PAID" or an
    // amount of 1 in the result would mean the wrong key was read.
    QTest::newRow("full object")
        << QByteArray(R"({"orderTitle":"保温杯 x2","orderUid":"O-1","uid":"ignored","shopUid":"S1",
                          "visitorUid":"V1","statusText":"已支付","status":"PAID","time":"2024-05-01 10:00",
                          "paymentMethod":"微信支付","totalAmount":25,"amount":1,"orderImage":"http://h/o.png",
                          "orderUrl":"http://h/o/1","navigateToPath":"/pages/order?id=1",
                          "orderTagList":["加急"],"orderDescription":"两只",
                          "shippingAddress":{"name":"张三","phone":"13800000000","address":"北京"},
                          "extra":"{}"})")
        << "保温杯 x2"
        << QStringList{"订单UID=O-1 [复制]", "店铺业务UID=S1", "访客业务UID=V1", "状态=已支付",
                       "下单时间=2024-05-01 10:00", "支付方式=微信支付", "订单总额=¥25.00",
                       "商品标题=保温杯 x2", "商品图片=http://h/o.png", "商品链接=http://h/o/1",
                       "navigateToPath=/pages/order?id=1", "商品标签=[加急]", "商品描述=两只",
                       "收货信息=张三 13800000000 北京", "扩展信息={\n}\n"};
    // Header and row differ here. The header skips an empty "orderTitle" and takes "title", while
    // the title row stops at the key that is present and shows "-".
    QTest::newRow("orderTitle present but empty")
        << QByteArray(R"({"orderTitle":"","title":"T"})") << "T" << QStringList{};
    QTest::newRow("generic keys stand in")
        << QByteArray(R"({"title":"T","uid":"u","image":"i","url":"l","tagList":["a"],"description":"d"})")
        << "T"
        << QStringList{"订单UID=u [复制]", "商品标题=T", "商品图片=i", "商品链接=l", "商品标签=[a]", "商品描述=d"};
    // The reverse of the case above: each order key is present, so its empty value is final and
    // none of the generic ones is used.
    QTest::newRow("own keys present but empty win")
        << QByteArray(R"({"orderUid":"","uid":"u","orderImage":"","image":"i","orderUrl":"","url":"l",
                          "orderTagList":[],"tagList":["a"],"orderDescription":"","description":"d"})")
        << "订单详情" << QStringList{};
    // Status is the exception to the rule of presence: an empty "statusText" gives way to
    // "status".
    QTest::newRow("statusText empty: status") << QByteArray(R"({"statusText":"","status":"PAID"})") << "订单详情"
                                              << QStringList{"状态=PAID"};
    // Numbers are not converted to text or formatted as a date; both rows stay "-".
    QTest::newRow("time and status as numbers")
        << QByteArray(R"({"time":1714550400000,"status":2})") << "订单详情" << QStringList{};
    QTest::newRow("amount stands in") << QByteArray(R"({"amount":99})") << "订单详情" << QStringList{"订单总额=¥99.00"};
    // "amount" is used just when "totalAmount" is absent. The text "10" is present but not a
    // number, so the total is 0, not 10 or 99.
    QTest::newRow("totalAmount present as text wins")
        << QByteArray(R"({"totalAmount":"10","amount":99})") << "订单详情" << QStringList{"订单总额=¥0.00"};
    // Name, phone and address are joined by single spaces without skipping empty parts, so an
    // empty phone leaves two spaces in a row.
    QTest::newRow("address with an empty phone")
        << QByteArray(R"({"shippingAddress":{"name":"张三","phone":"","address":"北京"}})") << "订单详情"
        << QStringList{"收货信息=张三  北京"};
    // The joined text is trimmed at both ends, which removes the separators of the missing parts
    // along with the address's own spaces. With all parts empty nothing is left, and the next case
    // shows "-".
    QTest::newRow("address only: trimmed")
        << QByteArray(R"({"shippingAddress":{"address":" 北京 "}})") << "订单详情" << QStringList{"收货信息=北京"};
    QTest::newRow("address all empty")
        << QByteArray(R"({"shippingAddress":{"name":"","phone":"","address":""}})") << "订单详情" << QStringList{};
    QTest::newRow("address not an object")
        << QByteArray(R"({"shippingAddress":"张三 北京"})") << "订单详情" << QStringList{};
}

void DetailDialogsTest::orderRows()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, header);
    QFETCH(QStringList, shown);
    OrderDetailDialog dialog(objectOf(json), nullptr);
    compareRows(dialog, OrderLabels, header, shown);
}

// Comparing text is not enough, because text() returns the tags either way. A QLabel left on its
// default format guesses rich text from its content, so the format of each label is checked too.
void DetailDialogsTest::peerTextIsNeverMarkup()
{
    const QByteArray json = R"({"title":"<b>x</b>","goodsUid":"<i>u</i>","description":"a & b",
                                "tagList":["<u>t</u>"],"extra":"<b>e</b>"})";
    GoodsDetailDialog dialog(objectOf(json), nullptr);
    compareRows(dialog, GoodsLabels, "<b>x</b>",
                {"业务商品UID=<i>u</i> [复制]", "标题=<b>x</b>", "标签=[<u>t</u>]", "描述=a & b", "扩展信息=<b>e</b>"});
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Covers all the labels in the dialog, not just the five rows filled here, so a label added
    // later must be set to plain text as well.
    for (QLabel *label : dialog.findChildren<QLabel *>())
        QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName() + ": " + label->text()));
}

void DetailDialogsTest::copyTakesTheWholeValue_data()
{
    QTest::addColumn<QString>("uid");
    QTest::newRow("uid") << QStringLiteral("ORDER-2024-0501-000000000000000000000000000000000000000001");
    // Far past what a label shows, so the row and the clipboard must differ: the label gets a cut
    // text, the button the whole uid.
    QTest::newRow("1 MB uid") << sampleWords(1 << 20);
    // 4000 digits with no space: both cut for display and given marks where the line may break,
    // neither of which may reach the clipboard.
    QTest::newRow("unbroken run past the bound") << QStringLiteral("0123456789").repeated(400);
}

void DetailDialogsTest::copyTakesTheWholeValue()
{
    QFETCH(QString, uid);
    OrderDetailDialog dialog(QJsonObject{{"orderUid", uid}}, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    DetailDialogReader reader(dialog);
    const int row = reader.rowOf("订单UID");
    QCOMPARE(reader.value(row), BubbleRender::shown(uid) + QStringLiteral(" [复制]"));
    // Kept to show that the click leaves the rows as they were, with no "copied" text put in place
    // of a value.
    const QStringList before = reader.values();
    // Known content, so finding the uid afterwards proves that the click wrote it.
    QGuiApplication::clipboard()->setText(QStringLiteral("old"));

    QPushButton *copy = reader.copyButton(row);
    QVERIFY(copy);
    QCOMPARE(copy->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(copy, Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard), uid);
    QCOMPARE(reader.values(), before);
    QVERIFY(dialog.isVisible());

    // A selection copies what the label shows, without the marks that let a run break.
    auto *value = reader.field(row)->findChild<QLabel *>(QStringLiteral("fieldValue"));
    // The copy shortcut goes to the label under test and acts on its selection, so both are set up
    // before the keys are sent.
    value->setFocus();
    value->setSelection(0, int(value->text().size()));
    QTest::keySequence(value, QKeySequence::Copy);
    // For a uid past the bound this is the cut text: a selection can give no more than the label
    // holds, and just the button yields the full value.
    QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard), BubbleRender::bounded(uid));
}

void DetailDialogsTest::hugeValuesCostWhatTheyShow_data()
{
    QTest::addColumn<bool>("order");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("value");

    const QString megabyte = sampleWords(1 << 20);
    // Exactly as long as the bound, so it is not cut, and with no space in it: the hardest text to
    // wrap within the dialog's width.
    const QString run = QStringLiteral("W").repeated(BubbleRender::ShownTextUnits);
    QTest::newRow("goods title, 1 MB") << false << "title" << "标题" << megabyte;
    QTest::newRow("goods title, unbroken run") << false << "title" << "标题" << run;
    QTest::newRow("goods description, 1 MB") << false << "description" << "描述" << megabyte;
    QTest::newRow("goods description, unbroken run") << false << "description" << "描述" << run;
    QTest::newRow("goods uid, 1 MB") << false << "goodsUid" << "业务商品UID" << megabyte;
    QTest::newRow("goods extra, 1 MB") << false << "extra" << "扩展信息" << megabyte;
    // Nests as deep as the JSON reader takes: indented, each would be some 4 MB of spaces.
    const QString nest = QStringLiteral("[").repeated(1000) + QStringLiteral("]").repeated(1000);
    // Thirty nests of 2000 brackets make some 60,000 characters. Indented they would grow to about
    // 120 million spaces, so a limit on the input's length alone would not keep the cost down.
    const QString nests = QStringLiteral("[") + QStringList(30, nest).join(QLatin1Char(',')) + QStringLiteral("]");
    QTest::newRow("goods extra, deep nests") << false << "extra" << "扩展信息" << nests;
    QTest::newRow("order extra, deep nests") << true << "extra" << "扩展信息" << nests;
    QTest::newRow("order title, 1 MB") << true << "orderTitle" << "商品标题" << megabyte;
    QTest::newRow("order description, 1 MB") << true << "orderDescription" << "商品描述" << megabyte;
    QTest::newRow("order uid, unbroken run") << true << "orderUid" << "订单UID" << run;
}

void DetailDialogsTest::hugeValuesCostWhatTheyShow()
{
    QFETCH(bool, order);
    QFETCH(QString, key);
    QFETCH(QString, label);
    QFETCH(QString, value);

    ShownWindow window;
    QVERIFY(window.exposed());
    // Both sides fill the same field, the baseline with 1024 units, so the comparison measures the
    // length of the value and not a different kind of row.
    const ZvTest::Costs costs = timedOpenings(order, QJsonObject{{key, sampleWords(1024)}}, QJsonObject{{key, value}}, &window);
    // A dialog that never showed has only recorded its failure; without this check the test would
    // go on to judge times of 0.
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(costs.held(), qPrintable(costs.describe("small", "big")));
    qint64 opened = 0;
    // The timed dialogs are gone by now, so one more is opened to look at. Its time is not
    // checked.
    const std::unique_ptr<DetailDialogBase> dialog = openTimed(order, QJsonObject{{key, value}}, &window, &opened);
    QVERIFY(dialog);

    DetailDialogReader reader(*dialog);
    const QString suffix = label.endsWith(QLatin1String("UID")) ? QStringLiteral(" [复制]") : QString();
    // The expected text comes from the raw value. For the deep nests this means the extra text
    // appears as it was received, then cut, and not in the indented form that small JSON gets.
    QCOMPARE(reader.value(reader.rowOf(label)), BubbleRender::shown(value) + suffix);
    // Matches both "title" and "orderTitle". The header takes the bounded text without the break
    // marks that the row's value carries.
    if (key.contains(QLatin1String("itle")))
        QCOMPARE(reader.header(), BubbleRender::bounded(value));
    // It fits the screen, and the form does not scroll sideways.
    QVERIFY(dialog->screen()->availableGeometry().contains(dialog->frameGeometry()));
    auto *scroll = dialog->findChild<QScrollArea *>(QStringLiteral("formScroll"));
    // Lets pending layout work finish, so that the scroll range read next belongs to the final
    // size.
    QCoreApplication::processEvents();
    QCOMPARE(scroll->horizontalScrollBar()->maximum(), 0);
}

void DetailDialogsTest::tagsShowWhatOneValueHolds_data()
{
    QTest::addColumn<QJsonArray>("tags");
    QTest::addColumn<int>("chipCount");

    // A hundred thousand one-letter tags, empty ones counted: a hundred chips, then "…".
    QJsonArray many;
    // Even positions hold a number, which shows as an empty chip, so the empty ones must count
    // towards the limit too. The first element is one of these.
    for (int i = 0; i < 100000; ++i)
        many.append(i % 2 ? QJsonValue(QStringLiteral("t")) : QJsonValue(7));
    QTest::newRow("100000 short tags") << many << BubbleRender::ShownListItems + 1;
    // Forty tags of 100 units: thirty fill the 3000 units, then "…".
    QJsonArray long100;
    for (int i = 0; i < 40; ++i)
        long100.append(QStringLiteral("标").repeated(100));
    // 30 * 100 = 3000 units use up the limit although 30 chips are well below the limit on their
    // number; the extra one is the "…" chip.
    QTest::newRow("40 tags of 100 units") << long100 << 30 + 1;
}

void DetailDialogsTest::tagsShowWhatOneValueHolds()
{
    QFETCH(QJsonArray, tags);
    QFETCH(int, chipCount);

    ShownWindow window;
    QVERIFY(window.exposed());
    const ZvTest::Costs costs = timedOpenings(false, QJsonObject{{"tagList", QJsonArray{"保温杯", "316 不锈钢", "12 小时保温"}}},
                                              QJsonObject{{"tagList", tags}}, &window);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(costs.held(), qPrintable(costs.describe("three tags", "these tags")));
    qint64 opened = 0;
    const std::unique_ptr<DetailDialogBase> dialog = openTimed(false, QJsonObject{{"tagList", tags}}, &window, &opened);
    QVERIFY(dialog);

    const QList<QLabel *> chips = dialog->findChildren<QLabel *>(QStringLiteral("tagLabel"));
    // The count includes the "…" chip. It is checked first, so first() and last() below have
    // something to return.
    QCOMPARE(chips.size(), chipCount);
    QCOMPARE(chips.last()->text(), QStringLiteral("…"));
    // The list of 100000 starts with the number 7, whose chip is empty; the other list starts with
    // a full tag, which must not be shortened.
    QCOMPARE(chips.first()->text(), tags.first().isString() ? tags.first().toString() : QString());
    QVERIFY(dialog->screen()->availableGeometry().contains(dialog->frameGeometry()));
    // However many chips, the other values keep the dialog's width to wrap in.
    auto *form = dialog->findChild<QScrollArea *>(QStringLiteral("formScroll"));
    QVERIFY(form);
    QCoreApplication::processEvents();
    QCOMPARE(form->horizontalScrollBar()->maximum(), 0);
}

void DetailDialogsTest::openedFromItsBubbleItFitsTheScreen_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("key");
    QTest::newRow("goods") << int(MessageType::GOODS) << "title";
    QTest::newRow("order") << int(MessageType::ORDER) << "orderTitle";
}

void DetailDialogsTest::openedFromItsBubbleItFitsTheScreen()
{
    QFETCH(int, type);
    QFETCH(QString, key);
    auto message = MessagePtr::create(QStringLiteral("m1"));
    message->type = MessageType(type);
    message->userUid = QStringLiteral("peer");
    // A megabyte of unbroken title and another of description push on both the width and the
    // height of the dialog.
    const QJsonObject object{{key, QStringLiteral("W").repeated(1 << 20)},
                             {QStringLiteral("description"), sampleWords(1 << 20)}};
    // The object goes through the message's own content parsing, so the dialog gets what the
    // bubble makes of it, not the object built here.
    message->setContent(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    QWidget column;
    const QRect area = column.screen()->availableGeometry();
    column.resize(qMin(700, area.width()), 300);
    auto *bubble = new MessageBubble(message, UserPtr::create(QStringLiteral("me")), &column);
    column.show();
    QVERIFY(QTest::qWaitForWindowExposed(&column));

    // The dialog has to be open when the click returns, without a nested exec() loop, which would
    // hold the test at this line.
    QTest::mouseClick(bubble->findChild<QLabel *>(QStringLiteral("contentLabel")), Qt::LeftButton);
    const QList<DetailDialogBase *> dialogs = column.findChildren<DetailDialogBase *>();
    QCOMPARE(dialogs.size(), 1);
    DetailDialogBase *dialog = dialogs.first();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // frameGeometry() includes the title bar and borders, so these must fit as well. The numbers
    // are put in the message because the outcome depends on the screen.
    QVERIFY2(area.contains(dialog->frameGeometry()),
             qPrintable(QStringLiteral("%1,%2 %3x%4").arg(dialog->frameGeometry().x()).arg(dialog->frameGeometry().y())
                            .arg(dialog->frameGeometry().width()).arg(dialog->frameGeometry().height())));
    // Its own close button is on screen: a click closes it.
    auto *close = dialog->findChild<QPushButton *>(QStringLiteral("closeButton"));
    QVERIFY(close && close->isVisible());
    // The button's corner is mapped into the dialog's coordinates, so a button pushed past the
    // dialog's edge fails even though isVisible() is true for it.
    QVERIFY(dialog->rect().contains(QRect(close->mapTo(dialog, QPoint(0, 0)), close->size())));
    QPointer<DetailDialogBase> guard(dialog);
    QTest::mouseClick(close, Qt::LeftButton);
    // Deletion on close waits for the event loop, so the check is retried while events run. The
    // guard turns null at that point; the plain pointer must not be used after the click.
    QTRY_VERIFY(guard.isNull());
}

void DetailDialogsTest::closeAcceptsAndEscapeRejects()
{
    {
        // Built on the stack, so result() can still be read after it closes; a dialog opened from
        // a bubble is deleted on closing.
        GoodsDetailDialog dialog(QJsonObject{{"uid", "g"}}, nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *close = dialog.findChild<QPushButton *>(QStringLiteral("closeButton"));
        QVERIFY(close);
        QCOMPARE(close->text(), QStringLiteral("关闭"));
        QTest::mouseClick(close, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
    }
    {
        OrderDetailDialog dialog(QJsonObject{}, nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!dialog.isVisible());
    }
}

void DetailDialogsTest::frame()
{
    GoodsDetailDialog dialog(QJsonObject{{"description", "d"}}, nullptr);
    QVERIFY(dialog.isModal());
    // Read before any show(), so the constructor itself must set the opening size.
    QCOMPARE(dialog.size(), openingSize());
    // Resizable, not fixed, up to the screen's available area.
    QVERIFY(dialog.minimumWidth() < dialog.width() && dialog.minimumHeight() < dialog.height());
    // The upper limit is the available area and not the opening size, so the user can enlarge the
    // dialog up to the whole of it.
    QCOMPARE(dialog.maximumSize(), QGuiApplication::primaryScreen()->availableGeometry().size());
    DetailDialogReader reader(dialog);
    QVERIFY(reader.form);
    QCOMPARE(reader.form->labelAlignment(), Qt::AlignLeft | Qt::AlignTop);
    QCOMPARE(reader.form->fieldGrowthPolicy(), QFormLayout::AllNonFixedFieldsGrow);
    // A plain row's field is the label itself, so a cast finds it; the uid row's label has to be
    // looked up inside its field, as done below.
    auto *plain = qobject_cast<QLabel *>(reader.field(reader.rowOf("描述")));
    QVERIFY(plain && plain->wordWrap());
    QCOMPARE(plain->objectName(), QStringLiteral("fieldValue"));
    QVERIFY(plain->textInteractionFlags() & Qt::TextSelectableByMouse);
    auto *extra = qobject_cast<QLabel *>(reader.field(reader.rowOf("扩展信息")));
    QVERIFY(extra && extra->wordWrap());
    QCOMPARE(extra->objectName(), QStringLiteral("extraValue"));
    // A uid wraps like any other value rather than widening the form.
    auto *copyValue = reader.field(0)->findChild<QLabel *>(QStringLiteral("fieldValue"));
    QVERIFY(copyValue && copyValue->wordWrap());
    QVERIFY(copyValue->textInteractionFlags() & Qt::TextSelectableByMouse);
    // This goods object has no uid, so there is nothing to copy and the row comes without a
    // button.
    QCOMPARE(reader.copyButton(0), nullptr);
}

void DetailDialogsTest::onlyTheTagRowScrollsSideways_data()
{
    // 200 wide letters need far more than the dialog's 560 pixels. The same text is used as a tag
    // and as a uid, so the two rows differ in the kind of field alone.
    const QString wide = QStringLiteral("W").repeated(200);
    const QString words = QStringList(60, QStringLiteral("word")).join(QLatin1Char(' '));
    QTest::addColumn<QJsonObject>("goods");
    QTest::addColumn<bool>("sideways");
    QTest::newRow("wide tag") << QJsonObject{{"tagList", QJsonArray{wide}}} << true;
    QTest::newRow("wide copyable value wraps") << QJsonObject{{"goodsUid", wide}} << false;
    QTest::newRow("long plain value wraps") << QJsonObject{{"description", words}} << false;
    QTest::newRow("long extra text wraps") << QJsonObject{{"extra", words}} << false;
}

// A case that expects sideways scrolling needs the tag row's scroll area to exist; where there is
// none, the case must expect no scrolling.
void DetailDialogsTest::onlyTheTagRowScrollsSideways()
{
    QFETCH(QJsonObject, goods);
    QFETCH(bool, sideways);
    GoodsDetailDialog dialog(goods, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *form = dialog.findChild<QScrollArea *>(QStringLiteral("formScroll"));
    QVERIFY(form);
    // A row of chips scrolls in its own row; the form keeps the dialog's width.
    if (auto *tags = dialog.findChild<QScrollArea *>(QStringLiteral("tagScroll")))
        QTRY_COMPARE(tags->horizontalScrollBar()->maximum() > 0, sideways);
    else
        QVERIFY(!sideways);
    QCOMPARE(form->horizontalScrollBar()->maximum(), 0);
    // Wide content must not widen the dialog either, which would also leave the form with nothing
    // to scroll.
    QCOMPARE(dialog.width(), openingSize().width());
}

void DetailDialogsTest::looksTheSameInBothThemes()
{
    const QJsonObject order = objectOf(R"({"orderTitle":"保温杯","orderUid":"O-1","orderTagList":["加急","包邮"],
                                          "extra":"{\"a\":1}","statusText":"已支付"})");
    // Indexed by the theme's own value, so Light and Dark have to be 0 and 1.
    QImage pictures[2];
    for (ThemeType theme : {Light, Dark}) {
        // Set before the dialog is built, so that colours chosen in the constructor would follow
        // the theme and show up as a difference.
        Theme::setTheme(theme);
        OrderDetailDialog dialog(order, nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        pictures[theme] = dialog.grab().toImage();
        // A chip keeps its own fill inside the transparent rows.
        auto *chip = dialog.findChild<QLabel *>(QStringLiteral("tagLabel"));
        QVERIFY(chip);
        const QImage chipPicture = chip->grab().toImage();
        // Sampled near the left edge at half height, where the chip's fill is expected rather than
        // its text.
        QCOMPARE(chipPicture.pixelColor(3, chipPicture.height() / 2), QColor("#F0F5FA"));
    }
    // The theme is shared by the whole process, so it is put back for the tests that follow.
    Theme::setTheme(Light);
    QCOMPARE(pictures[Dark].size(), pictures[Light].size());
    QVERIFY(pictures[Dark] == pictures[Light]);
}

void DetailDialogsTest::bubbleClickOpensItsDialog_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("recordText");
    QTest::addColumn<QString>("header"); // empty: nothing opens

    // Cast to MessageType in the test, so these must stay equal to its values; the check of the
    // dialog's class compares the type with MessageType::GOODS.
    const int TEXT = 0, GOODS = 35, ORDER = 36;
    QTest::newRow("goods") << GOODS << R"({"title":"保温杯","uid":"g-1","price":3})" << "" << "保温杯";
    QTest::newRow("order") << ORDER << R"({"orderTitle":"","title":"T"})" << "" << "T";
    // An object with no keys opens nothing, and neither does an order without content. That
    // differs from the dialogs themselves, which accept an empty object and show "-" in each row.
    QTest::newRow("goods: empty object") << GOODS << "{}" << "" << "";
    QTest::newRow("order: no content at all") << ORDER << "" << "" << "";
    // Words that are not JSON still open a dialog, and as no title comes of them the header is the
    // fixed text.
    QTest::newRow("order: words, the record's JSON form") << ORDER << "not json" << "" << "订单详情";
    QTest::newRow("goods: the record's JSON form") << GOODS << "" << "旧版商品" << "商品详情";
    QTest::newRow("text: no dialog") << TEXT << R"({"title":"x"})" << "" << "";
    // The details bound a long title as the bubble does.
    const QString longTitle = QStringLiteral("保温杯").repeated(1200);
    QTest::newRow("goods: a title past the bubble's bound") << GOODS << QStringLiteral(R"({"title":"%1"})").arg(longTitle)
                                                            << "" << BubbleRender::bounded(longTitle);
}

void DetailDialogsTest::bubbleClickOpensItsDialog()
{
    QFETCH(int, type);
    QFETCH(QString, raw);
    QFETCH(QString, recordText);
    QFETCH(QString, header);

    auto message = MessagePtr::create(QStringLiteral("m1"));
    message->type = MessageType(type);
    message->userUid = QStringLiteral("peer");
    message->setContent(raw);
    // Filled in after setContent(), so the message has a text although its raw content is empty.
    if (!recordText.isEmpty())
        message->content.text = recordText;
    QWidget column;
    column.resize(700, 300);
    auto *bubble = new MessageBubble(message, UserPtr::create(QStringLiteral("me")), &column);
    column.show();
    QVERIFY(QTest::qWaitForWindowExposed(&column));

    auto *content = bubble->findChild<QLabel *>(QStringLiteral("contentLabel"));
    QVERIFY(content);
    QTest::mouseClick(content, Qt::LeftButton);
    const QList<DetailDialogBase *> dialogs = column.findChildren<DetailDialogBase *>();
    // No waiting is needed to be sure that nothing opens: in the other cases the dialog is there
    // as soon as the click returns.
    if (header.isEmpty()) {
        QVERIFY(dialogs.isEmpty());
        return;
    }
    QCOMPARE(dialogs.size(), 1);
    DetailDialogBase *dialog = dialogs.first();
    QCOMPARE(type == int(MessageType::GOODS) ? bool(dynamic_cast<GoodsDetailDialog *>(dialog)) : bool(dynamic_cast<OrderDetailDialog *>(dialog)),
             true);
    QCOMPARE(DetailDialogReader(*dialog).header(), header);
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->isModal());
    // Nobody holds a dialog opened by a bubble, so it has to delete itself; otherwise each click
    // would leave one behind as a child of the window.
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));

    QPointer<DetailDialogBase> guard(dialog);
    // Escape rejects where the close button accepts, and this way out must delete the dialog too.
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTRY_VERIFY(guard.isNull());
}

// Supplies main() with a QApplication, which widgets need. The moc include after it is required
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(DetailDialogsTest)
#include "tst_detail_dialogs.moc"
