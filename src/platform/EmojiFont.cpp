/*
 * Reports which of the listed colour emoji families are installed, keeping the order of the
 * candidates, so the first entry is the preferred one; empty when none is found.
 */
#include "platform/EmojiFont.h"

#include <QFontDatabase>

namespace Zorvanta::Platform {

QStringList colourEmojiFamilies()
{
    static const QStringList candidates = {QStringLiteral("Apple Color Emoji"), QStringLiteral("Noto Color Emoji"),
                                           QStringLiteral("Segoe UI Emoji"), QStringLiteral("Twemoji")};
    QStringList installed;
    for (const QString &family : candidates) {
        if (QFontDatabase::hasFamily(family))
            installed << family;
    }
    return installed;
}

} // namespace Zorvanta::Platform
