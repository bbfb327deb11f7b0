// Notices, recalls, welcome, queue, robot, FAQ and rating texts. Until their own renderings
// are built they show the preview text, plain.
#include "ui/chat/BubbleRender.h"

BubbleRender::Output BubbleRender::renderNotice(const Input &input) { return plain(input.preview); }
BubbleRender::Output BubbleRender::renderRecall(const Input &input) { return plain(input.preview); }
BubbleRender::Output BubbleRender::renderWelcome(const Input &input) { return plain(input.preview); }
BubbleRender::Output BubbleRender::renderQueue(const Input &input) { return plain(input.preview); }
BubbleRender::Output BubbleRender::renderRobotAnswer(const Input &input) { return plain(input.preview); }
BubbleRender::Output BubbleRender::renderFaqAnswer(const Input &input) { return plain(input.preview); }
BubbleRender::Output BubbleRender::renderRating(const Input &input) { return plain(input.preview); }
