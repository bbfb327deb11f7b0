#include "ui/chat/ChatInputEdit.h"

#include "platform/EmojiFont.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTextCharFormat>
#include <QTextCursor>

namespace {

// Marks the characters inserted as emoji, whatever fonts this machine has for them.
constexpr int EmojiMark = QTextFormat::UserProperty + 1;

} // namespace

ChatInputEdit::ChatInputEdit(QWidget *parent)
    : QTextEdit(parent)
{
    // A click, an arrow key or End behind an emoji, or an undo that brings one back.
    connect(this, &QTextEdit::cursorPositionChanged, this, [this] { leaveEmojiFormat(false); });
}

bool ChatInputEdit::isEmojiFormat(const QTextCharFormat &format)
{
    return format.boolProperty(EmojiMark);
}

void ChatInputEdit::insertEmoji(const QString &emoji)
{
    // Text fonts here carry plain outline emoji that would win over the colour ones, and the
    // colour fonts carry digits and spaces of their own: only the emoji gets them.
    QTextCharFormat format;
    const QStringList colourFamilies = Zorvanta::Platform::colourEmojiFamilies();
    if (!colourFamilies.isEmpty())
        format.setFontFamilies(colourFamilies);
    format.setProperty(EmojiMark, true);
    QTextCursor cursor = textCursor();
    cursor.insertText(emoji, format);
    setTextCursor(cursor);
    leaveEmojiFormat(false);
}

void ChatInputEdit::setInputText(const QString &text)
{
    // The whole new text takes the cursor's format (a selection's, an emoji's) unless it is reset.
    QTextCursor cursor = textCursor();
    cursor.clearSelection();
    cursor.setCharFormat(QTextCharFormat());
    setTextCursor(cursor);
    setPlainText(text);
}

void ChatInputEdit::appendInputText(const QString &text)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text, QTextCharFormat());
}

void ChatInputEdit::keyPressEvent(QKeyEvent *event)
{
    const QString typed = event->text();
    if (!typed.isEmpty() && (typed.at(0).isPrint() || typed.at(0) == QLatin1Char('\t')))
        leaveEmojiFormat(true);
    QTextEdit::keyPressEvent(event);
}

void ChatInputEdit::inputMethodEvent(QInputMethodEvent *event)
{
    if (!event->commitString().isEmpty() || !event->preeditString().isEmpty())
        leaveEmojiFormat(true);
    QTextEdit::inputMethodEvent(event);
}

void ChatInputEdit::insertFromMimeData(const QMimeData *source)
{
    leaveEmojiFormat(true);
    QTextEdit::insertFromMimeData(source);
}

void ChatInputEdit::leaveEmojiFormat(bool replacingSelection)
{
    QTextCursor cursor = textCursor();
    if (!isEmojiFormat(cursor.charFormat()))
        return;
    if (cursor.hasSelection()) {
        // Kept while it is only selected: the format would be laid on the selection.
        if (!replacingSelection)
            return;
        cursor.removeSelectedText();
        setTextCursor(cursor);
    }
    setCurrentCharFormat(QTextCharFormat());
}
