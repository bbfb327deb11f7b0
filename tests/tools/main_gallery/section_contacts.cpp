// The contacts page: three members with one selected, a group with its actions, and the member
// picker in create mode with two members chosen and no group name yet; the page and the picker
// refused with a long message.
#include "tests/tools/gallery/Gallery.h"
#include "tests/tools/gallery/GalleryPictures.h"

#include "network/HttpClient.h"
#include "support/HttpTestServer.h"
#include "ui/main/ContactsPage.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace {

using ZvTest::HttpReply;

// Wraps the rows as a single complete page: number 0 with last set to true. For the two groups,
// totalElements is 2.
HttpReply page(const QJsonArray &content)
{
    return HttpReply::envelope(200, QJsonObject{{"content", content}, {"number", 0}, {"last", true},
                                                {"totalElements", content.size()}});
}

// Registers the portrait and both directory lists. Only m1 has an avatar, and its address points
// back to this server, so one member row has a picture to load.
void serveDirectory(ZvTest::HttpTestServer &server)
{
    const QString avatar = server.baseUrl() + QStringLiteral("gallery/member.png");
    const QByteArray portrait = Gallery::avatarPng(QColor("#F4A261"), QColor("#E76F51"));
    server.route("GET", "/gallery/member.png", HttpReply::raw(200, portrait, "image/png"));
    // The rows run from full to sparse: m1 fills every field, m2 has no avatar or contact details,
    // and m3's description repeats 15 characters 400 times, which makes 6000.
    const QJsonArray members{
        QJsonObject{{"uid", "m1"}, {"nickname", "王小明"}, {"avatar", avatar}, {"jobTitle", "客服主管"},
                    {"email", "wang@example.com"}, {"mobile", "13800000001"}, {"jobNo", "A0017"},
                    {"status", "ONLINE"}, {"description", "负责售后工作组"},
                    {"user", QJsonObject{{"uid", "u1"}}}},
        QJsonObject{{"uid", "m2"}, {"nickname", "李华"}, {"jobTitle", "客服专员"},
                    {"description", "i18n.workgroup"}, {"user", QJsonObject{{"uid", "u2"}}}},
        // A description far past what a row shows: cut before the row lays it out.
        QJsonObject{{"uid", "m3"}, {"nickname", "张伟"}, {"jobTitle", "技术支持"},
                    {"description", QStringLiteral("负责华东区大客户的售后与续约，").repeated(400)},
                    {"user", QJsonObject{{"uid", "u3"}}}},
    };
    server.route("GET", "/api/v1/member/query/org", page(members));
    const QJsonArray groups{
        QJsonObject{{"uid", "g1"}, {"name", "售后服务组"}, {"type", "NORMAL"}, {"memberCount", 12},
                    {"description", "售后问题集中处理"}},
        QJsonObject{{"uid", "g2"}, {"name", "产品讨论"}, {"memberCount", 5}},
    };
    server.route("GET", "/api/v1/group/query/org", page(groups));
}

// A contacts page signed in as a sample user and fed by the local server. Routes are registered
// before the page receives its client, so its first requests already find their replies.
struct ContactsSample
{
    explicit ContactsSample(const Gallery::Context &context)
    {
        serveDirectory(*context.server);
        client.setBaseUrl(context.server->baseUrl());
        client.setAccessToken(QStringLiteral("gallery"));
        page.resize(1000, 640);
        page.show();
        page.setHttpClient(&client);
        auto user = Zorvanta::UserPtr::create(QStringLiteral("me1"));
        user->nickname = QStringLiteral("我");
        page.setCurrentUser(user);
    }
    QLabel *status() const { return page.findChild<QLabel *>(QStringLiteral("contactStatus")); }
    QListWidget *list(const char *name) const { return page.findChild<QListWidget *>(name); }
    // Runs the event loop until the status line begins with the loaded text or five seconds pass.
    // Only the beginning is compared, so whatever follows it does not matter.
    bool loaded() const
    {
        return QTest::qWaitFor([this] { return status()->text().startsWith(QStringLiteral("已加载")); }, 5000);
    }

