#include "ChatActionsFixture.h"

#include "core/LogSink.h"
#include "core/Theme.h"
#include "support/SettingsSandbox.h"

#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QSettings>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace Zorvanta;

namespace {

const QString SearchPath = QStringLiteral("/api/v1/message/query");

QColor pixelAt(QWidget *top, QWidget *inside, const QPoint &point)
{
    return top->grab().toImage().pixelColor(inside->mapTo(top, point));
}

QJsonObject searchHit(const QString &uid, const QString &type, const QJsonValue &content, const QString &createdAt)
{
    return QJsonObject{{"uid", uid},         {"type", type},           {"status", "SENT"},
                       {"content", content}, {"createdAt", createdAt}, {"threadUid", "t-1"},
                       {"userUid", "v-1"},   {"userName", "访客"}};
}

ZvTest::HttpReply searchPage(const QJsonArray &hits)
{
    return ZvTest::HttpReply::envelope(200, QJsonObject{{"content", hits}, {"totalElements", 999}});
}

int savedInputHeight()
{
    return QSettings().value(QStringLiteral("chat/inputHeight"), -1).toInt();
}

// The search dialogs the page has open, oldest first.
QList<QDialog *> searchDialogs(ChatPage &page)
{
    QList<QDialog *> dialogs;
    for (QDialog *dialog : page.findChildren<QDialog *>()) {
        if (dialog->windowTitle() == QStringLiteral("搜索消息"))
            dialogs << dialog;
    }
    return dialogs;
}

// One open search dialog's parts.
struct SearchDialog
{
    QPointer<QDialog> dialog;
    QLineEdit *keyword = nullptr;
    QListWidget *list = nullptr;
    QLabel *hint = nullptr;

