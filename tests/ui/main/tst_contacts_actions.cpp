/*
 * Drives the contacts page and its member picker against a scripted service, then checks the
 * requests sent, the signals emitted and the texts shown. Before each test row init() builds a new
 * fixture with default replies. A test overrides replies for the paths it cares about, often holds
 * one so its request stays unanswered, acts on the page, checks the state in between, and releases
 * the reply to check the outcome. Picker tests go through showGroupDetail() and openPicker(),
 * whose Picker result gives access to the dialog's widgets. Absolute request counts rely on the
 * fixture being new.
 */
#include "core/Config.h"
#include "core/LogSink.h"
#include "platform/MemoryCredentialStore.h"
#include "support/SettingsSandbox.h"
#include "ui/main/ContactsFixture.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace Zorvanta;
using namespace ContactsTest;

namespace {

// QJsonObject keeps its keys sorted, so two objects with the same content give the same bytes
// whatever order they were filled in. Expected bodies written as raw text must therefore list
// their keys alphabetically, as in channel, memberUids, uid.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Malformed text gives an empty object, not an error, so a typo in a literal shows up as a
// comparison against "{}". Key order and line breaks in the literal don't matter once the result
// goes through compact().
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Builds the same record as member(); the separate name marks that uid is the membership's own
// ("gm4") while userUid is the person behind it ("u4"). Removal and transfer send the former.
QJsonObject groupMember(const QString &uid, const QString &nickname, const QString &userUid)
{
    return member(uid, nickname, userUid);
}

// Reads the thread from the first argument of the recorded signal. The index must exist, so
// callers compare the spy's size first. A null thread gives "null", which makes the comparison
// fail with a readable value instead of crashing.
QString threadUid(const QSignalSpy &spy, int index = 0)
{
    const ThreadPtr thread = spy.at(index).at(0).value<ThreadPtr>();
    return thread ? thread->uid : QStringLiteral("null");
}

// The widgets of an open member picker.
struct Picker
{
    // Becomes null when the dialog is deleted, which is how tests see that it closed. The plain
    // pointers below belong to the dialog's children and must not be used after that.
    QPointer<QDialog> dialog;
    QLineEdit *name = nullptr;
    QLineEdit *search = nullptr;
    QListWidget *list = nullptr;
    QLabel *status = nullptr;
    QPushButton *loadMore = nullptr;
    QPushButton *refresh = nullptr;
    QPushButton *main = nullptr;
    QPushButton *transfer = nullptr;
    QDialogButtonBox *buttons = nullptr;

    // A null dialog gives a Picker with null members, so callers check dialog before touching
    // anything else. Children are found by object name, and one that isn't there stays null:
    // transfer is null except in manage mode.
    static Picker of(QDialog *dialog)
    {
        Picker p;
        p.dialog = dialog;
        if (!dialog)
            return p;
        p.name = dialog->findChild<QLineEdit *>("pickerGroupName");
        p.search = dialog->findChild<QLineEdit *>("pickerSearch");
        p.list = dialog->findChild<QListWidget *>("pickerList");
        p.status = dialog->findChild<QLabel *>("pickerStatus");
        p.loadMore = dialog->findChild<QPushButton *>("pickerLoadMore");
        p.refresh = dialog->findChild<QPushButton *>("pickerRefresh");
        p.main = dialog->findChild<QPushButton *>("pickerMain");
        p.transfer = dialog->findChild<QPushButton *>("pickerTransfer");
        p.buttons = dialog->findChild<QDialogButtonBox *>();
        return p;
    }
    QPushButton *cancel() const { return buttons->button(QDialogButtonBox::Cancel); }
    // Lists texts in row order, by default including rows the filter has hidden. With rows 甲一 and
    // 乙一 and the filter 乙, rows() gives both and rows(true) gives 乙一.
    QStringList rows(bool visibleOnly = false) const
    {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i) {
            if (!visibleOnly || !list->item(i)->isHidden())
                texts << list->item(i)->text();
        }
        return texts;
    }
    // Sets the state of every row, hidden ones included, so rows not named are deselected. It
    // walks the list from the top, so the order of texts has no effect: asking for {"乙", "甲"}
    // selects 甲 first, and the request then carries m1 before m2.
    void select(const QStringList &texts) const
    {
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setSelected(texts.contains(list->item(i)->text()));
    }
    // Waiting runs the event loop, which may delete the dialog; testing it first keeps status from
    // being read through a dangling pointer. The text must match exactly, and the result is false
    // if it hasn't appeared within five seconds or the dialog is gone.
    bool waitForStatus(const QString &text) const
    {
        return QTest::qWaitFor([&] { return dialog && status->text() == text; }, 5000);
    }
};

} // namespace

// Qt Test runs the private slots in declaration order and feeds each one from the slot of the same
// name ending in _data, if there is one. initTestCase() runs once; init() and cleanup() run around
// every data row, so rows don't share a page or a service.
class ContactsActionsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void openChat_data();
    void openChat();
    void openChatAnswerForAnEarlierUserDoesNothing();
    void leaveAndDismiss_data();
    void leaveAndDismiss();

    void pickerModes_data();
    void pickerModes();
    void pickerPagingFilterAndRetry();
    void inviteOffersOnlyThoseNotInTheGroup();
    void pickerValidation_data();
    void pickerValidation();
    void pickerActions_data();
    void pickerActions();
    void aClickTogglesAMember_data();
    void aClickTogglesAMember();
    void createdGroupOpensItsChat();
    void onlyTheGroupChatIsRetried();
    void createReplyWithoutUidLeavesThePickerOpenToCreate();
    void closedPickerChangesNothing();
    void newUserRejectsOpenPickers();

private:
    // Signs in and shows the groups category with group "g1" selected.
    void showGroupDetail();
    // Opens the picker from the page's button and waits for its first rows.
    Picker openPicker(QPushButton *button, const QString &loadedStatus);

    // Set up once for the whole run. It is declared before the fixture, so it is destroyed after
    // it.
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
    // Replaced by init() and released by cleanup(), so request counts and scripted replies start
    // anew for each row.
    std::unique_ptr<PageFixture> m_fx;
};

void ContactsActionsTest::initTestCase()
{
    // A default-constructed QSettings takes its location from these two names, so they are set
    // before the sandbox and the first fixture are made.
    QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("zorvanta-contacts-actions-test"));
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    Config::useCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
    // QSignalSpy stores signal arguments as QVariant and needs the type registered to do so;
    // threadUid() reads the thread back from there.
    qRegisterMetaType<ThreadPtr>();
}

