// The real contacts page on the stand-in of `make run`: "退出群聊" and "解散群聊" go through as the
// page sends them, and the group leaves the page's directory; only its owner may dismiss a group.
#include "StandInService.h"

#include "core/Config.h"
#include "core/User.h"
#include "network/HttpClient.h"
#include "platform/MemoryCredentialStore.h"
#include "support/SettingsSandbox.h"
#include "ui/main/ContactsPage.h"
#include "ui/main/ContactsPageAccess.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace Zorvanta;
using ZvTest::StandInService;

// One scenario against a real ContactsPage and HttpClient. The steps depend on each other: the
// refused dismissal must leave both groups, leaving removes the first, and the last dismissal then
// acts on the remaining one.
class StandInContactsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void dismissingAnotherOwnersGroupThenLeavingThenDismissing();

private:
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
};

void StandInContactsTest::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("zorvanta-standin-contacts-test"));
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    // Installed before a client or page exists, so the run needs no desktop keyring.
    Config::useCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
}

void StandInContactsTest::dismissingAnotherOwnersGroupThenLeavingThenDismissing()
{
    StandInService service;
    QVERIFY(service.listen());
    HttpClient client;
    client.setBaseUrl(service.apiUrl() + QLatin1Char('/'));
    client.setAccessToken(service.accessToken());
    ContactsPage page;
    ContactsPageAccess in(page);
    QStringList questions;
    ContactsPage::Prompts prompts;
    // Answers yes in place of a modal box, which would block the test, and keeps the wording for
    // the comparison at the end.
    prompts.confirm = [&questions](QWidget *, const QString &, const QString &text) {
        questions << text;
        return true;
    };
    page.setPrompts(prompts);
    page.resize(1000, 700);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    page.setHttpClient(&client);
    auto user = UserPtr::create(service.userUid());
    user->nickname = service.nickname();
    page.setCurrentUser(user);
    // Attached before the first action, so its count is cumulative: 0 after the refusal, 1 after
    // leaving, 2 after the dismissal.
    QSignalSpy left(&page, &ContactsPage::groupLeft);
    // Each row's first line names the group.
    const auto names = [&in] {
        QStringList first;
        for (const QString &text : in.rowTexts())
            first << text.section(QLatin1Char('\n'), 0, 0);
        return first;
    };

    in.selectCategory(3);
    QTRY_COMPARE_WITH_TIMEOUT(names(), (QStringList{"产品讨论组", "客服一组"}), 10000);
    // The row is selected first because the panel acts on the selected group. Button 2 leaves and
    // button 3 dismisses.
    const auto act = [&](int row, int button) {
        in.selectRow(row);
        QVERIFY(in.groupActionsPanel()->isVisible());
        in.groupActionButtons().at(button)->click();
    };

    // 产品讨论组 is 李娜's: only she may dismiss it.
    act(0, 3); // 解散群聊
    // Waiting for the status text proves that the refusal has arrived. Without it, the unchanged
    // list below would also pass while the request was still under way.
    QTRY_COMPARE_WITH_TIMEOUT(in.statusLabel()->text(), QStringLiteral("操作失败：只有群主可以解散群聊（可点击刷新重试）"),
                              10000);
    QCOMPARE(names(), (QStringList{"产品讨论组", "客服一组"}));
    QCOMPARE(left.size(), 0);
    QVERIFY(!service.thread(QStringLiteral("t-product")).isEmpty());

    act(0, 2); // 退出群聊
    QTRY_COMPARE_WITH_TIMEOUT(names(), QStringList{"客服一组"}, 10000);
    QCOMPARE(in.statusLabel()->text(), QStringLiteral("已加载 1 / 1"));
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.at(0).at(0).toString(), QStringLiteral("g-product"));
    QVERIFY(service.thread(QStringLiteral("t-product")).isEmpty());

    // Row 0 is now 客服一组, since leaving took 产品讨论组 out of the list.
    act(0, 3); // 解散群聊
    QTRY_COMPARE_WITH_TIMEOUT(names(), QStringList(), 10000);
    QCOMPARE(left.size(), 2);
    QCOMPARE(left.at(1).at(0).toString(), QStringLiteral("g-service"));
    QVERIFY(service.thread(QStringLiteral("t-service")).isEmpty());
    QCOMPARE(questions, (QStringList{"确定解散此群聊？此操作不可撤销。", "确定退出此群聊？",
                                     "确定解散此群聊？此操作不可撤销。"}));
    QCOMPARE(service.requestCount("POST", "/api/v1/group/leave"), 1);
    // Two, because the refused dismissal was sent as well: the service turned it down, not the
    // page.
    QCOMPARE(service.requestCount("POST", "/api/v1/group/dismiss"), 2);
}

QTEST_MAIN(StandInContactsTest)
#include "tst_standin_contacts.moc"
