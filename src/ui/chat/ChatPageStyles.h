#pragma once

#include <QColor>
#include <QString>

// The chat page's style sheets for the light or the dark theme: built once at construction and
// again on every theme change.
namespace ChatPageStyles {

QString splitterHandle(bool dark);
QString threadPanel(bool dark);
// The thread list as built, without scroll-bar rules ...
QString threadList(bool dark);
// ... and as re-styled on a theme change, with them.
QString restyledThreadList(bool dark);
QString searchEdit(bool dark);
QString chatHeader(bool dark);
QString headerTitle(bool dark);
QString chatScrollArea(bool dark);
QString messagesContainer(bool dark);
QString emptyState(bool dark);
QString inputSplitter(bool dark);
QString inputArea(bool dark);
QString inputEdit(bool dark);
QString sendButton(bool dark);
// The bar above the input that names the message being replied to: its ground, text and "×".
QString quoteBar(bool dark);
QString quoteText(bool dark);
QString quoteCloseButton(bool dark);
QString iconButton(int radius, bool dark);
// What the header and the input area are drawn on; their icons are made to stand out from it.
QColor panelGround(bool dark);

} // namespace ChatPageStyles
