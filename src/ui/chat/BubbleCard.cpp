/*
 * Collects a card's HTML and its words side by side. A line's content gathers in pending buffers,
 * which endLine() moves into the card when the next line or block starts or when output() is
 * called. Callers therefore open a line first, chain its parts, and finish with output().
 */
#include "ui/chat/BubbleCard.h"

#include "core/Helpers.h"

BubbleCard &BubbleCard::line(const QString &style)
{
    endLine();
    m_inLine = true;
    m_style = style;
    return *this;
}

BubbleCard &BubbleCard::text(const QString &text)
{
    // Nothing is escaped here, so a peer's value must go through one of the other methods.
    m_lineHtml += text;
    m_lineWords += text;
    return *this;
}

BubbleCard &BubbleCard::value(const QString &value, const QString &fallback)
{
    if (value.isEmpty())
        return text(fallback);
    m_lineHtml += BubbleRender::escapedValue(value);
    m_lineWords += value;
    return *this;
}

BubbleCard &BubbleCard::first(const QString &value, int units)
{
    // The cut comes first and the escaping last, so the units count the value's own characters,
    // not break marks or entities.
    m_lineHtml += BubbleRender::breakable(BubbleRender::firstUnits(value, units)).toHtmlEscaped();
    m_lineWords += value;
    return *this;
}

BubbleCard &BubbleCard::elided(const QString &value, int units)
{
    m_lineHtml +=
        BubbleRender::breakable(Zorvanta::Helpers::elideCharacterSafe(value, units, QStringLiteral("…"))).toHtmlEscaped();
    m_lineWords += value;
    return *this;
}

BubbleCard &BubbleCard::typed(const QString &value)
{
    m_lineHtml += BubbleRender::typedValue(value);
    m_lineWords += value;
    return *this;
}

BubbleCard &BubbleCard::aside()
{
    m_aside = true;
    return *this;
}

BubbleCard &BubbleCard::block(const QString &html, const QString &words)
{
    endLine();
    m_html += html;
    if (!words.isEmpty())
        m_words << words;
    return *this;
}

BubbleRender::Output BubbleCard::output()
{
    endLine();
    return BubbleRender::rich(m_html, m_words.join(QLatin1Char('\n')));
}

void BubbleCard::endLine()
{
    // Without this check, a block or the first line would put an empty div in front of itself.
    if (!m_inLine)
        return;
    m_html += m_style.isEmpty() ? QStringLiteral("<div>") : QStringLiteral("<div style='%1'>").arg(m_style);
    m_html += m_lineHtml;
    m_html += QLatin1String("</div>");
    // An empty line shows as space, and reads as nothing.
    if (!m_aside && !m_lineWords.isEmpty())
        m_words << m_lineWords;
    // The style and the aside mark belong to one line, so they are cleared with the buffers.
    m_inLine = false;
    m_aside = false;
    m_style.clear();
    m_lineHtml.clear();
    m_lineWords.clear();
}
