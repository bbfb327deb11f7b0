/*
 * Builds a fixed table of rows on the first call of messageSamples() and turns single rows into
 * message objects in sampleMessage(). Small helpers shape the JSON that recurs: plain text, the
 * two parties of a transfer or a call, and objects nested as strings. Many rows are deliberately
 * awkward, with markup in names, missing keys, unclosed tags or an emoji placed across a likely
 * cut. The expected text format stays in the row and is not copied into the message, so a check
 * needs the row and the message side by side.
 */
#pragma once

// One sample message for every message type, 0 to 101, and one value outside that range: the
// content a peer might send, who sends it, and the text format the bubble gives it. The
// gallery draws them; a smoke test renders each. Header-only, so fixtures that link no model
// library stay free of it.

#include "core/Message.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace ZvTest {

// The table fills the fields by position, so a field added or moved here shifts the values of the
// rows; a new one belongs at the end, with a default.
struct MessageSample
{
    // A plain int rather than the enum, so that a row can also hold a value outside the known
    // types.
    int type = 0;
    QJsonObject content;
    // Sent by the signed-in user (sampleUserUid); otherwise by `sender`.
    bool own = false;
    // Left empty in the rows with own set, where sampleMessage() does not read it.
    QString sender;
    Qt::TextFormat format = Qt::PlainText;
};

// Paths the gallery serves from its local peer, relative to the API base.
inline QString sampleAvatarPath() { return QStringLiteral("gallery/sample-avatar.png"); }
inline QString samplePicturePath() { return QStringLiteral("gallery/sample-picture.png"); }
// Differs from the "peer-<type>" ids that sampleMessage() gives the other rows, so the uid alone
// tells own messages from received ones.
inline QString sampleUserUid() { return QStringLiteral("me-0001"); }
// Beyond the known types: rendered as text.
constexpr int SampleOutOfRangeType = 150;

// "<name> (<value>)" for file names and row titles; the value outside the range reads "OUT_OF_RANGE".
inline QString sampleTypeName(int type)
{
    // The range is checked before the cast, so typeToString() is reached only with values from 0
    // to MessageTypeCount - 1.
    if (type < 0 || type >= Zorvanta::Message::MessageTypeCount)
        return QStringLiteral("OUT_OF_RANGE");
    return Zorvanta::Message::typeToString(Zorvanta::MessageType(type));
}

