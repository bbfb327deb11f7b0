// Business cards: articles, links, goods, orders, left messages, quotations, forms, thread
// cards, tickets, e-mails and forwarded records. Each template is filled in one pass, so a
// value holding "%2" stays as sent.
#include "ui/chat/BubbleRender.h"

#include "core/Helpers.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Zorvanta;
using Output = BubbleRender::Output;

namespace {

QString escaped(const QString &text)
{
    return BubbleRender::escapedValue(text);
}

// The value bounded and escaped, or a fixed text of the card when the value is empty.
QString escapedOr(const QString &text, const QString &fallback)
{
    return text.isEmpty() ? fallback : escaped(text);
}

// The first units of a peer text, cut, made breakable and then escaped, so no entity is cut
// in half.
QString excerpt(const QString &text, int units)
{
    return BubbleRender::breakable(BubbleRender::firstUnits(text, units)).toHtmlEscaped();
}

// The quoted text: whole lines in the bubble, and "…" where it was cut.
QString quoteExcerpt(const QString &text)
{
    constexpr int QuoteUnits = 80;
    return BubbleRender::breakable(Helpers::elideCharacterSafe(text, QuoteUnits, QStringLiteral("…"))).toHtmlEscaped();
}

QString money(double amount)
{
    return QString::number(amount, 'f', 2);
}

QString text(const BubbleRender::Input &input, const char *key)
{
    return BubbleRender::readText(input.content, key);
}

} // namespace

Output BubbleRender::renderArticle(const Input &input)
{
    const QString title = text(input, "title");
    if (title.isEmpty())
        return plain(QStringLiteral("[文章]"));
    QString card = QStringLiteral("<div style='font-weight:600; margin-bottom:4px;'>[文章] %1</div>").arg(escaped(title));
    const QString summary = text(input, "summary");
    if (!summary.isEmpty())
        card += QStringLiteral("<div style='color:#666666;'>%1</div>").arg(excerpt(summary, 80));
    const QString url = text(input, "url");
    if (!url.isEmpty())
        card += QStringLiteral("<div style='margin-top:6px; color:#5B7DA8;'>%1</div>").arg(escaped(url));
    return rich(card);
}

Output BubbleRender::renderLink(const Input &input)
{
    const QString title = text(input, "title");
    const QString url = text(input, "url");
    if (title.isEmpty())
        return plain(url.isEmpty() ? QStringLiteral("[链接]") : QStringLiteral("[链接] ") + url);
    QString card = QStringLiteral("<div style='font-weight:600; margin-bottom:4px;'>[链接] %1</div>").arg(escaped(title));
    const QString description = text(input, "description");
    if (!description.isEmpty())
        card += QStringLiteral("<div style='color:#666666; margin-bottom:4px;'>%1</div>").arg(excerpt(description, 80));
    if (!url.isEmpty())
        card += QStringLiteral("<div style='color:#5B7DA8;'>%1</div>").arg(escaped(url));
    return rich(card);
}

Output BubbleRender::renderGoods(const Input &input)
{
    const QString name = either(text(input, "title"), text(input, "name"), text(input, "goodsName"));
    if (name.isEmpty())
        return plain(QStringLiteral("[商品]"));
    // A price sent as text is not a price.
    const double price = readNumber(input.content, "price", readNumber(input.content, "orderPrice", 0));
    QString card = QStringLiteral("<div style='font-size:11px; color:#7B7B7B; margin-bottom:4px;'>商品卡片</div>"
                                  "<div style='font-weight:600; margin-bottom:4px;'>%1</div>"
                                  "<div style='color:#E26D42; font-weight:600; margin-bottom:4px;'>¥%2</div>")
                       .arg(escaped(name), money(price));
    const QString description = either(text(input, "description"), text(input, "summary"));
    if (!description.isEmpty())
        card += QStringLiteral("<div style='color:#666666;'>%1</div>").arg(excerpt(description, 80));
    return rich(card);
}

Output BubbleRender::renderOrder(const Input &input)
{
    // An amount nobody sent is not shown: an order that cannot be read has none.
    const QString amount = input.unreadable
        ? QStringLiteral("-")
        : QStringLiteral("¥") + money(readNumber(input.content, "totalAmount", readNumber(input.content, "orderPrice", 0)));
    return rich(QStringLiteral("<div style='font-size:11px; color:#7B7B7B; margin-bottom:4px;'>订单卡片</div>"
                               "<div style='font-weight:600; margin-bottom:4px;'>%1</div>"
                               "<div style='color:#666666; margin-bottom:4px;'>订单号: %2</div>"
                               "<div style='color:#4F7F52; margin-bottom:4px;'>状态: %3</div>"
                               "<div style='color:#E26D42; font-weight:600;'>金额: %4</div>")
                    .arg(escapedOr(either(text(input, "orderTitle"), text(input, "title")), QStringLiteral("订单信息")),
                         escapedOr(either(text(input, "orderUid"), text(input, "uid")), QStringLiteral("-")),
                         escapedOr(either(text(input, "statusText"), text(input, "status")), QStringLiteral("-")),
                         amount));
}