void ContactsActionsTest::init()
{
    // Several tests expect exactly one matching log line. The log is shared by the whole process,
    // so lines left by an earlier row with the same message would be counted too.
    LogSink::clear();
    m_fx = std::make_unique<PageFixture>();
    QVERIFY(m_fx->start());
    Service &service = m_fx->service;
    // One complete page of three people: "last" ends the paging, and the page shows "已加载 3 / 3".
    // Each person has a directory uid (m1) and a user uid (u1), and the tests check which of the
    // two a request carries. A test that calls on() again for this path replaces this reply.
    service.on(MemberQuery, accepted(pageOf({member("m1", "甲", "u1"), member("m2", "乙", "u2"),
                                             member("m3", "丙", "u3")},
                                            {{"last", true}})));
    // A single group, so the groups category settles on "已加载 1 / 1", the text many tests wait for
    // or expect to be left unchanged.
    service.on(GroupQuery, accepted(pageOf({group("g1", "产品组", 3)}, {{"last", true}})));
    // Beside the user, the group holds people the directory's page does not: the invite list
    // offers all three of the page.
    service.on(GroupMembers, accepted(pageOf({groupMember("gm1", "我", "me1"), groupMember("gm4", "丁", "u4"),
                                              groupMember("gm5", "戊", "u5")})));
}

void ContactsActionsTest::cleanup()
{
    m_fx.reset();
}

// Any reply a test wants in effect from the start is set before this call. On return the group
// list has been requested once, which is why later checks take a GroupQuery count of 1 as "not
// reloaded" and 2 as "reloaded once".
void ContactsActionsTest::showGroupDetail()
{
    m_fx->signIn();
    // Category 3 is the groups list; category 0, the member list, is what the page loads at
    // sign-in.
    m_fx->in->selectCategory(3);
    QVERIFY(m_fx->waitForStatus("已加载 1 / 1"));
    m_fx->in->selectRow(0);
    QVERIFY(m_fx->in->groupActionsPanel()->isVisible());
}

// The dialog exists as soon as click() returns, so it can be looked up at once. An empty
// loadedStatus skips the wait, for tests that hold the rows' reply and look at the picker while it
// loads. If no dialog opened, the result's dialog is null and callers stop there.
Picker ContactsActionsTest::openPicker(QPushButton *button, const QString &loadedStatus)
{
    button->click();
    Picker picker = Picker::of(m_fx->picker());
    if (picker.dialog && !loadedStatus.isEmpty())
        picker.waitForStatus(loadedStatus);
    return picker;
}

void ContactsActionsTest::openChat_data()
{
    QTest::addColumn<int>("category");
    QTest::addColumn<QString>("path");
    // Raw query string expected by the service. It is empty for the member rows, whose data
    // travels in the body.
    QTest::addColumn<QByteArray>("query");
    // Expected JSON body; an empty value means the body isn't compared.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("opened"); // thread uid, or empty for a failure
    QTest::addColumn<QString>("status");

    // The topic joins the signed-in user's uid and the chosen person's user uid, giving
    // "org/member/me1/u1". The directory uid m1 appears nowhere in the body, so a mix-up of the
    // two uids fails here.
    const QByteArray memberBody = compact(parse(
        R"({"user":{"uid":"u1","nickname":"甲","avatar":""},"topic":"org/member/me1/u1",
            "content":"","type":"MEMBER","extra":"","channel":"HTTP"})"));
    QTest::newRow("member opened") << 0 << ThreadCreate << QByteArray() << memberBody
                                   << accepted(QJsonObject{{"uid", "t1"}}) << "t1" << "已加载 3 / 3";
    QTest::newRow("member refused") << 0 << ThreadCreate << QByteArray() << memberBody
                                    << HttpReply::envelope(500, QJsonValue::Undefined, "忙") << ""
                                    << "操作失败：忙（可点击刷新重试）";
    QTest::newRow("group opened") << 3 << GroupThread << QByteArray("topic=org/group/g1") << QByteArray()
                                  << accepted(QJsonObject{{"uid", "t2"}}) << "t2" << "已加载 1 / 1";
    // The service accepts the request but returns no uid. That counts as a failure: no chat is
    // requested and the status gives the reason.
    QTest::newRow("group without conversation")
        << 3 << GroupThread << QByteArray("topic=org/group/g1") << QByteArray() << accepted(QJsonObject())
        << "" << "操作失败：服务器未返回有效群会话（可点击刷新重试）";
}

// "发消息" sends one request however often it is pressed, and comes back with the answer.
void ContactsActionsTest::openChat()
{
    QFETCH(int, category);
    QFETCH(QString, path);
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, body);
    QFETCH(HttpReply, reply);
    QFETCH(QString, opened);
    QFETCH(QString, status);
    PageFixture &fx = *m_fx;
    fx.service.on(path, reply);
    // Keeping the answer back leaves the first request pending, so the second press happens while
    // it is under way.
    fx.service.hold(path);
    QSignalSpy chats(fx.page.get(), &ContactsPage::chatRequested);
    fx.signIn();
    fx.in->selectCategory(category);
    QVERIFY(fx.waitForStatus(category == 3 ? "已加载 1 / 1" : "已加载 3 / 3"));
    fx.in->selectRow(0);

    QPushButton *send = fx.in->sendMessageButton();
    QTest::mouseClick(send, Qt::LeftButton);
    // The button is disabled inside the click handler, before any reply; this is what stops the
    // second press from sending another request.
    QVERIFY(!send->isEnabled());
    QTest::mouseClick(send, Qt::LeftButton);
    QVERIFY(fx.service.server.waitForHeld(1));
    // waitForHeld() returns on the first request, so this pause gives a second one time to arrive
    // before the count is compared with 1.
    QTest::qWait(100);
    QCOMPARE(fx.service.countOf(path), 1);
    const HttpRequestRecord request = fx.service.requestsTo(path).first();
    QCOMPARE(request.rawQuery, query);
    if (!body.isEmpty())
        QCOMPARE(compact(request.jsonBody()), body);

    fx.service.server.releaseAll();
    // The button comes back with the answer, whether it succeeded or failed. The short wait after
    // it lets a late or repeated chatRequested reach the spy before its size is checked.
    QTRY_VERIFY(send->isEnabled());
    QTest::qWait(20);
    QCOMPARE(chats.size(), opened.isEmpty() ? 0 : 1);
    if (!opened.isEmpty())
        QCOMPARE(threadUid(chats), opened);
    // A success leaves the list's own status in place; a failure replaces it with the message and
    // the hint to retry.
    QCOMPARE(fx.in->statusLabel()->text(), status);
}