namespace samples {

// Text whose unit `at` (counted from 0) is the high half of an emoji, so a cut at `at + 1`
// units would split the pair.
inline QString emojiAt(int at, const QString &fill, const QString &tail)
{
    QString text;
    // Whole copies of the fill are added until the text is long enough, then cut to exactly `at`
    // units. With at = 79 and a fill of four units, 20 copies make 80 and one unit goes. The fill
    // must not be empty, or the loop would not end.
    while (text.size() < at)
        text += fill;
    text.truncate(at);
    // The emoji takes two UTF-16 units. After 79 units of fill its halves sit at 79 and 80, so
    // keeping the first 80 units would leave a lone high half at the end.
    return text + QStringLiteral("😀") + tail;
}

inline QJsonObject text(const QString &words)
{
    return QJsonObject{{"text", words}};
}

// Good questions mixed with a bare string, one holding markup and one that is empty. The last two
// entries say in Chinese that the sixth and the seventh question are not shown, and that count
// includes the bad entries, so adding or removing one before them makes their wording wrong.
inline QJsonArray faqs()
{
    return QJsonArray{QJsonObject{{"question", "如何修改收货地址？"}},
                      QJsonObject{{"question", "多久可以发货？"}},
                      QStringLiteral("not an object"),
                      QJsonObject{{"question", "<b>x</b> 支持哪些支付方式？"}},
                      QJsonObject{{"question", ""}},
                      QJsonObject{{"question", "第六个问题不显示"}},
                      QJsonObject{{"question", "第七个问题不显示"}}};
}

// A null name leaves its key out altogether, while an empty but non-null one would still add an
// object with a blank nickname. Rows 74 and 75 pass QString() to get an object with only one side.
inline QJsonObject party(const QString &sender, const QString &receiver)
{
    QJsonObject object;
    if (!sender.isNull())
        object.insert("sender", QJsonObject{{"nickname", sender}});
    if (!receiver.isNull())
        object.insert("receiver", QJsonObject{{"nickname", receiver}});
    return object;
}

// Both keys are put in each time; unlike party(), a null name does not drop its key.
inline QJsonObject call(const QString &caller, const QString &callee)
{
    return QJsonObject{{"callerNickname", caller}, {"calleeNickname", callee}};
}

// Serves two levels: the "extra" strings of rows 7 and 26, and the whole content in
// sampleMessage(). The inner JSON of those rows is therefore escaped a second time, and a reader
// has to parse twice to reach it.
inline QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace samples

// The row at index n has type n for 0 to 101, and the value outside the range comes last, at index
// 102. The list is a function-local static, so the reference stays valid between calls and each
// caller sees the same rows.
inline const QList<MessageSample> &messageSamples()
{
    using namespace samples;
    const QString agent = QStringLiteral("客服小王");
    // Used as a nickname, a sender name and part of a product name. A bubble that fails to escape
    // such a field in rich text would show a bold x instead of the tag.
    const QString markup = QStringLiteral("<b>x</b>");
    const Qt::TextFormat P = Qt::PlainText;
    const Qt::TextFormat R = Qt::RichText;
    // The words themselves say that the tag is not bold and that the ampersand is not an entity,
    // so a wrong rendering can be seen by eye.
    const QString longText = QStringLiteral(
        "您好！关于您昨天下的订单，我们已经联系了仓库，预计今天下午发出。<b>这不是粗体</b> & 这也不是实体。"
        "如有其他问题，请随时联系我们，我们会在工作时间内尽快回复您。");

    // The lambdas run at once, during this initialisation, so capturing locals by reference is
    // fine. Some values are picked for an edge: the size in row 2 is 2.4 times 1048576, cut to a
    // whole number; row 98 has a numeric duration of 3725, which as seconds is 1:02:05, while row
    // 99 sends "90" as a string. Row 21 never closes its think tag, and row 84 has nothing after
    // it. Rows 32, 37, 56 and 61 place the emoji at 79, 119, 119 and 99, one unit before a round
    // length.
    static const QList<MessageSample> all = {
        {0, text(longText), true, {}, P},
        {1, QJsonObject{{"url", samplePicturePath()}, {"label", "海边.png"}}, false, agent, P},
        {2, QJsonObject{{"name", "季度报告.pdf"}, {"size", 2516582}}, true, {}, P},
        {3, QJsonObject{{"duration", 42}}, true, {}, P},
        {4, QJsonObject{{"duration", 12}}, false, agent, P},
        {5, QJsonObject{{"label", "会议录音.m4a"}}, false, markup, P},
        {6, text("对方正在输入..."), false, agent, P},
        {7, QJsonObject{{"type", "login"}, {"content", "您的账号在新设备登录"},
                        {"extra", compact({{"loginIp", "203.0.113.7"}, {"loginLocation", "上海 <b>x</b>"}})}},
         false, agent, R},
        {8, QJsonObject{}, false, agent, P},
        {9, text("已送达"), false, agent, P},
        {10, text("已读"), false, agent, P},
        {11, text("{\"kind\":\"custom\",\"value\":1}"), false, agent, P},
        {12, QJsonObject{{"content", "您好，欢迎咨询 Zorvanta！"}, {"faqs", faqs()}}, false, agent, R},
        {13, QJsonObject{{"title", "i18n.message.type.recall"}}, false, agent, P},
        {14, QJsonObject{{"position", 3}, {"queueSize", 0}, {"waitSeconds", 0}}, false, agent, P},
        {15, text("排队通知：当前人数较多"), false, agent, P},
        {16, QJsonObject{{"position", 2}, {"queueSize", 8}, {"waitSeconds", 45}}, false, agent, P},
        {17, text("排队超时，请稍后再试"), false, agent, P},
        {18, QJsonObject{{"estimatedWaitTime", "约 2 分钟"}}, false, agent, P},
        {19, text("—— 以下为新消息 ——"), false, agent, P},
        {20, QJsonObject{{"answer", "<think>用户想查订单\n先确认单号</think>\n  您好，请提供订单号，我来帮您查询。  "}},
         false, QStringLiteral("robot"), P},
        {21, QJsonObject{{"answer", "<think>思考没有结束"}}, false, QStringLiteral("robot"), P},
        {22, text("如何申请退货？"), false, agent, P},
        {23, QJsonObject{{"answer", "签收后七天内可在订单页申请无理由退货。"}}, false, QStringLiteral("robot"), P},
        {24, QJsonObject{}, false, agent, P},
        {25, QJsonObject{}, false, agent, P},
        // The transfer inside "extra"; the content object itself names nobody.
        {26, [&] {
             QJsonObject transfer = party(agent, "客服小李");
             transfer.insert("note", "客户咨询退款流程");
             return QJsonObject{{"extra", compact(transfer)}};
         }(),
         false, agent, R},
        {27, [&] { QJsonObject o = party("Alice", QString()); o.insert("note", "已接手"); return o; }(),
         false, agent, R},
        {28, party(markup, "Bob"), false, agent, R},
        {29, party(agent, "技术支持"), false, agent, R},
        {30, party("技术支持", agent), false, agent, R},
        {31, party(agent, "a & b"), false, agent, R},
        {32, QJsonObject{{"title", "七天无理由退货说明"},
                         {"summary", emojiAt(79, "退货政策", "之后的文字不显示")},
                         {"url", "https://help.example.com/articles/return-policy"}},
         false, agent, R},
        {33, QJsonObject{{"title", "订单查询"}, {"description", "输入手机号即可查询最近三个月的订单"},
                         {"url", "https://shop.example.com/orders"}},
         false, agent, R},
        {34, QJsonObject{{"address", "上海市浦东新区世纪大道 100 号"}}, false, agent, P},
        {35, QJsonObject{{"name", markup + " 保温杯 500ml"}, {"price", 129}, {"goodsUid", "G-100"},
                         {"description", "316 不锈钢内胆，12 小时保温，多色可选。"}},
         false, agent, R},
        {36, QJsonObject{{"orderTitle", "保温杯 500ml x2"}, {"orderUid", "O-20240501-0001"},
                         {"statusText", "已发货"}, {"totalAmount", 258}},
         true, {}, R},
        {37, QJsonObject{{"name", "张三"}, {"content", emojiAt(119, "您好，我想咨询一下", "这里之后不显示")}},
         false, agent, R},
        {38, text("[音乐] 夜曲"), false, agent, P},
        {39, text("**名片** 张三 13800000000"), false, agent, P},
        {40, text("客户进入了会话"), false, agent, P},
        {41, text("[贴纸] 🐱"), false, agent, P},
        {42, text("正在处理您的请求"), false, agent, P},
        {43, text("消息预览"), false, agent, P},
        {44, QJsonObject{{"quotedContent", "请问 <b>x</b> 这款还有货吗？"}, {"content", "有的，今天下单明天发货。\n  颜色：白、黑\n  容量：500ml"}},
         true, {}, R},
        {45, text("会话已开始"), false, agent, P},
        {46, text("[窗口抖动]"), false, agent, P},
        {47, text("**粗体** 与 `代码` 按原样显示"), false, agent, P},
        {48, QJsonObject{}, false, agent, P},
        {49, text("猜你想问：如何开发票？"), false, agent, P},
        {50, text("热门问题：退款多久到账？"), false, agent, P},
        {51, text("快捷回复：稍等，我查一下"), true, {}, P},
        {52, text("商品信息已更新"), false, agent, P},
        {53, text("订单状态已更新"), false, agent, P},
        {54, text("投票：您更喜欢哪种颜色？"), false, agent, P},
        {55, QJsonObject{{"name", "售前咨询表单"},
                         {"formData", QJsonObject{{"phone", "13800000000"}, {"need", "批量采购 200 只"}}}},
         false, agent, R},
        {56, QJsonObject{{"formData", emojiAt(119, "表单内容 ", "不显示")}}, false, agent, R},
        {57, QJsonObject{{"content", "已提交留言：请在工作日联系我"}}, false, agent, R},
        {58, QJsonObject{{"topic", "org/agent/1001"}, {"preview", "最后一条消息的预览文字"}}, false, agent, R},
        {59, QJsonObject{{"title", "无法登录"}, {"ticketNumber", "TK-1024"}, {"status", "处理中"}}, false, agent, R},
        {60, QJsonObject{{"ticketNumber", "TK-2048"}}, false, agent, R},
        {61, QJsonObject{{"to", "customer@example.com"}, {"content", emojiAt(99, "邮件正文", "之后不显示")}},
         false, agent, R},
        {62, QJsonObject{{"phoneNumber", "13800000000"}}, false, agent, P},
        {63, QJsonObject{{"emailAddress", "support@example.com"}}, false, agent, P},
        {64, QJsonObject{{"wechatNumber", "zorvanta_help"}}, false, agent, P},
        {65, QJsonObject{{"records", QJsonArray{QJsonObject{}, QJsonObject{}, QJsonObject{}}}}, false, agent, R},
        {66, text("👍"), false, agent, P},
        {67, text("[回放] 通话录音"), false, agent, P},
        {68, text("继续上次的会话"), false, agent, P},
        {69, text("感谢您的评价"), false, agent, P},
        {70, text("评价已取消"), false, agent, P},
        {71, text("会话长时间无消息，已自动关闭"), false, agent, P},
        {72, text("客服已结束会话"), false, agent, P},
        {73, text("访客已离开会话"), false, agent, P},
        {74, party(agent, QString()), false, agent, R},
        {75, party(QString(), "客服小李"), false, agent, R},
        {76, party(agent, "Bob"), false, agent, R},
        {77, party(agent, "Bob"), false, agent, R},
        {78, text("客服小李已退出会话"), false, agent, P},
        {79, party(agent, "客服小李"), false, agent, R},
        {80, QJsonObject{}, false, QStringLiteral("robot"), P},
        {81, QJsonObject{}, false, QStringLiteral("robot"), P},
        {82, QJsonObject{}, false, QStringLiteral("robot"), P},
        {83, QJsonObject{}, false, QStringLiteral("robot"), P},
        {84, QJsonObject{{"answer", "<think>只有思考</think>"}}, false, QStringLiteral("robot"), P},
        {85, QJsonObject{}, false, QStringLiteral("robot"), P},
        {86, QJsonObject{}, false, QStringLiteral("robot"), P},
        {87, QJsonObject{}, false, QStringLiteral("robot"), P},
        {88, call(agent, markup), false, agent, R},
        {89, call(agent, "Bob"), false, agent, R},
        {90, call("Bob", agent), false, agent, R},
        {91, call(agent, "Bob"), false, agent, R},
        {92, call(agent, "Bob"), false, agent, R},
        {93, call(agent, "Bob"), false, agent, R},
        {94, call("Bob", agent), false, agent, R},
        {95, call(agent, "Bob"), false, agent, R},
        {96, call(agent, "Bob"), false, agent, R},
        {97, QJsonObject{}, false, agent, R},
        {98, [&] { QJsonObject o = call(agent, "Bob"); o.insert("duration", 3725); return o; }(), false, agent, R},
        {99, [&] { QJsonObject o = call("Bob", agent); o.insert("duration", "90"); return o; }(), false, agent, R},
        {100, QJsonObject{{"title", "客服回复超时"}, {"content", "客服已超过 5 分钟未回复，请耐心等待"}}, false, agent, R},
        {101, QJsonObject{{"title", "评价已提交"}}, false, agent, P},
        {SampleOutOfRangeType, text("来自新版本的消息类型"), false, agent, P},
    };
    return all;
}

// The sample as a message from the service: its content as the JSON text a peer sends.
inline Zorvanta::MessagePtr sampleMessage(const MessageSample &sample, const QDateTime &createdAt)
{
    // The types in the table do not repeat, so an id made from the type is unique among the
    // samples.
    auto message = Zorvanta::MessagePtr::create(QStringLiteral("sample-%1").arg(sample.type));
    // No range check here, unlike sampleTypeName(): the value 150 is meant to reach the message.
    message->type = Zorvanta::MessageType(sample.type);
    message->status = Zorvanta::MessageStatus::READ;
    message->createdAt = createdAt;
    // Passes serialised text rather than the object, so non-string values such as numbers and
    // arrays go through JSON as well.
    message->setContent(samples::compact(sample.content));
    if (sample.own) {
        message->userUid = sampleUserUid();
    } else {
        // One uid per row, even where rows share a sender name, so two messages from the same
        // agent name still come from different users.
        message->userUid = QStringLiteral("peer-%1").arg(sample.type);
        message->userName = sample.sender;
        message->userAvatar = sampleAvatarPath();
    }
    return message;
}

} // namespace ZvTest
