/*
 * Runs AuthApi against an HTTP test server and checks what goes out, what comes back through
 * callbacks and signals, which bearer token the client carries afterwards and what gets logged.
 * operations() is a shared table: requests() checks the outgoing half of each row, and outcomes()
 * plays three replies against the other half. Recorder turns callbacks into text, run() adds the
 * signals and waits for the callback, and tokenOfNextRequest() reads the token from a probe
 * request as the server saw it. The fixture holds server, client and API object, and is started
 * and stopped around each test and data row.
 */
#include "core/LogSink.h"
#include "network/AuthApi.h"
#include "network/HttpClient.h"
#include "support/ApiFixture.h"
#include "support/HttpTestServer.h"
#include "support/QtMessageCapture.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QtTest>

using namespace Zorvanta;
using ZvTest::HttpReply;
using ZvTest::HttpRequestRecord;

namespace {

// Every signal and callback of one call, as text, in order.
struct Recorder
{
    // Signals are appended here directly by run(), callbacks through note(), so the list shows the
    // order between the two.
    QStringList events;
    // Set by callbacks alone. A signal leaves it false, so waiting on it does not end before the
    // callback has run.
    bool done = false;

    void note(const QString &event)
    {
        events << event;
        done = true;
    }
    // The callbacks capture this, so the Recorder must outlive the call it is passed to; run()
    // waits for the callback for that reason.
    AuthApi::LoginCallback login()
    {
        return [this](const LoginResult &r) {
            // One arg() call with all the values fills the markers in a single pass, so a % sign
            // inside a reply's message is not expanded. A failure with empty fields reads "login
            // false msg=busy at= rt= uid=".
            note(QString("login %1 msg=%2 at=%3 rt=%4 uid=%5")
                     .arg(r.success ? "true" : "false", r.message, r.accessToken, r.refreshToken, r.user.uid));
        };
    }
    AuthApi::ResultCallback result()
    {
        return [this](bool ok, const QString &m) { note(QString("result %1 %2").arg(ok ? "true" : "false", m)); };
    }
    AuthApi::BoolCallback boolean()
    {
        return [this](bool ok) { note(ok ? "bool true" : "bool false"); };
    }
    AuthApi::TokenCallback token()
    {
        // An empty token leaves "token " with its trailing space, which is the text the table
        // expects for a refused or failed refresh.
        return [this](const QString &t) { note("token " + t); };
    }
    AuthApi::UserCallback user()
    {
        return [this](const User &u) { note("user " + u.uid + " " + u.nickname); };
    }
    AuthApi::ErrorCallback error()
    {
        return [this](const QString &m) { note("error " + m); };
    }
    AuthApi::CaptchaCallback captcha()
    {
        // With both values empty this gives "captcha" and two spaces, as in the table's refused
        // and failed columns.
        return [this](const QString &uid, const QString &image) { note("captcha " + uid + " " + image); };
    }
};

// One row of the table: a call, the request it must send, and the events, token and log lines
// expected for each of three outcomes. The defaults let other tests give just a name and a call
// and hand that to run().
struct Operation
{
    const char *name = "";
    // Takes the API object and recorder as arguments, since the table is built once while both are
    // new for each test.
    std::function<void(AuthApi &, Recorder &)> call = {};
    QByteArray method = {};
    QString path = {};
    QByteArray rawQuery = {};
    QByteArray body = {};        // JSON, compared as an object; empty for GET
    // Events are joined with '|' in order of arrival, so "signal logout|bool true" also demands
    // that the signal comes before the callback.
    QString accepted = {};       // events on an accepted reply
    QString refused = {};        // ... on {"code":500,"message":"busy"}
    QString failed = {};         // ... on HTTP 503 {"message":"down"}
    // An empty string means that the next request must carry no Authorization header at all,
    // because bearerOf() returns an empty string for that case.
    QString tokenAccepted = {};  // Authorization of the next request after each outcome ("tok" before)
    QString tokenRefused = {};
    QString tokenFailed = {};
    // Entry 0 is for sending, entries 1 to 3 for accepted, refused and failed, so outcomes() reads
    // entry column + 1. One entry may hold several lines separated by '|'.
    QStringList logs = {};       // lines on sending, then on each outcome: see ZvTest::firstMissingLogLine
};

// Data rows carry an index into this list instead of the Operation itself. Both data functions and
// tests read the same static list, so an index keeps its meaning and references into it stay
// valid.
const QList<Operation> &operations()
{
    static const QList<Operation> ops = [] {
        // The captcha and device fields are set here, so their keys must appear in the expected
        // body of the login row.
        LoginRequest login;
        login.username = "alice";
        login.password = "pw";
        login.captchaUid = "cap1";
        login.captchaCode = "x7y8";
        login.deviceUid = "dev1";
        // Nickname and phone stay unset, and the expected body has no keys for them.
        RegisterRequest reg;
        reg.username = "bob";
        reg.password = "pw2";
        reg.email = "bob@example.invalid";
        // Shared by both sign-in rows: loginCompleted comes first, then the callback, both with
        // the same token and user.
        const QString loggedIn = "signal login A1 u1|login true msg=ok at=A1 rt=R1 uid=u1";
        // Two rows break the usual pattern. logout keeps the token when refused but drops it on a
        // transport failure, though its callback hears false both times. updateProfile reports a
        // refusal as false through the bool callback, yet a transport failure through the error
        // callback.
        return QList<Operation>{
            {"login", [login](AuthApi &a, Recorder &r) { a.login(login, r.login()); },
             "POST", "/auth/v1/login", "",
             R"({"password":"pw","username":"alice","channel":"qt","platform":"ZORVANTA",
                 "captchaUid":"cap1","captchaCode":"x7y8","deviceUid":"dev1"})",
             loggedIn, "login false msg=busy at= rt= uid=", "login false msg=down at= rt= uid=",
             "A1", "tok", "tok",
             {R"(d Login request for user: "alice")", R"(d Login successful: "u1")", R"(w Login failed: "busy")",
              R"(w Login network error: "down")"}},
            {"loginWithMobile",
             [](AuthApi &a, Recorder &r) { a.loginWithMobile("13800000000", "86", "123456", "", "", r.login()); },
             "POST", "/auth/v1/login/mobile", "",
             R"({"mobile":"13800000000","country":"86","code":"123456","captchaUid":"","captchaCode":"",
                 "platform":"ZORVANTA","channel":"qt"})",
             loggedIn, "login false msg=busy at= rt= uid=", "login false msg=down at= rt= uid=",
             "A1", "tok", "tok",
             {R"(d Mobile login request for: "13800000000")", R"(d Mobile login successful: "u1")",
              R"(w Mobile login failed: "busy")", R"(w Mobile login network error: "down")"}},
            {"registerUser", [reg](AuthApi &a, Recorder &r) { a.registerUser(reg, r.result()); },
             "POST", "/auth/v1/register", "",
             R"({"username":"bob","password":"pw2","email":"bob@example.invalid"})",
             "result true ok", "result false busy", "result false down", "tok", "tok", "tok",
             {R"(d Register request for user: "bob")", "d Registration successful", R"(w Registration failed: "busy")",
              R"(w Registration network error: "down")"}},
            {"logout", [](AuthApi &a, Recorder &r) { a.logout(r.boolean()); },
             "POST", "/auth/v1/logout", "", "{}",
             "signal logout|bool true", "bool false", "bool false", "", "tok", "",
             {"d Logout request", "d Logout successful", R"(w Logout failed: "busy")", R"(w Logout network error: "down")"}},
            {"refreshAccessToken", [](AuthApi &a, Recorder &r) { a.refreshAccessToken("R0", r.token()); },
             "POST", "/auth/v1/refresh", "", R"({"refreshToken":"R0"})",
             "token A1", "token ", "token ", "tok", "tok", "tok",
             {"d Refresh access token", "d Token refreshed successfully", R"(w Token refresh failed: "busy")",
              R"(w Token refresh network error: "down")"}},
            {"getCurrentUser", [](AuthApi &a, Recorder &r) { a.getCurrentUser(r.user(), r.error()); },
             "GET", "/api/v1/user/profile", "", "",
             "user u9 Top", "error busy", "error down", "tok", "tok", "tok",
             {"d Get current user info", R"(d Got user info: "u9")", R"(w Failed to get user info: "busy")",
              R"(w Get user info network error: "down")"}},
            {"updateProfile", [](AuthApi &a, Recorder &r) { a.updateProfile("新昵称", "", r.boolean(), r.error()); },
             "PUT", "/api/v1/user/profile", "", R"({"nickname":"新昵称"})",
             "bool true", "bool false", "error down", "tok", "tok", "tok",
             {R"(d Update profile: "新昵称")", "d Profile updated successfully", R"(w Failed to update profile: "busy")",
              R"(w Update profile network error: "down")"}},
            {"updateProfile nothing",
             [](AuthApi &a, Recorder &r) { a.updateProfile("", "", r.boolean(), r.error()); },
             "PUT", "/api/v1/user/profile", "", "{}",
             "bool true", "bool false", "error down", "tok", "tok", "tok",
             {R"(d Update profile: "")", "d Profile updated successfully", R"(w Failed to update profile: "busy")",
              R"(w Update profile network error: "down")"}},
            {"getCaptcha", [](AuthApi &a, Recorder &r) { a.getCaptcha(r.captcha()); },
             "GET", "/kaptcha/api/v1/get", "channel=qt", "",
             "captcha cu1 data:image/png;base64,iVBO", "captcha  ", "captcha  ", "tok", "tok", "tok",
             {"d Get CAPTCHA|d Requesting CAPTCHA from: /kaptcha/api/v1/get?channel=qt",
              R"(d CAPTCHA response received:|d Response data:|d CAPTCHA received, uid: "cu1" image length: 26)",
              R"(d CAPTCHA response received:|w Failed to get CAPTCHA: "busy"|w Full response:)",
              R"(w Get CAPTCHA network error: "down")"}},
            {"sendSmsCode", [](AuthApi &a, Recorder &r) { a.sendSmsCode("", "", "", "", r.result()); },
             "POST", "/auth/v1/send/mobile", "",
             R"({"mobile":"","country":"","captchaUid":"","captchaCode":""})",
             "result true ok", "result false busy", "result false down", "tok", "tok", "tok",
             {R"(d Send SMS code to: "")", "d SMS code sent successfully", R"(w Failed to send SMS code: "busy")",
              R"(w Send SMS code network error: "down")"}},
        };
    }();
    return ops;
}