// The request goes out for the first user and is answered after the page has switched to "me2".
// The late answer must neither open a chat nor touch the new user's status.
void ContactsActionsTest::openChatAnswerForAnEarlierUserDoesNothing()
{
    PageFixture &fx = *m_fx;
    fx.service.on(ThreadCreate, accepted(QJsonObject{{"uid", "t1"}}));
    fx.service.hold(ThreadCreate);
    QSignalSpy chats(fx.page.get(), &ContactsPage::chatRequested);
    fx.signIn();
    QVERIFY(fx.waitForStatus("已加载 3 / 3"));
    fx.in->selectRow(0);
    fx.in->sendMessageButton()->click();
    QVERIFY(fx.service.server.waitForHeld(1));

    fx.page->setCurrentUser(PageFixture::user("me2"));
    QVERIFY(fx.waitForStatus("已加载 3 / 3"));
    fx.service.server.releaseAll();
    // A dropped answer leaves nothing to wait for, so a fixed pause gives it time to arrive before
    // the checks that nothing happened.
    QTest::qWait(200);
    QCOMPARE(chats.size(), 0);
    QCOMPARE(fx.in->statusLabel()->text(), QStringLiteral("已加载 3 / 3"));
    QVERIFY(fx.in->selectedRecord().isEmpty());
}

// The declined rows keep the old status and send nothing. The other failing rows differ in where
// they stop: at the member lookup, at the search for the user's own record, or at the action
// itself.
void ContactsActionsTest::leaveAndDismiss_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<HttpReply>("membersReply");
    QTest::addColumn<HttpReply>("actionReply");
    QTest::addColumn<QByteArray>("sentBody"); // empty: no group action sent
    QTest::addColumn<QString>("status");      // empty: the directory reloaded

    const HttpReply done = accepted(QJsonValue::Null);
    // The order matters: gm0 belongs to someone else, the next record is the user's but has no
    // uid, gm1 is the first usable one and gm2 a second. The expected body holds just gm1, so
    // records without a uid are skipped and later matches ignored.
    const HttpReply members = accepted(pageOf({groupMember("gm0", "他", "other"), groupMember("", "空", "me1"),
                                               groupMember("gm1", "我", "me1"), groupMember("gm2", "我", "me1")}));
    // Neither record leads to the user: one names another person and one names no user. Leaving
    // then stops before the action is sent, so the expected body is empty.
    const HttpReply strangers = accepted(pageOf({groupMember("gm0", "他", "other"), QJsonObject{{"uid", "gm9"}}}));
    const HttpReply busy = HttpReply::envelope(500, QJsonValue::Undefined, "忙");

    QTest::newRow("dismiss") << "dismiss" << true << members << done << QByteArray(R"({"channel":"HTTP","uid":"g1"})") << "";
    QTest::newRow("dismiss declined") << "dismiss" << false << members << done << QByteArray() << "已加载 1 / 1";
    QTest::newRow("dismiss refused") << "dismiss" << true << members << busy
                                     << QByteArray(R"({"channel":"HTTP","uid":"g1"})") << "操作失败：忙（可点击刷新重试）";
    QTest::newRow("leave with the user's first member record")
        << "leave" << true << members << done << QByteArray(R"({"channel":"HTTP","memberUids":["gm1"],"uid":"g1"})") << "";
    QTest::newRow("leave declined") << "leave" << false << members << done << QByteArray() << "已加载 1 / 1";
    QTest::newRow("leave without a member record")
        << "leave" << true << strangers << done << QByteArray()
        << "操作失败：未找到当前用户的群成员信息，无法退群（可点击刷新重试）";
    // Here the lookup of the members is refused, so the leave request is never made even though a
    // good reply is prepared for it.
    QTest::newRow("leave, members refused") << "leave" << true << busy << done << QByteArray()
                                            << "操作失败：忙（可点击刷新重试）";
    QTest::newRow("leave refused") << "leave" << true << members << busy
                                   << QByteArray(R"({"channel":"HTTP","memberUids":["gm1"],"uid":"g1"})")
                                   << "操作失败：忙（可点击刷新重试）";
}

void ContactsActionsTest::leaveAndDismiss()
{
    QFETCH(QString, action);
    QFETCH(bool, answer);
    QFETCH(HttpReply, membersReply);
    QFETCH(HttpReply, actionReply);
    QFETCH(QByteArray, sentBody);
    QFETCH(QString, status);
    PageFixture &fx = *m_fx;
    // Replaces the default from init() before the page is used, so the lookup made by "leave" sees
    // this row's members.
    fx.service.on(GroupMembers, membersReply);
    fx.service.on(groupActionPath(action), actionReply);
    showGroupDetail();
    // The confirmation is asked and answered inside the click, so the answer has to be in place
    // before it.
    fx.answer = answer;
    // Created after the group is shown, so replies to the loading requests don't count and a
    // declined action can be checked as zero finished requests.
    QSignalSpy finished(fx.client.get(), &HttpClient::requestFinished);
    QSignalSpy left(fx.page.get(), &ContactsPage::groupLeft);

    // The action buttons are ordered invite, manage, leave, dismiss, so leaving is index 2 and
    // dismissing index 3. The fixture records a question as title and text joined by "|".
    fx.in->groupActionButtons().at(action == "leave" ? 2 : 3)->click();
    QCOMPARE(fx.questions, QStringList{action == "leave" ? "确认操作|确定退出此群聊？"
                                                         : "确认操作|确定解散此群聊？此操作不可撤销。"});
    if (!answer) {
        QTest::qWait(150);
        QCOMPARE(finished.size(), 0);
        QCOMPARE(fx.in->statusLabel()->text(), status);
        return;
    }
    if (status.isEmpty()) {
        // Done: the directory reloads from its first page, which clears the detail.
        QTRY_COMPARE(fx.service.countOf(GroupQuery), 2);
        // The same text was already showing before the click, so on its own this wait would pass
        // at once. Waiting for the second group request first makes sure the reload has begun.
        QVERIFY(fx.waitForStatus("已加载 1 / 1"));
        QVERIFY(fx.in->selectedRecord().isEmpty());
        // The chat page hears of it.
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.at(0).at(0).toString(), QStringLiteral("g1"));
    } else {
        QVERIFY(fx.waitForStatus(status));
        // Cuts the page's wrapping off the expected text to get what is logged: five characters of
        // "操作失败：" in front and nine of "（可点击刷新重试）" behind. "操作失败：忙（可点击刷新重试）" becomes "忙".
        QCOMPARE(logLinesWith("ContactsPage", status.mid(5).chopped(9)), 1);
        QCOMPARE(fx.service.countOf(GroupQuery), 1);
    }
    if (!status.isEmpty())
        QCOMPARE(left.size(), 0);
    // Leaving first looks up the group's members to find the user's own record. value(0) gives a
    // default record if no such request was made, so the comparison fails instead of reading past
    // the list.
    if (action == "leave")
        QCOMPARE(fx.service.requestsTo(GroupMembers).value(0).rawQuery, QByteArray("uid=g1&channel=HTTP"));
    const auto sent = fx.service.requestsTo(groupActionPath(action));
    QCOMPARE(sent.size(), sentBody.isEmpty() ? 0 : 1);
    if (!sentBody.isEmpty())
        QCOMPARE(compact(sent.first().jsonBody()), sentBody);
}

