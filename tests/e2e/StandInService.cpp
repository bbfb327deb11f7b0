// Routing, the token check and what tests ask of the service.
#include "StandInService.h"

#include "support/Broker.h"

#include <QUuid>

namespace ZvTest {

namespace {

// The data is null, so only the code and the message tell the program what went wrong.
HttpReply refusal(int code, const QString &message)
{
    return HttpReply::envelope(code, QJsonValue::Null, message);
}

} // namespace

// Both tokens are random for each instance, so a token kept from another instance is refused here.
StandInService::StandInService(QObject *parent)
    : QObject(parent)
    , m_accessToken(QStringLiteral("zv-at-") + QUuid::createUuid().toString(QUuid::Id128))
    , m_refreshToken(QStringLiteral("zv-rt-") + QUuid::createUuid().toString(QUuid::Id128))
{
    loadFixture();
    // Installed before listen() can be called, so the first request already finds its handler.
    m_server.setHandler([this](const HttpRequestRecord &request) { return answer(request); });
}

// Defined here because the header only declares BrokerSubscriber, and m_witness needs the complete
// type to delete it.
StandInService::~StandInService() = default;

bool StandInService::listen()
{
    return m_server.listen();
}

QString StandInService::apiUrl() const
{
    QString url = m_server.baseUrl();
    // Drops the last character whatever it is, so this relies on baseUrl() ending in a slash.
    url.chop(1);
    return url;
}

QString StandInService::username() const
{
    // The account's values come from the fixture loaded in the constructor; a field absent there
    // reads as an empty string.
    return m_fixture.value(QLatin1String("account")).toObject().value(QLatin1String("username")).toString();
}

QString StandInService::password() const
{
    return m_fixture.value(QLatin1String("account")).toObject().value(QLatin1String("password")).toString();
}

QString StandInService::userUid() const
{
    return m_fixture.value(QLatin1String("account")).toObject().value(QLatin1String("uid")).toString();
}

QString StandInService::nickname() const
{
    return m_fixture.value(QLatin1String("account")).toObject().value(QLatin1String("nickname")).toString();
}

int StandInService::requestCount(const QByteArray &method, const QString &path) const
{
    int count = 0;
    // Both values must match exactly, and the query is not part of the path: three GETs and one
    // POST to a path count as 3 for "GET", whatever their parameters.
    for (const HttpRequestRecord &r : m_server.requests())
        if (r.method == method && r.path == path)
            ++count;
    return count;
}

void StandInService::holdPath(const QString &path, bool hold)
{
    // A set does not count: a path held twice is freed by one call with false. Removing it affects
    // later replies only.
    if (hold)
        m_heldPaths.insert(path);
    else
        m_heldPaths.remove(path);
}

bool StandInService::authorised(const HttpRequestRecord &request) const
{
    // The whole header value is compared, so the scheme's case and the single space matter too.
    return request.header("Authorization") == "Bearer " + m_accessToken.toUtf8();
}

// The order of the checks decides the reply: a replacement set by the test, the open routes, a
// refusal of foreign paths, the token check, and then the routes that need a token. A new route
// that must work before sign-in belongs above the token check.
std::optional<HttpReply> StandInService::answer(const HttpRequestRecord &request)
{
    // The lambda gathers the many returns into one value, so that the hold at the end applies to
    // each of them.
    std::optional<HttpReply> reply = [&]() -> std::optional<HttpReply> {
        const QString &path = request.path;
        // A path never replaced and one reset to no reply both give an empty optional here and go
        // on to the service's own routes. A replacement answers either method and needs no token.
        if (const std::optional<HttpReply> replaced = m_replaced.value(path))
            return replaced;
        const bool get = request.method == "GET";
        const bool post = request.method == "POST";

        // Open to anyone: what the sign-in dialog asks before it has a token, and pictures.
        if (get && path == QLatin1String("/kaptcha/api/v1/get"))
            return captcha();
        if (post && path == QLatin1String("/auth/v1/login"))
            return signIn(request);
        if (post && path == QLatin1String("/auth/v1/send/mobile"))
            return sendSmsCode(request);
        if (post && path == QLatin1String("/auth/v1/login/mobile"))
            return mobileSignIn(request);
        if (get && path == QLatin1String("/auth/v1/scan/query"))
            return scanQuery(request);
        if (get && (path.startsWith(QLatin1String("/avatars/")) || path.startsWith(QLatin1String("/pictures/"))
                    || path.startsWith(QLatin1String("/files/")))) {
            // Takes everything after the second slash, so "/files/a/b.txt" gives "a/b.txt".
            const QString name = path.section(QLatin1Char('/'), 2);
            // The name is cut at its first dot: "/avatars/u1.png" asks for the picture of "u1".
            if (path.startsWith(QLatin1String("/avatars/")))
                return HttpReply::raw(200, avatarPicture(name.section(QLatin1Char('.'), 0, 0)), "image/png");
            if (path.startsWith(QLatin1String("/pictures/")))
                return HttpReply::raw(200, samplePicture(), "image/png");
            // Only names held in m_files are served; others get a bare 404 without the JSON
            // envelope.
            if (m_files.contains(name))
                return HttpReply::raw(200, m_files.value(name), "application/octet-stream");
            return HttpReply::raw(404, "no such file");
        }
        // Stands before the token check, so a path outside both prefixes gets 404 and not 401. A
        // wrong method on an open route outside them, such as a POST to the captcha path, ends
        // here too.
        if (!path.startsWith(QLatin1String("/api/")) && !path.startsWith(QLatin1String("/auth/")))
            return refusal(404, QStringLiteral("替身服务没有这个接口: ") + path);

        // From here on a token is needed, sign-out included. An unknown path under the two
        // prefixes gets 401 without the token and 400 with it.
        if (!authorised(request))
            return HttpReply::json(401, QJsonObject{{"code", 401}, {"message", QStringLiteral("登录已失效，请重新登录")}});
        if (post && path == QLatin1String("/auth/v1/logout"))
            return HttpReply::envelope(200, QJsonValue::Null, QStringLiteral("已退出登录"));
        if (get && path == QLatin1String("/api/v1/user/profile"))
            return HttpReply::envelope(200, userJson(userUid()));
        if (get && path == QLatin1String("/api/v1/thread/query"))
            return threadPage(request);
        if (get && path == QLatin1String("/api/v1/thread/query/uid")) {
            // An empty object stands for a thread that was not found, so it must not go out as a
            // success.
            const QJsonObject t = thread(request.query.queryItemValue(QStringLiteral("uid")));
            return t.isEmpty() ? refusal(404, QStringLiteral("会话不存在")) : HttpReply::envelope(200, t);
        }
        if (get && path == QLatin1String("/api/v1/thread/query/topic/owner"))
            return threadByTopic(request);
        if (post && path == QLatin1String("/api/v1/thread/create"))
            return createThread(request);
        if (post && path == QLatin1String("/api/v1/thread/update/top"))
            return updateThreadFlag(request, QStringLiteral("top"), QStringLiteral("top"));
        // The request's field and the key in the kept thread differ for muting, "mute" against
        // "isMuted"; for pinning both are "top".
        if (post && path == QLatin1String("/api/v1/thread/update/mute"))
            return updateThreadFlag(request, QStringLiteral("mute"), QStringLiteral("isMuted"));
        if (get && path == QLatin1String("/api/v1/message/query"))
            return searchMessages(request);
        if (get && path == QLatin1String("/api/v1/message/thread/uid"))
            return messagePage(request);
        if (post && path == QLatin1String("/api/v1/message/rest/send"))
            return restSend(request);
        if (post && path == QLatin1String("/api/v1/message/recall"))
            return restRecall(request);
        if (post && path == QLatin1String("/api/v1/message/read"))
            return markRead(request);
        if (post && path == QLatin1String("/api/v1/upload/file"))
            return upload(request);
        // Members, groups and favourites share one handler, and the first argument picks the list.
        if (get && path == QLatin1String("/api/v1/member/query/org"))
            return directory(QStringLiteral("member"), request);
        if (get && path == QLatin1String("/api/v1/group/query/org"))
            return directory(QStringLiteral("group"), request);
        if (get && path == QLatin1String("/api/v1/favorite/query/org"))
            return directory(QStringLiteral("favorite"), request);
        if (get && path == QLatin1String("/api/v1/group/query/members"))
            return groupMembers(request);
        if (post && path == QLatin1String("/api/v1/group/create"))
            return createGroup(request);
        if (post && path == QLatin1String("/api/v1/group/leave"))
            return leaveGroup(request);
        if (post && path == QLatin1String("/api/v1/group/dismiss"))
            return dismissGroup(request);
        if (post && path == QLatin1String("/api/v1/favorite/create"))
            return createFavorite(request);
        if (post && path == QLatin1String("/api/v1/favorite/delete"))
            return deleteFavorite(request);
        // Names the method and the path, so a request the service lacks can be told from the
        // message alone.
        return refusal(400, QStringLiteral("替身服务不支持这个请求: ") + QString::fromLatin1(request.method)
                                + QLatin1Char(' ') + path);
    }();
    // The route has run by now, so holding a reply delays only what the program hears: a message
    // sent over REST is already handled while its answer waits. Replacements and refusals are held
    // as well.
    if (reply && m_heldPaths.contains(request.path))
        reply->held();
    return reply;
}

} // namespace ZvTest