// One reply that every operation accepts, each reading its own keys of "data".
QJsonObject acceptedReply()
{
    // The uid inside "user" (u1) differs from the one beside it (u9), so reading the wrong level
    // shows up in the events. The image text is 26 characters long, and the getCaptcha row expects
    // that number in its log line; change them together.
    return QJsonObject{{"code", 200},
                       {"message", "ok"},
                       {"data", QJsonObject{{"accessToken", "A1"},
                                            {"refreshToken", "R1"},
                                            {"user", QJsonObject{{"uid", "u1"}}},
                                            {"uid", "u9"},
                                            {"nickname", "Top"},
                                            {"captchaUid", "cu1"},
                                            {"captchaImage", "data:image/png;base64,iVBO"}}}};
}

// Returns the token without its scheme, or an empty string if the header is missing or empty.
QString bearerOf(const HttpRequestRecord &request)
{
    const QByteArray header = request.header("Authorization");
    if (header.isEmpty())
        return QString();
    // A header with another form comes back with a "malformed " prefix, so it fails the comparison
    // with an expected token and shows the header in the failure text.
    if (!header.startsWith("Bearer "))
        return "malformed " + QString::fromUtf8(header);
    // 7 is the length of "Bearer " including the space, so "Bearer A1" gives "A1".
    return QString::fromUtf8(header.mid(7));
}

} // namespace