// Create and invite list people from the directory, page by page from 0. Manage lists the group's
// own members, and its query carries the group's uid with no paging.
void ContactsActionsTest::pickerModes_data()
{
    QTest::addColumn<int>("button"); // 0 create, 1 invite, 2 manage
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("mainText");
    QTest::addColumn<bool>("nameShown");

    QTest::newRow("create") << 0 << "创建群组" << MemberQuery << QByteArray("pageNumber=0&pageSize=20")
                            << QStringList{"甲", "乙", "丙"} << "创建" << true;
    QTest::newRow("invite") << 1 << "邀请成员" << MemberQuery << QByteArray("pageNumber=0&pageSize=20")
                            << QStringList{"甲", "乙", "丙"} << "邀请" << false;
    QTest::newRow("manage") << 2 << "成员管理" << GroupMembers << QByteArray("uid=g1&channel=HTTP")
                            << QStringList{"我", "丁", "戊"} << "移除选中成员" << false;
}

void ContactsActionsTest::pickerModes()
{
    QFETCH(int, button);
    QFETCH(QString, title);
    QFETCH(QString, path);
    QFETCH(QByteArray, query);
    QFETCH(QStringList, rows);
    QFETCH(QString, mainText);
    QFETCH(bool, nameShown);
    PageFixture &fx = *m_fx;
    // A members reply that says more pages follow: manage mode pages nothing all the same.
    fx.service.on(GroupMembers, accepted(pageOf({groupMember("gm1", "我", "me1"), groupMember("gm4", "丁", "u4"),
                                                 groupMember("gm5", "戊", "u5")},
                                                {{"last", false}})));
    showGroupDetail();
    // Held after the group is shown, because sign-in also requests MemberQuery; an earlier hold
    // would catch that request as well. For invite the preceding GroupMembers lookup isn't held,
    // so the picker gets as far as asking for its rows.
    fx.service.hold(path);
    // Button 0 is the page's own create button. The others index the group's action buttons one
    // lower, so 1 (invite) is at(0) and 2 (manage) is at(1).
    QPushButton *opener = button == 0 ? fx.in->createGroupButton() : fx.in->groupActionButtons().at(button - 1);
    // Sign-in has already asked for the member directory, so the picker's request is counted
    // relative to this number.
    const int before = fx.service.countOf(path);

    const Picker picker = openPicker(opener, QString());
    QVERIFY(picker.dialog);
    QCOMPARE(picker.dialog->windowTitle(), title);
    QCOMPARE(picker.dialog->size(), QSize(430, 520));
    QCOMPARE(picker.dialog->windowModality(), Qt::WindowModal);
    // Closing the dialog deletes it, and the closing checks in these tests depend on that to see
    // the QPointer turn null.
    QVERIFY(picker.dialog->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(picker.name->isVisible(), nameShown);
    QCOMPARE(picker.name->placeholderText(), QStringLiteral("群名称（必填）"));
    QCOMPARE(picker.search->placeholderText(), QStringLiteral("搜索成员"));
    QCOMPARE(picker.list->selectionMode(), QAbstractItemView::MultiSelection);
    QCOMPARE(picker.status->text(), QStringLiteral("正在加载…"));
    QCOMPARE(picker.status->textFormat(), Qt::PlainText);
    QVERIFY(!picker.loadMore->isEnabled());
    QCOMPARE(picker.main->text(), mainText);
    // Handing the group over is offered in manage mode alone; in the other two modes the button
    // isn't created.
    QCOMPARE(picker.transfer != nullptr, button == 2);
    if (picker.transfer)
        QCOMPARE(picker.transfer->text(), QStringLiteral("转让群主"));

    QVERIFY(fx.service.server.waitForHeld(1));
    QCOMPARE(fx.service.countOf(path), before + 1);
    QCOMPARE(fx.service.requestsTo(path).last().rawQuery, query);
    fx.service.server.releaseAll();
    QVERIFY(picker.waitForStatus("已加载 3 位成员，可多选"));
    QCOMPARE(picker.rows(), rows);
    // The member replies say "last" (or, for manage, paging does not apply): no further page.
    QVERIFY(!picker.loadMore->isVisible());
    QVERIFY(picker.loadMore->isEnabled());

    picker.cancel()->click();
    // Deletion happens once control is back in the event loop, so this has to be polled and not
    // checked straight after the click.
    QTRY_VERIFY(!picker.dialog);
}

void ContactsActionsTest::pickerPagingFilterAndRetry()
{
    PageFixture &fx = *m_fx;
    // Page 0 has m1 and m2 and says more follow. Page 1 repeats m2, adds m3 and m4, and carries no
    // "last". The repeated m2 must not give a second row, so the total is 2 + 3 - 1 = 4.
    fx.service.on(MemberQuery, [](const HttpRequestRecord &request) {
        const int n = request.query.queryItemValue("pageNumber").toInt();
        const QJsonArray rows = n == 0 ? QJsonArray{member("m1", "甲一"), member("m2", "乙一")}
                                       : QJsonArray{member("m2", "乙一"), member("m3", "甲二"), member("m4", "乙二")};
        return accepted(pageOf(rows, n == 0 ? QJsonObject{{"last", false}} : QJsonObject()));
    });
    showGroupDetail();
    const Picker picker = openPicker(fx.in->groupActionButtons().at(0), "已加载 2 位成员，可多选");
    QVERIFY(picker.dialog);
    QVERIFY(picker.loadMore->isVisible());

    // The filter is local: rows hide, nothing is asked.
    const int asked = fx.service.countOf(MemberQuery);
    // Typed keys and setText() both change the filter. "x" matches no row, then 乙 replaces it and
    // leaves 乙一. The request count further down proves that neither change asked the service for
    // anything.
    QTest::keyClicks(picker.search, "x");
    picker.search->setText(QStringLiteral("乙"));
    QCOMPARE(picker.rows(true), QStringList{"乙一"});
    // Rows of the next page arrive filtered; the status counts hidden rows too.
    picker.loadMore->click();
    QVERIFY(picker.waitForStatus("已加载 4 位成员，可多选"));
    // One more than before the filtering: the single request is the next page.
    QCOMPARE(fx.service.countOf(MemberQuery), asked + 1);
    QCOMPARE(fx.service.requestsTo(MemberQuery).last().rawQuery, QByteArray("pageNumber=1&pageSize=20"));
    QCOMPARE(picker.rows(), (QStringList{"甲一", "乙一", "甲二", "乙二"}));
    QCOMPARE(picker.rows(true), (QStringList{"乙一", "乙二"}));
    QVERIFY(!picker.loadMore->isVisible()); // no "last": the paging ends
    picker.search->clear();
    QCOMPARE(picker.rows(true).size(), 4);

    // "刷新 / 重试" while a load is under way: only the newer reply counts.
    fx.service.on(MemberQuery, [](const HttpRequestRecord &) {
        // Numbers the requests in arrival order, so the first refresh is answered with "第0次" and
        // the second with "第1次". The row left in the list then tells which reply was used.
        static int n = 0;
        const int i = n++;
        return accepted(pageOf({member(QString("r%1").arg(i), QString("第%1次").arg(i))}, {{"last", true}}));
    });
    fx.service.hold(MemberQuery);
    picker.refresh->click();
    // A refresh empties the list at once, without waiting for its reply.
    QVERIFY(picker.rows().isEmpty());
    // Invite mode asks for the group's members first: the second press comes once the first
    // has asked for its rows.
    QVERIFY(fx.service.server.waitForHeld(1));
    picker.refresh->click();
    QVERIFY(fx.service.server.waitForHeld(2));
    // Answers the newer request first and the older one afterwards. The old reply arrives last, so
    // a picker that took whatever came in would end up showing "第0次".
    fx.service.server.release(1);
    QVERIFY(picker.waitForStatus("已加载 1 位成员，可多选"));
    fx.service.server.release(0);
    QTest::qWait(150);
    QCOMPARE(picker.rows(), QStringList{"第1次"});
    QCOMPARE(picker.status->text(), QStringLiteral("已加载 1 位成员，可多选"));

    // A failure is shown unchanged in the picker and logged.
    fx.service.on(MemberQuery, HttpReply::envelope(500, QJsonValue::Undefined, "i18n.error"));
    fx.service.hold(MemberQuery, false);
    picker.refresh->click();
    // The service's message "i18n.error" is shown as a general text, not as it came.
    QVERIFY(picker.waitForStatus("操作失败，请稍后重试"));
    QVERIFY(picker.loadMore->isEnabled());
    QCOMPARE(logLinesWith("ContactsPage", "操作失败，请稍后重试"), 1);
    // The picker's failure stays in the picker: the page's status below it keeps its own text.
    QCOMPARE(fx.in->statusLabel()->text(), QStringLiteral("已加载 1 / 1"));
}

// The invite list holds only people the group does not have, whether the service names them by
// the directory's member record or by the user behind it; once all are in, it says so.
void ContactsActionsTest::inviteOffersOnlyThoseNotInTheGroup()
{
    PageFixture &fx = *m_fx;
    // 乙 is in by the user behind the record, 丙 by the directory's own record.
    auto members = std::make_shared<QJsonArray>(
        QJsonArray{groupMember("gm1", "我", "me1"), groupMember("gm2", "乙", "u2"), member("m3", "丙")});
    // Both handlers share the array, so people added by the invite handler are in the next members
    // reply. Shared ownership keeps it alive for as long as the service holds the handlers, which
    // is longer than this function runs.
    fx.service.on(GroupMembers, [members](const HttpRequestRecord &) { return accepted(pageOf(*members)); });
    // Adds the invited uids as directory records with no user behind them, so the following reload
    // has to recognise 甲 by m1.
    fx.service.on(groupActionPath("invite"), [members](const HttpRequestRecord &request) {
        for (const QJsonValue &uid : request.jsonBody().value("memberUids").toArray())
            members->append(member(uid.toString(), QString()));
        return accepted(QJsonValue::Null);
    });
    showGroupDetail();
    // Of the directory's three people, m2 is dropped because its user u2 is in the group and m3
    // because its own uid is, which leaves one.
    const Picker picker = openPicker(fx.in->groupActionButtons().at(0), "已加载 1 位成员，可多选");
    QVERIFY(picker.dialog);
    QCOMPARE(picker.rows(), QStringList{"甲"});
    // The group's members are asked for before the directory's page.
    const QList<HttpRequestRecord> requests = fx.service.server.requests();
    // Guards the access to the last two requests below.
    QVERIFY(requests.size() >= 2);
    QCOMPARE(requests.at(requests.size() - 2).path, GroupMembers);
    QCOMPARE(requests.at(requests.size() - 2).rawQuery, QByteArray("uid=g1&channel=HTTP"));
    QCOMPARE(requests.last().path, MemberQuery);

    picker.select({"甲"});
    picker.main->click();
    QVERIFY(picker.waitForStatus("没有可邀请的成员"));
    QVERIFY(picker.rows().isEmpty());
    QVERIFY(!picker.loadMore->isVisible());
    // The members are asked for once on opening and once more for the reload after the invite.
    // Without the second lookup 甲 would still be offered.
    QCOMPARE(fx.service.countOf(GroupMembers), 2);
}

// Selections the action cannot take are reported in the picker; nothing is sent.
void ContactsActionsTest::pickerValidation_data()
{
    QTest::addColumn<int>("button"); // 0 create, 1 invite, 2 manage
    QTest::addColumn<bool>("transfer");
    QTest::addColumn<QString>("groupName");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("status");

    const QString nameAndMembers = "请填写群名称并选择成员";
    const QString oneMember = "请选择成员；转让群主仅能选择一位成员";
    QTest::newRow("create without members") << 0 << false << "新群" << QStringList{} << "" << nameAndMembers;
    QTest::newRow("create without a name") << 0 << false << "" << QStringList{"甲"} << "" << nameAndMembers;
    // Blanks are trimmed before the check, so a name of spaces counts as missing.
    QTest::newRow("create with a blank name") << 0 << false << "   " << QStringList{"甲"} << "" << nameAndMembers;
    QTest::newRow("invite without members") << 1 << false << "" << QStringList{} << "" << oneMember;
    // A selected row that the filter hides isn't part of the selection: 甲 is chosen, the filter 乙
    // hides it, and the picker reports that nobody is selected.
    QTest::newRow("invite, selection hidden by the filter") << 1 << false << "" << QStringList{"甲"} << "乙" << oneMember;
    QTest::newRow("remove without members") << 2 << false << "" << QStringList{} << "" << oneMember;
    QTest::newRow("transfer to two") << 2 << true << "" << QStringList{"丁", "戊"} << "" << oneMember;
}

void ContactsActionsTest::pickerValidation()
{
    QFETCH(int, button);
    QFETCH(bool, transfer);
    QFETCH(QString, groupName);
    QFETCH(QStringList, selected);
    QFETCH(QString, filter);
    QFETCH(QString, status);
    PageFixture &fx = *m_fx;
    showGroupDetail();
    QPushButton *opener = button == 0 ? fx.in->createGroupButton() : fx.in->groupActionButtons().at(button - 1);
    const Picker picker = openPicker(opener, "已加载 3 位成员，可多选");
    QVERIFY(picker.dialog);
    picker.name->setText(groupName);
    // Selected before the filter is set, so that the filter hides rows that are already chosen.
    picker.select(selected);
    picker.search->setText(filter);
    // Taken after the picker has loaded, so the later comparison covers just what the click
    // causes.
    const int requests = fx.service.server.requestCount();

    (transfer ? picker.transfer : picker.main)->click();
    // Checked without waiting: validation happens inside the click and comes before the
    // confirmation, so no question is recorded either.
    QCOMPARE(picker.status->text(), status);
    QVERIFY(fx.questions.isEmpty());
    QVERIFY(picker.buttons->isEnabled());
    QTest::qWait(100);
    QCOMPARE(fx.service.server.requestCount(), requests);
}

void ContactsActionsTest::pickerActions_data()
{
    QTest::addColumn<int>("button"); // 0 create (with chat), 1 invite, 2 manage
    QTest::addColumn<bool>("transfer");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("body");  // empty: nothing sent
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("status");

    const HttpReply done = accepted(QJsonValue::Null);
    const HttpReply busy = HttpReply::envelope(500, QJsonValue::Undefined, "忙");
    // The names are given as 乙, 甲, but select() marks rows from the top, so the body has m1 before
    // m2. Inviting sends directory uids, while the manage rows below send membership uids such as
    // gm4.
    QTest::newRow("invite") << 1 << false << QStringList{"乙", "甲"} << "" << true << done << "invite"
                            << QByteArray(R"({"channel":"HTTP","memberUids":["m1","m2"],"uid":"g1"})") << false
                            << "操作成功";
    // The picker shows the service's message bare, without the wrapping the page puts around its
    // own failures.
    QTest::newRow("invite refused") << 1 << false << QStringList{"丙"} << "" << true << busy << "invite"
                                    << QByteArray(R"({"channel":"HTTP","memberUids":["m3"],"uid":"g1"})") << false
                                    << "忙";
    QTest::newRow("remove") << 2 << false << QStringList{"丁", "戊"} << "" << true << done << "remove"
                            << QByteArray(R"({"channel":"HTTP","memberUids":["gm4","gm5"],"uid":"g1"})") << true
                            << "操作成功";
    QTest::newRow("remove declined") << 2 << false << QStringList{"丁"} << "" << false << done << "remove"
                                     << QByteArray() << true << "已加载 3 位成员，可多选";
    // A transfer goes out as an "update" of the group that names the chosen member in adminUids.
    QTest::newRow("transfer") << 2 << true << QStringList{"戊"} << "" << true << done << "update"
                              << QByteArray(R"({"adminUids":["gm5"],"channel":"HTTP","uid":"g1"})") << true
                              << "操作成功";
    // Two members are selected, but the filter 戊 hides 丁. One visible selection remains, so the
    // rule of one member for a transfer is met and gm5 is sent.
    QTest::newRow("transfer, second selection hidden by the filter")
        << 2 << true << QStringList{"丁", "戊"} << "戊" << true << done << "update"
        << QByteArray(R"({"adminUids":["gm5"],"channel":"HTTP","uid":"g1"})") << true << "操作成功";
}

void ContactsActionsTest::pickerActions()
{
    QFETCH(int, button);
    QFETCH(bool, transfer);
    QFETCH(QStringList, selected);
    QFETCH(QString, filter);
    QFETCH(bool, answer);
    QFETCH(HttpReply, reply);
    QFETCH(QString, action);
    QFETCH(QByteArray, body);
    QFETCH(bool, asked);
    QFETCH(QString, status);
    PageFixture &fx = *m_fx;
    fx.service.on(groupActionPath(action), reply);
    showGroupDetail();
    fx.answer = answer;
    QPushButton *opener = fx.in->groupActionButtons().at(button - 1);
    const Picker picker = openPicker(opener, "已加载 3 位成员，可多选");
    QVERIFY(picker.dialog);
    picker.select(selected);
    picker.search->setText(filter);
    // Where this mode gets its rows: the group's members for manage, the directory for invite. The
    // count is taken after the first load, so a reload shows as one more.
    const QString rowsPath = button == 2 ? GroupMembers : MemberQuery;
    const int rowLoads = fx.service.countOf(rowsPath);
    fx.service.hold(groupActionPath(action));

    (transfer ? picker.transfer : picker.main)->click();
    // Removal and transfer ask for confirmation first; an invitation is sent without a question.
    QCOMPARE(fx.questions, asked ? QStringList{"确认操作|确定执行所选成员操作？"} : QStringList{});
    if (body.isEmpty()) {
        QTest::qWait(100);
        QCOMPARE(fx.service.countOf(groupActionPath(action)), 0);
        QVERIFY(picker.buttons->isEnabled());
        QCOMPARE(picker.status->text(), status);
        return;
    }
    // Every button of the box waits for the answer, Cancel too.
    QVERIFY(!picker.main->isEnabled());
    QVERIFY(!picker.cancel()->isEnabled());
    QVERIFY(fx.service.server.waitForHeld(1));
    QCOMPARE(compact(fx.service.requestsTo(groupActionPath(action)).first().jsonBody()), body);
    // Held before the action is answered. Success starts a reload at once, and a quick reply to it
    // would replace "操作成功" with the loaded text before the wait below could see it.
    fx.service.hold(rowsPath);
    fx.service.server.releaseAll();

    QVERIFY(picker.waitForStatus(status));
    QVERIFY(picker.buttons->isEnabled());
    QVERIFY(picker.dialog->isVisible());
    // A refused action reloads neither the page nor the picker; the pause gives a mistaken reload
    // time to show in the counts.
    if (status != "操作成功") {
        QCOMPARE(logLinesWith("ContactsPage", status), 1);
        QTest::qWait(100);
        QCOMPARE(fx.service.countOf(GroupQuery), 1);
        QCOMPARE(fx.service.countOf(rowsPath), rowLoads);
        return;
    }
    // Success reloads the page's directory and the picker's rows from the first page.
    QVERIFY(fx.service.server.waitForHeld(1));
    QCOMPARE(fx.service.countOf(rowsPath), rowLoads + 1);
    QTRY_COMPARE(fx.service.countOf(GroupQuery), 2);
    fx.service.server.releaseAll();
    QVERIFY(picker.waitForStatus("已加载 3 位成员，可多选"));
}

void ContactsActionsTest::aClickTogglesAMember_data()
{
    QTest::addColumn<int>("button"); // 0 create, 1 invite
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("body");
    // The clicks are 丙, 甲, then 乙 twice. The second click on 乙 takes m2 out again, and the rest go
    // out in the order chosen, m3 before m1, not in row order.
    QTest::newRow("create") << 0 << "create"
                            << QByteArray(R"({"channel":"HTTP","memberUids":["m3","m1"],"name":"新群"})");
    QTest::newRow("invite") << 1 << "invite"
                            << QByteArray(R"({"channel":"HTTP","memberUids":["m3","m1"],"uid":"g1"})");
}

// The picker says "可多选": plain clicks, no modifier, add members one by one (sent in the order
// chosen) and a second click takes one out again.
void ContactsActionsTest::aClickTogglesAMember()
{
    QFETCH(int, button);
    QFETCH(QString, action);
    QFETCH(QByteArray, body);
    PageFixture &fx = *m_fx;
    fx.service.on(groupActionPath(action), accepted(QJsonValue::Null));
    showGroupDetail();
    QPushButton *opener = button == 0 ? fx.in->createGroupButton() : fx.in->groupActionButtons().at(0);
    const Picker picker = openPicker(opener, "已加载 3 位成员，可多选");
    QVERIFY(picker.dialog);
    // Set in invite mode too, where the expected body has no name.
    picker.name->setText(QStringLiteral("新群"));

    const auto clickMember = [&picker](const QString &text) {
        const QListWidgetItem *item = picker.list->findItems(text, Qt::MatchExactly).value(0);
        // visualItemRect() gives viewport coordinates, so the click is sent to the viewport and
        // not to the list itself.
        QTest::mouseClick(picker.list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          picker.list->visualItemRect(item).center());
    };
    // Reads the selection in row order, so it shows who is chosen but not in what order; the order
    // is checked through the request's body.
    const auto chosen = [&picker] {
        QStringList texts;
        for (int i = 0; i < picker.list->count(); ++i) {
            if (picker.list->item(i)->isSelected())
                texts << picker.list->item(i)->text();
        }
        return texts;
    };
    clickMember(QStringLiteral("丙"));
    clickMember(QStringLiteral("甲"));
    QCOMPARE(chosen(), (QStringList{"甲", "丙"}));
    clickMember(QStringLiteral("乙"));
    clickMember(QStringLiteral("乙"));
    QCOMPARE(chosen(), (QStringList{"甲", "丙"}));

    picker.main->click();
    QTRY_COMPARE(fx.service.countOf(groupActionPath(action)), 1);
    QCOMPARE(compact(fx.service.requestsTo(groupActionPath(action)).first().jsonBody()), body);
}

// Creating a group takes two requests: the group itself, then a conversation for it. The second is
// held so the picker can be examined between the two, and the dialog closes once it is answered.
void ContactsActionsTest::createdGroupOpensItsChat()
{
    PageFixture &fx = *m_fx;
    fx.service.on(groupActionPath("create"),
                  accepted(QJsonObject{{"uid", "g9"}, {"name", "新群"}, {"avatar", "http://a/g9.png"}}));
    fx.service.on(ThreadCreate, accepted(QJsonObject{{"uid", "t9"}, {"topic", "org/group/g9"}}));
    fx.service.hold(ThreadCreate);
    QSignalSpy chats(fx.page.get(), &ContactsPage::chatRequested);
    showGroupDetail();
    const Picker picker = openPicker(fx.in->createGroupButton(), "已加载 3 位成员，可多选");
    QVERIFY(picker.dialog);
    // The name is sent trimmed, as "新群".
    picker.name->setText(QStringLiteral("  新群 "));
    picker.select({"丙", "甲"});

    picker.main->click();
    QVERIFY(fx.questions.isEmpty());
    // The held request is the one for the conversation, so by now the create request has been
    // answered and the picker has moved on to its second step.
    QVERIFY(fx.service.server.waitForHeld(1));
    QCOMPARE(compact(fx.service.requestsTo(groupActionPath("create")).first().jsonBody()),
             QByteArray(R"({"channel":"HTTP","memberUids":["m1","m3"],"name":"新群"})"));
    // Frozen on the created group while its chat opens.
    QVERIFY(!picker.name->isEnabled());
    QVERIFY(!picker.list->isEnabled());
    // From here on the main button stands for opening the chat of the group just made, not for
    // making another one.
    QCOMPARE(picker.main->text(), QStringLiteral("打开群聊"));
    // Uid, nickname and avatar come from the create reply, and the topic is "org/group/" followed
    // by the new uid.
    const QJsonObject chatBody = parse(R"({"user":{"uid":"g9","nickname":"新群","avatar":"http://a/g9.png"},
        "topic":"org/group/g9","type":"GROUP","content":"","extra":"","channel":"HTTP"})");
    QCOMPARE(compact(fx.service.requestsTo(ThreadCreate).first().jsonBody()), compact(chatBody));
    fx.service.server.releaseAll();

    QTRY_VERIFY(!picker.dialog);
    QCOMPARE(chats.size(), 1);
    QCOMPARE(threadUid(chats), QStringLiteral("t9"));
    // One load when the group was shown and one because a group was created.
    QCOMPARE(fx.service.countOf(GroupQuery), 2);
}

