// Transfer, invitation and call cards. Until their own renderings are built they show the
// preview text, plain.
#include "ui/chat/BubbleRender.h"

BubbleRender::Output BubbleRender::renderTransfer(const Input &input) { return plain(input.preview); }
BubbleRender::Output BubbleRender::renderInvitation(const Input &input) { return plain(input.preview); }
BubbleRender::Output BubbleRender::renderCallInvitation(const Input &input) { return plain(input.preview); }
BubbleRender::Output BubbleRender::renderCallRecord(const Input &input) { return plain(input.preview); }
