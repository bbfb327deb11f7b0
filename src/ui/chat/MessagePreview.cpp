/*
 * Works out the text a message shows outside its bubble, for a list row, a quotation or a copy.
 * The group BubbleRender assigns to the message type picks the path. File, Goods, Order, Article
 * and Link rows are built from fields of the content object, a Text row from the message's own
 * string, and the rest go through words(), which takes what a full render yields. No state is
 * kept, so each call derives its text afresh.
 */
#include "ui/chat/MessagePreview.h"

#include "core/Helpers.h"
#include "ui/chat/BubbleRender.h"

using namespace Zorvanta;
using Group = BubbleRender::Group;

namespace {

// "[kind] name", or the kind alone.
QString named(const QString &kind, const QString &name)
{
    return name.isEmpty() ? kind : kind + QLatin1Char(' ') + name;
}

QString field(const QJsonObject &content, const char *key)
{
    return BubbleRender::readText(content, key);
}

// What a group renders the message from.
BubbleRender::Input input(const Message &message, const QJsonObject &content)
{
    BubbleRender::Input input;
    input.content = content;
    input.preview = message.getContentString();
    input.type = message.type;
    input.createdAt = message.createdAt;
    return input;
}

} // namespace

QString MessagePreview::line(const Message &message)
{
    return line(message, LineUnits);
}

QString MessagePreview::quoted(const Message &message)
{
    const Group group = BubbleRender::groupOf(message.type);
    if (group == Group::Text || group == Group::Quotation) {
        // Words of nothing but whitespace would make an empty quotation, so such a message falls
        // through to its row line.
        const QString own = words(message);
        if (!own.trimmed().isEmpty())
            return own;
    }
    // The negative width turns off the cut, so a file is quoted by its whole name.
    return line(message, -1).trimmed();
}

QString MessagePreview::copied(const Message &message)
{
    // contactValue() works on a render input, not on the message, hence the content object is
    // parsed here first.
    if (BubbleRender::groupOf(message.type) == Group::ContactDetail)
        return BubbleRender::contactValue(input(message, BubbleRender::contentObject(message)));
    return words(message);
}

QString MessagePreview::words(const Message &message)
{
    return BubbleRender::render(message).words;
}

QString MessagePreview::line(const Message &message, int nameUnits)
{
    const Group group = BubbleRender::groupOf(message.type);
    // A text, the most common, reads as its bubble does without the content object.
    if (group == Group::Text)
        return oneLine(BubbleRender::finish(BubbleRender::plain(message.getContentString())).text);

    const QJsonObject content = BubbleRender::contentObject(message);
    switch (group) {
    case Group::File: {
        const QString kind = QStringLiteral("[文件]");
        const QString name = BubbleRender::either(field(content, "name"), field(content, "filename"));
        // The kind and the space after it come out of the same budget: with 30 units, "[文件]" takes
        // 4 and the space 1, which leaves 25 for the name. Only this case uses nameUnits; the
        // other lines are returned uncut.
        const QString shownName =
            nameUnits < 0 ? name : Helpers::elideFileName(name, nameUnits - int(kind.size()) - 1);
        return oneLine(named(kind, shownName));
    }
    case Group::Quotation:
        return oneLine(words(message));
    case Group::Goods:
        return oneLine(named(QStringLiteral("[商品]"),
                             BubbleRender::either(field(content, "title"), field(content, "name"), field(content, "goodsName"))));
    case Group::Order:
        return oneLine(named(QStringLiteral("[订单]"), BubbleRender::either(field(content, "orderTitle"), field(content, "title"))));
    case Group::Article:
        return oneLine(named(QStringLiteral("[文章]"), field(content, "title")));
    case Group::Link:
        return oneLine(named(QStringLiteral("[链接]"), BubbleRender::either(field(content, "title"), field(content, "url"))));
    default:
        return oneLine(words(message));
    }
}

QString MessagePreview::oneLine(QString text)
{
    // Nor where a bubble would let a long run break: one line has no breaks to make.
    text.remove(BubbleRender::BreakMark);
    // Pairs go first, so "a\r\nb" becomes "a b"; the loop below, which swaps one character for one
    // space, would leave two.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    for (QChar &c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return text;
}
