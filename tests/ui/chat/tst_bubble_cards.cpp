/*
 * Feeds a type number and raw JSON to BubbleRender::render and checks the three parts of its
 * output: the text shown, whether that text is plain or rich, and the words. The _data functions
 * fill tables that Qt Test hands to the matching test row by row, so a case is mostly one line:
 * input beside expected output. Expected rich texts are put together from the HTML templates and
 * compared character for character, so a change of markup in the renderer has to be made here too.
 * Other tests read the HTML back through a QTextDocument and judge only what a reader would see.
 * The expected words are Simplified Chinese and the times are at UTC+8, both settled in
 * initTestCase before any row runs.
 */
#include "core/I18nManager.h"
#include "core/Message.h"
#include "support/MessageSamples.h"
#include "ui/chat/BubbleRender.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTextDocument>
#include <QtTest>

using namespace Zorvanta;

namespace {

// 02:03:04 UTC; the suite runs with TZ=Asia/Shanghai, so the local time is 10:03:04.
const QDateTime Created = QDateTime(QDate(2024, 5, 1), QTime(2, 3, 4), Qt::UTC);

// Builds a message from only what these tests vary: type, content and time. The type is a plain
// int cast to MessageType, so a table can name a number directly, as the file row does with 2.
BubbleRender::Output render(int type, const QByteArray &raw, const QDateTime &createdAt = Created)
{
    Message message;
    message.type = MessageType(type);
    message.setContent(QString::fromUtf8(raw));
    message.createdAt = createdAt;
    return BubbleRender::render(message);
}

// What a reader sees of a rich text: zero-width spaces that let a long run break are not seen.
QString readerText(const QString &html)
{
    // Going through a QTextDocument drops the tags and decodes entities, so "a&lt;b" reads as
    // "a<b". Each table cell comes out on a line of its own, which is why a sign-in row reads as
    // two lines here.
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText().remove(QChar(0x200B));
}

// The templates as a reader of the product knows them, filled in one pass.
template <typename... Args>
QString fill(const char *pattern, const Args &...args)
{
    // Several values go into one multi-argument arg() call, which does not look for placeholders
    // inside values already put in. With chained arg() calls, a value such as "50%3 %4" would have
    // its own %3 replaced by the next argument.
    return QString::fromUtf8(pattern).arg(QString(args)...);
}

// %1 is the title and %2 the content. Both lines stay even when the title is empty.
const char *const NoticeCard = "<div style='font-weight:600; margin-bottom:4px;'>🔔 %1</div>"
                               "<div style='color:#666666; font-size:13px;'>%2</div>";
// %3 takes rows already built from SignInRow and joined, so it is the one argument here that is
// markup and not text.
const char *const SignInCard = "<div style='font-weight:600; margin-bottom:6px;'>🔐 %1（%2）</div>"
                               "<table style='font-size:13px; color:#555555;'>%3</table>"
                               "<div style='color:#999999; font-size:12px; margin-top:6px;'>%4</div>";
const char *const SignInRow = "<tr><td style='color:#7B7B7B; padding:2px 8px 2px 0;'>%1</td><td>%2</td></tr>";
// The head is followed by one WelcomeLine for each question shown, with nothing to close after the
// last.
const char *const WelcomeHead = "<div>%1</div><div style='color:#7B7B7B; font-size:12px; margin-top:6px;'>常见问题:</div>";
const char *const WelcomeLine = "<div style='color:#5B7DA8; margin-top:2px;'>• %1</div>";
// %1 is the state, %2 and %4 the roles, %3 and %5 the nicknames. One template serves transfers and
// invitations, which differ in their role words.
const char *const PartyCard = "<div style='font-size:12px; color:#7B7B7B; margin-bottom:4px;'>【%1】</div>"
                              "<div>%2: %3</div><div>%4: %5</div>";
// Follows a PartyCard for transfers that carry a note; invitations do not get it.
const char *const NoteLine = "<div style='color:#666666; margin-top:4px;'>备注: %1</div>";
const char *const CallCard = "<div style='font-size:12px; color:#7B7B7B; margin-bottom:4px;'>【%1】</div><div>%2 → %3</div>";
// %1 is only 语音 or 视频, as 通话 stands in the template. %4 is minutes and seconds, or "-" when there
// is no usable duration.
const char *const CallRecord = "<div style='font-size:11px; color:#7B7B7B; margin-bottom:4px;'>【%1通话】</div>"
                               "<div>%2 → %3</div><div style='color:#666666; margin-top:4px;'>时长: %4</div>";
// The article is built from up to three pieces, and a piece whose value is missing is left out
// whole instead of being shown empty.
const char *const ArticleHead = "<div style='font-weight:600; margin-bottom:4px;'>[文章] %1</div>";
const char *const ArticleSummary = "<div style='color:#666666;'>%1</div>";
const char *const ArticleUrl = "<div style='margin-top:6px; color:#5B7DA8;'>%1</div>";
const char *const LinkHead = "<div style='font-weight:600; margin-bottom:4px;'>[链接] %1</div>";
const char *const LinkDescription = "<div style='color:#666666; margin-bottom:4px;'>%1</div>";
const char *const LinkUrl = "<div style='color:#5B7DA8;'>%1</div>";
// The currency sign is part of this template, so %2 is the bare number with two decimals.
const char *const GoodsCard = "<div style='font-size:11px; color:#7B7B7B; margin-bottom:4px;'>商品卡片</div>"
                              "<div style='font-weight:600; margin-bottom:4px;'>%1</div>"
                              "<div style='color:#E26D42; font-weight:600; margin-bottom:4px;'>¥%2</div>";
const char *const GreyLine = "<div style='color:#666666;'>%1</div>";
// Unlike the goods card, the amount in %4 brings its own currency sign, so that an unreadable
// order can show "-" without one.
const char *const OrderCard = "<div style='font-size:11px; color:#7B7B7B; margin-bottom:4px;'>订单卡片</div>"
                              "<div style='font-weight:600; margin-bottom:4px;'>%1</div>"
                              "<div style='color:#666666; margin-bottom:4px;'>订单号: %2</div>"
                              "<div style='color:#4F7F52; margin-bottom:4px;'>状态: %3</div>"
                              "<div style='color:#E26D42; font-weight:600;'>金额: %4</div>";
const char *const LeftMessageCard = "<div style='font-size:11px; color:#7B7B7B; margin-bottom:4px;'>留言</div>"
                                    "<div style='font-weight:600; margin-bottom:4px;'>%1</div>"
                                    "<div style='color:#666666;'>%2</div>";
// %1 is the quote and %2 the reply. The pre-wrap span keeps line breaks and runs of spaces in what
// was typed.
const char *const QuotationCard = "<div style='color:#7B7B7B; font-size:12px; border-left:3px solid #D9D9D9; "
                                  "padding-left:6px; margin-bottom:4px;'>%1</div>"
                                  "<div><span style='white-space:pre-wrap;'>%2</span></div>";
const char *const FormHead = "<div style='font-size:11px; color:#7B7B7B; margin-bottom:4px;'>表单</div>"
                             "<div style='font-weight:600; margin-bottom:4px;'>%1</div>";
const char *const FormData = "<div style='color:#666666; font-size:12px;'>%1</div>";
const char *const ThreadCard = "<div style='font-size:11px; color:#7B7B7B; margin-bottom:4px;'>会话卡片</div>"
                               "<div style='font-weight:600; margin-bottom:4px;'>%1</div>"
                               "<div style='color:#666666;'>%2</div>";
const char *const TicketCard = "<div style='font-size:11px; color:#7B7B7B; margin-bottom:4px;'>工单卡片</div>"
                               "<div style='font-weight:600; margin-bottom:4px;'>%1</div>"
                               "<div style='color:#666666; margin-bottom:4px;'>工单号: %2</div>"
                               "<div style='color:#4F7F52;'>状态: %3</div>";
const char *const EmailHead = "<div style='font-size:11px; color:#7B7B7B; margin-bottom:4px;'>邮件</div>"
                              "<div>收件人: %1</div><div style='font-weight:600; margin-top:4px;'>%2</div>";
const char *const EmailContent = "<div style='color:#666666; margin-top:4px;'>%1</div>";
const char *const ForwardHead = "<div style='font-size:11px; color:#7B7B7B; margin-bottom:4px;'>合并转发</div>"
                                "<div style='font-weight:600;'>%1</div>";
// Added to ForwardHead only when there is at least one record.
const char *const ForwardCount = "<div style='color:#666666; margin-top:4px;'>共 %1 条消息</div>";

// The numbers are the values the renderer receives through MessageType, so they must agree with
// that enum. The enumerators are unscoped and turn into int by themselves when passed to row().
enum Type : int {
    NOTICE = 7, RECALL = 8, WELCOME = 12, SYSTEM = 13, QUEUE = 14, QUEUE_UPDATE = 16, QUEUE_ACCEPT = 18,
    ROBOT = 20, ROBOT_STREAM = 21, FAQ_ANSWER = 23, RATE = 24, RATE_INVITE = 25, TRANSFER = 26,
    TRANSFER_ACCEPT = 27, TRANSFER_REJECT = 28, INVITE = 29, ARTICLE = 32, LINK = 33, GOODS = 35,
    ORDER = 36, LEAVE_MSG = 37, QUOTATION = 44, ROUTING_POOL = 48, PREFORM = 55, FORM = 56,
    LEAVE_MSG_SUBMIT = 57, THREAD = 58, TICKET = 59, TICKET_SUBMIT = 60, EMAIL = 61, FORWARD = 65,
    TRANSFER_TIMEOUT = 74, TRANSFER_CANCEL = 75, INVITE_EXIT = 78, INVITE_REMOVE = 79, ROBOT_CANCEL = 80,
    ROBOT_UNANSWERED = 81, ROBOT_ERROR = 82, ROBOT_STREAM_START = 83, ROBOT_STREAM_END = 84,
    ROBOT_STREAM_CANCEL = 85, ROBOT_STREAM_UNANSWERED = 86, ROBOT_STREAM_ERROR = 87, INVITE_AUDIO = 88,
    INVITE_AUDIO_TIMEOUT = 92, INVITE_VIDEO = 93, INVITE_VIDEO_TIMEOUT = 97, WEBRTC_AUDIO = 98,
    WEBRTC_VIDEO = 99, AGENT_REPLY_TIMEOUT = 100, RATE_SUBMITTED = 101,
};

// The order of these columns is the order in which row() streams its values; the two must change
// together, as Qt Test checks each value against the type of its column.
void addColumns()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("rich");
    QTest::addColumn<QString>("text");
}