Output BubbleRender::renderLeftMessage(const Input &input)
{
    const QString content = text(input, "content");
    const QString name = text(input, "name");
    if (content.isEmpty() && name.isEmpty())
        return plain(input.preview);
    return rich(QStringLiteral("<div style='font-size:11px; color:#7B7B7B; margin-bottom:4px;'>留言</div>"
                               "<div style='font-weight:600; margin-bottom:4px;'>%1</div>"
                               "<div style='color:#666666;'>%2</div>")
                    .arg(escapedOr(name, QStringLiteral("-")), excerpt(content, 120)));
}

Output BubbleRender::renderQuotation(const Input &input)
{
    // What was typed shows whatever the quote holds: a client may have sent it empty.
    const QString typed = either(text(input, "content"), input.preview);
    const QString quoted = text(input, "quotedContent");
    if (quoted.isEmpty())
        return plain(typed);
    return rich(QStringLiteral("<div style='color:#7B7B7B; font-size:12px; border-left:3px solid #D9D9D9; "
                               "padding-left:6px; margin-bottom:4px;'>%1</div><div>%2</div>")
                    .arg(quoteExcerpt(quoted), typedValue(typed)));
}

Output BubbleRender::renderForm(const Input &input)
{
    QString data = text(input, "formData");
    const QJsonValue value = input.content.value(QLatin1String("formData"));
    if (data.isEmpty() && value.isObject())
        data = QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    QString card = QStringLiteral("<div style='font-size:11px; color:#7B7B7B; margin-bottom:4px;'>表单</div>"
                                  "<div style='font-weight:600; margin-bottom:4px;'>%1</div>")
                       .arg(escapedOr(text(input, "name"), QStringLiteral("已提交表单")));
    if (!data.isEmpty())
        card += QStringLiteral("<div style='color:#666666; font-size:12px;'>%1</div>").arg(excerpt(data, 120));
    return rich(card);
}

Output BubbleRender::renderThreadCard(const Input &input)
{
    return rich(QStringLiteral("<div style='font-size:11px; color:#7B7B7B; margin-bottom:4px;'>会话卡片</div>"
                               "<div style='font-weight:600; margin-bottom:4px;'>%1</div>"
                               "<div style='color:#666666;'>%2</div>")
                    .arg(escapedOr(either(text(input, "nickname"), text(input, "topic")), QStringLiteral("会话详情")),
                         excerpt(text(input, "preview"), 80)));
}

Output BubbleRender::renderTicket(const Input &input)
{
    const QString number = text(input, "ticketNumber");
    return rich(QStringLiteral("<div style='font-size:11px; color:#7B7B7B; margin-bottom:4px;'>工单卡片</div>"
                               "<div style='font-weight:600; margin-bottom:4px;'>%1</div>"
                               "<div style='color:#666666; margin-bottom:4px;'>工单号: %2</div>"
                               "<div style='color:#4F7F52;'>状态: %3</div>")
                    .arg(escapedOr(either(text(input, "title"), number), QStringLiteral("工单详情")),
                         escapedOr(number, QStringLiteral("-")), escapedOr(text(input, "status"), QStringLiteral("-"))));
}

Output BubbleRender::renderEmail(const Input &input)
{
    QString card = QStringLiteral("<div style='font-size:11px; color:#7B7B7B; margin-bottom:4px;'>邮件</div>"
                                  "<div>收件人: %1</div><div style='font-weight:600; margin-top:4px;'>%2</div>")
                       .arg(escapedOr(text(input, "to"), QStringLiteral("-")),
                            escapedOr(text(input, "subject"), QStringLiteral("(无主题)")));
    const QString content = text(input, "content");
    if (!content.isEmpty())
        card += QStringLiteral("<div style='color:#666666; margin-top:4px;'>%1</div>").arg(excerpt(content, 100));
    return rich(card);
}

Output BubbleRender::renderForwardedRecords(const Input &input)
{
    QString card = QStringLiteral("<div style='font-size:11px; color:#7B7B7B; margin-bottom:4px;'>合并转发</div>"
                                  "<div style='font-weight:600;'>%1</div>")
                       .arg(escapedOr(text(input, "title"), QStringLiteral("聊天记录")));
    const QJsonArray records = input.content.value(QLatin1String("records")).toArray();
    if (!records.isEmpty())
        card += QStringLiteral("<div style='color:#666666; margin-top:4px;'>共 %1 条消息</div>").arg(records.size());
    return rich(card);
}
