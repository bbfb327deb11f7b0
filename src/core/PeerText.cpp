#include "core/PeerText.h"

#include "core/Helpers.h"

namespace Zorvanta {

QString PeerText::bounded(const QString &text)
{
    return Helpers::elideCharacterSafe(text, ShownUnits, QStringLiteral("…"));
}

} // namespace Zorvanta
