// Business cards: articles, links, goods, orders, left messages, quotations, forms, thread
// cards, tickets, e-mails and forwarded records. Until their own renderings are built they
// show the preview text, plain.
#include "ui/chat/BubbleRender.h"

BubbleRender::Output BubbleRender::renderArticle(const Input &input) { return plain(input.preview); }
BubbleRender::Output BubbleRender::renderLink(const Input &input) { return plain(input.preview); }
BubbleRender::Output BubbleRender::renderGoods(const Input &input) { return plain(input.preview); }
BubbleRender::Output BubbleRender::renderOrder(const Input &input) { return plain(input.preview); }
BubbleRender::Output BubbleRender::renderLeftMessage(const Input &input) { return plain(input.preview); }
BubbleRender::Output BubbleRender::renderQuotation(const Input &input) { return plain(input.preview); }
BubbleRender::Output BubbleRender::renderForm(const Input &input) { return plain(input.preview); }
BubbleRender::Output BubbleRender::renderThreadCard(const Input &input) { return plain(input.preview); }
BubbleRender::Output BubbleRender::renderTicket(const Input &input) { return plain(input.preview); }
BubbleRender::Output BubbleRender::renderEmail(const Input &input) { return plain(input.preview); }
BubbleRender::Output BubbleRender::renderForwardedRecords(const Input &input) { return plain(input.preview); }