// Taking the type as an int parameter matters: an enumerator streamed straight into the row would
// not match the int column.
void row(const char *name, int type, const QByteArray &raw, bool rich, const QString &text)
{
    QTest::newRow(name) << type << raw << rich << text;
}

// For output expected as plain text, where the expected string is compared as it stands and
// nothing in it is escaped.
void plainRow(const char *name, int type, const QByteArray &raw, const QString &text)
{
    row(name, type, raw, false, text);
}

// For output expected as rich text, where peer values in the expected string must already be
// escaped, as in "q&lt;4&gt;".
void richRow(const char *name, int type, const QByteArray &raw, const QString &text)
{
    row(name, type, raw, true, text);
}

// The check of the table columns above.
void compareRendered()
{
    // QFETCH looks columns up by name in the current row, so this works from a helper. A failed
    // QCOMPARE returns from the helper only, so the calling test should do nothing after it.
    QFETCH(int, type);
    QFETCH(QByteArray, raw);
    QFETCH(bool, rich);
    QFETCH(QString, text);
    const BubbleRender::Output output = render(type, raw);
    QCOMPARE(output.text, text);
    QCOMPARE(output.format, rich ? Qt::RichText : Qt::PlainText);
}

// An order naming its amount at the top, with a value nested 10,000 deep beside it.
QByteArray orderNestedTooDeep(const QByteArray &open, const QByteArray &close)
{
    // Qt's JSON parser refuses nesting far shallower than this. The brackets balance, so depth
    // alone is what makes the content unreadable.
    constexpr int Depth = 10000;
    return R"({"totalAmount":25,"orderTitle":"OT","x":)" + open.repeated(Depth) + "1" + close.repeated(Depth) + "}";
}

// A value that is markup, an entity start and argument placeholders at once.
const QString Hostile = QStringLiteral("<b>x</b> 50%2 a & b %1");

} // namespace

// Qt Test runs the private slots in order, pairing a test with the slot of the same name ending in
// _data and calling the test once for each row that slot adds.
class BubbleCardsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void notices_data();
    void notices();
    void signInCard_data();
    void signInCard();
    void parties_data();
    void parties();
    void cards_data();
    void cards();
    void wordsAreTheLinesShownWhole_data();
    void wordsAreTheLinesShownWhole();

    void peerTextStaysText_data();
    void peerTextStaysText();
    void cutsKeepCharactersWhole_data();
    void cutsKeepCharactersWhole();

    // Has no data slot: it runs once and loops over the shared samples itself.
    void everySampleRendersInItsFormat();
};

