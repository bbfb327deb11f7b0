// Business cards: articles, links, goods, orders, left messages, quotations, forms, thread
// cards, tickets, e-mails and forwarded records. Each card is one list of lines, which gives its
// text and its words.
#include "ui/chat/BubbleRender.h"

#include "ui/chat/BubbleCard.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Zorvanta;
using Output = BubbleRender::Output;

namespace {

// The header a card names its kind in.
const QString KindStyle = QStringLiteral("font-size:11px; color:#7B7B7B; margin-bottom:4px;");
const QString TitleStyle = QStringLiteral("font-weight:600; margin-bottom:4px;");
const QString GreyStyle = QStringLiteral("color:#666666;");
const QString GreyLineStyle = QStringLiteral("color:#666666; margin-bottom:4px;");

// Fixed notation with two decimals: 12.5 becomes "12.50", and a large amount does not switch to an
// exponent.
QString money(double amount)
{
    return QString::number(amount, 'f', 2);
}

QString text(const BubbleRender::Input &input, const char *key)
{
    return BubbleRender::readText(input.content, key);
}

} // namespace

// The title decides the form: without one the bubble is only the plain tag, even when a summary or
// an address was sent. With one, the summary and address each get a line only when present, so no
// empty styled line is left.
Output BubbleRender::renderArticle(const Input &input)
{
    const QString title = text(input, "title");
    if (title.isEmpty())
        return plain(QStringLiteral("[文章]"));
    BubbleCard card;
    // The tag goes through text() because it is the program's own, and the title through value()
    // because it needs escaping.
    card.line(TitleStyle).text(QStringLiteral("[文章] ")).value(title);
    const QString summary = text(input, "summary");
    if (!summary.isEmpty())
        card.line(GreyStyle).first(summary, 80);
    const QString url = text(input, "url");
    if (!url.isEmpty())
        card.line(QStringLiteral("margin-top:6px; color:#5B7DA8;")).value(url);
    return card.output();
}

// Without a title the address, if there is one, follows the tag as plain text and any description
// is left out. That text needs no escaping, as finish() treats it as plain and bounds it.
Output BubbleRender::renderLink(const Input &input)
{
    const QString title = text(input, "title");
    const QString url = text(input, "url");
    if (title.isEmpty())
        return plain(url.isEmpty() ? QStringLiteral("[链接]") : QStringLiteral("[链接] ") + url);
    BubbleCard card;
    card.line(TitleStyle).text(QStringLiteral("[链接] ")).value(title);
    const QString description = text(input, "description");
    if (!description.isEmpty())
        card.line(GreyLineStyle).first(description, 80);
    if (!url.isEmpty())
        card.line(QStringLiteral("color:#5B7DA8;")).value(url);
    return card.output();
}

// The name is the first non-empty one of title, name and goodsName, and without it no card is
// built. The price is looked up as price, then orderPrice, then 0, so a price of "12" sent as a
// string is passed over and, with no orderPrice, the card shows "¥0.00".
Output BubbleRender::renderGoods(const Input &input)
{
    const QString name = either(text(input, "title"), text(input, "name"), text(input, "goodsName"));
    if (name.isEmpty())
        return plain(QStringLiteral("[商品]"));
    // A price sent as text is not a price.
    const double price = readNumber(input.content, "price", readNumber(input.content, "orderPrice", 0));
    BubbleCard card;
    card.line(KindStyle).text(QStringLiteral("商品卡片"));
    card.line(TitleStyle).value(name);
    card.line(QStringLiteral("color:#E26D42; font-weight:600; margin-bottom:4px;")).text(QStringLiteral("¥") + money(price));
    const QString description = either(text(input, "description"), text(input, "summary"));
    if (!description.isEmpty())
        card.line(GreyStyle).first(description, 80);
    return card.output();
}

// Each row tries a preferred key and then a second one, and puts a fixed text where both are
// empty, so the card keeps the same rows whatever was sent.
Output BubbleRender::renderOrder(const Input &input)
{
    // An amount nobody sent is not shown: an order that cannot be read has none.
    const QString amount = input.unreadable
        ? QStringLiteral("-")
        : QStringLiteral("¥") + money(readNumber(input.content, "totalAmount", readNumber(input.content, "orderPrice", 0)));
    BubbleCard card;
    card.line(KindStyle).text(QStringLiteral("订单卡片"));
    card.line(TitleStyle).value(either(text(input, "orderTitle"), text(input, "title")), QStringLiteral("订单信息"));
    card.line(GreyLineStyle).text(QStringLiteral("订单号: ")).value(either(text(input, "orderUid"), text(input, "uid")), QStringLiteral("-"));
    card.line(QStringLiteral("color:#4F7F52; margin-bottom:4px;"))
        .text(QStringLiteral("状态: "))
        .value(either(text(input, "statusText"), text(input, "status")), QStringLiteral("-"));
    // The amount is built here from a number or a dash, so it can join its label in text() without
    // escaping.
    card.line(QStringLiteral("color:#E26D42; font-weight:600;")).text(QStringLiteral("金额: ") + amount);
    return card.output();
}