// QtTest calls init() and cleanup() around each slot, and around each data row of a slot, so no
// queued reply, token or request count carries over from one row to the next.
class AuthApiTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void requests_data();
    void requests();
    void outcomes_data();
    void outcomes();
    void signInAcceptedWithoutAccessTokenIsNotASignIn_data();
    void signInAcceptedWithoutAccessTokenIsNotASignIn();
    void refreshWithoutAccessTokenKeepsTheOldToken();
    void networkErrorIsHandledBeforeTheSignInCallback();
    void tokenFollowsSignInRefreshAndSignOut();
    void lateAnswerKeepsANewerToken_data();
    void lateAnswerKeepsANewerToken();
    void emptyCallbacksStillChangeTokenAndSignal();
    void repliesAfterDeletionCallNothing();
    void logsCarryNoPasswordHashOrToken();

private:
    void run(const Operation &op, Recorder &rec);
    // Sends a request of its own, so afterwards the server's last request is the probe. Checks on
    // the previous request have to come first.
    QString tokenOfNextRequest();

    ZvTest::ApiFixture<AuthApi> m_fx;
};

void AuthApiTest::init()
{
    // If the fixture does not start, QtTest skips the test function instead of running it without
    // a server.
    QVERIFY(m_fx.start());
    // The path tokenOfNextRequest() asks for. Tests that install a handler return no reply of
    // their own for it.
    m_fx.server->route("GET", "/probe", HttpReply::envelope(200, QJsonObject()));
}

void AuthApiTest::cleanup()
{
    m_fx.stop();
}