// Runs before the first test. If it fails, Qt Test skips the rest, so a wrong setup shows up as
// one failure here and not as many odd text differences.
void BubbleCardsTest::initTestCase()
{
    // The language is state of a process-wide singleton, and the expected texts below depend on
    // it: fixed words such as 登录通知 as well as translated keys.
    I18nManager::instance()->switchLanguage(SimplifiedChinese);
    // Checks the zone the process really runs in: 02:03:04 UTC must be 10:03:04 local, eight hours
    // on. The sign-in rows expect that local time.
    QCOMPARE(QDateTime(QDate(2024, 5, 1), QTime(2, 3, 4), Qt::UTC).toLocalTime().time(), QTime(10, 3, 4));
}

// Covers notices, recalls, welcomes, queue states, robot answers and ratings. Many of these fall
// back step by step: own content first, then the preview in "text", then fixed words for the type.
void BubbleCardsTest::notices_data()
{
    addColumns();
    plainRow("notice: translated title alone", NOTICE, R"({"title":"i18n.message.type.recall"})", "🔔 消息撤回");
    // The key and the Chinese text differ as sent and are equal only once the title is translated.
    // Comparing them before translation would give a two-line card saying the same thing twice.
    plainRow("notice: content equal to the title after translation", NOTICE,
             R"({"title":"i18n.message.type.recall","content":"消息撤回"})", "🔔 消息撤回");
    // The type is SYSTEM, not NOTICE: several types share this card.
    richRow("notice: title and content", SYSTEM, R"({"title":"维护通知","content":"今晚八点维护"})",
            fill(NoticeCard, "维护通知", "今晚八点维护"));
    // A missing title does not turn the card into plain text; its line stays empty, and the
    // content is translated like a title would be.
    richRow("notice: empty title, a content", AGENT_REPLY_TIMEOUT, R"({"content":"i18n.login_ip"})",
            fill(NoticeCard, "", "登录IP"));
    plainRow("notice: nothing: the preview", RATE_SUBMITTED, R"({"text":"已评价"})", "已评价");
    // The LOGIN kind alone does not make a sign-in card; without a title or content the message
    // falls back to its preview.
    plainRow("notice: LOGIN but no title or content", NOTICE, R"({"type":"LOGIN","text":"预览"})", "预览");
    // A title of the wrong JSON type counts as missing and is not converted to "5".
    plainRow("notice: title not a string", NOTICE, R"({"title":5,"text":"预览"})", "预览");

    // A recall shows its fixed words whatever preview came with it.
    plainRow("recall", RECALL, R"({"text":"ignored"})", "消息撤回");

    // The limit counts entries of the array, not lines shown. The first five are q1, a string, an
    // empty question, q<4> and q5; two of them have nothing to show, so three lines remain and q6
    // does not move up.
    QByteArray seven = R"({"content":"欢迎 <b>x</b>","faqs":[{"question":"q1"},"not an object",{"question":""},
                          {"question":"q<4>"},{"question":"q5"},{"question":"q6"},{"question":"q7"}]})";
    richRow("welcome: five entries, not five lines", WELCOME, seven,
            fill(WelcomeHead, "欢迎 &lt;b&gt;x&lt;/b&gt;") + fill(WelcomeLine, "q1") + fill(WelcomeLine, "q&lt;4&gt;")
                + fill(WelcomeLine, "q5"));
    richRow("welcome: questions without content", WELCOME, R"({"faqs":[{"question":"q1"}]})",
            fill(WelcomeHead, "") + fill(WelcomeLine, "q1"));
    // An empty list adds no heading, so the result is plain text, here with the fixed welcome as
    // there is no content either.
    plainRow("welcome: empty list, no content", WELCOME, R"({"faqs":[]})", "欢迎");
    // A "faqs" that is an object is ignored, and the content is shown as plain text.
    plainRow("welcome: faqs not an array", WELCOME, R"({"content":"hi","faqs":{"question":"q"}})", "hi");

    plainRow("queue: content first", QUEUE, R"({"content":"请稍候","position":3})", "请稍候");
    // The two zeros are treated differently: a queue size below 1 is unknown and shows "-", while
    // a wait of zero seconds is a real value and is shown.
    plainRow("queue: size below 1, zero seconds", QUEUE, R"({"position":3,"queueSize":0,"waitSeconds":0})",
             "当前排队位置: 3/-\n预计等待时间: 0秒");
    plainRow("queue: full position", QUEUE_UPDATE, R"({"position":2,"queueSize":8,"waitSeconds":45})",
             "当前排队位置: 2/8\n预计等待时间: 45秒");
    // The position counts only as a JSON number. Sent as "3" it is passed over, and the estimate
    // text is used instead.
    plainRow("queue: position as text", QUEUE, R"({"position":"3","estimatedWaitTime":"约 2 分钟"})",
             "排队中，约 2 分钟");
    // The estimate is put into a sentence with a placeholder of its own, so a "%1" in the value
    // must come out untouched.
    plainRow("queue: estimate holding a placeholder", QUEUE, R"({"estimatedWaitTime":"%1 分钟"})", "排队中，%1 分钟");
    // With nothing to show, the fallback depends on the type: the routing pool and an accepted
    // queue have different words for the same empty object.
    plainRow("routing pool: nothing", ROUTING_POOL, "{}", "正在为您分配客服...");
    plainRow("queue accept: nothing", QUEUE_ACCEPT, "{}", "排队中...");

    // The block holds a line break, so the match has to run across lines. The spaces and breaks
    // around what is left are trimmed.
    plainRow("robot: think block removed, trimmed", ROBOT_STREAM,
             R"({"answer":"<think>先想一想\n再想</think>\n  您好！  "})", "您好！");
    // A greedy match would run from the first opening tag to the last closing one and give "ac",
    // losing the b between the blocks.
    plainRow("robot: every block, non-greedy", ROBOT,
             R"({"answer":"a<think>1</think>b<think>2</think>c"})", "abc");
    // Without a closing tag nothing is removed, so an answer cut off in mid-thought still shows
    // its text.
    plainRow("robot: unclosed block kept", ROBOT, R"({"answer":"<think>还在想"})", "<think>还在想");
    plainRow("robot: case matters", ROBOT, R"({"answer":"<THINK>x</THINK>ok"})", "<THINK>x</THINK>ok");
    // The answer is not empty as sent, but it is once the block is gone; emptiness is judged after
    // removal, and the fallback words appear.
    plainRow("robot: only thinking", ROBOT_STREAM_END, R"({"answer":"<think>x</think>"})", "正在思考...");
    plainRow("robot: the preview stands in", ROBOT, R"({"text":"预览"})", "预览");
    // From here the empty answers show the fixed words of each type; the streamed and unstreamed
    // forms of one outcome share theirs.
    plainRow("robot stream start: empty", ROBOT_STREAM_START, "{}", "正在思考...");
    plainRow("robot cancel: empty", ROBOT_CANCEL, "{}", "回答已取消");
    plainRow("robot stream cancel: empty", ROBOT_STREAM_CANCEL, "{}", "回答已取消");
    plainRow("robot unanswered: empty", ROBOT_UNANSWERED, "{}", "抱歉，我暂时无法回答该问题");
    plainRow("robot stream unanswered: empty", ROBOT_STREAM_UNANSWERED, "{}", "抱歉，我暂时无法回答该问题");
    plainRow("robot error: empty", ROBOT_ERROR, "{}", "机器人回复出错");
    plainRow("robot stream error: empty answer and preview", ROBOT_STREAM_ERROR, R"({"answer":""})", "机器人回复出错");
    plainRow("robot: a catalogue key is translated", ROBOT, R"({"answer":"i18n.message.type.recall"})", "消息撤回");

    // An FAQ answer does not go through the removal of think blocks that robot answers get, so the
    // tags stay as text.
    plainRow("faq answer: blocks stay", FAQ_ANSWER, R"({"answer":"<think>x</think>答"})", "<think>x</think>答");
    plainRow("faq answer: preview", FAQ_ANSWER, R"({"text":"预览"})", "预览");
    plainRow("rate", RATE, "{}", "请对服务进行评价");
    // The preview "x" is ignored: both rating types show one fixed sentence.
    plainRow("rate invite", RATE_INVITE, R"({"text":"x"})", "请对服务进行评价");
}