void ContactsActionsTest::onlyTheGroupChatIsRetried()
{
    PageFixture &fx = *m_fx;
    fx.service.on(groupActionPath("create"), accepted(QJsonObject{{"uid", "g9"}, {"name", "新群"}}));
    auto attempts = std::make_shared<int>(0);
    fx.service.on(ThreadCreate, [attempts](const HttpRequestRecord &) {
        // The first attempt gets a reply without a uid, which the picker can't use; later ones get
        // "t9". The counter is shared so that it outlives this function along with the handler.
        return (*attempts)++ == 0 ? accepted(QJsonObject{{"topic", "no uid"}}) : accepted(QJsonObject{{"uid", "t9"}});
    });
    QSignalSpy chats(fx.page.get(), &ContactsPage::chatRequested);
    showGroupDetail();
    const Picker picker = openPicker(fx.in->createGroupButton(), "已加载 3 位成员，可多选");
    QVERIFY(picker.dialog);
    picker.name->setText(QStringLiteral("新群"));
    picker.select({"甲"});

    picker.main->click();
    QVERIFY(picker.waitForStatus("群组已创建，但未返回有效会话；请在我的群组中重试打开"));
    // The picker stays open with its buttons enabled, so the same main button can try the second
    // step again.
    QVERIFY(picker.buttons->isEnabled());
    QCOMPARE(picker.main->text(), QStringLiteral("打开群聊"));
    QCOMPARE(logLinesWith("ContactsPage", "群组已创建"), 1);
    QCOMPARE(chats.size(), 0);

    picker.main->click();
    QTRY_VERIFY(!picker.dialog);
    QCOMPARE(chats.size(), 1);
    // The retry repeats the conversation request alone, giving one create and two ThreadCreate
    // requests. Sending create again would make a second group.
    QCOMPARE(fx.service.countOf(groupActionPath("create")), 1);
    QCOMPARE(fx.service.countOf(ThreadCreate), 2);
}

