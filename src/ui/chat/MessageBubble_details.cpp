// Goods and order details opened from a card's click.
#include "ui/chat/MessageBubble.h"

#include "ui/chat/BubbleRender.h"
#include "ui/chat/GoodsDetailDialog.h"
#include "ui/chat/OrderDetailDialog.h"

using namespace Zorvanta;

void MessageBubble::showGoodsOrOrderDetail()
{
    if (!m_message)
        return;
    // The object the card was rendered from, so the dialog shows what the bubble showed.
    const QJsonObject object = BubbleRender::contentObject(*m_message);
    if (object.isEmpty())
        return;
    DetailDialogBase *dialog = nullptr;
    if (m_message->type == MessageType::GOODS)
        dialog = new GoodsDetailDialog(object, this);
    else if (m_message->type == MessageType::ORDER)
        dialog = new OrderDetailDialog(object, this);
    else
        return;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}