void BubbleCardsTest::notices()
{
    compareRendered();
}

// Has columns of its own because the time matters here. An empty "reads" means the row checks only
// the markup.
void BubbleCardsTest::signInCard_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QDateTime>("createdAt");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reads");

    // Created is 02:03:04 UTC, shown in local time as 10:03:04.
    const QString timeRow = fill(SignInRow, "登录时间", "2024-05-01 10:03:04");
    const QString warning = QStringLiteral("如果这不是您的操作，请立即修改密码。");
    // "extra" is a string holding JSON, hence the escaped quotes: it is parsed a second time to
    // reach the address and place. The kind is lower case on purpose, and the title is there to
    // show that it is not displayed.
    const QByteArray full = R"({"type":"login","title":"不显示","content":"新设备 <b>x</b>",
                               "extra":"{\"loginIp\":\"203.0.113.7\",\"loginLocation\":\"上海 & 浦东\"}"})";
    QTest::newRow("lower-case kind, address and place")
        << full << Created
        << fill(SignInCard, "登录通知", "新设备 &lt;b&gt;x&lt;/b&gt;",
                timeRow + fill(SignInRow, "登录IP", "203.0.113.7") + fill(SignInRow, "登录地点", "上海 &amp; 浦东"),
                warning)
        << "🔐 登录通知（新设备 <b>x</b>）\n登录时间\n2024-05-01 10:03:04\n登录IP\n203.0.113.7\n登录地点\n上海 & 浦东\n\n"
               + warning;
    QTest::newRow("no extra: the time row only")
        << QByteArray(R"({"type":"LOGIN","content":"c"})") << Created
        << fill(SignInCard, "登录通知", "c", timeRow, warning) << QString();
    // The text parses as JSON but is an array, so it gives no address or place and the card is the
    // same as without extra.
    QTest::newRow("extra not JSON of an object")
        << QByteArray(R"({"type":"Login","content":"c","extra":"[1]"})") << Created
        << fill(SignInCard, "登录通知", "c", timeRow, warning) << QString();
    // The title is enough to make this a sign-in card, though only the empty content goes into the
    // brackets. An invalid time leaves its row in place with an empty value.
    QTest::newRow("invalid time: empty value, title only")
        << QByteArray(R"({"type":"LOGIN","title":"t"})") << QDateTime()
        << fill(SignInCard, "登录通知", "", fill(SignInRow, "登录时间", ""), warning) << QString();
    // %3 and %4 are also placeholders of the card itself. If the content were filled in before
    // them by separate arg() calls, the rows and the warning would land inside the brackets.
    QTest::newRow("content holding placeholders stays as sent")
        << QByteArray(R"({"type":"LOGIN","content":"50%3 %4"})") << Created
        << fill(SignInCard, "登录通知", "50%3 %4", timeRow, warning) << QString();
}

// Compares the exact markup first, then, where the row gives it, the text a reader sees.
void BubbleCardsTest::signInCard()
{
    QFETCH(QByteArray, raw);
    QFETCH(QDateTime, createdAt);
    QFETCH(QString, text);
    QFETCH(QString, reads);
    const BubbleRender::Output output = render(NOTICE, raw, createdAt);
    QCOMPARE(output.format, Qt::RichText);
    QCOMPARE(output.text, text);
    // Rows that leave "reads" empty differ from the first only in details the markup comparison
    // already covers.
    if (!reads.isEmpty())
        QCOMPARE(readerText(output.text), reads);
}

