#include "ui/chat/BubbleTextLabel.h"

#include <QTextDocument>
#include <QtMath>

BubbleTextLabel::BubbleTextLabel(QWidget *parent)
    : PeerTextLabel(parent)
{
    // The style sheet's padding counts as a frame, and a framed label with the default indent
    // reserves the width of an "x" more than it draws: the padding alone spaces the text.
    setIndent(0);
}

QSize BubbleTextLabel::sizeHint() const
{
    if (!wordWrap() || text().isEmpty() || !pixmap().isNull())
        return QLabel::sizeHint();
    // Padding, border and margin around the text, whatever the style sheet made of them.
    const int around = width() - contentsRect().width() + 2 * margin();
    const int wide = longestLineWidth() + around;
    return QSize(wide, heightForWidth(wide));
}

int BubbleTextLabel::longestLineWidth() const
{
    if (m_measuredWidth >= 0 && m_measuredText == text() && m_measuredFormat == textFormat()
        && m_measuredFont == font())
        return m_measuredWidth;
    QTextDocument document;
    document.setDefaultFont(font());
    document.setDocumentMargin(0);
    const bool rich = textFormat() == Qt::RichText
        || (textFormat() == Qt::AutoText && Qt::mightBeRichText(text()));
    if (rich)
        document.setHtml(text());
    else
        document.setPlainText(text());
    m_measuredText = text();
    m_measuredFormat = textFormat();
    m_measuredFont = font();
    // Rounded up, and one pixel over: a width a fraction short would wrap the last word.
    m_measuredWidth = qCeil(document.idealWidth()) + 1;
    return m_measuredWidth;
}
