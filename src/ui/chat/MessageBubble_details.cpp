// Goods and order details opened from a card's click. Each lives apart from the bubble, owned by
// its window with its own copy of the card's object, so it stays open while the view drops the
// bubble; the chat page closes it on the writer's recall and when the signed-in user changes.
#include "ui/chat/MessageBubble.h"

#include "ui/chat/BubbleRender.h"
#include "ui/chat/GoodsDetailDialog.h"
#include "ui/chat/MessageWindows.h"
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
        dialog = new GoodsDetailDialog(object, window());
    else if (m_message->type == MessageType::ORDER)
        dialog = new OrderDetailDialog(object, window());
    else
        return;
    MessageWindows::mark(dialog, m_message);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}