// Covers transfers, invitations, call invitations and call records. A missing name shows as "-",
// but how many names must be there for a card to appear depends on the kind.
void BubbleCardsTest::parties_data()
{
    addColumns();
    richRow("transfer accept: sender, no receiver, a note", TRANSFER_ACCEPT,
            R"({"sender":{"nickname":"Alice"},"note":"已接手"})",
            fill(PartyCard, "已接受", "转接人", "Alice", "接收人", "-") + fill(NoteLine, "已接手"));
    // The names and the note come only from the JSON text in extra; there is nothing at the top
    // level to fall back on.
    richRow("transfer: from extra", TRANSFER,
            R"({"extra":"{\"sender\":{\"nickname\":\"A\"},\"receiver\":{\"nickname\":\"B\"},\"note\":\"n\"}"})",
            fill(PartyCard, "转接", "转接人", "A", "接收人", "B") + fill(NoteLine, "n"));
    // An extra that parses to an empty object is treated as absent, and the names are read from
    // the content itself.
    richRow("transfer: empty extra object, the content", TRANSFER_TIMEOUT,
            R"({"extra":"{}","receiver":{"nickname":"B"}})", fill(PartyCard, "超时", "转接人", "-", "接收人", "B"));
    // Extra must be a string. Sent as an object it is ignored, so the sender is A and not X.
    richRow("transfer: extra not a string", TRANSFER_CANCEL,
            R"({"extra":{"sender":{"nickname":"X"}},"sender":{"nickname":"A"}})",
            fill(PartyCard, "已取消", "转接人", "A", "接收人", "-"));
    // The sender is a bare string and not an object with a nickname, so nobody is named and the
    // preview is shown instead of a card with two dashes.
    plainRow("transfer: nobody named, the preview", TRANSFER_REJECT,
             R"({"text":"转接被拒绝","sender":"Alice"})", "转接被拒绝");
    // For invitations the names at the top level are used even though extra holds a non-empty
    // object.
    richRow("invite", INVITE, R"({"sender":{"nickname":"A"},"receiver":{"nickname":"B"},"extra":"{\"x\":1}"})",
            fill(PartyCard, "邀请加入会话", "发起人", "A", "被邀人", "B"));
    richRow("invite: no note line", INVITE_REMOVE, R"({"receiver":{"nickname":"B"},"note":"n"})",
            fill(PartyCard, "已移除", "发起人", "-", "被邀人", "B"));
    plainRow("invite exit: nobody named", INVITE_EXIT, R"({"text":"已退出会话"})", "已退出会话");
    // The preview is translated too when it is a catalogue key.
    plainRow("invite exit: a plain key is translated", INVITE_EXIT, R"({"text":"i18n.message.type.recall"})",
             "消息撤回");

    // Calls carry flat nickname fields, not sender and receiver objects.
    richRow("audio call invitation", INVITE_AUDIO, R"({"callerNickname":"A","calleeNickname":"B"})",
            fill(CallCard, "语音通话邀请", "A", "B"));
    richRow("audio call timeout", INVITE_AUDIO_TIMEOUT, R"({"callerNickname":"A"})", fill(CallCard, "语音通话无应答", "A", "-"));
    richRow("video call invitation", INVITE_VIDEO, R"({"calleeNickname":"B"})", fill(CallCard, "视频通话邀请", "-", "B"));
    // With no names at all a call still makes a card, unlike a transfer, which would fall back to
    // its preview.
    richRow("video call timeout, no names", INVITE_VIDEO_TIMEOUT, "{}", fill(CallCard, "视频通话无应答", "-", "-"));

    // 3725 seconds are 62 full minutes (3720) and 5 seconds. Minutes go on past 59 instead of
    // becoming hours.
    richRow("call record: minutes not folded", WEBRTC_AUDIO, R"({"callerNickname":"A","calleeNickname":"B","duration":3725})",
            fill(CallRecord, "语音", "A", "B", "62:05"));
    richRow("call record: under a minute", WEBRTC_AUDIO, R"({"duration":59})", fill(CallRecord, "语音", "-", "-", "00:59"));
    // A duration sent as digits in a string is accepted, unlike a queue position: 90 seconds give
    // 01:30.
    richRow("call record: numeric text", WEBRTC_VIDEO, R"({"duration":"90"})", fill(CallRecord, "视频", "-", "-", "01:30"));
    richRow("call record: no duration", WEBRTC_VIDEO, "{}", fill(CallRecord, "视频", "-", "-", "-"));
    richRow("call record: null", WEBRTC_AUDIO, R"({"duration":null})", fill(CallRecord, "语音", "-", "-", "-"));
    // A text that is not wholly a number gives "-", the same as null or no duration; it is not
    // read as 1.
    richRow("call record: text not a number", WEBRTC_AUDIO, R"({"duration":"1:30"})", fill(CallRecord, "语音", "-", "-", "-"));
}

void BubbleCardsTest::parties()
{
    compareRendered();
}

