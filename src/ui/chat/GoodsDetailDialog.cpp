/*
 * Turns the JSON of one product into a dialog of labelled rows, all added once in the constructor,
 * so the order of the calls is the order of the rows.
 */
#include "ui/chat/GoodsDetailDialog.h"

namespace Zorvanta {

namespace {

// Runs in the constructor's initialiser list, before the base exists, so it can use only the
// base's static helpers.
QString headerOf(const QJsonObject &goods)
{
    const QString title = DetailDialogBase::text(goods, "title");
    return title.isEmpty() ? QStringLiteral("商品详情") : title;
}

} // namespace

GoodsDetailDialog::GoodsDetailDialog(const QJsonObject &goods, QWidget *parent)
    : DetailDialogBase(headerOf(goods), parent)
{
    // A goodsUid sent empty still wins over uid: it names the field the shop filled.
    addCopyableRow(QStringLiteral("业务商品UID"), text(goods, present(goods, "goodsUid") ? "goodsUid" : "uid"));
    addPlainRow(QStringLiteral("店铺业务UID"), text(goods, "shopUid"));
    addPlainRow(QStringLiteral("标题"), text(goods, "title"));
    addPlainRow(QStringLiteral("图片"), text(goods, "image"));
    addPlainRow(QStringLiteral("价格"), present(goods, "price") ? money(valueOf(goods, "price")) : QString());
    // Tested for presence first, so a quantity of 0 shows as "0" while a missing one passes an
    // empty text; a value that is no whole number, such as 2.5, falls back to 0.
    addPlainRow(QStringLiteral("数量"),
                present(goods, "quantity") ? QString::number(valueOf(goods, "quantity").toInteger(0)) : QString());
    addPlainRow(QStringLiteral("链接"), text(goods, "url"));
    addPlainRow(QStringLiteral("navigateToPath"), text(goods, "navigateToPath"));
    addTagRow(QStringLiteral("标签"), tags(valueOf(goods, "tagList")));
    addPlainRow(QStringLiteral("描述"), text(goods, "description"));
    addExtraRow(QStringLiteral("扩展信息"), text(goods, "extra"));
}

} // namespace Zorvanta
