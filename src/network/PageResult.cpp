/*
 * Builds a page of messages from the service's JSON object, taking over just the keys that are
 * present, so an absent key keeps its default. It leaves failed at false, so a refusal has to be
 * recognised before this is called.
 */
#include "network/PageResult.h"

#include <QJsonArray>
#include <QVariant>

namespace Zorvanta {

PageResult PageResult::fromJson(const QJsonObject &object)
{
    PageResult page;
    if (object.contains(QLatin1String("content"))) {
        const QJsonArray content = object.value(QLatin1String("content")).toArray();
        for (const QJsonValue &element : content)
            page.content.append(MessagePtr::create(Message::fromJson(element.toObject())));
    }
    if (object.contains(QLatin1String("totalPages")))
        page.totalPages = object.value(QLatin1String("totalPages")).toInt();
    // Read through a variant to keep 64 bits: toInt() would give 0 for a total such as 3000000000.
    if (object.contains(QLatin1String("totalElements")))
        page.totalElements = object.value(QLatin1String("totalElements")).toVariant().toLongLong();
    if (object.contains(QLatin1String("number")))
        page.number = object.value(QLatin1String("number")).toInt();
    if (object.contains(QLatin1String("size")))
        page.size = object.value(QLatin1String("size")).toInt();
    if (object.contains(QLatin1String("hasNext")))
        page.hasNext = object.value(QLatin1String("hasNext")).toBool();
    if (object.contains(QLatin1String("hasPrevious")))
        page.hasPrevious = object.value(QLatin1String("hasPrevious")).toBool();
    return page;
}

} // namespace Zorvanta
