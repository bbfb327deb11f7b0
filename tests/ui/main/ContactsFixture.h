#pragma once

#include "core/LogSink.h"
#include "core/User.h"
#include "network/HttpClient.h"
#include "support/HttpTestServer.h"
#include "ui/main/ContactsPage.h"
#include "ui/main/ContactsPageAccess.h"
#include "support/ImageBytes.h"

#include <QColor>
#include <QDialog>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

// Shared pieces of the contacts page suites: records, pages, a scripted service on the local
// HTTP peer and a page wired to it.
namespace ContactsTest {

using ZvTest::HttpReply;
using ZvTest::HttpRequestRecord;

const QString MemberQuery = QStringLiteral("/api/v1/member/query/org");
const QString GroupQuery = QStringLiteral("/api/v1/group/query/org");
const QString GroupMembers = QStringLiteral("/api/v1/group/query/members");
const QString ThreadCreate = QStringLiteral("/api/v1/thread/create");
const QString GroupThread = QStringLiteral("/api/v1/thread/query/topic/owner");

inline QString groupActionPath(const QString &action)
{
    return QStringLiteral("/api/v1/group/") + action;
}

inline QJsonObject member(const QString &uid, const QString &nickname, const QString &userUid = QString(),
                          const QJsonObject &more = QJsonObject())
{
    QJsonObject record{{"uid", uid}, {"nickname", nickname}};
    if (!userUid.isEmpty())
        record.insert("user", QJsonObject{{"uid", userUid}});
    for (auto it = more.begin(); it != more.end(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

inline QJsonObject group(const QString &uid, const QString &name, int memberCount)
{
    return QJsonObject{{"uid", uid}, {"name", name}, {"memberCount", memberCount}};
}

// The data of one page: its records and any of "number", "last", "totalElements".
inline QJsonObject pageOf(const QJsonArray &content, const QJsonObject &fields = QJsonObject())
{
    QJsonObject page = fields;
    page.insert("content", content);
    return page;
}

inline HttpReply accepted(const QJsonValue &data)
{
    return HttpReply::envelope(200, data);
}

inline QByteArray pngOf(const QColor &colour, const QSize &size = QSize(40, 40))
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    const QByteArray bytes = ZvTest::encoded(image);
    return bytes;
}

// The service: one reply maker per path, "404" for any other. A path may be held: its replies
// wait until the test releases them.
class Service
{
public:
    using Maker = std::function<HttpReply(const HttpRequestRecord &)>;

    ZvTest::HttpTestServer server;

    // Listens on 127.0.0.1, over TLS with a certificate made for the test when asked to.
    bool start(bool tls = false)
    {
        server.setHandler([this](const HttpRequestRecord &request) -> std::optional<HttpReply> {
            const auto it = m_makers.constFind(request.path);
            if (it == m_makers.constEnd())
                return std::nullopt;
            HttpReply reply = it.value()(request);
            if (m_held.contains(request.path))
                reply.held();
            return reply;
        });
        return tls ? server.listenTls() : server.listen();
    }
    void on(const QString &path, Maker maker) { m_makers.insert(path, std::move(maker)); }
    void on(const QString &path, const HttpReply &reply)
    {
        m_makers.insert(path, [reply](const HttpRequestRecord &) { return reply; });
    }
    void hold(const QString &path, bool held = true)
    {
        if (held)
            m_held.insert(path, true);
        else
            m_held.remove(path);
    }
    QString url(const QString &path) const { return server.baseUrl() + path.mid(1); }

    QList<HttpRequestRecord> requestsTo(const QString &path) const
    {
        QList<HttpRequestRecord> found;
        for (const HttpRequestRecord &request : server.requests()) {
            if (request.path == path)
                found << request;
        }
        return found;
    }
    int countOf(const QString &path) const { return int(requestsTo(path).size()); }

private:
    QHash<QString, Maker> m_makers;
    QHash<QString, bool> m_held;
};

// A contacts page on screen, on a client of the service, with the confirmation questions
// answered by the test.
struct PageFixture
{
    Service service;
    std::unique_ptr<Zorvanta::HttpClient> client;
    std::unique_ptr<ContactsPage> page;
    std::unique_ptr<ContactsPageAccess> in;
    bool answer = true;
    QStringList questions;

    bool start()
    {
        if (!service.start())
            return false;
        client = std::make_unique<Zorvanta::HttpClient>();
        client->setBaseUrl(service.server.baseUrl());
        client->setAccessToken(QStringLiteral("tok"));
        page = std::make_unique<ContactsPage>();
        in = std::make_unique<ContactsPageAccess>(*page);
        ContactsPage::Prompts prompts;
        prompts.confirm = [this](QWidget *, const QString &title, const QString &text) {
            questions << title + QLatin1Char('|') + text;
            return answer;
        };
        page->setPrompts(prompts);
        page->resize(1000, 700);
        page->show();
        return QTest::qWaitForWindowExposed(page.get());
    }
    void signIn(const QString &uid = QStringLiteral("me1"))
    {
        page->setHttpClient(client.get());
        page->setCurrentUser(user(uid));
    }
    static Zorvanta::UserPtr user(const QString &uid)
    {
        auto user = Zorvanta::UserPtr::create(uid);
        user->nickname = QStringLiteral("我");
        return user;
    }

    // Waits until the page has handled that many finished REST requests in all.
    bool waitForReplies(QSignalSpy &finished, int count, int timeoutMs = 5000)
    {
        if (!QTest::qWaitFor([&] { return finished.size() >= count; }, timeoutMs))
            return false;
        QTest::qWait(20);
        return true;
    }
    bool waitForStatus(const QString &text, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return in->statusLabel()->text() == text; }, timeoutMs);
    }

    // The member picker open below the page, if any.
    QDialog *picker() const
    {
        const auto dialogs = page->findChildren<QDialog *>();
        for (QDialog *dialog : dialogs) {
            if (dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }
};

// Lines of the log sink in a category that contain the text.
inline int logLinesWith(const QString &category, const QString &text)
{
    int count = 0;
    const QString tag = QLatin1Char('[') + category + QLatin1Char(']');
    for (const QString &line : Zorvanta::LogSink::lines()) {
        if (line.contains(tag) && line.contains(text.toHtmlEscaped()))
            ++count;
    }
    return count;
}

} // namespace ContactsTest