// Runs the call and records the signals beside the callbacks.
void AuthApiTest::run(const Operation &op, Recorder &rec)
{
    // Connected before the call so that no signal is missed. It writes to events directly, not
    // through note(), which would set done too early.
    connect(m_fx.api.get(), &AuthApi::loginCompleted, m_fx.api.get(), [&rec](const LoginResult &r) {
        rec.events << "signal login " + r.accessToken + " " + r.user.uid;
    });
    connect(m_fx.api.get(), &AuthApi::logoutCompleted, m_fx.api.get(), [&rec] { rec.events << "signal logout"; });
    op.call(*m_fx.api, rec);
    // Keeps the event loop running while it waits; the reply could not be delivered otherwise.
    QTRY_VERIFY_WITH_TIMEOUT(rec.done, 5000);
    // Drops the connections made above, whose lambdas refer to rec. Without this, a second run()
    // in the same test would also write its signals into the first recorder.
    disconnect(m_fx.api.get(), nullptr, m_fx.api.get(), nullptr);
}

QString AuthApiTest::tokenOfNextRequest()
{
    // Must be read before sending, as the wait below is for one request more than this number.
    const int before = m_fx.server->requestCount();
    bool answered = false;
    // Either callback counts as an answer, since the test wants the header that was sent and not
    // the reply.
    m_fx.client->get("/probe", QUrlQuery(), [&answered](const QJsonObject &) { answered = true; },
                  [&answered](const QString &) { answered = true; });
    // The text "no request" matches none of the expected tokens, so a probe that does not arrive
    // fails the caller's comparison.
    if (!m_fx.server->waitForRequests(before + 1))
        return "no request";
    // Arrival at the server is not enough: the callbacks refer to the local flag, so the function
    // also waits for the answer before it returns.
    QDeadlineTimer deadline(5000);
    while (!answered && !deadline.hasExpired())
        QTest::qWait(5);
    return bearerOf(m_fx.server->lastRequest());
}

void AuthApiTest::requests_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < operations().size(); ++i)
        QTest::newRow(operations().at(i).name) << i;
}

// Checks the outgoing side alone. The reply is one that the operation accepts, so that run() can
// finish.
void AuthApiTest::requests()
{
    QFETCH(int, index);
    const Operation &op = operations().at(index);
    m_fx.server->enqueue(HttpReply::json(200, acceptedReply()));
    Recorder rec;
    run(op, rec);

    // Exactly one request: no retry and no follow-up call. This works because nothing has probed
    // the token yet.
    QCOMPARE(m_fx.server->requestCount(), 1);
    const HttpRequestRecord seen = m_fx.server->lastRequest();
    // Parsing and writing the expected JSON again removes its line breaks and puts the keys in
    // QJsonObject's sorted order, so the table may list them in any order. An expected "{}" stays
    // "{}" and is not the same as no body.
    const QByteArray body = op.body.isEmpty() ? QByteArray()
                                              : QJsonDocument::fromJson(op.body).toJson(QJsonDocument::Compact);
    ZvTest::verifyRequest(seen, {op.method, op.path.toUtf8(), op.rawQuery, body});
    if (!body.isEmpty())
        QCOMPARE(seen.header("Content-Type"), QByteArray("application/json"));
}

// Makes three rows for each operation. The column number picks the matching expected events, log
// entry and token in outcomes().
void AuthApiTest::outcomes_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<int>("column"); // 0 accepted, 1 refused, 2 transport failure

    const HttpReply accepted = HttpReply::json(200, acceptedReply());
    // The refusal carries an access token on purpose: the sign-in rows still expect "tok"
    // afterwards, so a token in a refused reply must not be taken over.
    const HttpReply refused = HttpReply::envelope(500, QJsonObject{{"accessToken", "A1"}}, "busy");
    // Here the HTTP status itself reports the failure, while the refusal above is told by the code
    // in the envelope.
    const HttpReply failed = HttpReply::json(503, QJsonObject{{"message", "down"}});
    for (int i = 0; i < operations().size(); ++i) {
        const QByteArray name = operations().at(i).name;
        QTest::newRow(name + " accepted") << i << accepted << 0;
        QTest::newRow(name + " refused") << i << refused << 1;
        QTest::newRow(name + " transport failure") << i << failed << 2;
    }
}

void AuthApiTest::outcomes()
{
    QFETCH(int, index);
    QFETCH(HttpReply, reply);
    QFETCH(int, column);
    const Operation &op = operations().at(index);

    // Starts before the call, because the first expected log line is written on sending.
    ZvTest::QtMessageCapture capture;
    m_fx.server->enqueue(reply);
    Recorder rec;
    run(op, rec);

    const QString expected = column == 0 ? op.accepted : column == 1 ? op.refused : op.failed;
    // Compared at once and again after the pause, so a wrong first event is told apart from an
    // extra late one.
    QCOMPARE(rec.events.join('|'), expected);
    // Each outcome comes once: nothing more arrives on later event-loop passes.
    QTest::qWait(50);
    QCOMPARE(rec.events.join('|'), expected);
    // The general network error line is expected once for a transport failure and must be missing
    // for a refusal, which is an answer like any other at that level.
    QCOMPARE(capture.count(QtWarningMsg, "Network Error:"), column == 2 ? 1 : 0);
    // For a refused login, column is 1, so the sending line from entry 0 is joined with the "Login
    // failed" line from entry 2.
    const QString missing = ZvTest::firstMissingLogLine(op.logs.at(0) + '|' + op.logs.at(column + 1), "HTTP",
                                                        LogSink::lines(), &capture);
    QVERIFY2(missing.isEmpty(), qPrintable("log line missing: " + missing));

    const QString token = column == 0 ? op.tokenAccepted : column == 1 ? op.tokenRefused : op.tokenFailed;
    // Comes last because the probe sends another request, which would add to the log lines checked
    // above.
    QCOMPARE(tokenOfNextRequest(), token);
}

