// The goods and order detail dialogs over a full and an empty object. They keep their light
// look in the dark theme, so both PNGs of a dialog should match.
#include "tests/tools/chat_gallery/ChatGallery.h"

#include "ui/chat/GoodsDetailDialog.h"
#include "ui/chat/OrderDetailDialog.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Zorvanta;

namespace {

QJsonObject fullGoods()
{
    return QJsonDocument::fromJson(R"({
        "title": "<b>x</b> 保温杯 500ml", "goodsUid": "G-20240501-0000000000000000000000000001",
        "shopUid": "S-001", "image": "https://shop.example.com/images/cup-500ml.png",
        "price": 129, "quantity": 2, "url": "https://shop.example.com/goods/100",
        "navigateToPath": "/pages/goods/detail?id=100",
        "tagList": ["热销", "包邮", "a & b", "七天无理由退货", "限时优惠"],
        "description": "316 不锈钢内胆，12 小时保温，多色可选。送礼自用皆宜，下单后 48 小时内发货。",
        "extra": "{\"sku\":\"CUP-500-BLUE\",\"warehouse\":{\"city\":\"上海\",\"stock\":42}}"
    })").object();
}

QJsonObject fullOrder()
{
    return QJsonDocument::fromJson(R"({
        "orderTitle": "保温杯 500ml x2", "orderUid": "O-20240501-0001", "shopUid": "S-001",
        "visitorUid": "V-7788", "statusText": "已发货", "time": "2024-05-01 10:24:00",
        "paymentMethod": "微信支付", "totalAmount": 258, "orderImage": "https://shop.example.com/images/cup.png",
        "orderUrl": "https://shop.example.com/orders/1", "navigateToPath": "/pages/order/detail?id=1",
        "orderTagList": ["加急", "顺丰"], "orderDescription": "蓝色两只，礼盒包装",
        "shippingAddress": {"name": "张三", "phone": "", "address": "北京市朝阳区建国路 1 号"},
        "extra": "备注：请工作日送达"
    })").object();
}

// A peer's card with a 1 MB title and description, an unbroken uid, a flood of tags and deep
// JSON nests as its extra: the dialog shows what a bubble would, and the form scrolls.
QJsonObject hugeGoods()
{
    const QString words = QStringLiteral("保温杯 500ml 316 不锈钢内胆 ");
    QJsonArray tags;
    for (int i = 0; i < 2000; ++i)
        tags.append(QStringLiteral("标签%1").arg(i));
    const QString nest = QStringLiteral("[").repeated(1000) + QStringLiteral("]").repeated(1000);
    const QString nests = QStringLiteral("[") + QStringList(30, nest).join(QLatin1Char(',')) + QStringLiteral("]");
    return QJsonObject{{"title", words.repeated((1 << 20) / words.size())},
                       {"goodsUid", QStringLiteral("9").repeated(400)},
                       {"description", QStringLiteral("W").repeated(1 << 20)},
                       {"tagList", tags},
                       {"extra", nests},
                       {"price", 129}};
}

bool renderDetails(const ChatGallery::Context &context)
{
    bool ok = true;
    {
        GoodsDetailDialog dialog(fullGoods(), nullptr);
        ok &= context.save(&dialog, QStringLiteral("goods_detail_full"));
    }
    {
        GoodsDetailDialog dialog(QJsonObject{{"uid", "g-1"}}, nullptr);
        ok &= context.save(&dialog, QStringLiteral("goods_detail_empty"));
    }
    {
        OrderDetailDialog dialog(fullOrder(), nullptr);
        ok &= context.save(&dialog, QStringLiteral("order_detail_full"));
    }
    {
        OrderDetailDialog dialog(QJsonObject{}, nullptr);
        ok &= context.save(&dialog, QStringLiteral("order_detail_empty"));
    }
    {
        GoodsDetailDialog dialog(hugeGoods(), nullptr);
        ok &= context.save(&dialog, QStringLiteral("goods_detail_huge"));
    }
    return ok;
}

} // namespace

ZV_GALLERY_SECTION("details", renderDetails);