    explicit SearchDialog(QDialog *d) : dialog(d)
    {
        if (!d)
            return;
        keyword = d->findChild<QLineEdit *>();
        list = d->findChild<QListWidget *>();
        hint = d->findChild<QLabel *>();
    }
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

private:
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
};

void ChatActionsTest::initTestCase()
{
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    ChatFlow::prepare();
}

void ChatActionsTest::init()
{
    Theme::setTheme(Light);
    LogSink::clear();
    QSettings().remove(QStringLiteral("chat/inputHeight"));
}

void ChatActionsTest::themeSwitchRestylesThePage()
{
    // No user yet: the empty-state label is still there.
    ChatPage page;
    ChatPageInspector in(page);
    page.resize(1000, 700);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto threads = QList<ThreadPtr>{ThreadPtr::create(QStringLiteral("t-1")), ThreadPtr::create(QStringLiteral("t-2"))};
    page.setThreads(threads);
    QCOMPARE(in.rows().size(), 2);
    const QPointer<ThreadListItem> oldRow = in.rows().first();
    // Two separators, one restyled by someone else, and a centred label that is no separator.
    auto *separator = new QLabel(QStringLiteral("09:05"), in.messagesContainer());
    separator->setAlignment(Qt::AlignCenter);
    separator->setStyleSheet(ChatPage::timeSeparatorStyleSheet(false));
    auto *restyled = new QLabel(QStringLiteral("09:30"), in.messagesContainer());
    restyled->setAlignment(Qt::AlignCenter);
    restyled->setStyleSheet(QStringLiteral("QLabel { color: #FF0000; font-size: 13px; }"));
    auto *leftAligned = new QLabel(QStringLiteral("x"), in.messagesContainer());
    leftAligned->setStyleSheet(ChatPage::timeSeparatorStyleSheet(false));
    in.messagesLayout()->insertWidget(0, separator);
    in.messagesLayout()->insertWidget(1, restyled);
    in.messagesLayout()->insertWidget(2, leftAligned);

    Theme::setTheme(Dark);
    QCoreApplication::processEvents();
    QCOMPARE(pixelAt(&page, in.threadPanel(), QPoint(5, 60)), QColor("#1A1A1A"));
    QCOMPARE(pixelAt(&page, in.chatHeader(), QPoint(5, 5)), QColor("#242424"));
    QCOMPARE(pixelAt(&page, in.chatHeader(), QPoint(5, in.chatHeader()->height() - 1)), QColor("#333333"));
    QCOMPARE(pixelAt(&page, in.inputContainer(), QPoint(3, in.inputContainer()->height() - 3)),
             QColor("#242424"));
    QVERIFY(in.emptyStateLabel()->styleSheet().contains(QLatin1String("#6B6B6B")));
    QVERIFY(in.searchEdit()->styleSheet().contains(QLatin1String("#242424")));
    QVERIFY(in.chatTitleLabel()->styleSheet().contains(QLatin1String("#E5E5E5")));
    QVERIFY(in.inputEdit()->styleSheet().contains(QLatin1String("#E5E5E5")));
    QCOMPARE(separator->styleSheet(), ChatPage::timeSeparatorStyleSheet(true));
    QVERIFY(restyled->styleSheet().contains(QLatin1String("#FF0000")));
    QCOMPARE(leftAligned->styleSheet(), ChatPage::timeSeparatorStyleSheet(false));
    // The re-styled scroll bars show no arrow buttons.
    for (QWidget *scrolled : {static_cast<QWidget *>(in.threadList()), static_cast<QWidget *>(in.chatScrollArea())}) {
        const QString sheet = scrolled->styleSheet();
        for (const char *control : {"add-line", "sub-line", "add-page", "sub-page"})
            QVERIFY2(sheet.contains(QStringLiteral("QScrollBar::%1:vertical").arg(QLatin1String(control))), control);
        QVERIFY(sheet.contains(QLatin1String("height: 0px")));
        QVERIFY(sheet.contains(QLatin1String("rgba(0, 0, 0, 0.22)")));
    }

    Theme::setTheme(Light);
    QCoreApplication::processEvents();
    QCOMPARE(pixelAt(&page, in.threadPanel(), QPoint(5, 60)), QColor("#F7F7F7"));
    // The rows were made again, for the theme now in force.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!oldRow);
    QCOMPARE(in.rows().size(), 2);
    QCOMPARE(pixelAt(&page, in.chatHeader(), QPoint(5, 5)), QColor("#FFFFFF"));
    QCOMPARE(separator->styleSheet(), ChatPage::timeSeparatorStyleSheet(false));
}

void ChatActionsTest::inputHeightIsSavedFromEightyUp()
{
    ChatActions::Page f;
    QVERIFY(f.start(true));
    QSplitter *splitter = f.in->inputSplitter();
    // Below the input area's own minimum only by hand: the rule is the page's, not the widget's.
    f.in->inputContainer()->setMinimumHeight(1);
    const int total = splitter->sizes().value(0) + splitter->sizes().value(1);

    splitter->setSizes({total - 79, 79});
    QCOMPARE(splitter->sizes().value(1), 79);
    emit splitter->splitterMoved(total - 79, 1);
    QCOMPARE(savedInputHeight(), -1);

    splitter->setSizes({total - 80, 80});
    emit splitter->splitterMoved(total - 80, 1);
    QCOMPARE(savedInputHeight(), 80);

    splitter->setSizes({total - 79, 79});
    emit splitter->splitterMoved(total - 79, 1);
    QCOMPARE(savedInputHeight(), 80);
}

void ChatActionsTest::draggingTheInputSplitterSavesTheHeight()
{
    ChatActions::Page f;
    QVERIFY(f.start(true));
    QSplitter *splitter = f.in->inputSplitter();
    const int before = splitter->sizes().value(1);
    QSplitterHandle *handle = splitter->handle(1);
    const QPoint middle = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, middle);
    QTest::mouseMove(handle, middle - QPoint(0, 40));
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, middle - QPoint(0, 40));
    QCOMPARE(splitter->sizes().value(1), before + 40);
    QCOMPARE(savedInputHeight(), before + 40);
}

