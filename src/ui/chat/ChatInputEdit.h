#pragma once

#include <QTextEdit>

class QTextCharFormat;

// The chat input. An emoji goes in with the colour emoji fonts; everything else, typed, pasted,
// dropped or put in by the program, is in the input's own font, right after an emoji too: a
// cursor that lands behind one would otherwise take its format for what comes next.
class ChatInputEdit : public QTextEdit
{
    Q_OBJECT

public:
    explicit ChatInputEdit(QWidget *parent = nullptr);

    // At the cursor, replacing any selection.
    void insertEmoji(const QString &emoji);
    // The program's text in place of what the input holds; the empty text clears it.
    void setInputText(const QString &text);
    // The program's text after what the input holds; the emoji before it keep their fonts.
    void appendInputText(const QString &text);

    static bool isEmojiFormat(const QTextCharFormat &format);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    // What is inserted next at the cursor is in the input's own font. Text about to replace a
    // selection would take the format before the selection's end: that selection goes first.
    void leaveEmojiFormat(bool replacingSelection);
};
