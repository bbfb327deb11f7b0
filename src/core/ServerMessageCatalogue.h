#pragma once

#include "core/I18nManager.h"

#include <QString>

namespace Zorvanta {

// The built-in texts of the server's "i18n." keys in zh_CN, zh_TW, en and ja. Each table is
// stored as "key|text" rows and turned into a key-to-text map on first use; Korean and any
// unknown language read the zh_CN texts.
class ServerMessageCatalogue
{
public:
    enum Group {
        Common,        // sign-in errors, thread labels, nicknames, queue tips, login notice
        MessageLabels  // file assistant, message-type labels, system notification
    };

    struct Rows {
        const char *const *rows;
        int count;
    };

    // The stored rows of one group in the language's table.
    static Rows rows(Group group, Language language);

    // The text of the key in the language, looked up in the common group first; an empty
    // string when the key has no text there.
    static QString lookup(Language language, const QString &key);

private:
    ServerMessageCatalogue() = delete;

    struct Tables {
        Rows zhCN;
        Rows zhTW;
        Rows en;
        Rows ja;
    };

    template <int N>
    static Rows rowsOf(const char *const (&table)[N])
    {
        return {table, N};
    }

    // Each defined beside its rows.
    static Tables commonTables();
    static Tables messageLabelTables();
};

} // namespace Zorvanta