// Covers the cards about a thing: articles, goods, orders, forms, tickets and so on. The rows
// mainly pin down which key wins, what stands in for a missing one, and when there is too little
// for a card.
void BubbleCardsTest::cards_data()
{
    addColumns();
    // The title decides whether there is a card: summary and URL are dropped without it.
    plainRow("article: no title", ARTICLE, R"({"summary":"s","url":"u"})", "[文章]");
    richRow("article: title only", ARTICLE, R"({"title":"T"})", fill(ArticleHead, "T"));
    richRow("article: all", ARTICLE, R"({"title":"T","summary":"S","url":"http://h/a?x=1&y=2"})",
            fill(ArticleHead, "T") + fill(ArticleSummary, "S") + fill(ArticleUrl, "http://h/a?x=1&amp;y=2"));

    // A link without a title shows its URL after the label, as plain text; a description alone, in
    // the next row, is not enough to be shown.
    plainRow("link: no title, a URL", LINK, R"({"url":"http://h/l"})", "[链接] http://h/l");
    plainRow("link: nothing", LINK, R"({"description":"d"})", "[链接]");
    richRow("link: all", LINK, R"({"title":"T","description":"D","url":"U"})",
            fill(LinkHead, "T") + fill(LinkDescription, "D") + fill(LinkUrl, "U"));

    richRow("goods: name and price", GOODS, R"({"name":"N","price":12.5})", fill(GoodsCard, "N", "12.50"));
    // A price counts only as a JSON number. "12.5" is passed over, and as there is no orderPrice
    // either, the amount is 0.00.
    richRow("goods: price as text, no orderPrice", GOODS, R"({"name":"N","price":"12.5"})", fill(GoodsCard, "N", "0.00"));
    // orderPrice is used because the price is a string, not because it is missing. The name comes
    // from goodsName.
    richRow("goods: orderPrice stands in", GOODS, R"({"goodsName":"N","price":"9","orderPrice":7})",
            fill(GoodsCard, "N", "7.00"));
    richRow("goods: title first, summary line", GOODS, R"({"title":"T","name":"N","summary":"S","price":3})",
            fill(GoodsCard, "T", "3.00") + fill(GreyLine, "S"));
    plainRow("goods: no name", GOODS, R"({"price":3,"description":"d"})", "[商品]");

    // An empty object can be read and merely names no amount, so it shows ¥0.00. The unreadable
    // orders below show "-" instead.
    richRow("order: nothing", ORDER, "{}", fill(OrderCard, "订单信息", "-", "-", "¥0.00"));
    // An empty orderUid counts as missing. Title, status and orderPrice each stand in for the
    // order's own key in the same way.
    richRow("order: uid stands in for an empty orderUid", ORDER,
            R"({"orderUid":"","uid":"U1","title":"T","status":"PAID","orderPrice":5})",
            fill(OrderCard, "T", "U1", "PAID", "¥5.00"));
    // Both keys of each pair are present, so the row fixes their order: orderTitle, orderUid,
    // statusText and totalAmount win.
    richRow("order: own keys first", ORDER,
            R"({"orderTitle":"OT","title":"T","orderUid":"O","uid":"U","statusText":"已付","status":"PAID","totalAmount":25,"orderPrice":5})",
            fill(OrderCard, "OT", "O", "已付", "¥25.00"));
    // Content that cannot be read names no amount, whatever it holds at its top.
    richRow("order: objects nested too deep to read", ORDER, orderNestedTooDeep("{\"a\":", "}"),
            fill(OrderCard, "订单信息", "-", "-", "-"));
    richRow("order: arrays nested too deep to read", ORDER, orderNestedTooDeep("[", "]"),
            fill(OrderCard, "订单信息", "-", "-", "-"));
    richRow("order: a text that is no object", ORDER, "订单已支付", fill(OrderCard, "订单信息", "-", "-", "-"));

    plainRow("left message: nothing, the preview", LEAVE_MSG, R"({"text":"留言预览"})", "留言预览");
    richRow("left message: name only", LEAVE_MSG_SUBMIT, R"({"name":"N"})", fill(LeftMessageCard, "N", ""));
    // 200 letters, well past the limit of 120 that applies to this field.
    const QString content200 = QString(200, QLatin1Char('c'));
    // 120 letters remain, with a zero-width space between neighbours: 119 pairs of letter and
    // space, then the last letter alone. No ellipsis is added here. The missing name shows as "-".
    richRow("left message: content cut at 120", LEAVE_MSG,
            QByteArray(R"({"content":")") + content200.toUtf8() + "\"}",
            fill(LeftMessageCard, "-", QStringLiteral("c\u200B").repeated(119) + QLatin1Char('c')));

    // A quote sent empty (as some clients send a card's) still shows what was typed.
    plainRow("quotation: no quote, what was typed", QUOTATION, R"({"text":"预览","content":"c"})", "c");
    // An empty quote is treated as no quote, even with a sender named, so there is no card with a
    // blank quoted line.
    plainRow("quotation: an empty quote, what was typed", QUOTATION,
             R"({"quotedContent":"","quotedSenderName":"访客002","content":"这个订单已经发货了"})", "这个订单已经发货了");
    plainRow("quotation: no quote nor reply, the preview", QUOTATION, R"({"text":"预览"})", "预览");
    richRow("quotation: reply from the preview", QUOTATION, R"({"quotedContent":"Q","text":"a<b"})",
            fill(QuotationCard, "Q", "a&lt;b"));
    // The quoted sender is not part of the card.
    richRow("quotation: reply", QUOTATION, R"({"quotedContent":"Q","content":"R","quotedSender":"S"})",
            fill(QuotationCard, "Q", "R"));
    // Zero-width spaces let the bubble break a run no line holds; words stay whole.
    richRow("quotation: a long run may break anywhere, a cut ends with an ellipsis", QUOTATION,
            QByteArray(R"({"quotedContent":"ab )") + QByteArray(100, 'x') + R"(","content":"R"})",
            fill(QuotationCard, QStringLiteral("ab ") + QStringLiteral("x\u200B").repeated(77) + QStringLiteral("…"), "R"));

    // The object is written out again without the spaces between its members, while the space
    // inside "x y" is kept. The result is then escaped, which turns each quote into &quot;.
    richRow("form: data object as compact JSON", FORM, R"({"name":"N","formData":{"a": 1, "b": "x y"}})",
            fill(FormHead, "N") + fill(FormData, "{&quot;a&quot;:1,&quot;b&quot;:&quot;x y&quot;}"));
    richRow("form: nothing", PREFORM, "{}", fill(FormHead, "已提交表单"));
    richRow("form: data text", FORM, R"({"formData":"a=1"})", fill(FormHead, "已提交表单") + fill(FormData, "a=1"));
    // Only an object or a text is shown as form data; an array leaves the card with its head
    // alone.
    richRow("form: data an array", FORM, R"({"formData":[1]})", fill(FormHead, "已提交表单"));

    richRow("thread: topic only", THREAD, R"({"topic":"org/1"})", fill(ThreadCard, "org/1", ""));
    richRow("thread: nickname first", THREAD, R"({"topic":"org/1","nickname":"N","preview":"P"})",
            fill(ThreadCard, "N", "P"));
    richRow("thread: nothing", THREAD, "{}", fill(ThreadCard, "会话详情", ""));

    // The ticket number fills its own line and also stands in for the missing title.
    richRow("ticket: number only", TICKET, R"({"ticketNumber":"TK-1"})", fill(TicketCard, "TK-1", "TK-1", "-"));
    richRow("ticket: nothing", TICKET_SUBMIT, "{}", fill(TicketCard, "工单详情", "-", "-"));
    richRow("ticket: all", TICKET, R"({"title":"T","ticketNumber":"N","status":"S"})", fill(TicketCard, "T", "N", "S"));

    richRow("email: no subject", EMAIL, R"({"to":"a@b"})", fill(EmailHead, "a@b", "(无主题)"));
    richRow("email: all", EMAIL, R"({"to":"a@b","subject":"S","content":"C"})",
            fill(EmailHead, "a@b", "S") + fill(EmailContent, "C"));
    richRow("email: nothing", EMAIL, "{}", fill(EmailHead, "-", "(无主题)"));

    // The count is the length of the array, whatever its entries are: a number, an empty object
    // and a string make three.
    richRow("forward: three records, no title", FORWARD, R"({"records":[1,{},"x"]})",
            fill(ForwardHead, "聊天记录") + fill(ForwardCount, "3"));
    richRow("forward: empty records", FORWARD, R"({"title":"T","records":[]})", fill(ForwardHead, "T"));
    // An object in place of the array has no count, even though it has a member.
    richRow("forward: records not an array", FORWARD, R"({"records":{"a":1}})", fill(ForwardHead, "聊天记录"));
}

void BubbleCardsTest::cards()
{
    compareRendered();
}

// Each row gives the lines expected in output.words, joined by line breaks. These are plain text,
// so nothing in them is escaped.
void BubbleCardsTest::wordsAreTheLinesShownWhole_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("words");
    QTest::addColumn<bool>("asRead"); // the card cuts nothing: a reader reads the same lines

    const auto add = [](const char *name, int type, const QByteArray &raw, const QString &words, bool asRead) {
        QTest::newRow(name) << type << raw << words << asRead;
    };
    add("article", ARTICLE, R"({"title":"新品","summary":"夏季上新","url":"https://shop.test/new"})",
        "[文章] 新品\n夏季上新\nhttps://shop.test/new", true);
    add("link", LINK, R"({"title":"退货入口","description":"七天无理由","url":"https://shop.test/return"})",
        "[链接] 退货入口\n七天无理由\nhttps://shop.test/return", true);
    add("goods", GOODS, R"({"name":"保温杯","price":12.5,"description":"316 不锈钢"})",
        "商品卡片\n保温杯\n¥12.50\n316 不锈钢", true);
    add("order", ORDER, R"({"orderTitle":"保温杯 x2","orderUid":"O-9","statusText":"已发货","totalAmount":59})",
        "订单卡片\n保温杯 x2\n订单号: O-9\n状态: 已发货\n金额: ¥59.00", true);
    add("order with nothing: what it shows for each", ORDER, "{}", "订单卡片\n订单信息\n订单号: -\n状态: -\n金额: ¥0.00", true);
    // The \n in the raw string is a JSON escape and becomes a real line break in the content. HTML
    // folds it into a space, so reading the card back would not give the same lines.
    add("left message: its line breaks, which the card folds", LEAVE_MSG,
        R"({"name":"刘女士","content":"地址：文三路\n电话：139"})", "留言\n刘女士\n地址：文三路\n电话：139", false);
    add("form data as an object", FORM, R"({"name":"报名","formData":{"phone":"139"}})",
        "表单\n报名\n{\"phone\":\"139\"}", true);
    add("thread card", THREAD, R"({"nickname":"刘女士","preview":"在吗"})", "会话卡片\n刘女士\n在吗", true);
    // The card keeps an empty second block for the missing preview, while the words leave that
    // line out.
    add("thread card: an empty line reads as nothing", THREAD, R"({"topic":"售后"})", "会话卡片\n售后", false);
    add("ticket", TICKET, R"({"title":"无法登录","ticketNumber":"T-1","status":"处理中"})",
        "工单卡片\n无法登录\n工单号: T-1\n状态: 处理中", true);
    add("e-mail", EMAIL, R"({"to":"a@b.test","subject":"发票","content":"请查收"})", "邮件\n收件人: a@b.test\n发票\n请查收",
        true);
    add("forwarded records", FORWARD, R"({"records":[{},{},{}]})", "合并转发\n聊天记录\n共 3 条消息", true);
    // The card shows the quote above the reply, but the words hold the reply alone.
    add("quotation: its own words, not what it quotes", QUOTATION, R"({"quotedContent":"原来的","content":"回复"})",
        "回复", false);
    add("notice", SYSTEM, R"({"title":"维护通知","content":"今晚八点维护"})", "🔔 维护通知\n今晚八点维护", true);
    add("welcome", WELCOME, R"({"content":"欢迎","faqs":[{"question":"怎么退货"},{"question":"多久发货"}]})",
        "欢迎\n常见问题:\n• 怎么退货\n• 多久发货", true);
    add("transfer with a note", TRANSFER,
        R"({"sender":{"nickname":"小王"},"receiver":{"nickname":"小李"},"note":"VIP"})",
        "【转接】\n转接人: 小王\n接收人: 小李\n备注: VIP", true);
    add("call invitation", INVITE_AUDIO, R"({"callerNickname":"小王","calleeNickname":"刘女士"})",
        "【语音通话邀请】\n小王 → 刘女士", true);
    add("call record", WEBRTC_VIDEO, R"({"callerNickname":"小王","duration":65})", "【视频通话】\n小王 → -\n时长: 01:05",
        true);
    // The words join the label and value of a row with a space. Read back from the HTML, each cell
    // is on its own line and the warning follows a blank one.
    add("sign-in notice: a row of its table a line", NOTICE,
        R"({"type":"LOGIN","content":"新设备","extra":"{\"loginIp\":\"203.0.113.7\"}"})",
        "🔐 登录通知（新设备）\n登录时间 2024-05-01 10:03:04\n登录IP 203.0.113.7\n如果这不是您的操作，请立即修改密码。", false);
    // Ten units past ShownTextUnits, so the words must keep more than that bound and still end
    // with the whole title.
    const QString title = QStringLiteral("长").repeated(BubbleRender::ShownTextUnits + 10);
    add("a title past the bound", LINK, QJsonDocument(QJsonObject{{"title", title}}).toJson(QJsonDocument::Compact),
        QStringLiteral("[链接] ") + title, false);
    // Two characters for each unit of the bound, so the ending .pdf lies far beyond it and is
    // there only if the name is whole.
    const QString name = QStringLiteral("报价").repeated(BubbleRender::ShownTextUnits) + QStringLiteral(".pdf");
    // 1024 bytes are shown as 1.0 KB after the name. As asRead is false, only the words of this
    // row are checked, not the format.
    add("a file's name past the bound", 2,
        QJsonDocument(QJsonObject{{"name", name}, {"size", 1024}}).toJson(QJsonDocument::Compact),
        QStringLiteral("[文件] %1 (1.0 KB)").arg(name), false);
}

