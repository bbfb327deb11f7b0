// Goods and order details opened from a card's click.
#include "ui/chat/MessageBubble.h"

// Placeholder until the detail dialogs are built.
void MessageBubble::showGoodsOrOrderDetail() {}
