// The Me page on each of its sections: the profile of a signed-in user with "已连接", the basic
// and notification settings, and the favourites with an IMAGE favourite chosen, its link and
// thumbnail served by the local peer.
#include "tests/tools/gallery/Gallery.h"
#include "tests/tools/gallery/GalleryPictures.h"

#include "network/HttpClient.h"
#include "support/HttpTestServer.h"
#include "ui/main/MePage.h"
#include "ui/main/MePageAccess.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>

using namespace Zorvanta;

namespace {

// Paints a diagonal gradient with a centred mark and returns it as PNG bytes. The letters are half
// as tall as the picture: a height of 160 gives a 64-bit-free plain pixel size of 80.
QByteArray picture(int width, int height, const QColor &from, const QColor &to, const QString &mark)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(height / 2);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, mark);
    painter.end();
    return Gallery::pngBytes(image);
}

// Puts an object on one line of JSON, for fields that carry JSON inside a string.
QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The content field is a string holding JSON, not a nested object: a text favourite carries
// {"text":"..."} as characters, which the reader has to parse once more.
QJsonObject favorite(const QString &uid, const QString &name, const QString &messageType, const QJsonObject &content)
{
    return QJsonObject{{"uid", uid},         {"type", "MESSAGE"},          {"name", name},
                       {"content", compact(content)}, {"messageType", messageType},
                       {"createdAt", "2024-05-01 10:00:00"}};
}

// A text saved as typed: its content is the text itself.
QJsonObject savedText(const QString &uid, const QString &name, const QString &text)
{
    return QJsonObject{{"uid", uid},       {"type", "MESSAGE"},      {"name", name},
                       {"content", text},  {"messageType", "TEXT"}, {"createdAt", "2024-05-02 09:30:00"}};
}

// Registers the two pictures and the favourites list. It has to run before the page gets its
// client, so that no request comes ahead of its route.
void serve(const Gallery::Context &context)
{
    ZvTest::HttpTestServer *server = context.server;
    server->route("GET", QStringLiteral("/gallery/me-avatar.png"),
                  ZvTest::HttpReply::raw(200, Gallery::avatarPng(QColor("#00A870"), QColor("#0066CC")), "image/png"));
    server->route("GET", QStringLiteral("/gallery/favorite.png"),
                  ZvTest::HttpReply::raw(200, picture(240, 160, "#F7B500", "#E5484D", "IMG"), "image/png"));
    // The order matters to renderMePage(), which picks by row: 0 is the image favourite and 4 the
    // text saved as typed. The last entry's name is 14 characters repeated 400 times, 5600 in all.
    const QJsonArray favorites{
        favorite("fav-image", "海边日落", "IMAGE", {{"imageUrl", server->baseUrl() + "gallery/favorite.png"}}),
        favorite("fav-text", "客户的常见问题", "TEXT", {{"text", "退款一般在三个工作日内原路退回。"}}),
        favorite("fav-file", "季度报告", "FILE",
                 {{"fileUrl", "https://files.example/report.pdf"}, {"fileName", "2024 Q1 报告.pdf"}}),
        favorite("fav-markup", "<b>不是粗体</b>", "TEXT", {{"text", "<i>原样显示</i>"}}),
        savedText("fav-log", "排查记录",
                  QStringLiteral("排查记录：\n  1. 日志报错 {\"text\":\"ok\",\"error\":\"disk full on /var\"}\n"
                                 "  2. 清理 /var/log 后恢复\n\t—— 值班 小林")),
        favorite("fav-long", QStringLiteral("客户寄回的发票与签收单照片，").repeated(400), "TEXT", {{"text", "发票"}}),
    };
    // With last set to false the page is told that more favourites exist, which the load-more step
    // at the end needs.
    server->route("GET", QStringLiteral("/api/v1/favorite/query/org"),
                  ZvTest::HttpReply::envelope(200, QJsonObject{{"content", favorites}, {"number", 0}, {"last", false}}));
}