// Four replies, each run through account and mobile sign-in, make eight rows. All of them signal
// acceptance but bring no usable access token.
void AuthApiTest::signInAcceptedWithoutAccessTokenIsNotASignIn_data()
{
    QTest::addColumn<bool>("mobile");
    QTest::addColumn<HttpReply>("reply");

    // The third reply has a refresh token and a user, which must be dropped along with the empty
    // access token. The last one gives its code under "statusCode" and still has to be read as
    // accepted, or the message would differ.
    const QList<QPair<const char *, HttpReply>> replies{
        {"no data", HttpReply::envelope(200, QJsonValue::Undefined, "ok")},
        {"data not an object", HttpReply::envelope(200, QJsonValue("A1"), "ok")},
        {"empty access token", HttpReply::envelope(200, QJsonObject{{"accessToken", ""}, {"refreshToken", "R1"},
                                                                     {"user", QJsonObject{{"uid", "u1"}}}}, "ok")},
        {"statusCode envelope, no token", HttpReply::json(200, QJsonObject{{"statusCode", 200}})},
    };
    for (const auto &r : replies) {
        QTest::newRow(QByteArray("account, ") + r.first) << false << r.second;
        QTest::newRow(QByteArray("mobile, ") + r.first) << true << r.second;
    }
}

void AuthApiTest::signInAcceptedWithoutAccessTokenIsNotASignIn()
{
    QFETCH(bool, mobile);
    QFETCH(HttpReply, reply);
    m_fx.server->enqueue(reply);
    ZvTest::QtMessageCapture capture;
    Recorder rec;
    // Only the name and the call are filled in, and run() needs nothing but the call.
    const Operation op{"sign-in", [mobile](AuthApi &a, Recorder &r) {
                           if (mobile) {
                               a.loginWithMobile("138", "86", "1", "", "", r.login());
                           } else {
                               LoginRequest request;
                               request.username = "alice";
                               request.password = "pw";
                               a.login(request, r.login());
                           }
                       }};
    run(op, rec);
    // The missing-token text replaces the server's "ok", and no "signal login" stands in front, so
    // loginCompleted must not be emitted.
    QCOMPARE(rec.events.join('|'), "login false msg=" + AuthApi::MissingAccessToken + " at= rt= uid=");
    QVERIFY(capture.contains(QtWarningMsg, mobile ? "Mobile login failed:" : "Login failed:"));
    QCOMPARE(tokenOfNextRequest(), QString("tok"));
}

void AuthApiTest::refreshWithoutAccessTokenKeepsTheOldToken()
{
    // The reply brings a new refresh token but no access token. The callback then hears an empty
    // token, one warning is logged and the client keeps "tok".
    m_fx.server->enqueue(HttpReply::envelope(200, QJsonObject{{"refreshToken", "R2"}}, "ok"));
    ZvTest::QtMessageCapture capture;
    Recorder rec;
    run({"refresh", [](AuthApi &a, Recorder &r) { a.refreshAccessToken("R1", r.token()); }}, rec);
    QCOMPARE(rec.events, QStringList{"token "});
    QCOMPARE(capture.count(QtWarningMsg, "Refresh response missing access token"), 1);
    QCOMPARE(tokenOfNextRequest(), QString("tok"));
}