// Without a uid there is no group to open a chat for, so no conversation is requested and the
// picker stays in its first step. The name remains editable and pressing the main button sends a
// create request again.
void ContactsActionsTest::createReplyWithoutUidLeavesThePickerOpenToCreate()
{
    PageFixture &fx = *m_fx;
    fx.service.on(groupActionPath("create"), accepted(QJsonValue::Null));
    showGroupDetail();
    const Picker picker = openPicker(fx.in->createGroupButton(), "已加载 3 位成员，可多选");
    QVERIFY(picker.dialog);
    picker.name->setText(QStringLiteral("新群"));
    picker.select({"甲"});

    picker.main->click();
    QVERIFY(picker.waitForStatus("群组创建响应缺少 UID，请刷新群组列表确认结果"));
    QVERIFY(picker.buttons->isEnabled());
    QVERIFY(picker.name->isEnabled());
    QCOMPARE(picker.main->text(), QStringLiteral("创建"));
    QCOMPARE(fx.service.countOf(ThreadCreate), 0);

    picker.main->click();
    QTRY_COMPARE(fx.service.countOf(groupActionPath("create")), 2);
}

// The group may be made on the server, but neither the picker nor the page hears of it.
void ContactsActionsTest::closedPickerChangesNothing()
{
    PageFixture &fx = *m_fx;
    fx.service.on(groupActionPath("create"), accepted(QJsonObject{{"uid", "g9"}, {"name", "新群"}}));
    fx.service.on(ThreadCreate, accepted(QJsonObject{{"uid", "t9"}}));
    // Keeps the create request pending so the dialog can be closed between sending it and its
    // answer.
    fx.service.hold(groupActionPath("create"));
    QSignalSpy chats(fx.page.get(), &ContactsPage::chatRequested);
    showGroupDetail();
    const Picker picker = openPicker(fx.in->createGroupButton(), "已加载 3 位成员，可多选");
    QVERIFY(picker.dialog);
    picker.name->setText(QStringLiteral("新群"));
    picker.select({"甲"});
    picker.main->click();
    QVERIFY(fx.service.server.waitForHeld(1));

    // The window's own close control still closes it while Cancel is disabled.
    QVERIFY(!picker.cancel()->isEnabled());
    picker.dialog->close();
    const QStringList rows = fx.in->rowTexts();
    // Created after the earlier replies and before the release, so the one reply waited for is
    // that of the create request.
    QSignalSpy finished(fx.client.get(), &HttpClient::requestFinished);
    fx.service.server.releaseAll();
    QVERIFY(fx.waitForReplies(finished, 1));
    QTest::qWait(150);
    QVERIFY(!picker.dialog);
    QCOMPARE(fx.service.countOf(GroupQuery), 1);
    // The reply carries a valid uid, so an open picker would go on to request the conversation; a
    // closed one must not.
    QCOMPARE(fx.service.countOf(ThreadCreate), 0);
    QCOMPARE(fx.in->rowTexts(), rows);
    QCOMPARE(fx.in->statusLabel()->text(), QStringLiteral("已加载 1 / 1"));
    QCOMPARE(chats.size(), 0);
}

void ContactsActionsTest::newUserRejectsOpenPickers()
{
    PageFixture &fx = *m_fx;
    showGroupDetail();
    // Held after the group is shown, so the manage picker is still loading its rows when the user
    // changes.
    fx.service.hold(GroupMembers);
    const Picker picker = openPicker(fx.in->groupActionButtons().at(1), QString());
    QVERIFY(picker.dialog);
    QVERIFY(fx.service.server.waitForHeld(1));
    QSignalSpy finished(picker.dialog.data(), &QDialog::finished);

    fx.page->setCurrentUser(PageFixture::user("me2"));
    // The picker is rejected inside setCurrentUser(), so no wait is needed; its deletion follows
    // later in the event loop.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toInt(), int(QDialog::Rejected));
    QTRY_VERIFY(!picker.dialog);
    // The members reply now arrives for a picker that no longer exists and must not bring one
    // back.
    fx.service.server.releaseAll();
    QTest::qWait(100);
    QVERIFY(!fx.picker());
}

// Supplies main() with the application object that widgets need. The .moc file is included below
// because a class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(ContactsActionsTest)
#include "tst_contacts_actions.moc"