void ChatActionsTest::searchDialogOpensOnlyForAnOpenThreadWithAnApi()
{
    ChatActions::Page f;
    QVERIFY(f.start(true));
    f.in->currentThread().reset();
    f.openSearch();
    QVERIFY(searchDialogs(*f.page).isEmpty());

    f.in->currentThread() = f.thread;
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
    QVERIFY(!d.dialog->isModal());
    QVERIFY(d.dialog->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(d.dialog->size(), QSize(420, 420));
    QCOMPARE(d.dialog->minimumSize(), d.dialog->maximumSize());
    QCOMPARE(d.keyword->placeholderText(), QStringLiteral("输入关键词搜索当前会话消息"));
    QCOMPARE(d.hint->text(), QStringLiteral("输入关键词后按回车搜索"));
    QCOMPARE(d.hint->alignment(), Qt::AlignCenter);
}

void ChatActionsTest::searchResults_data()
{
    QTest::addColumn<ZvTest::HttpReply>("reply");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("hint");
    const QString fifty = QString(50, QLatin1Char('a'));
    // 49 units and an emoji: a cut at 50 would split it.
    const QString emojiAtTheCut = QString(49, QLatin1Char('b')) + QStringLiteral("😀c");
    QTest::newRow("three hits") << searchPage({searchHit("m-1", "IMAGE", QJsonObject{{"url", "https://x/a.png"}},
                                                         "2026-03-09 09:05:00"),
                                               searchHit("m-2", "TEXT", "你好", "2026-03-09 18:40:00"),
                                               searchHit("m-3", "TEXT", fifty, "2026-03-10 00:00:00")})
                                << QStringList{"09:05  [图片]", "18:40  你好", "00:00  " + fifty} << "共 3 条结果";
    QTest::newRow("cut at fifty") << searchPage({searchHit("m-4", "TEXT", fifty + "z", "2026-03-09 10:00:00"),
                                                 searchHit("m-5", "TEXT", emojiAtTheCut, "2026-03-09 10:01:00")})
                                  << QStringList{"10:00  " + fifty + "...",
                                                 "10:01  " + QString(49, QLatin1Char('b')) + "..."}
                                  << "共 2 条结果";
    QTest::newRow("no hit") << searchPage({}) << QStringList() << "未找到相关消息";
    QTest::newRow("refused") << ZvTest::HttpReply::envelope(403, QJsonValue(), "无权查看该会话") << QStringList()
                             << "搜索失败: 无权查看该会话";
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
    d.list->addItem(QStringLiteral("earlier"));

    d.search(QStringLiteral("  你好 "));
    QCOMPARE(d.list->count(), 0);
    QCOMPARE(d.hint->text(), QStringLiteral("搜索中..."));
    QTRY_VERIFY_WITH_TIMEOUT(d.hint->text() != QStringLiteral("搜索中..."), 10000);
    QCOMPARE(d.rows(), rows);
    if (hint == QLatin1String("*")) {
        // A failure says so, whatever its reason; it is never the empty result.
        QVERIFY2(d.hint->text().startsWith(QStringLiteral("搜索失败")), qPrintable(d.hint->text()));
    } else {
        QCOMPARE(d.hint->text(), hint);
    }
    const QUrlQuery query = f.requestsTo(SearchPath).value(0).query;
    QCOMPARE(query.queryItemValue(QStringLiteral("threadUid")), QStringLiteral("t-1"));
    QCOMPARE(query.queryItemValue(QStringLiteral("searchText"), QUrl::FullyDecoded), QStringLiteral("你好"));
    QCOMPARE(query.queryItemValue(QStringLiteral("pageNumber")), QStringLiteral("0"));
    QCOMPARE(query.queryItemValue(QStringLiteral("pageSize")), QStringLiteral("50"));
    QStringList uids;
    for (int i = 0; i < d.list->count(); ++i)
        uids << d.list->item(i)->data(Qt::UserRole).toString();
    QCOMPARE(uids.size(), rows.size());
    if (!uids.isEmpty())
        QVERIFY(uids.first() == QLatin1String("m-1") || uids.first() == QLatin1String("m-4"));
}

void ChatActionsTest::searchOfSpacesStartsNothing()
{
    ChatActions::Page f;
    QVERIFY(f.start(true));
    f.openSearch();
    SearchDialog d(searchDialogs(*f.page).value(0));
    d.list->addItem(QStringLiteral("earlier"));
    d.search(QStringLiteral("   "));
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
    f.server.route("GET", SearchPath,
                   searchPage({searchHit("m-1", "TEXT", "你好", "2026-03-09 09:05:00")}).held());
    f.openSearch();
    SearchDialog d(searchDialogs(*f.page).value(0));
    d.search(QStringLiteral("你好"));
    QVERIFY(f.server.waitForHeld(1, 10000));
    d.dialog->close();
    QTRY_VERIFY(!d.dialog);
    f.server.releaseAll();
    // The reply finds its list gone; with the sanitizers on, a touch of it would fail here.
    QTest::qWait(200);
    QVERIFY(searchDialogs(*f.page).isEmpty());
}

QTEST_MAIN(ChatActionsTest)
#include "tst_chat_actions.moc"