    // Declared before the page, so the page is destroyed first, while the client it points to
    // still exists.
    Zorvanta::HttpClient client;
    ContactsPage page;
};

bool renderContacts(const Gallery::Context &context)
{
    ContactsSample sample(context);
    if (!sample.loaded())
        return false;
    QListWidget *directory = sample.list("directoryList");
    // Row 0 is m1, the member with an avatar; the wait for three pictures below depends on this
    // choice.
    directory->setCurrentRow(0);
    // The picture arrives in the row and in the detail.
    const bool pictures = QTest::qWaitFor(
        [&] {
            const auto labels = sample.page.findChildren<QLabel *>();
            int shown = 0;
            for (QLabel *label : labels)
                shown += label->pixmap().isNull() ? 0 : 1;
            return shown >= 3; // the logo, the row and the detail
        },
        5000);
    if (!pictures)
        return false;
    bool ok = context.save(&sample.page, QStringLiteral("contacts_members"));

    // Category row 3 holds the groups. They fill the same directory list, so the pointer taken
    // earlier stays in use and row 0 now means the first group.
    sample.list("contactCategories")->setCurrentRow(3);
    if (!sample.loaded())
        return false;
    directory->setCurrentRow(0);
    ok &= context.save(&sample.page, QStringLiteral("contacts_groups"));

    sample.page.findChild<QPushButton *>(QStringLiteral("createGroup"))->click();
    // Looked up without waiting, so the click has to create the dialog and return while it is
    // still open.
    auto *picker = sample.page.findChild<QDialog *>();
    if (!picker)
        return false;
    auto *rows = picker->findChild<QListWidget *>(QStringLiteral("pickerList"));
    // Three rows stand for the three members served above; changing that list means changing this
    // count.
    if (!QTest::qWaitFor([&] { return rows->count() == 3; }, 5000))
        return false;
    rows->item(0)->setSelected(true);
    rows->item(2)->setSelected(true);
    // No group name yet: the picker says what is missing.
    picker->findChild<QPushButton *>(QStringLiteral("pickerMain"))->click();
    ok &= context.save(picker, QStringLiteral("contacts_picker_create"));
    picker->reject();

    // Refused with a long message: two lines of it on the status lines, the lists keep their room.
    const QString refusal = QStringLiteral("通讯录服务暂时不可用，请联系管理员或稍后再试。").repeated(60);
    // Replaces the reply for the member list only; the group route is left as it was. The message
    // is 23 characters repeated 60 times, 1380 in all.
    context.server->route("GET", "/api/v1/member/query/org", HttpReply::envelope(503, QJsonValue(), refusal));
    // The first picker goes with its deferred deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    sample.page.findChild<QPushButton *>(QStringLiteral("createGroup"))->click();
    // The rejected picker was a child of the page until its deletion ran; still there, it could be
    // the one found here.
    picker = sample.page.findChild<QDialog *>();
    if (!picker)
        return false;
    auto *pickerStatus = picker->findChild<QLabel *>(QStringLiteral("pickerStatus"));
    // The picker shows the server's message from its first character, while the page puts its own
    // failure text in front, so the two waits compare different beginnings.
    if (!QTest::qWaitFor([&] { return pickerStatus->text().startsWith(QStringLiteral("通讯录")); }, 5000))
        return false;
    ok &= context.save(picker, QStringLiteral("contacts_picker_refused"));
    picker->reject();
    // The page was left on row 3, so moving to row 0 is a real change and makes it request the
    // members again, this time to be refused.
    sample.list("contactCategories")->setCurrentRow(0);
    if (!QTest::qWaitFor([&] { return sample.status()->text().startsWith(QStringLiteral("操作失败")); }, 5000))
        return false;
    ok &= context.save(&sample.page, QStringLiteral("contacts_refused"));
    return ok;
}

} // namespace

ZV_GALLERY_SECTION("contacts", renderContacts);
