#include "ui/common/StatusLine.h"

#include "ui/common/FittingToolTip.h"

#include <QHelpEvent>
#include <QToolTip>

namespace {

// What the line asks for at most, in average characters.
constexpr int PreferredCharacters = 40;

} // namespace

StatusLine::StatusLine(QWidget *parent)
    : ElidedLabel(parent)
{
    setMaximumLines(Lines);
}

StatusLine::StatusLine(const QString &text, QWidget *parent)
    : StatusLine(parent)
{
    setText(text);
}

QSize StatusLine::sizeHint() const
{
    const QSize whole = ElidedLabel::sizeHint();
    const int cap = fontMetrics().averageCharWidth() * PreferredCharacters + contentsMargins().left()
                    + contentsMargins().right() + 2 * margin();
    if (whole.width() <= cap)
        return whole;
    return QSize(cap, heightForWidth(cap));
}

bool StatusLine::event(QEvent *event)
{
    // Asked for when the pointer rests on the line: the text as it came, wrapped as text.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        auto *help = static_cast<QHelpEvent *>(event);
        if (shownText().remove(QLatin1Char('\n')) != QString(text()).remove(QLatin1Char('\n')))
            QToolTip::showText(help->globalPos(), FittingToolTip::text(text(), screen()), this);
        else
            QToolTip::hideText();
        return true;
    }
    return ElidedLabel::event(event);
}