// Walks one page through its sections and saves a picture at each stop. A picture that fails to
// save is remembered in ok and the walk goes on; a wait that times out ends it, since later steps
// build on what was awaited.
bool renderMePage(const Gallery::Context &context)
{
    serve(context);
    // Set before the page is built, so a version read from the application is the same on every
    // run.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    HttpClient client;
    client.setBaseUrl(context.server->baseUrl());

    auto user = UserPtr::create(QStringLiteral("u-1024"));
    user->username = QStringLiteral("lin.agent");
    user->nickname = QStringLiteral("林小满");
    user->email = QStringLiteral("lin@example.com");
    user->avatar = context.server->baseUrl() + QStringLiteral("gallery/me-avatar.png");

    // Created after the client, so it is destroyed before the client it was given.
    MePage page;
    MePageAccess in(page);
    page.resize(900, 640);
    page.setHttpClient(&client);
    page.setCurrentUser(user);
    page.setMqttConnected(true);
    page.show();
    // True once the avatar has been fetched and set. The label is looked up on each try and must
    // exist from the first one, as its pixmap is read without a null check.
    const auto avatarShown = [&in] {
        return !in.profile()->findChild<QLabel *>(QStringLiteral("profileAvatar"))->pixmap().isNull();
    };
    if (!QTest::qWaitFor(avatarShown, 5000))
        return false;
    bool ok = context.save(&page, QStringLiteral("me_profile"));

    // Section rows are 0 for the profile, 1 for basic settings, 2 for notifications and 3 for
    // favourites.
    in.sections()->setCurrentRow(1);
    ok &= context.save(&page, QStringLiteral("me_basic_settings"));
    // The appearance choice open: its popup marks the current entry on the theme's ground.
    if (auto *appearance = page.findChild<QComboBox *>(QStringLiteral("appearanceMode"))) {
        appearance->showPopup();
        // The list view sits inside a separate top-level window, and that window is the popup to
        // wait for and save.
        QWidget *popup = appearance->view()->window();
        // A popup that is never exposed counts as a failure and no picture of it is attempted.
        ok &= QTest::qWaitForWindowExposed(popup) && context.saveShown(popup, QStringLiteral("me_appearance_popup"));
        // Closed again so that it does not stay open over the sections that follow.
        appearance->hidePopup();
    } else {
        // A missing combo box fails the section but still lets the remaining pictures be made.
        ok = false;
    }
    in.sections()->setCurrentRow(2);
    ok &= context.save(&page, QStringLiteral("me_notification_settings"));

    in.sections()->setCurrentRow(3);
    // The rows come from a server reply, so the list may still be empty when its section opens.
    if (!QTest::qWaitFor([&in] { return in.favorites()->count() > 0; }, 5000))
        return false;
    in.favorites()->setCurrentRow(0);
    // Choosing the image favourite leads to a request of its own; saving before it is answered
    // would show an empty thumbnail.
    if (!QTest::qWaitFor([&in] { return !in.thumbnail()->pixmap().isNull(); }, 5000))
        return false;
    ok &= context.save(&page, QStringLiteral("me_favorites"));
    // A saved text as it was typed: JSON-looking, on several lines, indented.
    in.favorites()->setCurrentRow(4);
    ok &= context.save(&page, QStringLiteral("me_favorites_text"));

    // A further page refused with a long message: two lines of it, the list keeps its room.
    context.server->route("GET", QStringLiteral("/api/v1/favorite/query/org"),
                          ZvTest::HttpReply::envelope(503, QJsonValue(),
                                                      QStringLiteral("收藏服务正在维护，请稍后再试。").repeated(200)));
    // Clicked only after the route was changed to the 503 reply, so the further page is refused
    // while the rows already loaded stay in the list.
    in.loadMore()->click();
    // The page's own failure text comes first on the status line, so its appearance shows that the
    // refusal was handled.
    if (!QTest::qWaitFor([&in] { return in.status()->text().startsWith(QStringLiteral("操作失败")); }, 5000))
        return false;
    ok &= context.save(&page, QStringLiteral("me_favorites_refused"));
    return ok;
}

} // namespace

ZV_GALLERY_SECTION("me_page", renderMePage);