// A card's words are the lines it shows, each value whole: one list of lines makes both.
void BubbleCardsTest::wordsAreTheLinesShownWhole()
{
    QFETCH(int, type);
    QFETCH(QByteArray, raw);
    QFETCH(QString, words);
    QFETCH(bool, asRead);
    const BubbleRender::Output output = render(type, raw);
    QCOMPARE(output.words, words);
    // Rows with asRead false have their words checked and nothing else.
    if (asRead) {
        QCOMPARE(output.format, Qt::RichText);
        QCOMPARE(readerText(output.text), words);
    }
}

void BubbleCardsTest::peerTextStaysText_data()
{
    // Every peer value of a rich card set to one hostile text; each must read as typed, and
    // as often as the card shows it.
    QTest::addColumn<int>("type");
    // Names of JSON keys to fill, some with a special form that the test turns into an object, an
    // array or a fixed value.
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<int>("shown");

    // If title and content were equal, the notice would collapse to one plain line. The different
    // content still contains the hostile text, so it is counted twice.
    QTest::newRow("notice") << int(NOTICE) << QStringList{"title", "content-differs"} << 2;
    // The kind is fixed and not hostile, leaving three values shown: content, address and place.
    QTest::newRow("sign-in") << int(NOTICE) << QStringList{"type=LOGIN", "content", "loginIp", "loginLocation"} << 3;
    QTest::newRow("welcome") << int(WELCOME) << QStringList{"content", "faqs"} << 2;
    QTest::newRow("transfer") << int(TRANSFER) << QStringList{"sender", "receiver", "note"} << 3;
    QTest::newRow("invitation") << int(INVITE) << QStringList{"sender", "receiver"} << 2;
    QTest::newRow("call") << int(INVITE_AUDIO) << QStringList{"callerNickname", "calleeNickname"} << 2;
    QTest::newRow("call record") << int(WEBRTC_VIDEO) << QStringList{"callerNickname", "calleeNickname"} << 2;
    QTest::newRow("article") << int(ARTICLE) << QStringList{"title", "summary", "url"} << 3;
    QTest::newRow("link") << int(LINK) << QStringList{"title", "description", "url"} << 3;
    QTest::newRow("goods") << int(GOODS) << QStringList{"name", "description"} << 2;
    QTest::newRow("order") << int(ORDER) << QStringList{"orderTitle", "orderUid", "statusText"} << 3;
    QTest::newRow("left message") << int(LEAVE_MSG) << QStringList{"name", "content"} << 2;
    QTest::newRow("quotation") << int(QUOTATION) << QStringList{"quotedContent", "content"} << 2;
    QTest::newRow("form") << int(FORM) << QStringList{"name", "formData"} << 2;
    QTest::newRow("thread") << int(THREAD) << QStringList{"nickname", "preview"} << 2;
    QTest::newRow("ticket") << int(TICKET) << QStringList{"title", "ticketNumber", "status"} << 3;
    QTest::newRow("email") << int(EMAIL) << QStringList{"to", "subject", "content"} << 3;
    // The record is hostile too, but only the number of records is shown, so the title is the one
    // place where the text appears.
    QTest::newRow("forward") << int(FORWARD) << QStringList{"title", "records"} << 1;
}

