/*
 * Lays out one order's JSON object as labelled rows, all in the constructor. The window title is
 * picked first because the base class takes it, then the rows are added in the order they are to
 * appear. Several values can come from two keys, and the rule for choosing differs: the window
 * title and the status move on when the text is empty, the rows using own() only when the key is
 * absent.
 */
#include "ui/chat/OrderDetailDialog.h"

namespace Zorvanta {

namespace {

QString headerOf(const QJsonObject &order)
{
    for (const char *key : {"orderTitle", "title"}) {
        // An empty orderTitle does not end the search: with "title" set to "Tea" the window is
        // headed "Tea", while the 商品标题 row, which asks own(), stays empty.
        const QString title = DetailDialogBase::text(order, key);
        if (!title.isEmpty())
            return title;
    }
    return QStringLiteral("订单详情");
}

} // namespace

OrderDetailDialog::OrderDetailDialog(const QJsonObject &order, QWidget *parent)
    : DetailDialogBase(headerOf(order), parent)
{
    // The order's own key wins when present, even empty; the generic key only stands in.
    const auto own = [&order](const char *orderKey, const char *genericKey) {
        return present(order, orderKey) ? orderKey : genericKey;
    };

    addCopyableRow(QStringLiteral("订单UID"), text(order, own("orderUid", "uid")));
    addPlainRow(QStringLiteral("店铺业务UID"), text(order, "shopUid"));
    addPlainRow(QStringLiteral("访客业务UID"), text(order, "visitorUid"));
    const QString statusText = text(order, "statusText");
    addPlainRow(QStringLiteral("状态"), statusText.isEmpty() ? text(order, "status") : statusText);
    addPlainRow(QStringLiteral("下单时间"), text(order, "time"));
    addPlainRow(QStringLiteral("支付方式"), text(order, "paymentMethod"));
    QString total;
    // Presence decides, not the amount itself; with neither key the row is given an empty string.
    if (present(order, "totalAmount"))
        total = money(valueOf(order, "totalAmount"));
    else if (present(order, "amount"))
        total = money(valueOf(order, "amount"));
    addPlainRow(QStringLiteral("订单总额"), total);
    addPlainRow(QStringLiteral("商品标题"), text(order, own("orderTitle", "title")));
    addPlainRow(QStringLiteral("商品图片"), text(order, own("orderImage", "image")));
    addPlainRow(QStringLiteral("商品链接"), text(order, own("orderUrl", "url")));
    addPlainRow(QStringLiteral("navigateToPath"), text(order, "navigateToPath"));
    addTagRow(QStringLiteral("商品标签"), tags(valueOf(order, own("orderTagList", "tagList"))));
    addPlainRow(QStringLiteral("商品描述"), text(order, own("orderDescription", "description")));
    const QJsonObject shipping = valueOf(order, "shippingAddress").toObject();
    // With no address the three parts are empty and join to two spaces, which trimmed() reduces to
    // an empty string.
    const QString receiver = QStringList{text(shipping, "name"), text(shipping, "phone"), text(shipping, "address")}
                                 .join(QLatin1Char(' '))
                                 .trimmed();
    addPlainRow(QStringLiteral("收货信息"), receiver);
    addExtraRow(QStringLiteral("扩展信息"), text(order, "extra"));
}

} // namespace Zorvanta
