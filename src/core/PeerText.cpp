/*
 * Cuts a peer's text to a bounded length or number of lines, adding an ellipsis.
 */
#include "core/PeerText.h"

#include "core/Helpers.h"

namespace Zorvanta {

QString PeerText::bounded(const QString &text)
{
    return Helpers::elideCharacterSafe(text, ShownUnits, QStringLiteral("…"));
}

QString PeerText::excerpt(const QString &text, int units, int lines)
{
    const QString ellipsis = QStringLiteral("…");
    qsizetype end = -1;
    // With lines = 2, "a\nb\nc" stops at the break at index 3 and gives "a\nb…"; a count below 1
    // is taken as 1.
    for (int line = 0; line < qMax(1, lines); ++line) {
        end = text.indexOf(QLatin1Char('\n'), end + 1);
        if (end < 0)
            break;
    }
    // Only white space after the last line allowed is nothing left out.
    if (end >= 0 && end < units && !QStringView(text).mid(end).trimmed().isEmpty())
        return Helpers::leftCharacterSafe(text, int(end)) + ellipsis;
    return Helpers::elideCharacterSafe(text, units, ellipsis);
}

} // namespace Zorvanta
