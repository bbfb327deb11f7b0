/*
 * Takes the first non-empty value from a member record, read at its top level and in its nested
 * "user" object, and passes it, or "-", through BubbleRender::shownName; absent fields read as
 * empty.
 */
#include "ui/main/MemberDisplayName.h"

#include "ui/chat/BubbleRender.h"

QString memberDisplayName(const QJsonObject &member)
{
    const QJsonObject user = member.value(QLatin1String("user")).toObject();
    const QString candidates[] = {
        member.value(QLatin1String("nickname")).toString(),
        user.value(QLatin1String("nickname")).toString(),
        member.value(QLatin1String("email")).toString(),
        member.value(QLatin1String("mobile")).toString(),
    };
    QString name = QStringLiteral("-");
    for (const QString &candidate : candidates) {
        if (!candidate.isEmpty()) {
            name = candidate;
            break;
        }
    }
    return BubbleRender::shownName(name);
}