Output BubbleRender::renderLeftMessage(const Input &input)
{
    const QString content = text(input, "content");
    const QString name = text(input, "name");
    // The card needs at least one of the two values; with neither, the preview is shown as plain
    // text.
    if (content.isEmpty() && name.isEmpty())
        return plain(input.preview);
    BubbleCard card;
    card.line(KindStyle).text(QStringLiteral("留言"));
    card.line(TitleStyle).value(name, QStringLiteral("-"));
    // With a name but no content this line is still added as an empty div, which contributes no
    // words.
    card.line(GreyStyle).first(content, 120);
    return card.output();
}

// Without quoted text the reply is an ordinary plain text. With it, the card has the quote above
// and the typed text below.
Output BubbleRender::renderQuotation(const Input &input)
{
    // What was typed shows whatever the quote holds: a client may have sent it empty.
    const QString typed = either(text(input, "content"), input.preview);
    const QString quoted = text(input, "quotedContent");
    if (quoted.isEmpty())
        return plain(typed);
    BubbleCard card;
    // Marking the line as an aside keeps the quote out of the words, so copying or searching this
    // message finds only what was typed.
    card.line(QStringLiteral("color:#7B7B7B; font-size:12px; border-left:3px solid #D9D9D9; "
                             "padding-left:6px; margin-bottom:4px;"))
        .elided(quoted, 80)
        .aside();
    card.line().typed(typed);
    return card.output();
}

// Accepts formData as a string or as a nested object. An object reads as empty text at first and
// is then written out as compact JSON, so {"a": 1} shows as {"a":1}. Any other kind of value
// leaves the data empty, and the card ends after its title.
Output BubbleRender::renderForm(const Input &input)
{
    QString data = text(input, "formData");
    const QJsonValue value = input.content.value(QLatin1String("formData"));
    if (data.isEmpty() && value.isObject())
        data = QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    BubbleCard card;
    card.line(KindStyle).text(QStringLiteral("表单"));
    card.line(TitleStyle).value(text(input, "name"), QStringLiteral("已提交表单"));
    if (!data.isEmpty())
        card.line(QStringLiteral("color:#666666; font-size:12px;")).first(data, 120);
    return card.output();
}

// The title is the nickname, else the topic, else a fixed text. An empty preview still gives a
// line, but one without words.
Output BubbleRender::renderThreadCard(const Input &input)
{
    BubbleCard card;
    card.line(KindStyle).text(QStringLiteral("会话卡片"));
    card.line(TitleStyle).value(either(text(input, "nickname"), text(input, "topic")), QStringLiteral("会话详情"));
    card.line(GreyStyle).first(text(input, "preview"), 80);
    return card.output();
}

Output BubbleRender::renderTicket(const Input &input)
{
    const QString number = text(input, "ticketNumber");
    BubbleCard card;
    card.line(KindStyle).text(QStringLiteral("工单卡片"));
    // The number stands in for a missing title, in which case the card shows it twice: here and in
    // the row below.
    card.line(TitleStyle).value(either(text(input, "title"), number), QStringLiteral("工单详情"));
    card.line(GreyLineStyle).text(QStringLiteral("工单号: ")).value(number, QStringLiteral("-"));
    card.line(QStringLiteral("color:#4F7F52;")).text(QStringLiteral("状态: ")).value(text(input, "status"), QStringLiteral("-"));
    return card.output();
}

// Recipient and subject keep their rows with a substitute when empty, while the content line is
// left out.
Output BubbleRender::renderEmail(const Input &input)
{
    BubbleCard card;
    card.line(KindStyle).text(QStringLiteral("邮件"));
    card.line().text(QStringLiteral("收件人: ")).value(text(input, "to"), QStringLiteral("-"));
    card.line(QStringLiteral("font-weight:600; margin-top:4px;")).value(text(input, "subject"), QStringLiteral("(无主题)"));
    const QString content = text(input, "content");
    if (!content.isEmpty())
        card.line(QStringLiteral("color:#666666; margin-top:4px;")).first(content, 100);
    return card.output();
}

Output BubbleRender::renderForwardedRecords(const Input &input)
{
    BubbleCard card;
    card.line(KindStyle).text(QStringLiteral("合并转发"));
    card.line(QStringLiteral("font-weight:600;")).value(text(input, "title"), QStringLiteral("聊天记录"));
    // A missing key or a value that is not an array gives an empty array, so the count line is
    // skipped. Only the number of records is shown, none of their contents: three records give "共
    // 3 条消息".
    const QJsonArray records = input.content.value(QLatin1String("records")).toArray();
    if (!records.isEmpty())
        card.line(QStringLiteral("color:#666666; margin-top:4px;")).text(QStringLiteral("共 %1 条消息").arg(records.size()));
    return card.output();
}
