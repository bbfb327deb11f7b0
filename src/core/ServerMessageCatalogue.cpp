/*
 * Finds the text for a message key in a given language, from two groups of "key|text" rows. The
 * first lookup in a group turns its rows into one map per language, kept for the life of the
 * program and only read after that. lookup() tries the common group first and the message labels
 * second, within the same language's slot.
 */
#include "core/ServerMessageCatalogue.h"

#include <QMap>

namespace Zorvanta {

namespace {

using TextMap = QMap<QString, QString>;

// Slot of a language's table: Korean and unknown values share the zh_CN slot.
int tableIndex(Language language)
{
    switch (language) {
    case TraditionalChinese: return 1;
    case English: return 2;
    case Japanese: return 3;
    default: return 0;
    }
}

// The order must mirror tableIndex(): slot 2 is English in both, and a mismatch would answer in
// another language.
constexpr Language kTableLanguages[4] = {SimplifiedChinese, TraditionalChinese, English, Japanese};

TextMap buildMap(const ServerMessageCatalogue::Rows &rows)
{
    TextMap map;
    for (int i = 0; i < rows.count; ++i) {
        const QString row = QString::fromUtf8(rows.rows[i]);
        // Only the first bar splits a row: "a|b|c" gives the key "a" and the text "b|c". A row
        // with no bar, or with nothing before it, is skipped.
        const qsizetype bar = row.indexOf(QLatin1Char('|'));
        if (bar <= 0)
            continue;
        // A repeated key keeps its later text.
        map.insert(row.left(bar), row.mid(bar + 1));
    }
    return map;
}

struct GroupMaps {
    TextMap maps[4];
};

GroupMaps buildGroup(ServerMessageCatalogue::Group group)
{
    GroupMaps result;
    for (int i = 0; i < 4; ++i)
        result.maps[i] = buildMap(ServerMessageCatalogue::rows(group, kTableLanguages[i]));
    return result;
}

const GroupMaps &groupMaps(ServerMessageCatalogue::Group group)
{
    if (group == ServerMessageCatalogue::Common) {
        // A function-local static is built once, on first use, even when several threads arrive
        // together.
        static const GroupMaps common = buildGroup(ServerMessageCatalogue::Common);
        return common;
    }
    static const GroupMaps labels = buildGroup(ServerMessageCatalogue::MessageLabels);
    return labels;
}

QString findIn(ServerMessageCatalogue::Group group, Language language, const QString &key)
{
    const TextMap &map = groupMaps(group).maps[tableIndex(language)];
    const auto it = map.constFind(key);
    return it == map.constEnd() ? QString() : it.value();
}

} // namespace

ServerMessageCatalogue::Rows ServerMessageCatalogue::rows(Group group, Language language)
{
    const Tables tables = group == Common ? commonTables() : messageLabelTables();
    switch (language) {
    case TraditionalChinese: return tables.zhTW;
    case English: return tables.en;
    case Japanese: return tables.ja;
    default: return tables.zhCN;
    }
}

QString ServerMessageCatalogue::lookup(Language language, const QString &key)
{
    // An empty common text counts as missing, so the labels are tried then too. A key found in
    // neither gives an empty string, with no fallback to another language.
    const QString common = findIn(Common, language, key);
    if (!common.isEmpty())
        return common;
    return findIn(MessageLabels, language, key);
}

} // namespace Zorvanta