// Builds the content from the keys, renders it, and checks the result twice: the markup must not
// contain the text as live tags, and the reader must see it unchanged the expected number of
// times.
void BubbleCardsTest::peerTextStaysText()
{
    QFETCH(int, type);
    QFETCH(QStringList, keys);
    QFETCH(int, shown);
    QJsonObject content;
    QJsonObject extra;
    // Each key gets the shape its card reads: "type=LOGIN" sets a fixed value, sender and receiver
    // become objects with a nickname, faqs and records become arrays, and keys starting with
    // "login" are gathered for extra. The rest are plain strings.
    for (const QString &key : keys) {
        if (key.contains(QLatin1Char('=')))
            content.insert(key.section(QLatin1Char('='), 0, 0), key.section(QLatin1Char('='), 1));
        else if (key == QLatin1String("content-differs"))
            content.insert("content", Hostile + QStringLiteral("!"));
        else if (key == QLatin1String("sender") || key == QLatin1String("receiver"))
            content.insert(key, QJsonObject{{"nickname", Hostile}});
        else if (key == QLatin1String("faqs"))
            content.insert(key, QJsonArray{QJsonObject{{"question", Hostile}}});
        else if (key == QLatin1String("records"))
            content.insert(key, QJsonArray{Hostile});
        else if (key.startsWith(QLatin1String("login")))
            extra.insert(key, Hostile);
        else
            content.insert(key, Hostile);
    }
    // Extra travels as JSON text inside the content, so it is serialised first and inserted as a
    // string.
    if (!extra.isEmpty())
        content.insert("extra", QString::fromUtf8(QJsonDocument(extra).toJson(QJsonDocument::Compact)));
    const BubbleRender::Output output = render(type, QJsonDocument(content).toJson(QJsonDocument::Compact));
    // Checked first because in plain text the tags would rightly appear as typed, and the next
    // check would mean nothing.
    QCOMPARE(output.format, Qt::RichText);
    QVERIFY2(!output.text.contains(QLatin1String("<b>x</b>")), qPrintable(output.text));
    // Zero-width spaces are already removed, so a break inside the text does not hide a match. Too
    // low a count means a value was altered or dropped, too high that one is shown more often than
    // expected.
    QCOMPARE(readerText(output.text).count(Hostile), shown);
}

// Limits are counted in UTF-16 units, in which the emoji takes two. They repeat the renderer's own
// limits and have to follow them.
void BubbleCardsTest::cutsKeepCharactersWhole_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<int>("limit");
    QTest::newRow("article summary") << int(ARTICLE) << QByteArray("summary") << 80;
    QTest::newRow("link description") << int(LINK) << QByteArray("description") << 80;
    QTest::newRow("goods description") << int(GOODS) << QByteArray("description") << 80;
    QTest::newRow("quoted text") << int(QUOTATION) << QByteArray("quotedContent") << 80;
    QTest::newRow("thread preview") << int(THREAD) << QByteArray("preview") << 80;
    QTest::newRow("e-mail content") << int(EMAIL) << QByteArray("content") << 100;
    QTest::newRow("left message") << int(LEAVE_MSG) << QByteArray("content") << 120;
    QTest::newRow("form data") << int(FORM) << QByteArray("formData") << 120;
}

// Tries the cut at two places. With a limit of 80, 79 letters leave room for only half of the
// emoji, which must then go entirely; 78 letters leave room for all of it.
void BubbleCardsTest::cutsKeepCharactersWhole()
{
    QFETCH(int, type);
    QFETCH(QByteArray, key);
    QFETCH(int, limit);
    // Title keys every card needs to be a card; the cut field ends in an emoji across the limit.
    QJsonObject content{{"title", "T"}, {"name", "N"}};
    const QString before = QString(limit - 1, QLatin1Char('a'));
    // The letters fill all but the last unit before the limit, so a cut made purely by length
    // would leave the first half of a surrogate pair.
    content.insert(QString::fromLatin1(key), ZvTest::samples::emojiAt(limit - 1, QStringLiteral("a"), QStringLiteral("tail")));
    QString shown = readerText(render(type, QJsonDocument(content).toJson(QJsonDocument::Compact)).text);
    QVERIFY2(shown.contains(before), qPrintable(shown));
    // Half a pair can show up in two ways: as the replacement character after conversion, or as
    // invalid UTF-16 left in the string.
    QVERIFY2(!shown.contains(QChar(0xFFFD)) && shown.isValidUtf16(), qPrintable(shown));
    QVERIFY(!shown.contains(QStringLiteral("😀")));

    // One unit more and the whole emoji fits.
    content.insert(QString::fromLatin1(key), ZvTest::samples::emojiAt(limit - 2, QStringLiteral("a"), QStringLiteral("tail")));
    shown = readerText(render(type, QJsonDocument(content).toJson(QJsonDocument::Compact)).text);
    // 78 letters and two units make exactly 80: the emoji must stay, and the text right after it
    // must not.
    QVERIFY2(shown.contains(QString(limit - 2, QLatin1Char('a')) + QStringLiteral("😀")), qPrintable(shown));
    QVERIFY(!shown.contains(QStringLiteral("tail")));
}

// Runs the shared samples through the renderer, then checks that the samples themselves cover the
// range of types.
void BubbleCardsTest::everySampleRendersInItsFormat()
{
    QSet<int> types;
    for (const ZvTest::MessageSample &sample : ZvTest::messageSamples()) {
        types.insert(sample.type);
        const BubbleRender::Output output = BubbleRender::render(*ZvTest::sampleMessage(sample, Created));
        const QString name = ZvTest::sampleTypeName(sample.type);
        QVERIFY2(!output.text.trimmed().isEmpty(), qPrintable(name));
        QVERIFY2(output.format == sample.format, qPrintable(name + ": " + output.text));
        // Markup with no visible text would pass the first check, so a rich result is read back as
        // well.
        if (output.format == Qt::RichText)
            QVERIFY2(!readerText(output.text).trimmed().isEmpty(), qPrintable(name));
    }
    // A type added to the enum without a sample fails here with its number, so new types cannot go
    // unrendered by this test.
    for (int type = 0; type < Message::MessageTypeCount; ++type)
        QVERIFY2(types.contains(type), qPrintable(QString::number(type)));
    // A number outside the enum must be among the samples too, so that the checks in the loop also
    // hold for a type the client does not know.
    QVERIFY(types.contains(ZvTest::SampleOutOfRangeType));
}

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included below for the slots to be found.
QTEST_MAIN(BubbleCardsTest)
#include "tst_bubble_cards.moc"
