#pragma once

#include "ui/chat/BubbleRender.h"

#include <QString>
#include <QStringList>

// A card built from one list of lines, which gives both its rich text and its words: each line is
// a <div> of the text and a line of the words. A peer's value is escaped and cut in the text as
// the card shows it, and whole in the words, so what is copied or searched is what the card shows.
class BubbleCard
{
public:
    // Starts a line: a <div>, with the style when there is one.
    BubbleCard &line(const QString &style = QString());
    // The program's own text (a kind, a label, a number it wrote): placed as it is.
    BubbleCard &text(const QString &text);
    // A peer's value, bounded like every peer text; the program's fallback where it is empty.
    BubbleCard &value(const QString &value, const QString &fallback = QString());
    // A peer's value of which the card shows the first `units` units, nothing appended.
    BubbleCard &first(const QString &value, int units);
    // A peer's value of which the card shows the first `units` units, then "…".
    BubbleCard &elided(const QString &value, int units);
    // A peer's typed text: the card keeps its line breaks and runs of spaces.
    BubbleCard &typed(const QString &value);
    // The line shows another message's words (what a reply quotes): they are not the card's.
    BubbleCard &aside();
    // A block the caller marked up itself, and the lines it reads as.
    BubbleCard &block(const QString &html, const QString &words);

    BubbleRender::Output output();

private:
    void endLine();

    QString m_html;
    QStringList m_words;
    bool m_inLine = false;
    QString m_style;
    QString m_lineHtml;
    QString m_lineWords;
    bool m_aside = false;
};