void AuthApiTest::networkErrorIsHandledBeforeTheSignInCallback()
{
    m_fx.server->enqueue(HttpReply::closeWithoutAnswer());
    ZvTest::QtMessageCapture capture;
    // -1 tells a callback that did not run from one that ran before any network error line was
    // logged, which would give 0.
    int networkLinesAtCallback = -1;
    LoginResult seen;
    bool done = false;
    LoginRequest request;
    request.username = "alice";
    m_fx.api->login(request, [&](const LoginResult &r) {
        // Counted inside the callback, since a count taken after the wait could not show which of
        // the two came first.
        networkLinesAtCallback = capture.count(QtWarningMsg, "Network Error:");
        seen = r;
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
    QCOMPARE(networkLinesAtCallback, 1);
    QVERIFY(capture.contains(QtWarningMsg, "Login network error:"));
    QVERIFY(!seen.success);
    // The text comes from the network layer, so the test asks only that there is one.
    QVERIFY(!seen.message.isEmpty());
    QVERIFY(seen.accessToken.isEmpty());
}

void AuthApiTest::tokenFollowsSignInRefreshAndSignOut()
{
    // Removes the fixture's token, so the token seen after the sign-in can only come from the
    // sign-in reply.
    m_fx.client->clearAccessToken();
    QCOMPARE(tokenOfNextRequest(), QString());

    m_fx.server->enqueue(HttpReply::envelope(200, QJsonObject{{"accessToken", "T-login"}, {"refreshToken", "T-refresh"}}));
    Recorder login;
    LoginRequest request;
    request.username = "alice";
    request.password = "pw";
    run({"login", [request](AuthApi &a, Recorder &r) { a.login(request, r.login()); }}, login);
    QCOMPARE(tokenOfNextRequest(), QString("T-login"));

    // The refresh request goes out with the token it replaces; the new token is the caller's to
    // apply (the session manager hands it to the client with its other holders).
    m_fx.server->enqueue(HttpReply::envelope(200, QJsonObject{{"accessToken", "T-fresh"}}));
    Recorder refresh;
    run({"refresh", [](AuthApi &a, Recorder &r) { a.refreshAccessToken("T-refresh", r.token()); }}, refresh);
    QCOMPARE(refresh.events, QStringList{"token T-fresh"});
    // Reads the refresh request itself, so it must stand before the next probe replaces it as the
    // last request.
    QCOMPARE(bearerOf(m_fx.server->lastRequest()), QString("T-login"));
    QCOMPARE(tokenOfNextRequest(), QString("T-login"));
    // The test takes the caller's part here. The sign-out below must then go out with T-fresh.
    m_fx.client->setAccessToken("T-fresh");

    // A sign-out needs no data in its reply to count as accepted and clear the token.
    m_fx.server->enqueue(HttpReply::envelope(200, QJsonValue::Undefined));
    Recorder logout;
    run({"logout", [](AuthApi &a, Recorder &r) { a.logout(r.boolean()); }}, logout);
    QCOMPARE(bearerOf(m_fx.server->lastRequest()), QString("T-fresh"));
    QCOMPARE(tokenOfNextRequest(), QString());
}

// In the outcomes table both of these sign-out results clear the token. Here they must not,
// because the client has a newer one by the time they arrive.
void AuthApiTest::lateAnswerKeepsANewerToken_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("sign-out accepted") << "logout" << HttpReply::envelope(200, QJsonValue::Undefined) << "bool true";
    QTest::newRow("sign-out failed") << "logout" << HttpReply::json(503, QJsonObject{{"message", "down"}})
                                     << "bool false";
    QTest::newRow("refresh accepted") << "refresh"
                                      << HttpReply::envelope(200, QJsonObject{{"accessToken", "T-fresh"}})
                                      << "token T-fresh";
}

// A sign-out or refresh answered after a newer sign-in gave the client its own token: that
// token stays, and the callback still hears the answer.
void AuthApiTest::lateAnswerKeepsANewerToken()
{
    QFETCH(QString, operation);
    QFETCH(HttpReply, reply);
    QFETCH(QString, outcome);
    m_fx.client->setAccessToken("T-old");
    // The server keeps this reply back until releaseAll(), which leaves room to change the token
    // while the request is open.
    m_fx.server->enqueue(HttpReply(reply).held());
    Recorder rec;
    if (operation == "logout")
        m_fx.api->logout(rec.boolean());
    else
        m_fx.api->refreshAccessToken("R-old", rec.token());
    // The request must have reached the server before the token changes; otherwise it could go out
    // with T-new and the case would not arise.
    QVERIFY(m_fx.server->waitForHeld(1));
    QCOMPARE(bearerOf(m_fx.server->heldRequest(0)), QString("T-old"));

    m_fx.client->setAccessToken("T-new");
    m_fx.server->releaseAll();
    QTRY_VERIFY_WITH_TIMEOUT(rec.done, 5000);
    // The recorder is not connected to the signals here, so the last event is the callback's.
    QCOMPARE(rec.events.last(), outcome);
    QCOMPARE(tokenOfNextRequest(), QString("T-new"));
}

void AuthApiTest::emptyCallbacksStillChangeTokenAndSignal()
{
    // With empty callbacks, the signals are what shows that a reply was handled.
    QSignalSpy loginSpy(m_fx.api.get(), &AuthApi::loginCompleted);
    QSignalSpy logoutSpy(m_fx.api.get(), &AuthApi::logoutCompleted);
    ZvTest::QtMessageCapture capture;

    m_fx.server->enqueue(HttpReply::envelope(200, QJsonObject{{"accessToken", "T1"}}));
    m_fx.api->login(LoginRequest(), AuthApi::LoginCallback());
    QTRY_COMPARE_WITH_TIMEOUT(loginSpy.size(), 1, 5000);
    QCOMPARE(loginSpy.at(0).at(0).value<LoginResult>().accessToken, QString("T1"));
    QCOMPARE(tokenOfNextRequest(), QString("T1"));

    // getCaptcha has no signal to wait for, so the test waits for the warning about the empty
    // callback.
    m_fx.server->enqueue(HttpReply::envelope(200, QJsonObject{{"captchaUid", "c"}}));
    m_fx.api->getCaptcha(AuthApi::CaptchaCallback());
    QTRY_VERIFY_WITH_TIMEOUT(capture.contains(QtWarningMsg, "CAPTCHA callback is null!"), 5000);
    QCOMPARE(m_fx.server->lastRequest().path, QString("/kaptcha/api/v1/get"));

    // Every operation, every outcome, with empty callbacks: nothing is called, nothing crashes.
    for (const HttpReply &reply : {HttpReply::json(200, acceptedReply()), HttpReply::envelope(500, QJsonValue::Undefined),
                                   HttpReply::json(503, QJsonObject{{"message", "down"}})}) {
        // Answers all operations of a round with the same reply, in whatever order they arrive; a
        // queue would need one entry for each.
        m_fx.server->setHandler([reply](const HttpRequestRecord &r) -> std::optional<HttpReply> {
            if (r.path == "/probe")
                return std::nullopt;
            return reply;
        });
        const int before = m_fx.server->requestCount();
        m_fx.api->loginWithMobile("", "", "", "", "", {});
        m_fx.api->registerUser(RegisterRequest(), {});
        m_fx.api->refreshAccessToken("r", {});
        m_fx.api->getCurrentUser({}, {});
        m_fx.api->updateProfile("n", "a", {}, {});
        m_fx.api->sendSmsCode("", "", "", "", {});
        m_fx.api->getCaptcha({});
        m_fx.api->logout({});
        // 8 is the number of calls above. Adding or removing one means changing it here too.
        QVERIFY(m_fx.server->waitForRequests(before + 8));
        // The requests have arrived, but their replies may still be on the way, and there is no
        // callback to wait for.
        QTest::qWait(100);
    }
    // Of the three rounds just the accepted one may signal a sign-out; the refused and failed ones
    // stay silent.
    QCOMPARE(logoutSpy.size(), 1);
}

void AuthApiTest::repliesAfterDeletionCallNothing()
{
    // Holds back three accepted replies and one failed sign-out. Handled normally, they would
    // change the token: the sign-in would set it and the failed sign-out would clear it.
    m_fx.server->setHandler([](const HttpRequestRecord &r) -> std::optional<HttpReply> {
        if (r.path == "/probe")
            return std::nullopt;
        if (r.path.endsWith("/logout"))
            return HttpReply::json(503, QJsonObject{{"message", "down"}}).held();
        return HttpReply::json(200, acceptedReply()).held();
    });
    Recorder rec;
    // Watches the client, which outlives the API object, so the end of the requests can still be
    // seen.
    QSignalSpy finished(m_fx.client.get(), &HttpClient::requestFinished);
    LoginRequest request;
    request.username = "alice";
    m_fx.api->login(request, rec.login());
    m_fx.api->refreshAccessToken("R0", rec.token());
    m_fx.api->getCurrentUser(rec.user(), rec.error());
    m_fx.api->logout(rec.boolean());
    QVERIFY(m_fx.server->waitForHeld(4));

    // Builds the new object on the same client first, then destroys the old one while its four
    // requests are open.
    m_fx.api = std::make_unique<AuthApi>(m_fx.client.get());
    m_fx.server->releaseAll();
    // Waits until the client has finished all four, so an empty event list means that the replies
    // were dropped and not that they were late.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 4, 5000);
    QTest::qWait(20);
    QCOMPARE(rec.events, QStringList());
    // Neither the sign-in nor the failed sign-out reached the client's token.
    QCOMPARE(tokenOfNextRequest(), QString("tok"));
}

void AuthApiTest::logsCarryNoPasswordHashOrToken()
{
    // Long, distinct values, none of them part of another, so a match in a log line points to one
    // secret and is not a chance hit.
    const QString password = "Pw-9f3K!quartz";
    const QString passwordHash = "H7eefd88eba25372bfab4522e9b93fb00956115f";
    const QString salt = "S-5aa7";
    // The SHA-256 of the password is searched for as well, since a log line with the digest would
    // give away something derived from it.
    const QString sha256 = QString::fromLatin1(
        QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256).toHex());
    const QString accessToken = "AT-e2b7c4d9f1a3";
    const QString refreshToken = "RT-0f9e8d7c6b5a";
    const QString freshToken = "AT2-77c3a1b9d5e0";
    const QString earlierToken = "AT0-51d2aa90c7";
    const QStringList secrets{password, passwordHash, salt, sha256, accessToken, refreshToken, freshToken,
                              earlierToken};

    // Set before the log is cleared, so the "Access token updated" line required below has to come
    // from the calls under test.
    m_fx.client->setAccessToken(earlierToken);
    LogSink::clear();
    ZvTest::QtMessageCapture capture;

    // The access token is repeated inside the user object, so logging the user as received would
    // be caught too. The profile reply below does the same with both tokens.
    const QJsonObject signedIn{{"accessToken", accessToken},
                               {"refreshToken", refreshToken},
                               {"user", QJsonObject{{"uid", "u1"}, {"username", "alice"},
                                                    {"accessToken", accessToken}}}};
    m_fx.server->route("POST", "/auth/v1/login", HttpReply::envelope(200, signedIn, "ok"));
    m_fx.server->route("POST", "/auth/v1/refresh", HttpReply::envelope(200, QJsonObject{{"accessToken", freshToken}}));
    m_fx.server->route("GET", "/api/v1/user/profile",
                    HttpReply::envelope(200, QJsonObject{{"uid", "u1"}, {"nickname", "Al"},
                                                         {"accessToken", freshToken},
                                                         {"refreshToken", refreshToken}}));
    m_fx.server->route("POST", "/auth/v1/logout", HttpReply::envelope(200, QJsonValue::Undefined));

    LoginRequest plain;
    plain.username = "alice";
    plain.password = password;
    Recorder a;
    run({"login", [plain](AuthApi &api, Recorder &r) { api.login(plain, r.login()); }}, a);

    // Signs in again with hash and salt, so these two also travel and can be searched for.
    LoginRequest hashed;
    hashed.username = "alice";
    hashed.passwordHash = passwordHash;
    hashed.passwordSalt = salt;
    Recorder b;
    run({"login hashed", [hashed](AuthApi &api, Recorder &r) { api.login(hashed, r.login()); }}, b);

    Recorder c;
    run({"refresh", [refreshToken](AuthApi &api, Recorder &r) { api.refreshAccessToken(refreshToken, r.token()); }}, c);
    Recorder d;
    run({"profile", [](AuthApi &api, Recorder &r) { api.getCurrentUser(r.user(), r.error()); }}, d);
    Recorder e;
    run({"logout", [](AuthApi &api, Recorder &r) { api.logout(r.boolean()); }}, e);

    QCOMPARE(a.events.last(), "login true msg=ok at=" + accessToken + " rt=" + refreshToken + " uid=u1");
    QCOMPARE(b.events.last(), "login true msg=ok at=" + accessToken + " rt=" + refreshToken + " uid=u1");
    QCOMPARE(c.events, QStringList{"token " + freshToken});
    QCOMPARE(d.events, QStringList{"user u1 Al"});
    QCOMPARE(e.events.last(), QString("bool true"));
    // The secrets did travel: the check below is not vacuous.
    QCOMPARE(m_fx.server->requests().at(0).jsonBody().value("password").toString(), password);
    // Index 1 is the second sign-in. A probe or another call between the two would shift it.
    QCOMPARE(m_fx.server->requests().at(1).jsonBody().value("passwordHash").toString(), passwordHash);

    // Gathers both places a line can end up in: Qt's message output and LogSink.
    QStringList lines;
    for (const auto &entry : capture.entries())
        lines << entry.text;
    lines << LogSink::lines();
    // These four checks show that both sources did record something; with empty lists the loop
    // below would pass without testing anything.
    QVERIFY(capture.contains(QtDebugMsg, "Login request for user:"));
    QVERIFY(capture.contains(QtDebugMsg, "Got user info:"));
    QVERIFY(LogSink::lines().join('\n').contains("POST request:"));
    QVERIFY(LogSink::lines().join('\n').contains("Access token updated"));
    for (const QString &line : lines) {
        for (const QString &secret : secrets)
            QVERIFY2(!line.contains(secret), qPrintable(QString("secret in log line: %1").arg(line)));
    }
}

// Runs with a QCoreApplication, which gives the event loop that the network calls need, but no
// GUI. The moc include after it is needed because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(AuthApiTest)
#include "tst_auth_api.moc"
